import { restoreFromBackup, showOpenDialog, showSaveDialog, type FileFilter } from './commands';

/**
 * The calls behind moving entries in and out and the backups, so that the
 * screens never build command arguments themselves. Those that change the
 * session's list (adding the imported entries, restoring a backup) belong to
 * the session controller instead.
 */

// Used by the screens as they are.
export { exportPasswords, listBackups, readImportFile } from './commands';

const CSV_FILTERS: FileFilter[] = [{ name: 'CSV ファイル', extensions: ['csv'] }];

/** The native file chooser; null when the user cancels. */
export async function chooseImportFile(): Promise<string | null> {
  const path = await showOpenDialog({
    title: 'インポートする CSV ファイルを選択',
    filters: CSV_FILTERS,
  });
  return typeof path === 'string' && path !== '' ? path : null;
}

export async function chooseExportFile(): Promise<string | null> {
  const path = await showSaveDialog({
    title: 'エクスポート先を選択',
    defaultPath: 'kozokura-passwords.csv',
    filters: CSV_FILTERS,
  });
  return typeof path === 'string' && path !== '' ? path : null;
}

/** The native folder chooser, opened at `current` when one is set; null when the user cancels. */
export async function chooseBackupFolder(current: string): Promise<string | null> {
  const path = await showOpenDialog({
    title: 'バックアップの保存先フォルダーを選択',
    directory: true,
    ...(current === '' ? {} : { defaultPath: current }),
  });
  return typeof path === 'string' && path !== '' ? path : null;
}

/**
 * Brings a lost vault back from a backup before any session exists (the
 * set-up screen): the backup must open with `masterPassword`. No vault is
 * there to back up first.
 */
export function restoreLostVault(
  masterPassword: string,
  name: string,
  backupPath: string,
): Promise<unknown> {
  return restoreFromBackup(masterPassword, name, { backupPath, autoBackup: false });
}

/**
 * When a backup was made, from its name: "2025/01/31 09:30:05" from vault_20250131_093005.bak
 * (local time of the save), "2025/01/31 09:30:05 (2)" from vault_20250131_093005-2.bak (a later
 * save within the same second), "2025/01/31" from the day's vault-daily_20250131.bak.
 */
export function backupTimeText(name: string): string {
  const match = /^vault_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})(?:-(\d+))?\.bak$/.exec(name);
  if (match) {
    const [, year, month, day, hour, minute, second, counter] = match;
    const time = `${year}/${month}/${day} ${hour}:${minute}:${second}`;
    return counter === undefined ? time : `${time} (${counter})`;
  }
  const daily = /^vault-daily_(\d{4})(\d{2})(\d{2})\.bak$/.exec(name);
  if (daily) return `${daily[1]}/${daily[2]}/${daily[3]}`;
  return name;
}

export function sizeText(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
}
