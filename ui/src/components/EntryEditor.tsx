import { useId, useRef, useState, type FormEvent } from 'react';
import { generatePassword } from '../passwordGenerator';
import type { PasswordItem } from '../types';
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

const inputClass =
  'mt-1 w-full rounded-lg border border-gray-300 bg-white px-3 py-2 text-sm shadow-sm ' +
  'placeholder:text-gray-400 focus:border-blue-500 focus:ring-2 focus:ring-blue-500/20 focus:outline-none';

/** The message a failed save carries, for the notice. */
function saveFailureMessage(failure: unknown): string {
  if (failure instanceof Error && failure.message) return failure.message;
  return '保存に失敗しました';
}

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
  // A ref as well as the state: two submissions can arrive before the
  // disabled button has been drawn.
  const savingRef = useRef(false);
  const [filledFor, setFilledFor] = useState({ isOpen, editingItem });
  const ids = useId();

  // Every opening starts from the stored entry (or from nothing): text typed
  // and then cancelled must not come back. Done while rendering rather than
  // in an effect, so the panel never shows the previous opening's texts.
  if (filledFor.isOpen !== isOpen || filledFor.editingItem !== editingItem) {
    setFilledFor({ isOpen, editingItem });
    setTitle(editingItem?.title ?? '');
    setAccount(editingItem?.account ?? '');
    setPassword(editingItem?.password ?? '');
    setFailure(null);
  }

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
      setFailure(saveFailureMessage(error));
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
              className={inputClass}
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
              className={inputClass}
            />
          </div>

          <div>
            <div className="flex items-baseline justify-between gap-2">
              <label htmlFor={`${ids}-password`} className="text-sm font-semibold text-gray-700">
                パスワード：
              </label>
              <button
                type="button"
                onClick={() => setPassword(generatePassword())}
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
              className={`${inputClass} font-mono`}
            />
          </div>

          <div className="flex justify-end gap-3 pt-2">
            <button
              type="button"
              onClick={onClose}
              disabled={saving}
              className="rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-700 shadow-sm transition-colors enabled:hover:bg-gray-50 disabled:cursor-not-allowed disabled:opacity-50"
            >
              キャンセル
            </button>
            <button
              type="submit"
              disabled={saving}
              className="rounded-lg bg-blue-600 px-4 py-2 text-sm font-semibold text-white shadow-sm transition-colors enabled:hover:bg-blue-700 disabled:cursor-not-allowed disabled:opacity-50"
            >
              {saving ? '保存中...' : '保存する'}
            </button>
          </div>
        </form>
      </div>
    </ModalLayer>
  );
}
