import { useEffect, useRef, useState } from 'react';
import { failureText } from '../bridge';
import { confirmWithUser } from '../confirmWithUser';
import { formatEntryTime } from '../entryDisplay';
import type { HistoryVersion } from '../types';
import { useClipboard } from '../vault/clipboardContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import { PASSWORD_MASK } from './PasswordCard';

/** How long a copy button reads "コピー済み". */
const COPIED_FEEDBACK_MS = 2000;

const smallButton =
  'shrink-0 rounded-md px-2 py-1 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50 hover:text-blue-800';

/**
 * An entry's earlier passwords in the editor, newest first, folded until asked for: each can be
 * shown, copied (the secret way, cleared on time like every copy of entry data) or put back
 * into the draft's password field, where saving makes it the current one again and the one it
 * replaces goes to the history in turn. The whole history can be deleted, which is saved at
 * once; the draft stays as typed.
 */
export function EarlierPasswords({
  entryId,
  account,
  history,
  onUsePassword,
  onCleared,
  onFailure,
}: {
  entryId: string;
  /** The entry's current account: a version's own is shown only when it differs. */
  account: string;
  history: HistoryVersion[];
  onUsePassword: (password: string) => void;
  onCleared: () => void;
  onFailure: (message: string) => void;
}) {
  const { copyToClipboard } = useClipboard();
  const { clearHistory } = useVaultSession();
  const [shown, setShown] = useState<ReadonlySet<number>>(() => new Set());
  const [copied, setCopied] = useState<number | null>(null);
  const [clearing, setClearing] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(
    () => () => {
      if (copyTimer.current !== null) clearTimeout(copyTimer.current);
    },
    [],
  );

  function toggleShown(index: number) {
    const next = new Set(shown);
    if (!next.delete(index)) next.add(index);
    setShown(next);
  }

  function copy(index: number) {
    copyToClipboard(history[index].password).then(
      () => {
        setCopied(index);
        if (copyTimer.current !== null) clearTimeout(copyTimer.current);
        copyTimer.current = setTimeout(() => setCopied(null), COPIED_FEEDBACK_MS);
      },
      (failure: unknown) => {
        console.error('クリップボードへのコピーに失敗:', failure);
        onFailure('クリップボードにコピーできませんでした。もう一度お試しください');
      },
    );
  }

  async function clear() {
    const confirmed = await confirmWithUser(
      '以前のパスワードを削除',
      'この項目の以前のパスワード（' +
        `${history.length}件）をすべて削除します。元に戻せません。よろしいですか？`,
    );
    if (!confirmed) return;
    setClearing(true);
    try {
      await clearHistory(entryId);
      onCleared();
    } catch (failure) {
      onFailure(failureText(failure, '以前のパスワードを削除できませんでした'));
    } finally {
      setClearing(false);
    }
  }

  return (
    <details className="text-sm text-gray-700">
      <summary className="w-fit cursor-pointer rounded text-sm font-semibold text-gray-700 hover:text-gray-900">
        以前のパスワード（{history.length}件）
      </summary>
      <ol className="mt-2 divide-y divide-gray-200 rounded-lg border border-gray-200 bg-gray-50">
        {history.map((version, index) => {
          const when = formatEntryTime(version.changedAt);
          const name = when === null ? `${index + 1}つ前` : `${when} まで`;
          const revealed = shown.has(index);
          return (
            <li key={index} aria-label={name} className="space-y-1 px-3 py-2">
              <div className="flex flex-wrap items-baseline gap-x-3 text-xs text-gray-500">
                <span className="tabular-nums">{name}</span>
                {version.account !== account && (
                  <span className="min-w-0 break-all">アカウント：{version.account}</span>
                )}
              </div>
              <div className="flex items-center gap-1">
                <span className="min-w-0 flex-1 font-mono break-all text-gray-800">
                  {revealed ? version.password : PASSWORD_MASK}
                </span>
                <button
                  type="button"
                  aria-label={`${name}のパスワードを${revealed ? '隠す' : '表示'}`}
                  onClick={() => toggleShown(index)}
                  className={smallButton}
                >
                  {revealed ? '隠す' : '表示'}
                </button>
                <button
                  type="button"
                  aria-label={`${name}のパスワードをコピー`}
                  onClick={() => copy(index)}
                  className={smallButton}
                >
                  {copied === index ? 'コピー済み' : 'コピー'}
                </button>
              </div>
              <button
                type="button"
                onClick={() => onUsePassword(version.password)}
                className={`${smallButton} -ml-2`}
              >
                このパスワードに戻す
              </button>
            </li>
          );
        })}
      </ol>
      <button
        type="button"
        disabled={clearing}
        onClick={clear}
        className="mt-1 rounded-md px-2 py-1 text-xs font-medium text-red-600 transition-colors hover:bg-red-50 hover:text-red-800 disabled:opacity-50"
      >
        {clearing ? '削除中...' : '履歴を削除'}
      </button>
    </details>
  );
}
