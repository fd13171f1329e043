import { useId, useRef, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { failureText } from '../bridge';
import { confirmWithUser } from '../confirmWithUser';
import { formatEntryTime } from '../entryDisplay';
import type { PasswordItem } from '../types';
import { TRASH_KEEP_MS } from '../vault/trashCarrier';
import { useVaultSession } from '../vault/vaultSessionContext';
import { CloseButton } from './CloseButton';
import { DialogFooter } from './DialogFooter';
import { ModalLayer } from './ModalLayer';
import { useStatus } from './StatusLine';

export interface TrashScreenProps {
  isOpen: boolean;
  onClose: () => void;
}

const DAY_MS = 24 * 60 * 60 * 1000;

/** The deletion time as a number; one that cannot be read counts as the oldest. */
const deletedAt = (item: PasswordItem) => Number(item.deletedAt) || 0;

/**
 * What the trash says of an entry's remaining time. Counted in whole days, rounded up: an
 * entry deleted today has 30 days left. One past its time goes at the next save; one without a
 * readable deletion time stays (the trash never drops an entry on a guess) and says nothing.
 */
function timeLeftText(item: PasswordItem, now: number): string | null {
  if (formatEntryTime(item.deletedAt) === null) return null;
  const days = Math.ceil((deletedAt(item) + TRASH_KEEP_MS - now) / DAY_MS);
  return days > 0 ? `あと ${days} 日で完全に削除されます` : 'まもなく完全に削除されます';
}

const rowButton =
  'shrink-0 rounded-lg border px-3 py-1.5 text-xs font-medium shadow-sm transition-colors ' +
  'disabled:cursor-not-allowed disabled:opacity-50';

/**
 * The deleted entries, newest deletion first: each can be put back at the end of the list or
 * deleted for good, and the whole trash emptied. Deleting for good asks first, as it cannot be
 * taken back. The status line behind this view is out of reach while it is open, so the view
 * says what it did itself, and the status line says it too for when it is closed.
 */
export function TrashScreen({ isOpen, onClose }: TrashScreenProps) {
  // Drawn anew at each opening: no word of an earlier one stays, and the days count from now.
  return isOpen ? <TrashView onClose={onClose} /> : null;
}

function TrashView({ onClose }: { onClose: () => void }) {
  const { trash, restoreFromTrash, purgeFromTrash, emptyTrash } = useVaultSession();
  const { say } = useStatus();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  const [openedAt] = useState(() => Date.now());
  const heading = useRef<HTMLHeadingElement>(null);
  const ids = useId();

  const entries = [...trash].sort((a, b) => deletedAt(b) - deletedAt(a));

  async function run(change: () => Promise<void>, said: string, failed: string) {
    setBusy(true);
    setError('');
    setDone('');
    try {
      await change();
      setDone(said);
      say(said);
      // The row (or the button) that had the focus is gone: the focus starts over at the top.
      heading.current?.focus();
    } catch (failure) {
      setError(failureText(failure, failed));
    } finally {
      setBusy(false);
    }
  }

  function restore(item: PasswordItem) {
    return run(
      () => restoreFromTrash([item.id]),
      `「${item.title}」を元に戻しました`,
      '元に戻せませんでした',
    );
  }

  async function purge(item: PasswordItem) {
    const sure = await confirmWithUser(
      '完全に削除',
      `「${item.title}」を完全に削除しますか？\nこの操作は取り消せません。`,
    );
    if (!sure) return;
    await run(
      () => purgeFromTrash([item.id]),
      `「${item.title}」を完全に削除しました`,
      '削除に失敗しました',
    );
  }

  async function empty() {
    const sure = await confirmWithUser(
      'ゴミ箱を空にする',
      `ゴミ箱の${trash.length}件をすべて完全に削除しますか？\nこの操作は取り消せません。`,
    );
    if (!sure) return;
    await run(emptyTrash, 'ゴミ箱を空にしました', 'ゴミ箱を空にできませんでした');
  }

  return (
    <ModalLayer backdropClassName="bg-black/50" labelledBy={`${ids}-title`}>
      <div className="flex max-h-[85vh] w-full max-w-xl flex-col overflow-hidden rounded-2xl bg-white shadow-2xl">
        <div className="flex shrink-0 items-center gap-2 border-b border-gray-200 px-6 py-4">
          <Trash2 className="size-5 text-gray-500" aria-hidden="true" />
          <h1
            ref={heading}
            id={`${ids}-title`}
            tabIndex={-1}
            className="flex-1 text-lg font-bold text-gray-900 focus:outline-none"
          >
            ゴミ箱
          </h1>
          <CloseButton onClick={onClose} />
        </div>

        <div className="flex-1 overflow-y-auto px-6 py-4">
          <p className="text-sm text-gray-600">
            削除した項目は30日間ここに保管され、その後自動的に完全に削除されます。
          </p>
          {error !== '' && (
            <p role="alert" className="mt-3 text-sm text-red-600">
              {error}
            </p>
          )}
          <p role="status" className="mt-3 text-sm text-emerald-700 empty:hidden">
            {done}
          </p>
          {entries.length === 0 ? (
            <p className="mt-4 rounded-xl border-2 border-dashed border-gray-300 px-6 py-8 text-center text-sm text-gray-500">
              ゴミ箱は空です
            </p>
          ) : (
            <ul aria-label="削除した項目" className="mt-2 divide-y divide-gray-200">
              {entries.map((item, index) => {
                const titleId = `${ids}-${index}`;
                const left = timeLeftText(item, openedAt);
                const time = formatEntryTime(item.deletedAt);
                return (
                  <li key={`${item.id}\u0000${index}`} className="flex items-center gap-3 py-3">
                    <div className="min-w-0 flex-1">
                      <p id={titleId} className="truncate font-semibold text-gray-900">
                        {item.title}
                      </p>
                      {item.account !== '' && (
                        <p className="truncate text-sm text-gray-600">{item.account}</p>
                      )}
                      {/* Two pieces that wrap between them, never inside one. */}
                      {time !== null && (
                        <p className="flex flex-wrap gap-x-2 text-xs text-gray-500 tabular-nums">
                          <span>削除日時：{time}</span>
                          {left !== null && <span>{left}</span>}
                        </p>
                      )}
                    </div>
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void restore(item)}
                      aria-describedby={titleId}
                      className={`${rowButton} border-gray-300 bg-white text-gray-700 enabled:hover:bg-gray-50`}
                    >
                      元に戻す
                    </button>
                    <button
                      type="button"
                      disabled={busy}
                      onClick={() => void purge(item)}
                      aria-describedby={titleId}
                      className={`${rowButton} border-red-200 bg-red-50 text-red-700 enabled:hover:bg-red-100`}
                    >
                      完全に削除
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </div>

        {entries.length > 0 && (
          <DialogFooter>
            <button
              type="button"
              disabled={busy}
              onClick={() => void empty()}
              className="rounded-lg border border-red-200 bg-red-50 px-4 py-2 text-sm font-medium text-red-700 shadow-sm transition-colors enabled:hover:bg-red-100 disabled:cursor-not-allowed disabled:opacity-50"
            >
              ゴミ箱を空にする
            </button>
          </DialogFooter>
        )}
      </div>
    </ModalLayer>
  );
}
