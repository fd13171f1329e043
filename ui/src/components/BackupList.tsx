import { useCallback, useEffect, useState } from 'react';
import { failureText } from '../bridge';
import type { BackupFile } from '../commands';
import { confirmWithUser } from '../confirmWithUser';
import { backupTimeText, listBackups, sizeText } from '../dataCommands';
import { secondaryButtonClass } from './formStyles';

/** A step's outcome under it: what went wrong, or what was done. */
export function Status({ error, done }: { error: string; done: string }) {
  return (
    <>
      {error !== '' && (
        <p role="alert" className="mt-2 text-sm text-red-600">
          {error}
        </p>
      )}
      {done !== '' && (
        <p role="status" className="mt-2 text-sm text-emerald-700">
          {done}
        </p>
      )}
    </>
  );
}

/** What a backup's kind is called in the list: when the back end makes one. */
export const KIND_LABELS: Record<BackupFile['kind'], string> = {
  rotating: '保存時',
  daily: '毎日',
};

/** The backups of one folder, newest first, each with a way back and, if asked, a look inside. */
export function BackupList({
  backupPath,
  onRestore,
  onLookInside,
  disabled = false,
  savedAs,
}: {
  backupPath: string;
  /** Restores the named backup; a rejection's text is shown. */
  onRestore: (name: string) => Promise<void>;
  /** Opens a view of what the backup holds; without it the list offers none. */
  onLookInside?: (file: BackupFile) => void;
  /** Keeps the restore buttons off, e.g. until a password is typed. */
  disabled?: boolean;
  /** Changes whenever the vault is saved (each save may add a backup): the list is read anew. */
  savedAs?: unknown;
}) {
  const [backups, setBackups] = useState<BackupFile[] | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');

  const refresh = useCallback(() => {
    listBackups(backupPath).then(setBackups, (failure: unknown) => {
      setBackups([]);
      setError(failureText(failure, 'バックアップの一覧を取得できませんでした'));
    });
  }, [backupPath]);

  useEffect(refresh, [refresh, savedAs]);

  async function restore(file: BackupFile) {
    setError('');
    setDone('');
    const when = backupTimeText(file.name);
    const confirmed = await confirmWithUser(
      'バックアップから復元',
      `${when} のバックアップで現在のデータを置き換えます。よろしいですか？`,
    );
    if (!confirmed) return;
    setBusy(true);
    try {
      await onRestore(file.name);
      setDone(`${when} のバックアップから復元しました`);
    } catch (failure) {
      setError(failureText(failure, '復元に失敗しました'));
    } finally {
      setBusy(false);
      refresh();
    }
  }

  return (
    <div>
      {backups === null ? (
        <p className="text-sm text-gray-500">バックアップを確認中...</p>
      ) : backups.length === 0 ? (
        <p className="text-sm text-gray-500">バックアップはまだありません</p>
      ) : (
        <ul className="divide-y divide-gray-200 rounded-lg border border-gray-200 bg-white">
          {backups.map((file) => (
            <li key={file.name} className="flex items-center gap-3 px-3 py-2 text-sm">
              <span className="flex-1 font-mono text-gray-800">{backupTimeText(file.name)}</span>
              {KIND_LABELS[file.kind] !== undefined && (
                <span className="rounded bg-gray-100 px-1.5 py-0.5 text-xs text-gray-600">
                  {KIND_LABELS[file.kind]}
                </span>
              )}
              <span className="text-xs text-gray-500">{sizeText(file.size)}</span>
              {onLookInside && (
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => onLookInside(file)}
                  aria-label={`${backupTimeText(file.name)} のバックアップの中身を見る`}
                  className={`${secondaryButtonClass} px-3 py-1`}
                >
                  中身を見る
                </button>
              )}
              <button
                type="button"
                disabled={busy || disabled}
                onClick={() => restore(file)}
                aria-label={`${backupTimeText(file.name)} のバックアップを復元`}
                className={`${secondaryButtonClass} px-3 py-1`}
              >
                復元
              </button>
            </li>
          ))}
        </ul>
      )}
      <Status error={error} done={done} />
    </div>
  );
}
