import { useEffect, useId, useMemo, useRef, useState, type FormEvent } from 'react';
import { failureText } from '../bridge';
import { recogniseFormat, planOfMapping, type ColumnMapping, type ColumnPlan } from '../csvImport';
import { previewImport, readCsv, type ImportPreview } from '../importWork';
import { Slices, WorkCalledOff } from '../slices';
import {
  chooseExportFile,
  chooseImportFile,
  exportPasswords,
  backupTimeText,
  readImportFile,
} from '../dataCommands';
import type { BackupFile } from '../commands';
import type { PasswordItem } from '../types';
import { sameSecret } from '../vault/sameSecret';
import { useSettings } from '../vault/settingsContext';
import { useVaultSession } from '../vault/vaultSessionContext';
import { BackupList, Status } from './BackupList';
import { BackupContents } from './lazyScreens';
import { primaryButtonClass, secondaryButtonClass } from './formStyles';
import { LabelledSelect, MasterPasswordField, type SelectOption } from './LabelledField';
import { withWideTextHint } from './typingHints';

const PREVIEW_ROWS = 5;

/** The columns a user maps by hand when the header is not one we know. */
const MAPPED_FIELDS: [keyof ColumnMapping, string][] = [
  ['title', 'タイトル：'],
  ['account', 'アカウント：'],
  ['password', 'パスワード：'],
  ['url', 'URL：'],
  ['notes', 'メモ：'],
];
const NO_COLUMN = -1;

/** A file read and understood, waiting for the user's go-ahead. */
interface PendingImport {
  fileName: string;
  header: string[];
  rows: string[][];
  formatName: string | null;
  /** Where a recognised file's columns go; null for a file mapped by hand. */
  plan: ColumnPlan | null;
  mapping: ColumnMapping;
}

/** The columns a field can be taken from: none, or one of the header's, unnamed ones by number. */
function columnOptions(header: string[]): SelectOption[] {
  return [
    [NO_COLUMN, '（なし）'],
    ...header.map((name, index): SelectOption => [index, name === '' ? `${index + 1}列目` : name]),
  ];
}

/** A preview worked out, and what it was worked out for. */
interface Preview extends ImportPreview {
  of: PendingImport;
  against: readonly PasswordItem[];
}

/** Where a file's columns go: as recognised, or as mapped by hand. */
const planOf = (pending: PendingImport) =>
  pending.plan ?? planOfMapping(pending.header, pending.mapping);

/** Reading and parsing take this share of the progress shown, the preview the rest. */
const READ_SHARE = 45;

function ImportPart() {
  const { passwords, addPasswords } = useVaultSession();
  const [pending, setPending] = useState<PendingImport | null>(null);
  const [preview, setPreview] = useState<Preview | null>(null);
  /** How far reading the chosen file has come; null when no file is being read. */
  const [reading, setReading] = useState<number | null>(null);
  /** How far a preview worked out again (another mapping) has come, and for which. */
  const [redoing, setRedoing] = useState<{ of: PendingImport; percent: number } | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  const columnsId = useId();
  // Reading goes on across many turns of the page; leaving the screen calls it off.
  const readingWork = useRef<AbortController | null>(null);
  useEffect(() => () => readingWork.current?.abort(), []);

  async function chooseFile() {
    setError('');
    setDone('');
    const controller = new AbortController();
    try {
      const path = await chooseImportFile();
      if (path === null) return;
      setBusy(true);
      readingWork.current = controller;
      setReading(0);
      const work = new Slices(setReading, controller.signal);
      const text = await readImportFile(path);
      work.stage(0, READ_SHARE);
      const read = await readCsv(text, work);
      if ('problem' in read) {
        setError(`CSV ファイルとして読み込めませんでした（${read.problem}）`);
        return;
      }
      const [header = [], ...rows] = read.rows;
      if (rows.length === 0) {
        setError('このファイルには取り込める行がありません');
        return;
      }
      const format = recogniseFormat(header);
      const next: PendingImport = {
        fileName: path.split(/[\\/]/).pop() ?? path,
        header,
        rows,
        formatName: format?.name ?? null,
        plan: format,
        mapping: {
          title: header.length > 0 ? 0 : NO_COLUMN,
          account: header.length > 1 ? 1 : 0,
          password: header.length > 2 ? 2 : 0,
          url: NO_COLUMN,
          notes: NO_COLUMN,
        },
      };
      const worked = await previewImport(rows, planOf(next), passwords, work, {
        range: [READ_SHARE, 100],
      });
      setPending(next);
      setPreview({ ...worked, of: next, against: passwords });
    } catch (failure) {
      if (failure instanceof WorkCalledOff) return;
      setError(failureText(failure, 'ファイルを読み込めませんでした'));
    } finally {
      if (readingWork.current === controller) readingWork.current = null;
      setReading(null);
      setBusy(false);
    }
  }

  // Worked out once per file, mapping and vault, never on a redraw: with a file of two hundred
  // thousand rows that takes seconds, done in slices. Until it is done the preview shown is the
  // one before, and nothing can be added.
  const current = pending !== null && preview?.of === pending && preview.against === passwords;
  useEffect(() => {
    // Not while the entries are being added: the vault that comes back ends the import.
    if (pending === null || current || busy) return;
    const controller = new AbortController();
    const work = new Slices((percent) => setRedoing({ of: pending, percent }), controller.signal);
    previewImport(pending.rows, planOf(pending), passwords, work).then(
      (worked) => setPreview({ ...worked, of: pending, against: passwords }),
      (failure: unknown) => {
        if (!(failure instanceof WorkCalledOff)) throw failure;
      },
    );
    return () => controller.abort();
  }, [pending, passwords, current, busy]);

  const plan = preview?.plan ?? { toAdd: [], duplicates: 0 };
  const columns = preview?.columns ?? [];
  const mendedRows = preview?.mendedRows ?? [];
  const redonePercent = current ? null : redoing?.of === pending ? redoing.percent : 0;

  async function confirmImport() {
    if (!pending || !current) return;
    setBusy(true);
    setError('');
    try {
      // The vault names the new entries as it adds them, a slice at a time.
      await addPasswords(plan.toAdd);
      setPending(null);
      setPreview(null);
      setDone(`${plan.toAdd.length}件を追加しました`);
    } catch (failure) {
      setError(failureText(failure, 'インポートに失敗しました'));
    } finally {
      setBusy(false);
    }
  }

  function remap(key: keyof ColumnMapping, column: number) {
    setPending((held) => (held ? { ...held, mapping: { ...held.mapping, [key]: column } } : held));
  }

  function cancel() {
    setPending(null);
    setPreview(null);
  }

  return (
    <div>
      <p className="text-sm text-gray-600">
        ブラウザや他のパスワード管理ソフトから書き出した CSV ファイルを取り込みます。
      </p>
      {!pending && (
        <button
          type="button"
          onClick={chooseFile}
          disabled={busy}
          className={`${secondaryButtonClass} mt-2`}
        >
          {busy ? '読み込み中...' : 'インポート...'}
        </button>
      )}
      {!pending && reading !== null && (
        <WorkProgress label="ファイルの読み込みの進み具合" percent={reading} />
      )}
      {pending && (
        <div className="mt-3 space-y-3 rounded-xl bg-gray-50 p-4">
          <p className="text-sm text-gray-800">
            <span className="font-medium">{pending.fileName}</span>
            {pending.formatName
              ? `（${pending.formatName} の形式）`
              : '：形式を判別できませんでした。各項目の列を選んでください。'}
          </p>
          {!pending.formatName && (
            <div className="grid gap-3 sm:grid-cols-3">
              {MAPPED_FIELDS.map(([key, label]) => (
                <LabelledSelect
                  key={key}
                  label={label}
                  options={columnOptions(pending.header)}
                  value={pending.mapping[key]}
                  onChange={(column) => remap(key, column)}
                />
              ))}
            </div>
          )}
          <div>
            <p className="text-xs font-medium text-gray-600" id={columnsId}>
              各列の取り込み先
            </p>
            <ul
              aria-labelledby={columnsId}
              className="mt-1 max-h-32 overflow-y-auto rounded-lg border border-gray-200 bg-white px-3 py-1 text-xs text-gray-700"
            >
              {columns.map((column, index) => (
                <li key={index} className="flex gap-2 py-0.5">
                  <span className="w-1/3 shrink-0 truncate font-mono">{column.name}</span>
                  <span aria-hidden="true">→</span>
                  <span className="min-w-0 break-words">{column.text}</span>
                </li>
              ))}
            </ul>
          </div>
          {mendedRows.length > 0 && (
            <p className="text-xs text-amber-800">{mendedRowsText(mendedRows)}</p>
          )}
          {redonePercent !== null ? (
            <WorkProgress label="取り込む内容の確認の進み具合" percent={redonePercent} />
          ) : (
            <p className="text-sm text-gray-800">
              追加：<strong className="font-semibold">{plan.toAdd.length}件</strong>
              {'　'}既存と同じため除外：{plan.duplicates}件
            </p>
          )}
          {plan.toAdd.length > 0 && (
            <table className="w-full table-fixed text-left text-xs text-gray-700">
              <thead>
                <tr className="text-gray-500">
                  <th className="py-1 font-medium">タイトル</th>
                  <th className="py-1 font-medium">アカウント</th>
                  <th className="py-1 font-medium">パスワード</th>
                  <th className="py-1 font-medium">URL</th>
                  <th className="py-1 font-medium">メモ</th>
                </tr>
              </thead>
              <tbody>
                {plan.toAdd.slice(0, PREVIEW_ROWS).map((entry, index) => (
                  <tr key={index} className="border-t border-gray-200">
                    <td className="truncate py-1 pr-2">{entry.title}</td>
                    <td className="truncate py-1 pr-2">{entry.account}</td>
                    <td className="py-1 pr-2 font-mono">
                      {entry.password === '' ? '' : '••••••••'}
                    </td>
                    <td className="truncate py-1 pr-2">{entry.url}</td>
                    <td className="truncate py-1" title={entry.notes}>
                      {entry.notes}
                    </td>
                  </tr>
                ))}
              </tbody>
            </table>
          )}
          <div className="flex gap-2">
            <button
              type="button"
              onClick={confirmImport}
              disabled={busy || !current || plan.toAdd.length === 0}
              className={primaryButtonClass}
            >
              {busy ? '追加中...' : current ? `${plan.toAdd.length}件を追加` : '確認中...'}
            </button>
            <button type="button" onClick={cancel} disabled={busy} className={secondaryButtonClass}>
              キャンセル
            </button>
          </div>
        </div>
      )}
      <Status error={error} done={done} />
    </div>
  );
}

/** How many rows the note names before it only counts the rest. */
const MENDED_ROWS_NAMED = 10;

/**
 * The preview's note on rows whose texts held a character no program can store (a lone surrogate
 * spelt in our own columns), now U+FFFD: rows counted as a spreadsheet shows them, the header 1.
 */
export function mendedRowsText(rows: readonly number[]): string {
  const named = rows.slice(0, MENDED_ROWS_NAMED).map((row) => `${row + 2}行目`);
  const more = rows.length > MENDED_ROWS_NAMED ? `ほか${rows.length - MENDED_ROWS_NAMED}行` : '';
  return `${[...named, more].filter((part) => part !== '').join('、')}に読み取れない文字があったため、「\uFFFD」に置き換えて取り込みます。`;
}

/** A bar and its figure for work that takes seconds; the bar is what a screen reader hears. */
function WorkProgress({ label, percent }: { label: string; percent: number }) {
  return (
    <div className="mt-2 flex items-center gap-2 text-xs text-gray-600">
      <progress aria-label={label} value={percent} max={100} className="h-2 w-40" />
      <span aria-hidden="true">{percent}%</span>
    </div>
  );
}

function ExportPart() {
  const { masterPassword, isAuthenticated, trash } = useVaultSession();
  const { settings } = useSettings();
  // The password held now, not when the chooser opened: a lock meanwhile empties it.
  const heldPassword = useRef(masterPassword);
  useEffect(() => {
    heldPassword.current = masterPassword;
  }, [masterPassword]);
  const [formOpen, setFormOpen] = useState(false);
  const [typed, setTyped] = useState('');
  const [withTrash, setWithTrash] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [done, setDone] = useState('');
  const fieldId = useId();
  // Asked only while the trash holds something; a box ticked before it was emptied counts no more.
  const includeTrash = withTrash && trash.length > 0;

  // What was typed here is the master password: a lock forgets it.
  if (!isAuthenticated && typed !== '') setTyped('');

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    setError('');
    setDone('');
    // Asked again because the file will hold every password in the clear.
    if (!sameSecret(typed, masterPassword)) {
      setError(withWideTextHint('マスターパスワードが正しくありません', typed));
      return;
    }
    setBusy(true);
    try {
      const path = await chooseExportFile();
      if (path === null) return;
      // The session locked while the chooser was open: nothing is written for a locked vault.
      if (!sameSecret(typed, heldPassword.current)) return;
      const count = await exportPasswords(typed, path, settings.backupPath, includeTrash);
      setTyped('');
      setFormOpen(false);
      setDone(`${count}件をエクスポートしました：${path}`);
    } catch (failure) {
      setError(failureText(failure, 'エクスポートに失敗しました'));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div>
      <p className="text-sm text-gray-600">
        すべてのエントリーを CSV ファイルに書き出します（ブラウザや他のソフトで読み込める形式）。
      </p>
      {!formOpen ? (
        <button
          type="button"
          onClick={() => {
            setFormOpen(true);
            setDone('');
          }}
          className={`${secondaryButtonClass} mt-2`}
        >
          エクスポート...
        </button>
      ) : (
        <form className="mt-3 space-y-3 rounded-xl bg-gray-50 p-4" onSubmit={submit}>
          <p className="rounded-lg border border-amber-200 bg-amber-50 px-3 py-2 text-xs leading-normal text-amber-900">
            ⚠️ <strong className="font-semibold">注意：</strong>
            書き出したファイルには、すべてのパスワードが暗号化されずに記録されます。安全な場所に保管し、不要になったら削除してください。
          </p>
          <MasterPasswordField
            label="マスターパスワード："
            id={fieldId}
            required
            autoComplete="current-password"
            autoFocus
            value={typed}
            onChange={(event) => setTyped(event.target.value)}
          />
          {trash.length > 0 && (
            <label className="flex cursor-pointer items-center gap-2 text-sm text-gray-800">
              <input
                type="checkbox"
                checked={withTrash}
                onChange={(event) => setWithTrash(event.target.checked)}
                className="size-4 cursor-pointer rounded accent-blue-600"
              />
              ゴミ箱の項目も含める
            </label>
          )}
          <div className="flex gap-2">
            <button type="submit" disabled={busy} className={primaryButtonClass}>
              {busy ? 'エクスポート中...' : '保存先を選んでエクスポート'}
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => {
                setFormOpen(false);
                setTyped('');
                setError('');
              }}
              className={secondaryButtonClass}
            >
              キャンセル
            </button>
          </div>
        </form>
      )}
      <Status error={error} done={done} />
    </div>
  );
}

/** A backup opened for a look inside, and where it lies. */
interface LookedInto {
  name: string;
  folder?: string;
  when: string;
}

const folderName = (folder: string) => (folder === '' ? '既定のフォルダー' : folder);

function RestorePart() {
  const { settings, updateSettings } = useSettings();
  const { restoreBackup, passwords, trash } = useVaultSession();
  // A new token at every save (a take-back from a look inside, say), which may add a backup.
  const savedAs = useMemo(() => ({ passwords, trash }), [passwords, trash]);
  // Listed on request only: opening the settings screen sends no command.
  const [shown, setShown] = useState(false);
  const [lookingInto, setLookingInto] = useState<LookedInto | null>(null);
  const [error, setError] = useState('');
  // Each once, and never the folder in force, even from a settings file edited by hand.
  const previous = [...new Set(settings.previousBackupPaths)].filter(
    (folder) => folder !== settings.backupPath,
  );

  function lookInside(file: BackupFile, folder?: string) {
    setLookingInto({ name: file.name, folder, when: backupTimeText(file.name) });
  }

  /** Takes a folder used before off the list; its backups stay where they are. */
  function forget(folder: string) {
    setError('');
    const next = previous.filter((listed) => listed !== folder);
    updateSettings({ ...settings, previousBackupPaths: next }).catch((failure: unknown) =>
      setError(failureText(failure, '設定の保存に失敗しました')),
    );
  }

  return (
    <div>
      <p className="text-sm text-gray-600">
        自動バックアップから、以前の状態に戻します（現在のマスターパスワードで開けるものに限ります）。
      </p>
      {shown ? (
        <div className="mt-3 space-y-4">
          <BackupList
            backupPath={settings.backupPath}
            onRestore={(name) => restoreBackup(name)}
            onLookInside={(file) => lookInside(file)}
            savedAs={savedAs}
          />
          {previous.map((folder) => (
            <section key={folder} aria-label={`以前のフォルダー：${folderName(folder)}`}>
              <div className="mb-1 flex items-center gap-2">
                <h3 className="min-w-0 flex-1 text-xs font-medium break-all text-gray-600">
                  以前のフォルダー：{folderName(folder)}
                </h3>
                <button
                  type="button"
                  onClick={() => forget(folder)}
                  className="shrink-0 rounded-md px-2 py-1 text-xs font-medium text-blue-600 transition-colors hover:bg-blue-50 hover:text-blue-800"
                >
                  一覧から外す
                </button>
              </div>
              <BackupList
                backupPath={folder}
                onRestore={(name) => restoreBackup(name, folder)}
                onLookInside={(file) => lookInside(file, folder)}
              />
            </section>
          ))}
          <Status error={error} done="" />
        </div>
      ) : (
        <button
          type="button"
          onClick={() => setShown(true)}
          className={`${secondaryButtonClass} mt-2`}
        >
          バックアップから復元...
        </button>
      )}
      {lookingInto && <BackupContents {...lookingInto} onClose={() => setLookingInto(null)} />}
    </div>
  );
}

/** Import, export and restore, at the end of the settings screen. */
export function DataSection() {
  return (
    <div className="space-y-5">
      <ImportPart />
      <ExportPart />
      <RestorePart />
    </div>
  );
}
