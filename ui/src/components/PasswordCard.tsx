import { memo, useId, useState, type MouseEvent } from 'react';
import { formatEntryTime, openableUrl } from '../entryDisplay';
import type { PasswordItem } from '../types';

/** What a copy button copies: the account, the password or an extra field by its index. */
export type CopyField = 'account' | 'password' | number;

/**
 * The key under which the list keeps a shown secret: the entry's id for its password, the id
 * and the field's index for an extra field.
 */
export function revealKey(id: string, fieldIndex?: number): string {
  return fieldIndex === undefined ? id : `${id}\u0000${fieldIndex}`;
}

/** Twelve bullets whatever the password's length, so the mask gives nothing away. */
export const PASSWORD_MASK = '••••••••••••';

export interface PasswordCardProps {
  item: PasswordItem;
  revealed: boolean;
  /**
   * The indices of the secret fields shown, each between commas (",0,2,"): a text, so that
   * the memoised card compares it by value.
   */
  shownFields: string;
  /** The field whose copy button reads "コピー済み", if it is one of this card's. */
  copiedField: CopyField | null;
  /** Takes a key made by revealKey. */
  onToggleReveal: (key: string) => void;
  onCopy: (item: PasswordItem, field: CopyField) => void;
  onOpenUrl: (url: string) => void;
  onEdit: (item: PasswordItem) => void;
  onDelete: (id: string) => void;
  onToggleFavorite: (item: PasswordItem) => void;
}

const iconButton =
  'flex size-8 items-center justify-center rounded-lg text-sm transition-colors hover:bg-gray-100';

const textButton =
  'shrink-0 rounded-md px-2 py-1 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50 hover:text-blue-800';

function CopyButton({
  copied,
  describedBy,
  onClick,
}: {
  copied: boolean;
  /** The strip's label, so that a screen reader tells the two copy buttons apart. */
  describedBy: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-describedby={describedBy}
      className={copied ? `${textButton} text-emerald-700 hover:text-emerald-800` : textButton}
    >
      {copied ? 'コピー済み' : 'コピー'}
    </button>
  );
}

/**
 * A title cut with an ellipsis shows in full as a tooltip. Decided when the
 * pointer arrives rather than on every render: measuring thousands of cards
 * would cost a layout each.
 */
function titleWhenCut(event: MouseEvent<HTMLElement>) {
  const heading = event.currentTarget;
  if (heading.scrollWidth > heading.clientWidth) heading.title = heading.textContent ?? '';
  else heading.removeAttribute('title');
}

/**
 * One entry of the list. Memoised: with thousands of entries, a keystroke in
 * the search field or a reveal must redraw only the cards whose props
 * changed, so every callback handed in has to keep its identity.
 */
export const PasswordCard = memo(function PasswordCard({
  item,
  revealed,
  shownFields,
  copiedField,
  onToggleReveal,
  onCopy,
  onOpenUrl,
  onEdit,
  onDelete,
  onToggleFavorite,
}: PasswordCardProps) {
  const ids = useId();
  const [memoOpen, setMemoOpen] = useState(false);
  const openable = openableUrl(item.url);
  const updated = formatEntryTime(item.updatedAt);
  const favorite = item.favorite === true;
  const starLabel = favorite ? 'お気に入りから外す' : 'お気に入りに追加';
  return (
    // content-visibility lets the browser skip layout and paint of the cards
    // scrolled out of view; the intrinsic size keeps the scroll bar honest.
    <article className="group rounded-xl border border-gray-200 bg-white p-4 shadow-sm transition-shadow [contain-intrinsic-size:auto_10.5rem] [content-visibility:auto] hover:shadow-md">
      <div className="flex items-center gap-1">
        {/* Before the title and always at full strength, unlike the buttons on the right: a
            set star says something about the entry, and it takes the room of one glyph. */}
        <button
          type="button"
          title={starLabel}
          aria-label={starLabel}
          aria-pressed={favorite}
          onClick={() => onToggleFavorite(item)}
          className={`-ml-1.5 flex size-7 shrink-0 items-center justify-center rounded-lg text-lg leading-none transition-colors hover:bg-amber-50 ${
            favorite ? 'text-amber-400' : 'text-gray-400 hover:text-amber-400'
          }`}
        >
          <span aria-hidden="true">{favorite ? '★' : '☆'}</span>
        </button>
        <h2 onMouseEnter={titleWhenCut} className="min-w-0 flex-1 truncate font-bold text-gray-900">
          {item.title}
        </h2>
        <div className="ml-1 flex shrink-0 items-center opacity-50 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
          <button
            type="button"
            title="編集"
            aria-label="編集"
            onClick={() => onEdit(item)}
            className={iconButton}
          >
            ✏️
          </button>
          <button
            type="button"
            title="削除"
            aria-label="削除"
            onClick={() => onDelete(item.id)}
            className={`${iconButton} hover:bg-red-50`}
          >
            🗑️
          </button>
        </div>
      </div>

      {item.url && (
        <div className="flex items-center gap-2 text-xs text-gray-500">
          {/* The host says where it goes; the whole address is its tooltip. */}
          <span id={`${ids}-url`} title={item.url} className="min-w-0 flex-1 truncate">
            {openable ? openable.host : item.url}
          </span>
          {openable && (
            <button
              type="button"
              onClick={() => onOpenUrl(openable.href)}
              aria-describedby={`${ids}-url`}
              className={textButton}
            >
              開く
            </button>
          )}
        </div>
      )}

      <div className="mt-3 flex items-center gap-2 rounded-lg bg-gray-50 px-3 py-2">
        <div className="min-w-0 flex-1">
          <div id={`${ids}-account`} className="text-xs text-gray-500">
            アカウント
          </div>
          <div className="truncate text-sm text-gray-900">{item.account}</div>
        </div>
        <CopyButton
          copied={copiedField === 'account'}
          describedBy={`${ids}-account`}
          onClick={() => onCopy(item, 'account')}
        />
      </div>

      <div className="mt-2 flex items-center gap-2 rounded-lg bg-gray-50 px-3 py-2">
        <div className="min-w-0 flex-1">
          <div id={`${ids}-password`} className="text-xs text-gray-500">
            パスワード
          </div>
          {/* A revealed password wraps rather than being cut: it is shown to be read. */}
          <div className="font-mono text-sm break-all text-gray-900">
            {revealed ? item.password : PASSWORD_MASK}
          </div>
        </div>
        <button
          type="button"
          onClick={() => onToggleReveal(item.id)}
          aria-describedby={`${ids}-password`}
          className={textButton}
        >
          {revealed ? '隠す' : '表示'}
        </button>
        <CopyButton
          copied={copiedField === 'password'}
          describedBy={`${ids}-password`}
          onClick={() => onCopy(item, 'password')}
        />
      </div>

      {item.fields?.map((field, index) => {
        const labelId = `${ids}-field-${index}`;
        const shown = !field.secret || shownFields.includes(`,${index},`);
        return (
          <div key={index} className="mt-2 flex items-center gap-2 rounded-lg bg-gray-50 px-3 py-2">
            <div className="min-w-0 flex-1">
              <div id={labelId} className="truncate text-xs text-gray-500">
                {field.label === '' ? '項目' : field.label}
              </div>
              <div className={`text-sm break-all text-gray-900 ${field.secret ? 'font-mono' : ''}`}>
                {shown ? field.value : PASSWORD_MASK}
              </div>
            </div>
            {field.secret && (
              <button
                type="button"
                onClick={() => onToggleReveal(revealKey(item.id, index))}
                aria-describedby={labelId}
                className={textButton}
              >
                {shown ? '隠す' : '表示'}
              </button>
            )}
            <CopyButton
              copied={copiedField === index}
              describedBy={labelId}
              onClick={() => onCopy(item, index)}
            />
          </div>
        );
      })}

      {(item.notes || updated) && (
        <div className="mt-2 flex items-center justify-between gap-2 text-xs text-gray-500">
          {item.notes ? (
            <button
              type="button"
              aria-expanded={memoOpen}
              aria-controls={`${ids}-notes`}
              onClick={() => setMemoOpen(!memoOpen)}
              className={textButton}
            >
              <span aria-hidden="true">{memoOpen ? '▾ ' : '▸ '}</span>
              メモ
            </button>
          ) : (
            <span />
          )}
          {updated && <span className="tabular-nums">更新：{updated}</span>}
        </div>
      )}
      {item.notes && memoOpen && (
        <p
          id={`${ids}-notes`}
          className="mt-1 rounded-lg bg-gray-50 px-3 py-2 text-sm whitespace-pre-wrap break-words text-gray-800"
        >
          {item.notes}
        </p>
      )}
    </article>
  );
});
