import { ChevronDown, ChevronRight, Copy } from 'lucide-react';
import { memo, useId } from 'react';
import { visibleForm } from '../entryDisplay';
import {
  ENTRY_KEYS,
  EntryActions,
  EntryDetails,
  StarButton,
  TagChips,
  entryFocusClass,
  titleWhenCut,
  type CopyField,
  type PasswordCardProps,
} from './PasswordCard';
import { VisibleText } from './VisibleText';

const rowButton =
  'flex shrink-0 items-center gap-1 rounded-md px-1.5 py-1 text-xs font-medium transition-colors';

function RowCopyButton({
  label,
  copied,
  shortcut,
  describedBy,
  onClick,
}: {
  label: string;
  copied: boolean;
  shortcut: string;
  describedBy: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      title={`${label}をコピー (${shortcut.replace('Control', 'Ctrl')})`}
      aria-label={copied ? `${label}をコピー済み` : `${label}をコピー`}
      aria-describedby={describedBy}
      aria-keyshortcuts={shortcut}
      className={`${rowButton} ${
        copied
          ? 'text-emerald-700 hover:bg-emerald-50'
          : 'text-blue-600 hover:bg-blue-50 hover:text-blue-800'
      }`}
    >
      <Copy className="size-3.5" aria-hidden="true" />
      {/* Below 640 px the icon alone, so that the title keeps its room. */}
      <span className="hidden sm:inline">{copied ? 'コピー済み' : label}</span>
    </button>
  );
}

/**
 * One entry as a single line: its title, its account and the two copies used every day, with
 * edit and delete. Everything else the card shows (the address, a revealed password, the extra
 * fields, the memo) opens under the line with 詳細. Memoised like the card.
 */
export interface PasswordRowProps extends PasswordCardProps {
  /**
   * Whether 詳細 is open. The list keeps it rather than the row, whose line is dropped when
   * scrolled far away: the details are still open when the user scrolls back.
   */
  open: boolean;
  onToggleOpen: (id: string) => void;
}

export const PasswordRow = memo(function PasswordRow({
  tabbable,
  onEdit,
  onDelete,
  onToggleFavorite,
  open,
  onToggleOpen,
  ...details
}: PasswordRowProps) {
  const { item, copiedField, onCopy } = details;
  const ids = useId();
  const copy = (field: CopyField) => onCopy(item, field);
  return (
    <article
      data-entry={item.id}
      tabIndex={tabbable ? 0 : -1}
      aria-label={visibleForm(item.title)}
      className={`group bg-white first:rounded-t-lg last:rounded-b-lg ${entryFocusClass} focus-visible:ring-offset-0`}
    >
      <div className="flex h-8 items-center gap-2 px-3">
        <StarButton item={item} onToggle={() => onToggleFavorite(item)} />
        <h2
          id={`${ids}-title`}
          onMouseEnter={titleWhenCut}
          className="min-w-0 flex-[3] truncate text-sm font-bold text-gray-900"
        >
          <VisibleText text={item.title} />
        </h2>
        <span className="min-w-0 flex-[2] truncate text-sm text-gray-600">
          <VisibleText text={item.account} />
        </span>
        <RowCopyButton
          label="アカウント"
          copied={copiedField === 'account'}
          shortcut={ENTRY_KEYS.account}
          describedBy={`${ids}-title`}
          onClick={() => copy('account')}
        />
        <RowCopyButton
          label="パスワード"
          copied={copiedField === 'password'}
          shortcut={ENTRY_KEYS.password}
          describedBy={`${ids}-title`}
          onClick={() => copy('password')}
        />
        <div className="flex shrink-0 items-center opacity-50 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100 [&>button]:size-7">
          <EntryActions item={item} onEdit={onEdit} onDelete={onDelete} />
        </div>
        <button
          type="button"
          aria-expanded={open}
          aria-controls={`${ids}-details`}
          aria-label="詳細"
          title="詳細"
          onClick={() => onToggleOpen(item.id)}
          className={`${rowButton} text-gray-500 hover:bg-gray-100`}
        >
          {open ? (
            <ChevronDown className="size-4" aria-hidden="true" />
          ) : (
            <ChevronRight className="size-4" aria-hidden="true" />
          )}
        </button>
      </div>
      {open && (
        <div id={`${ids}-details`} className="border-t border-gray-100 px-3 pt-2 pb-3">
          {item.tags && <TagChips tags={item.tags} />}
          <div className="mt-2">
            <EntryDetails {...details} />
          </div>
        </div>
      )}
    </article>
  );
});
