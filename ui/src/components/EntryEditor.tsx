import { useEffect, useId, useMemo, useRef, useState, type FormEvent } from 'react';
import {
  DEFAULT_RULE,
  MAX_GENERATED_LENGTH,
  MIN_GENERATED_LENGTH,
  characterGroups,
  clampLength,
  cleanSymbols,
  generateByRule,
  isDefaultRule,
  presetRule,
  ruleFrom,
  type CharacterSet,
} from '../passwordGenerator';
import { failureText } from '../bridge';
import { HIDDEN_CHARACTER_NOTE, hasHiddenCharacters } from '../entryDisplay';
import { tagsInUse } from '../entryTags';
import type {
  EntryField,
  HistoryVersion,
  PasswordItem,
  PasswordPreset,
  PasswordRule,
} from '../types';
import { holdDraft, type EditorDraft } from '../vault/lockedDraft';
import { useVaultSession } from '../vault/vaultSessionContext';
import {
  focusRingClass,
  labelClass,
  primaryButtonClass,
  secondaryButtonClass,
  shownSecretClass,
  textFieldClass,
} from './formStyles';
import { DialogFooter } from './DialogFooter';
import { EarlierPasswords } from './EarlierPasswords';
import { LabelledField } from './LabelledField';
import { ModalLayer } from './ModalLayer';
import { NoticeDialog } from './NoticeDialog';
import { PasswordStrength } from './PasswordStrength';
import { useSecretFieldCopy } from './secretFieldCopy';
import { TagField, withTag } from './TagField';
import { useTypingHints, type TypingHintProps } from './typingHints';
import { VisibleText } from './VisibleText';

/** What the editor hands over for a new entry; the caller adds the `id`. */
export type EntryDraft = Omit<PasswordItem, 'id'>;

export interface EntryEditorProps {
  isOpen: boolean;
  editingItem: PasswordItem | null;
  onClose: () => void;
  onSave: (entry: PasswordItem | EntryDraft) => Promise<void>;
  /** What was typed before a lock, to open with instead of the stored entry's values. */
  draft?: EditorDraft;
}

/** The generator's character sets as offered, capitals first as people name them. */
const SET_LABELS: [CharacterSet, string][] = [
  ['upper', '大文字 (A-Z)'],
  ['lower', '小文字 (a-z)'],
  ['digits', '数字 (0-9)'],
  ['symbols', '記号'],
];

/** The generator's starting points, as sites' rules are usually put. */
const PRESET_LABELS: [PasswordPreset, string][] = [
  ['standard', '標準'],
  ['alphanumeric', '英数字のみ'],
  ['digits', '数字のみ（暗証番号）'],
  ['symbols', '記号を指定'],
];

/** The generator's options as the editor holds them: the length and the symbols as typed. */
interface GeneratorOptions {
  preset: PasswordPreset;
  lengthText: string;
  sets: ReadonlySet<CharacterSet>;
  symbolsText: string;
  excludeAmbiguous: boolean;
}

const optionsOf = (rule: PasswordRule): GeneratorOptions => ({
  preset: rule.preset,
  lengthText: String(rule.length),
  sets: new Set(rule.sets),
  symbolsText: rule.symbols,
  excludeAmbiguous: rule.excludeAmbiguous,
});

/** The rule the options stand for, its keys and sets in the order the back end stores them. */
const ruleOf = (options: GeneratorOptions): PasswordRule => ({
  preset: options.preset,
  length: clampLength(options.lengthText),
  sets: DEFAULT_RULE.sets.filter((set) => options.sets.has(set)),
  symbols: cleanSymbols(options.symbolsText),
  excludeAmbiguous: options.excludeAmbiguous,
});

/** The entry's stored rule as the generator can use it; none for a new entry or a damaged rule. */
const storedRule = (item: PasswordItem | null) =>
  item?.passwordRule === undefined ? undefined : ruleFrom(item.passwordRule);

/**
 * The extra secrets Japanese accounts commonly carry, offered when adding an entry. Each only
 * names the fields; the values are the user's to type.
 */
const TEMPLATES: readonly (readonly [name: string, labels: readonly string[]])[] = [
  ['銀行・証券', ['取引暗証番号']],
  ['携帯電話会社', ['ネットワーク暗証番号']],
  [
    'マイナンバーカード',
    [
      '利用者証明用電子証明書の暗証番号',
      '署名用電子証明書の暗証番号',
      '券面事項入力補助の暗証番号',
      '住民基本台帳の暗証番号',
    ],
  ],
];

/** An extra field being edited; the key keeps React's rows apart while rows come and go. */
interface FieldRow extends EntryField {
  key: number;
}

let nextRowKey = 0;
const rowOf = (field: EntryField): FieldRow => ({ ...field, key: (nextRowKey += 1) });
const rowsOf = (item: PasswordItem | null): FieldRow[] => (item?.fields ?? []).map(rowOf);

/**
 * The optional members as the draft holds them: one that holds nothing is left out, as the
 * vault would write it, and so is a field row with neither label nor value.
 */
function optionalMembers(
  reading: string,
  url: string,
  notes: string,
  rows: FieldRow[],
  tags: string[],
  passwordRule: PasswordRule | undefined,
) {
  const fields = rows
    .filter((row) => row.label !== '' || row.value !== '')
    // Spread rather than rebuilt: members a later version keeps in a field stay with it.
    .map(({ key: _key, ...field }) => {
      void _key;
      return field;
    });
  return {
    reading: reading === '' ? undefined : reading,
    url: url === '' ? undefined : url,
    notes: notes === '' ? undefined : notes,
    fields: fields.length === 0 ? undefined : fields,
    tags: tags.length === 0 ? undefined : tags,
    passwordRule,
  };
}

/** The entry with its optional members set, and those that hold nothing taken out. */
function withMembers<T extends object>(base: T, members: ReturnType<typeof optionalMembers>): T {
  const entry: Record<string, unknown> = { ...base, ...members };
  for (const key of Object.keys(members)) if (entry[key] === undefined) delete entry[key];
  return entry as T;
}

// The editor's own field names, a little stronger than the settings' labels.
const editorLabelClass = 'text-sm font-semibold text-gray-700';

const smallButton =
  'rounded-md px-2 py-1 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50 hover:text-blue-800';

/**
 * A field's text with the characters that do not show (a right-to-left override, a zero-width
 * space) drawn as markers under it: in the field itself they would stay hidden.
 */
function HiddenCharacterHint({ id, text }: { id: string; text: string }) {
  if (!hasHiddenCharacters(text)) return null;
  return (
    <p id={id} className="mt-1 text-xs break-all text-amber-800">
      {HIDDEN_CHARACTER_NOTE}：<VisibleText text={text} />
    </p>
  );
}

/**
 * The modal form for adding an entry or changing one. It stores nothing
 * itself: the finished entry goes to `onSave`, and the editor closes when
 * that completes or shows the failure and keeps what was typed.
 */
export function EntryEditor({ isOpen, editingItem, onClose, onSave, draft }: EntryEditorProps) {
  const [title, setTitle] = useState(
    () => draft?.title ?? (isOpen ? (editingItem?.title ?? '') : ''),
  );
  const [reading, setReading] = useState(
    () => draft?.reading ?? (isOpen ? (editingItem?.reading ?? '') : ''),
  );
  const [account, setAccount] = useState(
    () => draft?.account ?? (isOpen ? (editingItem?.account ?? '') : ''),
  );
  const [password, setPassword] = useState(
    () => draft?.password ?? (isOpen ? (editingItem?.password ?? '') : ''),
  );
  const [url, setUrl] = useState(() => draft?.url ?? (isOpen ? (editingItem?.url ?? '') : ''));
  const [notes, setNotes] = useState(
    () => draft?.notes ?? (isOpen ? (editingItem?.notes ?? '') : ''),
  );
  // An entry that keeps a memo alone (a secure note, as other managers have them) needs no
  // account or password; any other entry needs both, as always.
  const loginRequired = notes.trim() === '';
  const [rows, setRows] = useState<FieldRow[]>(() =>
    draft ? draft.fields.map(rowOf) : isOpen ? rowsOf(editingItem) : [],
  );
  const [tags, setTags] = useState<string[]>(
    () => draft?.tags ?? (isOpen ? (editingItem?.tags ?? []) : []),
  );
  const [tagText, setTagText] = useState(() => draft?.tagText ?? '');
  const { passwords } = useVaultSession();
  const knownTags = useMemo(() => tagsInUse(passwords), [passwords]);
  // The entry's earlier versions as stored; gone once the user deletes them from here.
  const [history, setHistory] = useState<HistoryVersion[] | undefined>(() =>
    isOpen ? editingItem?.history : undefined,
  );
  /** The secret values shown in clear, by row key. */
  const [shownRows, setShownRows] = useState<ReadonlySet<number>>(() => new Set());
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // The generator's options: an entry's own rule when it has one, otherwise what was last used in
  // this editor, so that several entries for sites with the same rules can be made one after
  // another.
  const [options, setOptions] = useState(() =>
    optionsOf(
      (draft && ruleFrom(draft.rule)) || (isOpen && storedRule(editingItem)) || DEFAULT_RULE,
    ),
  );
  const [lastUsedRule, setLastUsedRule] = useState(DEFAULT_RULE);
  // Set once the user generates or changes an option in this opening: only then does the save
  // take the options shown, and an entry merely opened and saved keeps its own rule.
  const [ruleTouched, setRuleTouched] = useState(() => draft?.ruleTouched ?? false);
  // 詳細 opens by itself on an entry with a rule of its own, so that the user sees why the
  // generator makes what it does.
  const [detailsOpen, setDetailsOpen] = useState(
    () => draft?.ruleTouched === true || (isOpen && storedRule(editingItem) !== undefined),
  );
  const { lengthText, sets, symbolsText, excludeAmbiguous } = options;
  // A ref as well as the state: two submissions can arrive before the
  // disabled button has been drawn.
  const savingRef = useRef(false);
  const addButton = useRef<HTMLButtonElement>(null);
  // A row added from the keyboard takes the focus where typing goes on: a new row its name, a
  // template's first row its value.
  const [focusOnAdd, setFocusOnAdd] = useState<{ key: number; part: 'label' | 'value' } | null>(
    null,
  );
  const [filledFor, setFilledFor] = useState({ isOpen, editingItem });
  const ids = useId();
  const passwordHints = useTypingHints(password);
  const copySecret = useSecretFieldCopy(setFailure);
  // The strength is shown once the password is typed or generated in this opening.
  const [strengthAsked, setStrengthAsked] = useState(() => draft !== undefined);

  // Every opening starts from the stored entry (or from nothing): text typed
  // and then cancelled must not come back. Done while rendering rather than
  // in an effect, so the panel never shows the previous opening's texts.
  // A closed editor keeps nothing of the entry it showed.
  if (filledFor.isOpen !== isOpen || filledFor.editingItem !== editingItem) {
    setFilledFor({ isOpen, editingItem });
    setTitle(isOpen ? (editingItem?.title ?? '') : '');
    setReading(isOpen ? (editingItem?.reading ?? '') : '');
    setAccount(isOpen ? (editingItem?.account ?? '') : '');
    setPassword(isOpen ? (editingItem?.password ?? '') : '');
    setUrl(isOpen ? (editingItem?.url ?? '') : '');
    setNotes(isOpen ? (editingItem?.notes ?? '') : '');
    setRows(isOpen ? rowsOf(editingItem) : []);
    setTags(isOpen ? (editingItem?.tags ?? []) : []);
    setTagText('');
    setHistory(isOpen ? editingItem?.history : undefined);
    setShownRows(new Set());
    setFailure(null);
    setStrengthAsked(false);
    if (isOpen) {
      const lastUsed = ruleTouched ? ruleOf(options) : lastUsedRule;
      const own = storedRule(editingItem);
      setLastUsedRule(lastUsed);
      setOptions(optionsOf(own ?? lastUsed));
      setRuleTouched(false);
      setDetailsOpen(own !== undefined);
    }
  }

  // While open it holds a draft, which a lock takes, closing the editor, to give it back after
  // the unlock. What the lock takes is what is shown: the ref follows every render. None while a
  // save runs: that save carries what was typed, and a new entry must not come back to be
  // added twice.
  const atLock = useRef<{ take: () => EditorDraft | null; close: () => void } | null>(null);
  useEffect(() => {
    atLock.current = {
      take: () =>
        savingRef.current
          ? null
          : {
              entryId: editingItem?.id ?? null,
              title,
              reading,
              account,
              password,
              url,
              notes,
              fields: rows.map(({ label, value, secret }) => ({ label, value, secret })),
              tags,
              tagText,
              rule: ruleOf(options),
              ruleTouched,
            },
      close: onClose,
    };
  });
  useEffect(
    () =>
      isOpen
        ? holdDraft(
            () => atLock.current?.take() ?? null,
            () => atLock.current?.close(),
          )
        : undefined,
    [isOpen],
  );

  if (!isOpen) return null;

  async function handleSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    // Texts exactly as typed: a title of blanks is the user's choice. A tag typed and not yet
    // added is added now; it shows as a chip should the save fail.
    const allTags = withTag(tags, tagText);
    setTags(allTags);
    setTagText('');
    // The options shown are the entry's rule once the user has used or changed them (the
    // default is no rule at all); otherwise the entry keeps what it had, exactly.
    const rule = ruleOf(options);
    const passwordRule = ruleTouched
      ? isDefaultRule(rule)
        ? undefined
        : rule
      : editingItem?.passwordRule;
    const members = optionalMembers(reading, url, notes, rows, allTags, passwordRule);
    const entry: PasswordItem | EntryDraft = editingItem
      ? withMembers({ ...editingItem, title, account, password }, members)
      : withMembers({ title, account, password }, members);
    // A history deleted from here must not come back with the entry it was opened with.
    if (history === undefined) delete entry.history;
    try {
      await onSave(entry);
      onClose();
    } catch (error) {
      setFailure(failureText(error, '保存に失敗しました'));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }

  function changeOptions(change: Partial<GeneratorOptions>) {
    setOptions((current) => ({ ...current, ...change }));
    setRuleTouched(true);
  }

  const groups = characterGroups(sets, excludeAmbiguous, symbolsText);
  const symbolsChosen = sets.has('symbols');
  const symbolsEmpty = symbolsChosen && cleanSymbols(symbolsText) === '';

  function generate() {
    setRuleTouched(true);
    // Only symbols, and none listed: 詳細 shows why nothing can be made.
    if (groups.length === 0) {
      setDetailsOpen(true);
      return;
    }
    setPassword(generateByRule(ruleOf(options)));
    setStrengthAsked(true);
  }

  function changeRow(key: number, change: Partial<EntryField>) {
    setRows((current) => current.map((row) => (row.key === key ? { ...row, ...change } : row)));
  }

  function removeRow(key: number) {
    setRows((current) => current.filter((row) => row.key !== key));
    // The removed row took the focused button with it; the add button stays near.
    addButton.current?.focus();
  }

  /** Adds the template's fields that the entry does not name yet, as empty secrets. */
  function addTemplate(labels: readonly string[]) {
    const named = new Set(rows.map((row) => row.label));
    const added = labels.filter((label) => !named.has(label));
    const addedRows = added.map((label) => rowOf({ label, value: '', secret: true }));
    setRows([...rows, ...addedRows]);
    if (addedRows.length > 0) setFocusOnAdd({ key: addedRows[0].key, part: 'value' });
  }

  function addRow() {
    const row = rowOf({ label: '', value: '', secret: true });
    setRows([...rows, row]);
    setFocusOnAdd({ key: row.key, part: 'label' });
  }

  function toggleShown(key: number) {
    const next = new Set(shownRows);
    if (!next.delete(key)) next.add(key);
    setShownRows(next);
  }

  return (
    <ModalLayer
      labelledBy={`${ids}-heading`}
      above={
        <NoticeDialog
          isOpen={failure !== null}
          type="error"
          message={failure ?? ''}
          onClose={() => setFailure(null)}
        />
      }
    >
      {/* The fields scroll between the heading and the buttons, which stay in view however
          short the window: at 800 × 600 an entry with a few extra fields is taller than it. */}
      <div className="flex max-h-[calc(100vh-2rem)] w-[28rem] max-w-full flex-col overflow-hidden rounded-2xl bg-white shadow-2xl">
        <h1
          id={`${ids}-heading`}
          className="shrink-0 px-6 pt-6 pb-1 text-lg font-bold text-gray-900"
        >
          {editingItem ? 'パスワード項目を編集' : '新しいパスワードを追加'}
        </h1>

        <form className="flex min-h-0 flex-1 flex-col" onSubmit={handleSubmit}>
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-6 pt-4 pb-5">
            <LabelledField
              label="タイトル / サービス名："
              labelClassName={editorLabelClass}
              className={textFieldClass}
              type="text"
              required
              autoComplete="off"
              placeholder="例: GitHub / LINE / Google"
              aria-describedby={hasHiddenCharacters(title) ? `${ids}-title-hidden` : undefined}
              value={title}
              onChange={(event) => setTitle(event.target.value)}
              below={<HiddenCharacterHint id={`${ids}-title-hidden`} text={title} />}
            />

            <div>
              <LabelledField
                label="よみがな："
                labelClassName={editorLabelClass}
                className={textFieldClass}
                type="text"
                autoComplete="off"
                placeholder="例: らくてん"
                aria-describedby={`${ids}-reading-hint`}
                value={reading}
                onChange={(event) => setReading(event.target.value)}
              />
              <p id={`${ids}-reading-hint`} className="mt-1 text-xs text-gray-500">
                名前順の並べ替えにだけ使います。漢字の名前は読みを入れると五十音順に並びます。
              </p>
            </div>

            <LabelledField
              label="アカウント / メール / 電話番号："
              labelClassName={editorLabelClass}
              className={textFieldClass}
              type="text"
              required={loginRequired}
              autoComplete="off"
              placeholder="アカウントを入力"
              aria-describedby={hasHiddenCharacters(account) ? `${ids}-account-hidden` : undefined}
              value={account}
              onChange={(event) => setAccount(event.target.value)}
              below={<HiddenCharacterHint id={`${ids}-account-hidden`} text={account} />}
            />

            <div>
              <div className="flex items-baseline justify-between gap-2">
                <label htmlFor={`${ids}-password`} className={editorLabelClass}>
                  パスワード：
                </label>
                <button
                  type="button"
                  onClick={generate}
                  className="text-xs font-medium text-blue-600 hover:text-blue-800 hover:underline"
                >
                  🎲 強力なパスワードを生成
                </button>
              </div>
              {/* Shown in clear on purpose: the user is choosing it and should see it. A secret
                  all the same, kept out of the input method (see shownSecretClass). */}
              <input
                id={`${ids}-password`}
                type="password"
                required={loginRequired}
                autoComplete="off"
                spellCheck={false}
                placeholder="パスワードを入力"
                value={password}
                onChange={(event) => {
                  setPassword(event.target.value);
                  setStrengthAsked(true);
                }}
                className={`${textFieldClass} ${shownSecretClass} font-mono`}
                {...passwordHints.fieldProps}
                onKeyDown={(event) => {
                  passwordHints.fieldProps.onKeyDown(event);
                  copySecret(event);
                }}
              />
              {passwordHints.hints}
              <HiddenCharacterHint id={`${ids}-password-hidden`} text={password} />
              <PasswordStrength
                password={password}
                title={title}
                account={account}
                active={strengthAsked}
              />
              <details
                open={detailsOpen}
                onToggle={(event) => setDetailsOpen(event.currentTarget.open)}
                className="mt-2 text-xs text-gray-700"
              >
                <summary className="w-fit cursor-pointer rounded font-medium text-gray-600 hover:text-gray-900">
                  詳細
                </summary>
                <div className="mt-2 space-y-2.5 rounded-lg bg-gray-50 p-3">
                  <div className="flex items-center gap-2">
                    <label htmlFor={`${ids}-preset`} className="font-semibold">
                      ルール：
                    </label>
                    <select
                      id={`${ids}-preset`}
                      value={options.preset}
                      onChange={(event) => {
                        const preset = event.target.value as PasswordPreset;
                        changeOptions(optionsOf(presetRule(preset, cleanSymbols(symbolsText))));
                      }}
                      className={`min-w-0 rounded-md border border-gray-300 bg-white px-2 py-1 ${focusRingClass}`}
                    >
                      {PRESET_LABELS.map(([preset, label]) => (
                        <option key={preset} value={preset}>
                          {label}
                        </option>
                      ))}
                    </select>
                  </div>
                  <div className="flex items-center gap-2">
                    <label htmlFor={`${ids}-length`} className="font-semibold">
                      長さ：
                    </label>
                    <input
                      id={`${ids}-length`}
                      type="number"
                      min={MIN_GENERATED_LENGTH}
                      max={MAX_GENERATED_LENGTH}
                      step={1}
                      value={lengthText}
                      onChange={(event) => changeOptions({ lengthText: event.target.value })}
                      // Brought into range when left, not while typing: "3" may be the start of
                      // "32". Settling what was typed changes nothing the user chose.
                      onBlur={() =>
                        setOptions((current) => ({
                          ...current,
                          lengthText: String(clampLength(current.lengthText)),
                        }))
                      }
                      onKeyDown={(event) => {
                        // Enter settles the length; it does not save the entry from here.
                        if (event.key !== 'Enter') return;
                        event.preventDefault();
                        changeOptions({ lengthText: String(clampLength(lengthText)) });
                      }}
                      className={`w-16 rounded-md border border-gray-300 bg-white px-2 py-1 ${focusRingClass}`}
                    />
                    <span className="text-gray-500">
                      {MIN_GENERATED_LENGTH}〜{MAX_GENERATED_LENGTH}文字
                    </span>
                  </div>
                  <fieldset>
                    <legend className="font-semibold">文字の種類：</legend>
                    <div className="mt-1 grid grid-cols-2 gap-x-3 gap-y-1">
                      {SET_LABELS.map(([set, label]) => (
                        <label key={set} className="flex items-center gap-1.5">
                          <input
                            type="checkbox"
                            checked={sets.has(set)}
                            // At least one set stays chosen: there must be something to draw from.
                            disabled={sets.size === 1 && sets.has(set)}
                            onChange={(event) => {
                              const next = new Set(sets);
                              if (event.target.checked) next.add(set);
                              else next.delete(set);
                              changeOptions({ sets: next });
                            }}
                            className="size-3.5 accent-blue-600"
                          />
                          {label}
                        </label>
                      ))}
                    </div>
                  </fieldset>
                  <div>
                    <div className="flex items-center gap-2">
                      <label htmlFor={`${ids}-symbols`} className="shrink-0 font-semibold">
                        使える記号：
                      </label>
                      <input
                        id={`${ids}-symbols`}
                        type="text"
                        autoComplete="off"
                        spellCheck={false}
                        disabled={!symbolsChosen}
                        aria-describedby={`${ids}-symbols-hint`}
                        value={symbolsText}
                        // The list is what 記号を指定 is about: 標準 means today's twelve.
                        onChange={(event) =>
                          changeOptions({
                            symbolsText: event.target.value,
                            preset: options.preset === 'standard' ? 'symbols' : options.preset,
                          })
                        }
                        // What is not a symbol goes when the field is left, not under the IME.
                        onBlur={() =>
                          setOptions((current) => ({
                            ...current,
                            symbolsText: cleanSymbols(current.symbolsText),
                          }))
                        }
                        className={`min-w-0 flex-1 rounded-md border border-gray-300 bg-white px-2 py-1 font-mono disabled:bg-gray-100 disabled:text-gray-400 ${focusRingClass}`}
                      />
                    </div>
                    <p
                      id={`${ids}-symbols-hint`}
                      className={`mt-1 ${symbolsEmpty ? 'text-red-600' : 'text-gray-500'}`}
                    >
                      {!symbolsEmpty
                        ? '半角記号のみ使います。サイトで使えない記号は消してください。'
                        : groups.length > 0
                          ? '使える記号がないため、記号は使いません。'
                          : '使える記号がありません。記号を入れるか、ほかの文字の種類を選んでください。'}
                    </p>
                  </div>
                  <label className="flex items-center gap-1.5">
                    <input
                      type="checkbox"
                      checked={excludeAmbiguous}
                      onChange={(event) =>
                        changeOptions({ excludeAmbiguous: event.target.checked })
                      }
                      className="size-3.5 accent-blue-600"
                    />
                    紛らわしい文字を除く (0/O, 1/l/I)
                  </label>
                </div>
              </details>
            </div>

            {editingItem && history && history.length > 0 && (
              <EarlierPasswords
                entryId={editingItem.id}
                account={editingItem.account}
                history={history}
                onUsePassword={setPassword}
                onCleared={() => setHistory(undefined)}
                onFailure={setFailure}
              />
            )}

            <LabelledField
              label="URL："
              labelClassName={editorLabelClass}
              className={textFieldClass}
              // Text rather than type="url": an address without its scheme ("example.com"), as
              // people type them and other programs export them, must not block the save.
              type="text"
              inputMode="url"
              autoComplete="off"
              spellCheck={false}
              placeholder="https://example.com/login"
              aria-describedby={hasHiddenCharacters(url) ? `${ids}-url-hidden` : undefined}
              value={url}
              onChange={(event) => setUrl(event.target.value)}
              below={<HiddenCharacterHint id={`${ids}-url-hidden`} text={url} />}
            />

            <div>
              <label htmlFor={`${ids}-notes`} className={editorLabelClass}>
                メモ：
              </label>
              <textarea
                id={`${ids}-notes`}
                rows={3}
                value={notes}
                onChange={(event) => setNotes(event.target.value)}
                className={`${textFieldClass} block resize-y`}
              />
            </div>

            <div>
              <label htmlFor={`${ids}-tags`} className={editorLabelClass}>
                タグ：
              </label>
              <TagField
                id={`${ids}-tags`}
                tags={tags}
                text={tagText}
                suggestions={knownTags}
                onTagsChange={setTags}
                onTextChange={setTagText}
              />
            </div>

            <div role="group" aria-labelledby={`${ids}-fields`} className="space-y-2">
              <div className="flex items-baseline justify-between gap-2">
                <span id={`${ids}-fields`} className={editorLabelClass}>
                  追加の項目
                </span>
                <button ref={addButton} type="button" onClick={addRow} className={smallButton}>
                  ＋ 項目を追加
                </button>
              </div>
              {!editingItem && (
                <div className="flex flex-wrap items-center gap-1 text-xs text-gray-600">
                  <span id={`${ids}-templates`}>テンプレート：</span>
                  {TEMPLATES.map(([name, labels]) => (
                    <button
                      key={name}
                      type="button"
                      aria-describedby={`${ids}-templates`}
                      onClick={() => addTemplate(labels)}
                      className={`${smallButton} border border-blue-200`}
                    >
                      {name}
                    </button>
                  ))}
                </div>
              )}
              {rows.map((row, index) => {
                const name = row.label === '' ? `項目${index + 1}` : row.label;
                const masked = row.secret && !shownRows.has(row.key);
                return (
                  <fieldset
                    key={row.key}
                    className="space-y-2 rounded-lg border border-gray-200 bg-gray-50 p-3"
                  >
                    <legend className="sr-only">{name}</legend>
                    <LabelledField
                      label="項目名："
                      type="text"
                      autoComplete="off"
                      placeholder="例: 取引暗証番号"
                      autoFocus={focusOnAdd?.key === row.key && focusOnAdd.part === 'label'}
                      value={row.label}
                      onChange={(event) => changeRow(row.key, { label: event.target.value })}
                    />
                    <div>
                      <label htmlFor={`${ids}-value-${row.key}`} className={labelClass}>
                        値：
                      </label>
                      <div className="flex items-center gap-1">
                        <FieldValueInput
                          id={`${ids}-value-${row.key}`}
                          autoFocus={focusOnAdd?.key === row.key && focusOnAdd.part === 'value'}
                          secret={row.secret}
                          masked={masked}
                          value={row.value}
                          onChange={(value) => changeRow(row.key, { value })}
                          onCopyFailure={setFailure}
                        />
                        {row.secret && (
                          <button
                            type="button"
                            aria-label={`${name}を${masked ? '表示' : '隠す'}`}
                            onClick={() => toggleShown(row.key)}
                            className={`${smallButton} mt-1 shrink-0`}
                          >
                            {masked ? '表示' : '隠す'}
                          </button>
                        )}
                      </div>
                    </div>
                    <div className="flex items-center justify-between gap-2">
                      <label className="flex items-center gap-1.5 text-xs text-gray-700">
                        <input
                          type="checkbox"
                          checked={row.secret}
                          onChange={(event) => changeRow(row.key, { secret: event.target.checked })}
                          className="size-3.5 accent-blue-600"
                        />
                        秘密の項目として扱う
                      </label>
                      <button
                        type="button"
                        aria-label={`${name}を削除`}
                        onClick={() => removeRow(row.key)}
                        className="rounded-md px-2 py-1 text-xs font-medium text-red-600 transition-colors hover:bg-red-50 hover:text-red-800"
                      >
                        削除
                      </button>
                    </div>
                  </fieldset>
                );
              })}
            </div>
          </div>

          <DialogFooter>
            <button
              type="button"
              onClick={onClose}
              disabled={saving}
              className={secondaryButtonClass}
            >
              キャンセル
            </button>
            <button type="submit" disabled={saving} className={primaryButtonClass}>
              {saving ? '保存中...' : '保存する'}
            </button>
          </DialogFooter>
        </form>
      </div>
    </ModalLayer>
  );
}

/**
 * An extra field's value. A secret one is kept out of the input method whether masked (a password
 * input) or shown (see shownSecretClass), and has the typing hints of the entry's password; a
 * field that is not secret is plain text, where the input method is welcome.
 */
function FieldValueInput({
  id,
  autoFocus,
  secret,
  masked,
  value,
  onChange,
  onCopyFailure,
}: {
  id: string;
  autoFocus: boolean;
  secret: boolean;
  masked: boolean;
  value: string;
  onChange: (value: string) => void;
  onCopyFailure: (message: string) => void;
}) {
  const hints = useTypingHints(secret ? value : null);
  const copySecret = useSecretFieldCopy(onCopyFailure);
  const hintProps: Partial<TypingHintProps> = secret
    ? {
        ...hints.fieldProps,
        onKeyDown: (event) => {
          hints.fieldProps.onKeyDown(event);
          if (!masked) copySecret(event);
        },
      }
    : {};
  return (
    <div className="min-w-0 flex-1">
      <input
        id={id}
        autoFocus={autoFocus}
        type={secret ? 'password' : 'text'}
        autoComplete="off"
        spellCheck={false}
        value={value}
        onChange={(event) => onChange(event.target.value)}
        className={`${textFieldClass} ${secret && !masked ? shownSecretClass : ''} font-mono`}
        {...hintProps}
      />
      {secret && hints.hints}
    </div>
  );
}
