import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import {
  CHARACTER_SETS,
  GENERATED_LENGTH,
  MAX_GENERATED_LENGTH,
  MIN_GENERATED_LENGTH,
  alphabetFor,
  clampLength,
  generatePassword,
  type CharacterSet,
} from '../passwordGenerator';
import { failureText } from '../bridge';
import type { PasswordItem } from '../types';
import { holdDraft } from '../vault/openDrafts';
import {
  focusRingClass,
  primaryButtonClass,
  secondaryButtonClass,
  textFieldClass,
} from './formStyles';
import { DialogFooter } from './DialogFooter';
import { ModalLayer } from './ModalLayer';
import { NoticeDialog } from './NoticeDialog';

/** What the editor hands over for a new entry; the caller adds the `id`. */
export type EntryDraft = Omit<PasswordItem, 'id'>;

export interface EntryEditorProps {
  isOpen: boolean;
  editingItem: PasswordItem | null;
  onClose: () => void;
  onSave: (entry: PasswordItem | EntryDraft) => Promise<void>;
}

/** The generator's character sets as offered, capitals first as people name them. */
const SET_LABELS: [CharacterSet, string][] = [
  ['upper', '大文字 (A-Z)'],
  ['lower', '小文字 (a-z)'],
  ['digits', '数字 (0-9)'],
  ['symbols', `記号 (${CHARACTER_SETS.symbols})`],
];

const ALL_SETS = SET_LABELS.map(([set]) => set);

/**
 * The modal form for adding an entry or changing one. It stores nothing
 * itself: the finished entry goes to `onSave`, and the editor closes when
 * that completes or shows the failure and keeps what was typed.
 */
export function EntryEditor({ isOpen, editingItem, onClose, onSave }: EntryEditorProps) {
  const [title, setTitle] = useState(() => (isOpen ? (editingItem?.title ?? '') : ''));
  const [account, setAccount] = useState(() => (isOpen ? (editingItem?.account ?? '') : ''));
  const [password, setPassword] = useState(() => (isOpen ? (editingItem?.password ?? '') : ''));
  const [saving, setSaving] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  // The generator's options last as long as the editor: several entries for
  // sites with the same rules can be made one after another.
  const [lengthText, setLengthText] = useState(String(GENERATED_LENGTH));
  const [sets, setSets] = useState<ReadonlySet<CharacterSet>>(() => new Set(ALL_SETS));
  const [excludeAmbiguous, setExcludeAmbiguous] = useState(false);
  // A ref as well as the state: two submissions can arrive before the
  // disabled button has been drawn.
  const savingRef = useRef(false);
  const [filledFor, setFilledFor] = useState({ isOpen, editingItem });
  const ids = useId();

  // Every opening starts from the stored entry (or from nothing): text typed
  // and then cancelled must not come back. Done while rendering rather than
  // in an effect, so the panel never shows the previous opening's texts.
  // A closed editor keeps nothing of the entry it showed.
  if (filledFor.isOpen !== isOpen || filledFor.editingItem !== editingItem) {
    setFilledFor({ isOpen, editingItem });
    setTitle(isOpen ? (editingItem?.title ?? '') : '');
    setAccount(isOpen ? (editingItem?.account ?? '') : '');
    setPassword(isOpen ? (editingItem?.password ?? '') : '');
    setFailure(null);
  }

  // While open it holds a draft, which a lock must not take away.
  useEffect(() => (isOpen ? holdDraft() : undefined), [isOpen]);

  if (!isOpen) return null;

  async function handleSubmit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    // Texts exactly as typed: a title of blanks is the user's choice.
    const entry: PasswordItem | EntryDraft = editingItem
      ? { ...editingItem, title, account, password }
      : { title, account, password };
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
      <div className="w-96 max-w-full rounded-2xl bg-white p-6 shadow-2xl">
        <h1 id={`${ids}-heading`} className="text-lg font-bold text-gray-900">
          {editingItem ? 'パスワード項目を編集' : '新しいパスワードを追加'}
        </h1>

        <form className="mt-5 space-y-4" onSubmit={handleSubmit}>
          <div>
            <label htmlFor={`${ids}-title`} className="text-sm font-semibold text-gray-700">
              タイトル / サービス名：
            </label>
            <input
              id={`${ids}-title`}
              type="text"
              required
              autoComplete="off"
              placeholder="例: GitHub / LINE / Google"
              value={title}
              onChange={(event) => setTitle(event.target.value)}
              className={textFieldClass}
            />
          </div>

          <div>
            <label htmlFor={`${ids}-account`} className="text-sm font-semibold text-gray-700">
              アカウント / メール / 電話番号：
            </label>
            <input
              id={`${ids}-account`}
              type="text"
              required
              autoComplete="off"
              placeholder="アカウントを入力"
              value={account}
              onChange={(event) => setAccount(event.target.value)}
              className={textFieldClass}
            />
          </div>

          <div>
            <div className="flex items-baseline justify-between gap-2">
              <label htmlFor={`${ids}-password`} className="text-sm font-semibold text-gray-700">
                パスワード：
              </label>
              <button
                type="button"
                onClick={() =>
                  setPassword(
                    generatePassword(
                      clampLength(lengthText),
                      undefined,
                      alphabetFor(sets, excludeAmbiguous),
                    ),
                  )
                }
                className="text-xs font-medium text-blue-600 hover:text-blue-800 hover:underline"
              >
                🎲 強力なパスワードを生成
              </button>
            </div>
            {/* Shown in clear on purpose: the user is choosing it and should see it. */}
            <input
              id={`${ids}-password`}
              type="text"
              required
              autoComplete="off"
              spellCheck={false}
              placeholder="パスワードを入力"
              value={password}
              onChange={(event) => setPassword(event.target.value)}
              className={`${textFieldClass} font-mono`}
            />
            <details className="mt-2 text-xs text-gray-700">
              <summary className="w-fit cursor-pointer rounded font-medium text-gray-600 hover:text-gray-900">
                詳細
              </summary>
              <div className="mt-2 space-y-2.5 rounded-lg bg-gray-50 p-3">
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
                    onChange={(event) => setLengthText(event.target.value)}
                    // Brought into 8..64 when left, not while typing: "3" may be the start of "32".
                    onBlur={() => setLengthText(String(clampLength(lengthText)))}
                    onKeyDown={(event) => {
                      // Enter settles the length; it does not save the entry from here.
                      if (event.key !== 'Enter') return;
                      event.preventDefault();
                      setLengthText(String(clampLength(lengthText)));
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
                            setSets(next);
                          }}
                          className="size-3.5 accent-blue-600"
                        />
                        {label}
                      </label>
                    ))}
                  </div>
                </fieldset>
                <label className="flex items-center gap-1.5">
                  <input
                    type="checkbox"
                    checked={excludeAmbiguous}
                    onChange={(event) => setExcludeAmbiguous(event.target.checked)}
                    className="size-3.5 accent-blue-600"
                  />
                  紛らわしい文字を除く (0/O, 1/l/I)
                </label>
              </div>
            </details>
          </div>

          <DialogFooter layout="form">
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
