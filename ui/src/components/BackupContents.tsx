import { useEffect, useId, useState } from 'react';
import { compareWithToday, type ComparedEntry } from '../backupComparison';
import { failureText } from '../bridge';
import { confirmWithUser } from '../confirmWithUser';
import type { PasswordItem } from '../types';
import { useVaultSession } from '../vault/vaultSessionContext';
import { CloseButton } from './CloseButton';
import { Status } from './BackupList';
import { secondaryButtonClass } from './formStyles';
import { ModalLayer } from './ModalLayer';
import { PASSWORD_MASK } from './PasswordCard';

export interface BackupContentsProps {
  /** The backup's file name. */
  name: string;
  /** The folder it lies in, when it is not the one in force. */
  folder?: string;
  /** When it was made, as the list shows it. */
  when: string;
  onClose: () => void;
}

const smallButton =
  'shrink-0 rounded-md px-2 py-1 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50 hover:text-blue-800 disabled:opacity-50';

function stateText({ state, inTrash, differences }: ComparedEntry): string {
  if (state === 'absent') return inTrash ? '現在はない（ゴミ箱にあります）' : '現在はない';
  if (state === 'different') return `内容が違う：${differences.join('、')}`;
  return '同じ';
}

/**
 * What a backup holds, set against today's entries: those no longer there, those whose
 * content differs (by what differs, never by value: a password shows only when asked), and
 * how many are the same. Any of them can be taken back into today's vault, alone or all the
 * differing ones in one save; nothing else of the vault changes, and today's values of an
 * entry taken back stay in its history. Reading the backup changes nothing.
 */
export function BackupContents({ name, folder, when, onClose }: BackupContentsProps) {
  const { passwords, trash, readBackup, takeBackEntries } = useVaultSession();
  const [entries, setEntries] = useState<PasswordItem[] | null>(null);
  const [readFailure, setReadFailure] = useState('');
  const [onlyDifferent, setOnlyDifferent] = useState(true);
  const [shown, setShown] = useState<ReadonlySet<string>>(() => new Set());
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  const ids = useId();

  useEffect(() => {
    let current = true;
    readBackup(name, folder).then(
      (content) => {
        if (current) setEntries(content.live);
      },
      (failure: unknown) => {
        if (current) setReadFailure(failureText(failure, 'バックアップを読み込めませんでした'));
      },
    );
    return () => {
      current = false;
    };
  }, [readBackup, name, folder]);

  const compared = entries === null ? [] : compareWithToday(entries, passwords, trash);
  const differing = compared.filter((entry) => entry.state !== 'same');
  const counts = {
    absent: compared.filter((entry) => entry.state === 'absent').length,
    different: compared.filter((entry) => entry.state === 'different').length,
    same: compared.length - differing.length,
  };
  const listed = onlyDifferent ? differing : compared;

  function toggleShown(id: string) {
    const next = new Set(shown);
    if (!next.delete(id)) next.add(id);
    setShown(next);
  }

  async function takeBack(items: PasswordItem[], doneText: string) {
    setError('');
    setDone('');
    setBusy(true);
    try {
      await takeBackEntries(items);
      setDone(doneText);
    } catch (failure) {
      setError(failureText(failure, '戻せませんでした'));
    } finally {
      setBusy(false);
    }
  }

  async function takeBackAll() {
    const confirmed = await confirmWithUser(
      'バックアップから戻す',
      `現在と違う${differing.length}件を ${when} のバックアップの内容に戻します。` +
        '現在の内容は各項目の以前のパスワードに残ります。よろしいですか？',
    );
    if (confirmed) {
      await takeBack(
        differing.map((entry) => entry.item),
        `${differing.length}件を戻しました`,
      );
    }
  }

  return (
    <ModalLayer labelledBy={`${ids}-title`}>
      <div className="flex max-h-[calc(100vh-2rem)] w-[36rem] max-w-full flex-col overflow-hidden rounded-2xl bg-white shadow-2xl">
        <div className="flex shrink-0 items-center gap-2 border-b border-gray-200 px-6 py-4">
          <h1 id={`${ids}-title`} className="flex-1 text-lg font-bold text-gray-900">
            バックアップの中身：{when}
          </h1>
          <CloseButton onClick={onClose} />
        </div>

        <div className="min-h-0 flex-1 space-y-3 overflow-y-auto px-6 py-4 text-sm">
          {readFailure !== '' ? (
            <p role="alert" className="text-red-600">
              {readFailure}
            </p>
          ) : entries === null ? (
            <p className="text-gray-500">バックアップを読み込み中...</p>
          ) : (
            <>
              <p className="text-gray-800">
                現在はない：{counts.absent}件{'　'}内容が違う：{counts.different}件{'　'}同じ：
                {counts.same}件
              </p>
              <div className="flex flex-wrap items-center justify-between gap-2">
                <label className="flex items-center gap-1.5 text-gray-700">
                  <input
                    type="checkbox"
                    checked={onlyDifferent}
                    onChange={(event) => setOnlyDifferent(event.target.checked)}
                    className="size-4 accent-blue-600"
                  />
                  違うものだけ表示
                </label>
                {differing.length > 1 && (
                  <button
                    type="button"
                    disabled={busy}
                    onClick={takeBackAll}
                    className={`${secondaryButtonClass} px-3 py-1`}
                  >
                    違うものをすべて戻す（{differing.length}件）
                  </button>
                )}
              </div>
              {listed.length === 0 ? (
                <p className="text-gray-500">現在と違う項目はありません</p>
              ) : (
                <ul className="divide-y divide-gray-200 rounded-lg border border-gray-200">
                  {listed.map((entry) => {
                    const { item } = entry;
                    const revealed = shown.has(item.id);
                    return (
                      <li key={item.id} aria-label={item.title} className="space-y-1 px-3 py-2">
                        <div className="flex items-baseline gap-2">
                          <span className="min-w-0 flex-1 truncate font-medium text-gray-900">
                            {item.title}
                          </span>
                          <span
                            className={
                              entry.state === 'same'
                                ? 'text-xs text-gray-500'
                                : 'text-xs font-medium text-amber-700'
                            }
                          >
                            {stateText(entry)}
                          </span>
                        </div>
                        <div className="flex items-center gap-1 text-xs text-gray-600">
                          <span className="min-w-0 truncate">{item.account}</span>
                          <span className="min-w-0 flex-1 truncate font-mono">
                            {revealed ? item.password : PASSWORD_MASK}
                          </span>
                          <button
                            type="button"
                            aria-label={`${item.title}のパスワードを${revealed ? '隠す' : '表示'}`}
                            onClick={() => toggleShown(item.id)}
                            className={smallButton}
                          >
                            {revealed ? '隠す' : '表示'}
                          </button>
                          {entry.state !== 'same' && (
                            <button
                              type="button"
                              disabled={busy}
                              onClick={() => takeBack([item], `「${item.title}」を戻しました`)}
                              className={smallButton}
                            >
                              この項目を戻す
                            </button>
                          )}
                        </div>
                      </li>
                    );
                  })}
                </ul>
              )}
            </>
          )}
          <Status error={error} done={done} />
        </div>
      </div>
    </ModalLayer>
  );
}
