import {
  startTransition,
  useCallback,
  useEffect,
  useMemo,
  useRef,
  useState,
  type ComponentProps,
  type KeyboardEvent,
  type RefObject,
} from 'react';
import { failureText } from '../bridge';
import { withNewIds } from '../entryIds';
import { openUrl } from '../commands';
import { createSearch, orderEntries, prepareSearchForms } from '../entrySearch';
import { entryKeys } from '../entryKeys';
import { tagsInUse, entriesTagged } from '../entryTags';
import { phrases } from '../phrases';
import type { AppSettings, ListSort, ListView, PasswordItem } from '../types';
import { useClipboard } from '../vault/clipboardContext';
import { useSettings } from '../vault/settingsContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import { EntryEditor, type EntryDraft } from './lazyScreens';
import { focusRingClass, primaryActionClass } from './formStyles';
import { NoticeDialog } from './NoticeDialog';
import { PasswordCard, revealKey, type CopyField } from './PasswordCard';
import { PasswordRow } from './PasswordRow';
import { useEntriesPerLine, useListWindow } from './listWindow';
import { useStatus } from './StatusLine';

const COPIED_FEEDBACK_MS = 2000;

/** A shown password or secret field hides itself again after this long: nobody forgets one on screen. */
const REVEAL_MS = 30_000;

/** More cards than the widest window shows at once before scrolling. */
const FIRST_CARDS = 48;

/** The text a copy button puts on the clipboard. */
function copiedText(item: PasswordItem, field: CopyField): string {
  if (field === 'account') return item.account;
  if (field === 'password') return item.password;
  return item.fields?.[field]?.value ?? '';
}

/**
 * The secret fields shown, per entry id, as the card takes them (",0,2,"): worked out once per
 * reveal rather than once per card.
 */
function shownFieldsById(revealed: ReadonlySet<string>): Map<string, string> {
  const shown = new Map<string, string>();
  for (const key of revealed) {
    const cut = key.lastIndexOf('\u0000');
    if (cut < 0) continue;
    const id = key.slice(0, cut);
    shown.set(id, `${shown.get(id) ?? ','}${key.slice(cut + 1)},`);
  }
  return shown;
}

/** The settings the list keeps of the user's choices. */
type ListChoices = Pick<AppSettings, 'listSort' | 'listView' | 'listTag'>;

const VIEWS: [ListView, string][] = [
  ['cards', 'カード'],
  ['rows', '一覧'],
];

interface CopiedMarker {
  id: string;
  field: CopyField;
}

export interface PasswordListProps {
  /** Lets the main frame put the focus into the search field (Ctrl+F). */
  searchFieldRef?: RefObject<HTMLInputElement | null>;
  /** Called once the list is first drawn, its search field with it. */
  onShown?: () => void;
}

/**
 * All entries as cards: search, reveal, copy, edit, delete. The list itself
 * belongs to the session; this view holds only what the user is doing with it.
 */
export function PasswordList({ searchFieldRef, onShown }: PasswordListProps = {}) {
  const {
    isAuthenticated,
    passwords,
    addPassword,
    updatePassword,
    deletePassword,
    insertPasswords,
  } = useVaultSession();
  const { copyToClipboard } = useClipboard();
  const { settings, settingsUnreadable, updateSettings } = useSettings();
  const { say, offerUndo } = useStatus();
  const [search, setSearch] = useState('');
  // The order, view and tag chosen here since the list opened; until then those the settings
  // remember.
  const [chosen, setChosen] = useState<Partial<ListChoices>>({});
  const order = chosen.listSort ?? settings.listSort;
  const view = chosen.listView ?? settings.listView;
  const allTags = useMemo(() => tagsInUse(passwords), [passwords]);
  // A tag no entry carries any more (its last entry deleted) narrows nothing.
  const storedTag = chosen.listTag ?? settings.listTag;
  const tag = allTags.includes(storedTag) ? storedTag : '';
  // The entry Tab stops on in the list (by its key); the first when none was chosen.
  const [tabKey, setTabKey] = useState<string | null>(null);
  const [position, setPosition] = useState('');
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(() => new Set());
  // The rows whose 詳細 is open, by entry id.
  const [openRows, setOpenRows] = useState<ReadonlySet<string>>(() => new Set());
  const toggleRow = useCallback((id: string) => {
    setOpenRows((current) => {
      const next = new Set(current);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);
  const [wasAuthenticated, setWasAuthenticated] = useState(isAuthenticated);
  const revealTimers = useRef(new Map<string, ReturnType<typeof setTimeout>>());
  const [copied, setCopied] = useState<CopiedMarker | null>(null);
  const [editorOpen, setEditorOpen] = useState(false);
  const [editingItem, setEditingItem] = useState<PasswordItem | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const copyTimers = useRef(new Set<ReturnType<typeof setTimeout>>());
  // Entries whose star is being saved: a second press before the first is stored would send
  // the same card's entry again and set what it meant to clear.
  const starsSaving = useRef(new Set<string>());
  const grid = useRef<HTMLDivElement>(null);
  const ownSearchField = useRef<HTMLInputElement>(null);
  const searchField = searchFieldRef ?? ownSearchField;

  // Entering the view with thousands of entries draws the first screenful at
  // once and the rest in a transition right after, which React splits into
  // slices that let the browser paint and take input in between.
  const [allCards, setAllCards] = useState(false);
  // Sorted once per change of the list or the order, then filtered per keystroke.
  const ordered = useMemo(() => orderEntries(passwords, order), [passwords, order]);
  const tagged = useMemo(() => entriesTagged(ordered, tag), [ordered, tag]);
  // The first keystroke in a large vault finds the entries' searched forms made already.
  useEffect(() => prepareSearchForms(passwords), [passwords]);
  // Typing on narrows what the last keystroke found, and Backspace finds it again.
  const [searchIn] = useState(createSearch);
  const filtered = useMemo(() => searchIn(tagged, search), [searchIn, tagged, search]);
  const shown = allCards ? filtered : filtered.slice(0, FIRST_CARDS);
  const keyFor = useMemo(() => entryKeys(passwords), [passwords]);
  const keyOf = (item: PasswordItem | undefined) => (item ? keyFor(item) : '');
  // The entry Tab stops on: the one last moved to while the list holds it, else the first.
  const tabIndex = useMemo(() => {
    if (tabKey === null) return 0;
    const index = filtered.findIndex((item) => keyFor(item) === tabKey);
    return Math.max(0, index);
  }, [filtered, keyFor, tabKey]);
  const perLine = useEntriesPerLine(view);
  const listWindow = useListWindow({
    list: grid,
    count: filtered.length,
    perLine,
    lineHeight: view === 'rows' ? 33 : 216,
    lineKey: (line) => keyOf(filtered[line * perLine]) || line,
    keep: tabIndex,
  });
  // An entry just added or put back is scrolled to once the list holds it, whoever added it:
  // this list's own editor, the undo of a delete, or the frame's Ctrl+N. One entry more than
  // before is such an entry; an import adds many and leaves the view where it is.
  const revealAfterSave = useRef<string | null>(null);
  const before = useRef(passwords);
  useEffect(() => {
    const earlier = before.current;
    before.current = passwords;
    if (passwords.length !== earlier.length + 1) return;
    const had = new Set(earlier.map((item) => item.id));
    const added = passwords.find((item) => !had.has(item.id));
    if (added) revealAfterSave.current = added.id;
  }, [passwords]);
  useEffect(() => {
    const id = revealAfterSave.current;
    if (id === null) return;
    const index = filtered.findIndex((item) => item.id === id);
    if (index < 0) return;
    revealAfterSave.current = null;
    listWindow.revealEntry(index);
  }, [filtered, listWindow]);
  const shownFields = useMemo(() => shownFieldsById(revealed), [revealed]);

  useEffect(() => startTransition(() => setAllCards(true)), []);
  const shownOnce = useRef(onShown);
  useEffect(() => shownOnce.current?.(), []);

  useEffect(() => {
    const timers = copyTimers.current;
    const reveals = revealTimers.current;
    return () => {
      for (const timer of [...timers, ...reveals.values()]) clearTimeout(timer);
      timers.clear();
      reveals.clear();
    };
  }, []);

  // Locking hides every password shown: whoever unlocks next finds them masked. The entry
  // last edited goes too, unless its editor is still open with the user's draft.
  if (wasAuthenticated !== isAuthenticated) {
    setWasAuthenticated(isAuthenticated);
    if (!isAuthenticated && revealed.size > 0) setRevealed(new Set());
    if (!isAuthenticated && !editorOpen && editingItem !== null) setEditingItem(null);
  }
  // Their timers go too, or the next "表示" would be taken for a "隠す".
  useEffect(() => {
    if (isAuthenticated) return;
    for (const timer of revealTimers.current.values()) clearTimeout(timer);
    revealTimers.current.clear();
  }, [isAuthenticated]);

  // Keyed by revealKey: a password by its entry's id, a secret field by id and index.
  const hide = useCallback((key: string) => {
    clearTimeout(revealTimers.current.get(key));
    revealTimers.current.delete(key);
    setRevealed((current) => {
      const next = new Set(current);
      next.delete(key);
      return next;
    });
  }, []);

  const toggleReveal = useCallback(
    (key: string) => {
      if (revealTimers.current.has(key)) return hide(key);
      revealTimers.current.set(
        key,
        setTimeout(() => hide(key), REVEAL_MS),
      );
      setRevealed((current) => new Set(current).add(key));
    },
    [hide],
  );

  const openAddress = useCallback((url: string) => {
    openUrl(url).catch((failure: unknown) =>
      setNotice(failureText(failure, 'ページを開けませんでした')),
    );
  }, []);

  const copy = useCallback(
    (item: PasswordItem, field: CopyField) => {
      // Every copy, an extra field's too, takes the secret path: kept out of clipboard
      // managers' history and cleared on time.
      copyToClipboard(copiedText(item, field)).then(
        () => {
          setCopied({ id: item.id, field });
          // Each copy clears the marker after two seconds, whichever button it
          // names by then; earlier timers are deliberately left running.
          const timer = setTimeout(() => {
            copyTimers.current.delete(timer);
            setCopied(null);
          }, COPIED_FEEDBACK_MS);
          copyTimers.current.add(timer);
        },
        (failure: unknown) => {
          // Never claim "コピー済み" for a text that is not on the clipboard:
          // the user would paste whatever was there before.
          console.error('クリップボードへのコピーに失敗:', failure);
          setNotice('クリップボードにコピーできませんでした。もう一度お試しください');
        },
      );
    },
    [copyToClipboard],
  );

  const remove = useCallback(
    (id: string) => {
      // A card deleted while it held the focus takes the focus with it. It goes to the
      // notice's "元に戻す", never to the next card's delete button, where one more Enter
      // would delete an entry the user never looked at.
      const card = document.activeElement?.closest('[data-entry]');
      const hadFocus = card != null && grid.current?.contains(card) === true;
      // The card stays until the save has gone through; if it fails, say why.
      // Once it is gone, the entry can still be put back from the trash, or at once here.
      deletePassword(id).then(
        (removed) => {
          if (removed.length === 0) return;
          offerUndo(
            `「${removed[0].item.title}」をゴミ箱に移しました`,
            () => {
              insertPasswords(removed).then(
                () => say('元に戻しました'),
                (failure: unknown) => setNotice(failureText(failure, '元に戻せませんでした')),
              );
            },
            { takeFocus: hadFocus, returnFocus: () => searchField.current?.focus() },
          );
        },
        (failure: unknown) => setNotice(failureText(failure, '削除に失敗しました')),
      );
    },
    [deletePassword, insertPasswords, offerUndo, say, searchField],
  );

  const toggleFavorite = useCallback(
    (item: PasswordItem) => {
      if (starsSaving.current.has(item.id)) return;
      starsSaving.current.add(item.id);
      // Left out rather than false when cleared: the vault stores the mark only when set.
      const { favorite, ...rest } = item;
      updatePassword(favorite === true ? rest : { ...rest, favorite: true })
        .catch((failure: unknown) =>
          setNotice(failureText(failure, 'お気に入りを保存できませんでした')),
        )
        .finally(() => starsSaving.current.delete(item.id));
    },
    [updatePassword],
  );

  /**
   * Shows the entries as chosen (order, view, tag) and remembers it for the next start. Settings
   * that could not be read are not written over for this: the user is told they stay as they are
   * until he saves his own, so the choice then lasts until the window closes.
   */
  function choose<K extends keyof ListChoices>(key: K, value: ListChoices[K]) {
    setChosen((current) => ({ ...current, [key]: value }));
    if (settingsUnreadable || value === settings[key]) return;
    updateSettings({ ...settings, ...chosen, [key]: value }).catch(() =>
      say('表示の設定を保存できませんでした。次回の起動では元の表示になります'),
    );
  }

  /** The entry that holds the focus, itself or one of its buttons, and its place in the list. */
  function entryAt(element: EventTarget): { entry: HTMLElement; index: number } | null {
    const entry = (element as HTMLElement).closest?.<HTMLElement>('[data-entry]');
    if (!entry || !grid.current?.contains(entry)) return null;
    return { entry, index: listWindow.indexOf(entry) };
  }

  const focusEntry = (index: number) =>
    listWindow.focusEntry(Math.max(0, Math.min(index, filtered.length - 1)));

  /**
   * The keys of the entry holding the focus: the arrows move to the next entry (up and down by a
   * whole line of cards), Home and End to the first and the last, Enter on the entry itself opens
   * it, Delete deletes it (with the undo the button offers), Ctrl+C copies its password and Ctrl+B
   * its account, as the buttons do. Ctrl+C with text selected on the page copies that text.
   */
  function onEntryKey(event: KeyboardEvent<HTMLDivElement>) {
    if (event.defaultPrevented || event.nativeEvent.isComposing) return;
    if (event.altKey || event.metaKey || event.shiftKey) return;
    const at = entryAt(event.target);
    if (!at) return;
    // A key that comes while the list scrolls to the entry the last key asked for acts on that
    // entry, not on the one still holding the focus: Home, → and Ctrl+C in quick succession copy
    // the second entry's password.
    const pending = listWindow.pendingFocus();
    const index = pending >= 0 ? pending : at.index;
    const item = filtered[index];
    if (event.ctrlKey) {
      const key = event.key.toLowerCase();
      if (key !== 'c' && key !== 'b') return;
      if (key === 'c' && (window.getSelection()?.toString() ?? '') !== '') return;
      event.preventDefault();
      copy(item, key === 'c' ? 'password' : 'account');
      return;
    }
    const onEntry = pending >= 0 || event.target === at.entry;
    let next: number;
    switch (event.key) {
      case 'ArrowLeft':
        next = index - 1;
        break;
      case 'ArrowRight':
        next = index + 1;
        break;
      case 'ArrowUp':
        next = index - perLine;
        break;
      case 'ArrowDown':
        next = index + perLine;
        break;
      case 'Home':
        next = 0;
        break;
      case 'End':
        next = filtered.length - 1;
        break;
      case 'Enter':
        // On a button, Enter presses the button.
        if (!onEntry) return;
        event.preventDefault();
        edit(item);
        return;
      case 'Delete':
        event.preventDefault();
        remove(item.id);
        return;
      default:
        return;
    }
    event.preventDefault();
    if (next >= 0 && next < filtered.length) focusEntry(next);
  }

  /**
   * The entry that takes the focus becomes the list's one Tab stop, and a screen reader hears
   * where it stands: with only the entries near the view drawn, it cannot count them itself.
   */
  function onEntryFocus(event: { target: EventTarget }) {
    const at = entryAt(event.target);
    if (!at) return;
    setTabKey(keyOf(filtered[at.index]));
    setPosition(`${filtered.length}件中${at.index + 1}件目`);
  }

  const edit = useCallback((item: PasswordItem) => {
    setEditingItem(item);
    setEditorOpen(true);
  }, []);

  function add() {
    setEditingItem(null);
    setEditorOpen(true);
  }

  async function save(entry: PasswordItem | EntryDraft) {
    if (editingItem) {
      // The editor hands over the whole entry, members it emptied left out: spreading the
      // stored entry under it would bring a deleted URL or memo back.
      await updatePassword({ ...entry, id: editingItem.id });
    } else {
      await addPassword(withNewIds([entry], passwords)[0]);
    }
    say('保存しました');
  }

  const entry = (item: PasswordItem, index: number) => {
    const props: ComponentProps<typeof PasswordCard> = {
      tabbable: index === tabIndex,
      item,
      revealed: revealed.has(revealKey(item.id)),
      shownFields: shownFields.get(item.id) ?? '',
      copiedField: copied?.id === item.id ? copied.field : null,
      onToggleReveal: toggleReveal,
      onCopy: copy,
      onOpenUrl: openAddress,
      onEdit: edit,
      onDelete: remove,
      onToggleFavorite: toggleFavorite,
    };
    return view === 'rows' ? (
      <PasswordRow
        key={keyOf(item)}
        {...props}
        open={openRows.has(item.id)}
        onToggleOpen={toggleRow}
      />
    ) : (
      <PasswordCard key={keyOf(item)} {...props} />
    );
  };
  return (
    <div>
      {/* The search and the button on one line from 640 px, the list's choices on a line of
          their own under them, where they have room at any width. */}
      <div className="mb-4 flex flex-col gap-3 sm:flex-row sm:flex-wrap sm:items-center sm:justify-between">
        <div className="relative w-full sm:w-80">
          <span
            className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-sm"
            aria-hidden="true"
          >
            🔍
          </span>
          <input
            ref={searchField}
            type="search"
            aria-label="検索"
            title="検索 (Ctrl+F)"
            aria-keyshortcuts="Control+F"
            placeholder="タイトルまたはアカウントで検索..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            onKeyDown={(event) => {
              // Down from the search goes into what it found.
              if (event.key !== 'ArrowDown' || event.nativeEvent.isComposing) return;
              event.preventDefault();
              focusEntry(tabIndex);
            }}
            className={`w-full rounded-lg border border-gray-300 bg-white py-2 pr-3 pl-9 text-sm placeholder:text-gray-400 ${focusRingClass}`}
          />
        </div>
        <div className="order-last flex flex-wrap items-center gap-x-3 gap-y-2 text-xs text-gray-600 sm:basis-full">
          <p aria-live="polite" className="mr-auto truncate tabular-nums">
            {filtered.length === passwords.length
              ? `${passwords.length}件`
              : `${filtered.length} / ${passwords.length}件`}
          </p>
          {allTags.length > 0 && (
            <select
              aria-label="タグで絞り込む"
              value={tag}
              onChange={(event) => choose('listTag', event.target.value)}
              className={`max-w-40 rounded-md border border-gray-300 bg-white py-1 pl-2 text-xs text-gray-700 ${focusRingClass}`}
            >
              <option value="">すべてのタグ</option>
              {allTags.map((name) => (
                <option key={name} value={name}>
                  {name}
                </option>
              ))}
            </select>
          )}
          <select
            aria-label="並び順"
            value={order}
            onChange={(event) => choose('listSort', event.target.value as ListSort)}
            className={`rounded-md border border-gray-300 bg-white py-1 pl-2 text-xs text-gray-700 ${focusRingClass}`}
          >
            <option value="vault">登録順</option>
            <option value="name">名前順</option>
            <option value="updated">更新順</option>
          </select>
          <div role="group" aria-label="表示" className="flex items-center gap-1">
            <span aria-hidden="true">表示：</span>
            {VIEWS.map(([value, label]) => (
              <button
                key={value}
                type="button"
                aria-pressed={view === value}
                onClick={() => choose('listView', value)}
                className={`rounded-md border px-2 py-1 ${
                  view === value
                    ? 'border-blue-600 bg-blue-50 font-semibold text-blue-700'
                    : 'border-gray-300 bg-white text-gray-700 hover:bg-gray-50'
                } ${focusRingClass}`}
              >
                {label}
              </button>
            ))}
          </div>
        </div>
        <button
          type="button"
          onClick={add}
          title="新しいパスワードを追加 (Ctrl+N)"
          aria-keyshortcuts="Control+N"
          className={`w-full ${primaryActionClass} sm:w-auto`}
        >
          ＋ 新しいパスワードを追加
        </button>
      </div>

      {filtered.length === 0 ? (
        <div className="rounded-xl border-2 border-dashed border-gray-300 bg-white px-6 py-12 text-center">
          <div className="text-4xl" aria-hidden="true">
            📭
          </div>
          <p className="mt-3 font-semibold text-gray-700">
            {search === ''
              ? phrases('クレドラは空です', [5])
              : phrases('一致する項目が見つかりません', [4, 7])}
          </p>
          <p className="mt-1 text-sm text-gray-500">
            {search === ''
              ? phrases('上のボタンから最初のアカウントを追加しましょう', [2, 7, 10, 16])
              : phrases('別のキーワードで検索してみてください', [2, 8])}
          </p>
        </div>
      ) : (
        <div
          ref={grid}
          onKeyDown={onEntryKey}
          onFocus={onEntryFocus}
          className={
            // No shadow under the rows, nor under the search and the list's choices: WebKitGTK
            // paints each anew with every keystroke of a search, the rows' the whole list's
            // height of it.
            view === 'rows'
              ? `rounded-lg border border-gray-200 bg-white ${
                  listWindow.windowed ? 'relative' : 'divide-y divide-gray-100'
                }`
              : listWindow.windowed
                ? 'relative'
                : 'grid grid-cols-1 gap-4 sm:grid-cols-2 lg:grid-cols-3'
          }
          style={listWindow.windowed ? { height: listWindow.totalSize } : undefined}
        >
          {listWindow.windowed
            ? listWindow.lines.map((line) => (
                <div
                  key={line.key}
                  data-index={line.index}
                  ref={listWindow.measureLine}
                  style={{ transform: `translateY(${line.start - listWindow.scrollMargin}px)` }}
                  className={`absolute inset-x-0 top-0 ${
                    view === 'rows'
                      ? line.index > 0
                        ? 'border-t border-gray-100'
                        : ''
                      : 'grid grid-cols-1 gap-4 pb-4 sm:grid-cols-2 lg:grid-cols-3'
                  }`}
                >
                  {filtered
                    .slice(line.index * perLine, (line.index + 1) * perLine)
                    .map((item, offset) => entry(item, line.index * perLine + offset))}
                </div>
              ))
            : listWindow.ready && shown.map((item, index) => entry(item, index))}
        </div>
      )}

      <p aria-live="polite" className="sr-only">
        {position}
      </p>
      {/* The buttons' changed text alone is not read out. */}
      <p role="status" className="sr-only">
        {copied ? 'コピー済み' : ''}
      </p>

      <EntryEditor
        isOpen={editorOpen}
        editingItem={editingItem}
        onClose={() => setEditorOpen(false)}
        onSave={save}
      />
      <NoticeDialog
        isOpen={notice !== null}
        message={notice ?? ''}
        onClose={() => setNotice(null)}
      />
    </div>
  );
}
