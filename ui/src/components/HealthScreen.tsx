import { useEffect, useId, useMemo, useRef, useState, type ReactNode } from 'react';
import { SearchCheck } from 'lucide-react';
import { failureText } from '../bridge';
import { verifyBackups, type BackupCheck, type CheckedBackup } from '../commands';
import { backupTimeText, sizeText } from '../dataCommands';
import { formatEntryTime } from '../entryDisplay';
import {
  daysSince,
  isExcluded,
  lastChange,
  oldEntries,
  reusedGroups,
  checkedEntries,
} from '../health/findings';
import { allEstimated, estimateEntries, knownStrength } from '../health/strengthWork';
import { STRENGTH_WORDS, WEAK_SCORE, firstFeedback } from '../health/strengthWords';
import { WorkCalledOff } from '../slices';
import type { PasswordItem } from '../types';
import { useSettings } from '../vault/settingsContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import { KIND_LABELS } from './BackupList';
import { CloseButton } from './CloseButton';
import { secondaryButtonClass } from './formStyles';
import { EntryEditor, type EntryDraft } from './lazyScreens';
import { ModalLayer } from './ModalLayer';
import { useStatus } from './StatusLine';

export interface HealthScreenProps {
  isOpen: boolean;
  onClose: () => void;
}

/** A section shows this many rows at first; the rest on request, so 2,000 weak ones open fast. */
const ROWS_AT_FIRST = 100;

const rowButton =
  'shrink-0 rounded-lg border border-gray-300 bg-white px-2.5 py-1 text-xs font-medium text-gray-700 ' +
  'shadow-sm transition-colors enabled:hover:bg-gray-50 disabled:cursor-not-allowed disabled:opacity-50';

/**
 * The health check of the vault: weak passwords, passwords used by several entries, entries
 * unchanged for a year, and the entries the user took out of the check; and, on request, a
 * check that the vault and each backup can be opened. Any entry listed opens in the editor
 * above the view. Reused, old and excluded are counted at once; the strength of thousands of
 * passwords takes seconds, so it is estimated in slices while the view is already open.
 */
export function HealthScreen({ isOpen, onClose }: HealthScreenProps) {
  // Drawn anew at each opening: the ages count from now, and the backup check starts over.
  return isOpen ? <HealthView onClose={onClose} /> : null;
}

interface Progress {
  done: number;
  total: number;
}

/** Estimates the entries not estimated yet; the progress is null once every one is. */
function useEstimates(items: readonly PasswordItem[]): Progress | null {
  const [reported, setReported] = useState<(Progress & { of: readonly PasswordItem[] }) | null>(
    null,
  );
  useEffect(() => {
    if (allEstimated(items)) return;
    const controller = new AbortController();
    const report = (done: number, total: number) => setReported({ of: items, done, total });
    estimateEntries(items, controller.signal, report).catch((failure: unknown) => {
      if (!(failure instanceof WorkCalledOff)) throw failure;
    });
    return () => controller.abort();
  }, [items]);
  // Asked while drawing: the last report draws the list once every estimate is in.
  if (allEstimated(items)) return null;
  return reported?.of === items ? reported : { done: 0, total: items.length };
}

function HealthView({ onClose }: { onClose: () => void }) {
  const { passwords, updatePassword } = useVaultSession();
  const { say } = useStatus();
  const [openedAt] = useState(() => Date.now());
  const [editing, setEditing] = useState<PasswordItem | null>(null);
  const [busyId, setBusyId] = useState<string | null>(null);
  // The entry whose button was pressed: its row moves to another list (and every button is
  // disabled meanwhile), so the focus follows it there rather than falling to the page.
  const refocus = useRef<string | null>(null);
  const [error, setError] = useState('');
  const ids = useId();

  const checked = useMemo(() => checkedEntries(passwords), [passwords]);
  const reused = useMemo(() => reusedGroups(passwords), [passwords]);
  const old = useMemo(() => oldEntries(passwords, openedAt), [passwords, openedAt]);
  const excluded = useMemo(() => passwords.filter(isExcluded), [passwords]);
  const progress = useEstimates(checked);
  const weak = useMemo(
    () =>
      progress === null
        ? checked.filter((item) => (knownStrength(item)?.score ?? Infinity) <= WEAK_SCORE)
        : null,
    [checked, progress],
  );
  const byId = useMemo(() => new Map(passwords.map((item) => [item.id, item])), [passwords]);
  const reusedCount = reused.reduce((sum, group) => sum + group.length, 0);

  async function setExcluded(item: PasswordItem, exclude: boolean) {
    setBusyId(item.id);
    setError('');
    try {
      const { excludedFromCheck: _mark, ...rest } = item;
      void _mark;
      await updatePassword(exclude ? { ...rest, excludedFromCheck: true } : rest);
      say(
        exclude
          ? `「${item.title}」を点検から除外しました`
          : `「${item.title}」の点検からの除外を解除しました`,
      );
    } catch (failure) {
      setError(failureText(failure, '保存に失敗しました'));
    } finally {
      refocus.current = item.id;
      setBusyId(null);
    }
  }

  useEffect(() => {
    const id = refocus.current;
    if (id === null || busyId !== null) return;
    refocus.current = null;
    const toggles = document.querySelectorAll<HTMLElement>('[data-check-toggle]');
    Array.from(toggles)
      .find((toggle) => toggle.dataset.checkToggle === id)
      ?.focus();
  }, [busyId, passwords]);

  async function save(entry: PasswordItem | EntryDraft) {
    if (!editing) return;
    await updatePassword({ ...entry, id: editing.id });
    say('保存しました');
  }

  const row = (item: PasswordItem, reason: ReactNode, key = item.id) => (
    <EntryRow
      key={key}
      item={item}
      reason={reason}
      busy={busyId !== null}
      onOpen={() => setEditing(item)}
      onExclude={(exclude) => void setExcluded(item, exclude)}
    />
  );

  return (
    <>
      <ModalLayer backdropClassName="bg-black/50" labelledBy={`${ids}-title`}>
        <div className="flex max-h-[90vh] w-full max-w-2xl flex-col overflow-hidden rounded-2xl bg-white shadow-2xl">
          <div className="flex shrink-0 items-center gap-2 border-b border-gray-200 px-6 py-4">
            <SearchCheck className="size-5 text-blue-600" aria-hidden="true" />
            <h1 id={`${ids}-title`} className="flex-1 text-lg font-bold text-gray-900">
              点検
            </h1>
            <CloseButton onClick={onClose} />
          </div>

          <div className="flex-1 overflow-y-auto px-6 py-4">
            <ul aria-label="点検の結果" className="grid grid-cols-2 gap-2 sm:grid-cols-4">
              <Count label="弱い" value={weak?.length ?? null} tone="red" />
              <Count label="使い回し" value={reusedCount} tone="amber" />
              <Count label="古い" value={old.length} tone="amber" />
              <Count label="点検から除外" value={excluded.length} tone="gray" />
            </ul>
            {progress !== null && (
              <div role="status" className="mt-3 text-xs text-gray-600 tabular-nums">
                <p>
                  {progress.done} / {progress.total}件を確認中
                </p>
                <progress
                  max={progress.total}
                  value={progress.done}
                  aria-label="パスワードの強度を確認中"
                  className="mt-1 h-1.5 w-full"
                />
              </div>
            )}
            {error !== '' && (
              <p role="alert" className="mt-3 text-sm text-red-600">
                {error}
              </p>
            )}

            <Section
              title="弱いパスワード"
              note="推測されやすいパスワードです。生成したものへの変更をおすすめします。"
              items={weak ?? []}
              empty={weak === null ? '確認中です' : '弱いパスワードはありません'}
              render={(item) => {
                const strength = knownStrength(item);
                return row(
                  item,
                  strength && (
                    <>
                      <span className="font-medium text-red-700">
                        {STRENGTH_WORDS[strength.score]}
                      </span>
                      {firstFeedback(strength) !== '' && <span>{firstFeedback(strength)}</span>}
                    </>
                  ),
                );
              }}
            />

            <Section
              title="使い回し"
              note="同じパスワードを複数の項目で使っています。ひとつが漏れると、ほかも危険になります。"
              items={reused}
              rowsOf={(group) => group.length}
              countText={`${reusedCount}件（${reused.length}組）`}
              empty="使い回しはありません"
              render={(group, index) => (
                <li key={group.join('\u0000')} className="py-2">
                  <p className="text-xs font-medium text-amber-800">
                    グループ {index + 1}（{group.length}件が同じパスワード）
                  </p>
                  <ul className="divide-y divide-gray-100">
                    {group.flatMap((id) => {
                      const item = byId.get(id);
                      return item ? [row(item, null)] : [];
                    })}
                  </ul>
                </li>
              )}
            />

            <Section
              title="古いパスワード"
              note="1年以上変更されていません。"
              items={old}
              empty="古いパスワードはありません"
              render={(item) => {
                const time = lastChange(item)!;
                return row(
                  item,
                  <span className="tabular-nums">
                    最終変更：{formatEntryTime(String(time)) ?? ''}（{daysSince(time, openedAt)}
                    日前）
                  </span>,
                );
              }}
            />

            <Section
              title="点検から除外"
              note="ここにある項目は、ほかの点検には含まれません。"
              items={excluded}
              empty="除外している項目はありません"
              render={(item) => row(item, null)}
            />

            <BackupCheckSection now={openedAt} />
          </div>
        </div>
      </ModalLayer>
      {/* Above the view, which stays open beneath it. */}
      {editing && (
        <EntryEditor isOpen editingItem={editing} onClose={() => setEditing(null)} onSave={save} />
      )}
    </>
  );
}

function Count({
  label,
  value,
  tone,
}: {
  label: string;
  value: number | null;
  tone: 'red' | 'amber' | 'gray';
}) {
  const colour =
    value === null || value === 0
      ? 'text-gray-700'
      : tone === 'red'
        ? 'text-red-700'
        : tone === 'amber'
          ? 'text-amber-700'
          : 'text-gray-700';
  return (
    <li className="rounded-xl border border-gray-200 bg-gray-50 px-3 py-2">
      <p className="text-xs text-gray-600">{label}</p>
      <p className={`text-lg font-bold tabular-nums ${colour}`}>
        {value === null ? '…' : `${value}件`}
      </p>
    </li>
  );
}

/** How many whole items fit in `limit` rows; at least one. */
function itemsWithin<T>(items: readonly T[], rowsOf: (item: T) => number, limit: number): number {
  let rows = 0;
  for (let index = 0; index < items.length; index += 1) {
    rows += rowsOf(items[index]);
    if (rows > limit) return Math.max(index, 1);
  }
  return items.length;
}

function Section<T>({
  title,
  note,
  items,
  empty,
  render,
  rowsOf = () => 1,
  countText = `${items.length}件`,
}: {
  title: string;
  note: string;
  items: readonly T[];
  empty: string;
  render: (item: T, index: number) => ReactNode;
  /** How many rows an item draws (a group of reused ones, one per entry). */
  rowsOf?: (item: T) => number;
  /** What the heading counts, when not the items. */
  countText?: string;
}) {
  const [all, setAll] = useState(false);
  const id = useId();
  const shown = all ? items.length : itemsWithin(items, rowsOf, ROWS_AT_FIRST);
  return (
    <section aria-labelledby={id} className="mt-5">
      <h2 id={id} className="text-sm font-bold text-gray-900">
        {title}
        <span className="ml-1.5 font-normal text-gray-500 tabular-nums">{countText}</span>
      </h2>
      <p className="mt-0.5 text-xs text-gray-500">{note}</p>
      {items.length === 0 ? (
        <p className="mt-2 text-sm text-gray-500">{empty}</p>
      ) : (
        <>
          <ul className="mt-1 divide-y divide-gray-200">
            {items.slice(0, shown).map((item, index) => render(item, index))}
          </ul>
          {items.length > shown && (
            <button
              type="button"
              onClick={() => setAll(true)}
              className={`${secondaryButtonClass} mt-2 px-3 py-1 text-xs`}
            >
              残りをすべて表示
            </button>
          )}
        </>
      )}
    </section>
  );
}

function EntryRow({
  item,
  reason,
  busy,
  onOpen,
  onExclude,
}: {
  item: PasswordItem;
  reason: ReactNode;
  busy: boolean;
  onOpen: () => void;
  onExclude: (exclude: boolean) => void;
}) {
  const titleId = useId();
  const excluded = isExcluded(item);
  return (
    <li className="flex items-center gap-3 py-2">
      <button
        type="button"
        onClick={onOpen}
        title="編集する"
        className="min-w-0 flex-1 rounded-md px-1 text-left hover:bg-blue-50"
      >
        <span id={titleId} className="block truncate text-sm font-semibold text-gray-900">
          {item.title}
        </span>
        {item.account !== '' && (
          <span className="block truncate text-xs text-gray-600">{item.account}</span>
        )}
        {reason && <span className="flex flex-wrap gap-x-2 text-xs text-gray-600">{reason}</span>}
      </button>
      <button
        type="button"
        disabled={busy}
        onClick={() => onExclude(!excluded)}
        aria-describedby={titleId}
        data-check-toggle={item.id}
        className={rowButton}
      >
        {excluded ? '除外を解除' : '点検から除外'}
      </button>
    </li>
  );
}

const STATE_TEXT: Record<CheckedBackup['state'], string> = {
  opens: '開けます',
  otherPassword: '別のマスターパスワードで作成',
  damaged: '破損しています',
  gone: '確認中に削除されました',
};

const STATE_COLOUR: Record<CheckedBackup['state'], string> = {
  opens: 'text-emerald-700',
  otherPassword: 'text-amber-700',
  damaged: 'font-semibold text-red-700',
  gone: 'text-gray-500',
};

/** How long ago a file was written: 今日, or in whole days. */
function ageText(modified: number, now: number): string {
  const days = daysSince(modified, now);
  return days <= 0 ? '今日' : `${days}日前`;
}

/**
 * Opens the vault and every backup with the master password in force, changing nothing, and
 * says which open, which need another password and which are damaged.
 */
function BackupCheckSection({ now }: { now: number }) {
  const { masterPassword } = useVaultSession();
  const { settings } = useSettings();
  const [busy, setBusy] = useState(false);
  const [result, setResult] = useState<BackupCheck | null>(null);
  const [error, setError] = useState('');
  const current = useRef(true);
  const id = useId();
  useEffect(
    () => () => {
      current.current = false;
    },
    [],
  );

  async function check() {
    setBusy(true);
    setError('');
    setResult(null);
    try {
      const found = await verifyBackups(masterPassword, settings.backupPath);
      if (current.current) setResult(found);
    } catch (failure) {
      if (current.current) setError(failureText(failure, 'バックアップの確認に失敗しました'));
    } finally {
      if (current.current) setBusy(false);
    }
  }

  const vault = result?.vault;
  return (
    <section aria-labelledby={id} className="mt-6 border-t border-gray-200 pt-4">
      <h2 id={id} className="text-sm font-bold text-gray-900">
        バックアップの確認
      </h2>
      <p className="mt-0.5 text-xs text-gray-500">
        保管庫と各バックアップが現在のマスターパスワードで開けるかを確かめます。ファイルは変更しません。
      </p>
      <button
        type="button"
        disabled={busy}
        onClick={() => void check()}
        className={`${secondaryButtonClass} mt-2 px-3 py-1.5`}
      >
        {busy ? '確認中...' : 'バックアップを確認'}
      </button>
      {error !== '' && (
        <p role="alert" className="mt-2 text-sm break-all text-red-600">
          {error}
        </p>
      )}
      {vault && result && (
        <div role="status" className="mt-3 space-y-3 text-sm">
          <div className="rounded-lg border border-gray-200 bg-gray-50 px-3 py-2">
            <p className="font-semibold text-gray-900">保管庫</p>
            <p className="text-gray-700 tabular-nums">
              {vault.entries}件（ゴミ箱 {vault.trashed}件）・{sizeText(vault.size)}・
              {vault.idsUnique ? (
                'ID の重複はありません'
              ) : (
                <span className="font-semibold text-red-700">ID が重複しています</span>
              )}
            </p>
            <p className="text-xs break-all text-gray-500">{vault.path}</p>
          </div>
          {result.backups.length === 0 ? (
            <p className="text-gray-500">バックアップはまだありません</p>
          ) : (
            <ul
              aria-label="バックアップの状態"
              className="divide-y divide-gray-200 rounded-lg border border-gray-200"
            >
              {result.backups.map((backup) => (
                <li
                  key={backup.name}
                  className="flex flex-wrap items-center gap-x-3 gap-y-0.5 px-3 py-2"
                >
                  <span className="font-mono text-gray-800">{backupTimeText(backup.name)}</span>
                  <span className="text-xs text-gray-500">{ageText(backup.modified, now)}</span>
                  <span className="rounded bg-gray-100 px-1.5 py-0.5 text-xs text-gray-600">
                    {KIND_LABELS[backup.kind]}
                  </span>
                  <span className="text-xs text-gray-500">{sizeText(backup.size)}</span>
                  <span className={`ml-auto text-xs ${STATE_COLOUR[backup.state]}`}>
                    {backup.state === 'opens'
                      ? `開けます（${backup.entries}件）`
                      : STATE_TEXT[backup.state]}
                  </span>
                </li>
              ))}
            </ul>
          )}
          <p className="text-xs break-all text-gray-500">保存先：{result.backupFolder}</p>
        </div>
      )}
    </section>
  );
}
