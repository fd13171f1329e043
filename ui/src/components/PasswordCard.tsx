import { memo, useId, useState, type MouseEvent } from 'react';
import { formatEntryTime, openableUrl, visibleForm } from '../entryDisplay';
import type { PasswordItem } from '../types';
import { VisibleText } from './VisibleText';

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

/** What the card and the compact row both show of an entry below its title line. */
export interface EntryDetailsProps {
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
}

export interface PasswordCardProps extends EntryDetailsProps {
  /** Whether Tab stops on the entry itself: only one entry of the list is such a stop. */
  tabbable: boolean;
  onEdit: (item: PasswordItem) => void;
  onDelete: (id: string) => void;
  onToggleFavorite: (item: PasswordItem) => void;
}

/** The keys that act on the entry holding the focus, as the list's key handler takes them. */
export const ENTRY_KEYS = {
  edit: 'Enter',
  remove: 'Delete',
  password: 'Control+C',
  account: 'Control+B',
} as const;

const iconButton =
  'flex size-8 items-center justify-center rounded-lg text-sm transition-colors hover:bg-gray-100';

const textButton =
  'shrink-0 rounded-md px-2 py-1 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50 hover:text-blue-800';

function CopyButton({
  copied,
  describedBy,
  shortcut,
  onClick,
}: {
  copied: boolean;
  /** The strip's label, so that a screen reader tells the two copy buttons apart. */
  describedBy: string;
  /** The key that copies the same from anywhere in the entry, named in the tooltip. */
  shortcut?: string;
  onClick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onClick}
      aria-describedby={describedBy}
      title={shortcut && `コピー (${shortcut.replace('Control', 'Ctrl')})`}
      aria-keyshortcuts={shortcut}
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
export function titleWhenCut(event: MouseEvent<HTMLElement>) {
  const heading = event.currentTarget;
  if (heading.scrollWidth > heading.clientWidth) heading.title = heading.textContent ?? '';
  else heading.removeAttribute('title');
}

/** The star before the title: always at full strength, since a set star says something. */
export function StarButton({ item, onToggle }: { item: PasswordItem; onToggle: () => void }) {
  const favorite = item.favorite === true;
  const starLabel = favorite ? 'お気に入りから外す' : 'お気に入りに追加';
  return (
    <button
      type="button"
      title={starLabel}
      aria-label={starLabel}
      aria-pressed={favorite}
      onClick={onToggle}
      className={`-ml-1.5 flex size-7 shrink-0 items-center justify-center rounded-lg text-lg leading-none transition-colors hover:bg-amber-50 ${
        favorite ? 'text-amber-400' : 'text-gray-400 hover:text-amber-400'
      }`}
    >
      <span aria-hidden="true">{favorite ? '★' : '☆'}</span>
    </button>
  );
}

/**
 * A delete moves the next entry's 🗑️ under the pointer, so a double-click, or a second click a
 * little later, would delete an entry the user never aimed at. A click within the double-click
 * time after a delete does nothing: GTK's gtk-double-click-time is 400 ms by default, which the
 * page cannot read, so a little more. Nor does a click with the pointer where it was at the last
 * delete, on another entry's button: that entry came to the pointer, the pointer did not go to it.
 */
export const SECOND_DELETE_IGNORED_MS = 500;

interface LastDelete {
  at: number;
  id: string;
  /** Where the pointer was; null once it has moved. */
  point: { x: number; y: number } | null;
}

let lastDelete: LastDelete | null = null;

/** Starts afresh, as a new page does: for tests, which render one list after another. */
export function forgetLastDelete() {
  lastDelete = null;
  document.removeEventListener('pointermove', forgetPointer, true);
}

function forgetPointer(event: PointerEvent) {
  const point = lastDelete?.point;
  if (point && (event.clientX !== point.x || event.clientY !== point.y)) lastDelete!.point = null;
}

/** Whether a click on an entry's delete button is one the user meant; remembers it if so. */
function deleteMeant(id: string, event: MouseEvent<HTMLButtonElement>): boolean {
  // Enter or Space on the button: no pointer, and after a delete the focus is elsewhere.
  if (event.detail === 0) return true;
  const now = performance.now();
  const point = { x: event.clientX, y: event.clientY };
  if (lastDelete) {
    if (now - lastDelete.at < SECOND_DELETE_IGNORED_MS) return false;
    const before = lastDelete.point;
    if (before && lastDelete.id !== id && point.x === before.x && point.y === before.y) {
      return false;
    }
  }
  if (lastDelete === null) document.addEventListener('pointermove', forgetPointer, true);
  lastDelete = { at: now, id, point };
  return true;
}

/** Edit and delete, named with the keys that do the same on the entry holding the focus. */
export function EntryActions({
  item,
  onEdit,
  onDelete,
}: Pick<PasswordCardProps, 'item' | 'onEdit' | 'onDelete'>) {
  return (
    <>
      <button
        type="button"
        title="編集 (Enter)"
        aria-label="編集"
        aria-keyshortcuts={ENTRY_KEYS.edit}
        onClick={() => onEdit(item)}
        className={iconButton}
      >
        ✏️
      </button>
      <button
        type="button"
        title="削除 (Delete)"
        aria-label="削除"
        aria-keyshortcuts={ENTRY_KEYS.remove}
        onClick={(event) => {
          if (deleteMeant(item.id, event)) onDelete(item.id);
        }}
        className={`${iconButton} hover:bg-red-50`}
      >
        🗑️
      </button>
    </>
  );
}

/** The strips below the title line: address, account, password, extra fields, memo, time. */
export function EntryDetails({
  item,
  revealed,
  shownFields,
  copiedField,
  onToggleReveal,
  onCopy,
  onOpenUrl,
}: EntryDetailsProps) {
  const ids = useId();
  const [memoOpen, setMemoOpen] = useState(false);
  const openable = openableUrl(item.url);
  const updated = formatEntryTime(item.updatedAt);
  return (
    <>
      {item.url && (
        <div className="flex items-center gap-2 text-xs text-gray-500">
          {/* The host says where it goes; the whole address is its tooltip. */}
          <span id={`${ids}-url`} title={visibleForm(item.url)} className="min-w-0 flex-1 truncate">
            {openable ? openable.host : <VisibleText text={item.url} />}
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
          <div className="truncate text-sm text-gray-900">
            <VisibleText text={item.account} />
          </div>
        </div>
        <CopyButton
          copied={copiedField === 'account'}
          describedBy={`${ids}-account`}
          shortcut={ENTRY_KEYS.account}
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
            {revealed ? <VisibleText text={item.password} /> : PASSWORD_MASK}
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
          shortcut={ENTRY_KEYS.password}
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
                {field.label === '' ? '項目' : <VisibleText text={field.label} />}
              </div>
              <div className={`text-sm break-all text-gray-900 ${field.secret ? 'font-mono' : ''}`}>
                {shown ? <VisibleText text={field.value} /> : PASSWORD_MASK}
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
          <VisibleText text={item.notes} />
        </p>
      )}
    </>
  );
}

/**
 * One entry of the list. Memoised: with thousands of entries, a keystroke in
 * the search field or a reveal must redraw only the cards whose props
 * changed, so every callback handed in has to keep its identity.
 */
export const PasswordCard = memo(function PasswordCard({
  tabbable,
  onEdit,
  onDelete,
  onToggleFavorite,
  ...details
}: PasswordCardProps) {
  const { item } = details;
  return (
    // The list draws only the cards near the visible part (listWindow.ts) and measures each
    // line as drawn, so a card keeps its full layout: no content-visibility guesses here.
    // The border alone outlines it: a blurred shadow under every card doubled what WebKitGTK
    // takes to paint the list after each keystroke of a search. Only the card under the pointer
    // has one.
    <article
      data-entry={item.id}
      tabIndex={tabbable ? 0 : -1}
      aria-label={visibleForm(item.title)}
      className={`group rounded-xl border border-gray-200 bg-white p-4 transition-shadow hover:shadow-md ${entryFocusClass}`}
    >
      <div className="flex items-center gap-1">
        <StarButton item={item} onToggle={() => onToggleFavorite(item)} />
        <h2 onMouseEnter={titleWhenCut} className="min-w-0 flex-1 truncate font-bold text-gray-900">
          <VisibleText text={item.title} />
        </h2>
        <div className="ml-1 flex shrink-0 items-center opacity-50 transition-opacity group-focus-within:opacity-100 group-hover:opacity-100">
          <EntryActions item={item} onEdit={onEdit} onDelete={onDelete} />
        </div>
      </div>
      {item.tags && <TagChips tags={item.tags} />}
      <EntryDetails {...details} />
    </article>
  );
});

/** The entry's tags, small, under its title. */
export function TagChips({ tags }: { tags: string[] }) {
  return (
    <ul aria-label="タグ" className="mt-1 flex flex-wrap gap-1">
      {tags.map((tag) => (
        <li key={tag} className="rounded-full bg-gray-100 px-2 py-0.5 text-xs text-gray-600">
          <VisibleText text={tag} />
        </li>
      ))}
    </ul>
  );
}

/** The ring of the entry that holds the focus itself (moved there by the arrow keys). */
export const entryFocusClass =
  'outline-none focus-visible:ring-2 focus-visible:ring-blue-500 focus-visible:ring-offset-2';
