import type { PasswordItem } from '../types';
import { ModalLayer } from './ModalLayer';

/** What the editor hands over for a new entry; the caller adds the `id`. */
export type EntryDraft = Omit<PasswordItem, 'id'>;

export interface EntryEditorProps {
  isOpen: boolean;
  editingItem: PasswordItem | null;
  onClose: () => void;
  onSave: (entry: PasswordItem | EntryDraft) => Promise<void>;
}

/**
 * Placeholder with the editor's final inputs, so that the main frame and the
 * list can open it already. The form, the password generator and the notice
 * on a failed save replace this body.
 */
export function EntryEditor({ isOpen, editingItem, onClose }: EntryEditorProps) {
  if (!isOpen) return null;
  return (
    <ModalLayer layerClassName="z-50" labelledBy="entry-editor-title">
      <div className="w-96 max-w-full rounded-2xl bg-white p-6 shadow-2xl">
        <h2 id="entry-editor-title" className="text-lg font-bold text-gray-900">
          {editingItem ? 'パスワード項目を編集' : '新しいパスワードを追加'}
        </h2>
        <div className="mt-6 flex justify-end">
          <button
            type="button"
            onClick={onClose}
            className="rounded-lg border border-gray-300 bg-white px-4 py-2 text-sm font-medium text-gray-700 shadow-sm hover:bg-gray-50"
          >
            キャンセル
          </button>
        </div>
      </div>
    </ModalLayer>
  );
}
