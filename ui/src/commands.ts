import { invoke, type JsonText } from './bridge';
import type { PasswordItem } from './types';

/**
 * Everything the page may ask of its host, by name: what each call takes and
 * what it answers, and below the map one function per call, which is where
 * the page's code names a command. `invoke` (bridge.ts) is typed by the map,
 * and so is the fake back end of the unit tests, so a misspelt name, a missing
 * argument or a command without a stand-in is a type error rather than a
 * "Command … not found" at run time.
 *
 * An optional argument may be left out or sent as null; the back end then
 * uses its own default. The clipboard's services are called by the clipboard
 * functions of bridge.ts, which choose between the shell and the browser.
 */

/** One file in the backup folder, as the back end lists it (newest first). */
export interface BackupFile {
  name: string;
  size: number;
  /** Milliseconds since the Unix epoch. */
  modified: number;
  /**
   * "rotating": one per save, the newest `maxBackups` kept (vault_YYYYMMDD_HHMMSS.bak);
   * "daily": the vault as the day's first save found it, kept 14 days, then one a week for
   * 8 weeks (vault-daily_YYYYMMDD.bak).
   */
  kind: 'rotating' | 'daily';
}

/** What the backup check found of the vault file itself. */
export interface VaultFileCheck {
  /** The vault file's absolute path. */
  path: string;
  size: number;
  /** Milliseconds since the Unix epoch. */
  modified: number;
  /** Live entries, the trash's carrier not counted. */
  entries: number;
  trashed: number;
  /** Whether every id, live and trashed, is different from the others. */
  idsUnique: boolean;
}

/**
 * One backup as the check found it: "opens" with the master password in force (with its number
 * of live entries), "otherPassword" (a sound file that this password does not open: made under
 * another one, or altered), "damaged" (not a vault file at all, or nothing readable inside), or
 * "gone" (listed, then deleted before it was read: a save pruned it meanwhile).
 */
export type CheckedBackup = BackupFile &
  ({ state: 'opens'; entries: number } | { state: 'otherPassword' | 'damaged' | 'gone' });

export interface BackupCheck {
  vault: VaultFileCheck;
  backupFolder: string;
  /** The same files, in the same order, as list_backups answers. */
  backups: CheckedBackup[];
}

/** A save's answer: null, or what went wrong with its backup (the save itself succeeded). */
export type SaveOutcome = null | { backupFailure: string };

/** How a save or a restore treats the backup folder. */
export interface BackupOptions {
  /** Copy the vault there before it is overwritten. */
  autoBackup?: boolean | null;
  /** The backup folder; absent or empty for the one in the data folder. */
  backupPath?: string | null;
  /** Backups beyond this many, oldest first, are deleted. */
  maxBackups?: number | null;
}

type NoArgs = Record<string, never>;

/** A load with its report: the entries, and how many values of the vault it had to leave out. */
export interface LoadReport {
  items: PasswordItem[];
  unreadable: number;
}

/** The back end's commands (kuredora-invoke). */
export interface BackEndCommands {
  is_vault_initialized: { args: NoArgs; result: boolean };
  /**
   * An absent vault loads as an empty list. With `report`, the answer says besides how many
   * values of the vault could not be read (and were left out).
   */
  load_passwords: {
    args: { masterPassword: string; report?: boolean | null };
    result: PasswordItem[] | LoadReport;
  };
  save_passwords: {
    args: {
      masterPassword: string;
      /** The entries, or their JSON already written (jsonOfList). */
      items: PasswordItem[] | JsonText;
      /** Delete every backup (a new vault, a new master password). */
      clearBackups?: boolean | null;
      /** Set-up: create the vault, and refuse (changing nothing) when one exists already. */
      createOnly?: boolean | null;
      /**
       * A change of master password: the one the vault is sealed with now (`masterPassword`
       * is the new one). Any other save must carry the vault's own password.
       */
      currentMasterPassword?: string | null;
    } & BackupOptions;
    result: SaveOutcome;
  };
  /** The settings file's text, "{}" when there is none. */
  load_settings: { args: NoArgs; result: string };
  save_settings: { args: { settingsJson: string }; result: null };
  /** The file's text, decoded from UTF-8 or Shift_JIS. */
  read_import_file: { args: { path: string }; result: string };
  /** How many entries were written. */
  export_passwords: {
    args: {
      masterPassword: string;
      path: string;
      backupPath?: string | null;
      /** Also the trash's entries, after the others, with their deletion time. */
      includeTrash?: boolean | null;
    };
    result: number;
  };
  list_backups: { args: { backupPath?: string | null }; result: BackupFile[] };
  /** The restored list, which the vault now holds. */
  restore_backup: {
    args: {
      masterPassword: string;
      name: string;
      /**
       * The backup folder in the settings now, when `backupPath` is another one: the vault it
       * replaces is backed up there, and that folder alone is pruned. Absent: `backupPath` is it.
       */
      currentBackupPath?: string | null;
    } & BackupOptions;
    result: PasswordItem[];
  };
  /** A backup's entries, as stored (the trash's carrier included); the vault is not touched. */
  read_backup_entries: {
    args: { masterPassword: string; name: string; backupPath?: string | null };
    result: PasswordItem[];
  };
  /** Opens the vault and every backup with the password, to say which open; changes nothing. */
  verify_backups: {
    args: { masterPassword: string; backupPath?: string | null };
    result: BackupCheck;
  };
  /** Null when backups can be written to the folder (created if missing); otherwise why not. */
  check_backup_folder: { args: { backupPath?: string | null }; result: null };
}

/** A file chooser's file types, e.g. {name: 'CSV ファイル', extensions: ['csv']}. */
export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface FileDialogArgs {
  title?: string;
  defaultPath?: string;
  filters?: FileFilter[];
  /** Opening only: choose a folder instead of a file. */
  directory?: boolean;
}

/** The native shell's own services (in a browser, the development host's stand-ins). */
export interface ShellServices {
  /** Answers the chosen button's name ("Yes", "No", "Ok", "Cancel"). */
  'plugin:dialog|message': {
    args: {
      title?: string;
      message: string;
      kind?: 'info' | 'warning' | 'error';
      buttons?: 'YesNo' | 'YesNoCancel' | 'OkCancel' | 'Ok';
    };
    result: string;
  };
  /** The chosen path; null when the user cancels. */
  'plugin:dialog|open': { args: FileDialogArgs; result: string | null };
  'plugin:dialog|save': { args: FileDialogArgs; result: string | null };
  /** Ends the process; in the native window the call never answers. */
  'plugin:process|exit': { args: { code?: number | null }; result: null };
  /** See writeClipboardText in bridge.ts. */
  'plugin:clipboard|write_text': {
    args: { text: string; secret?: boolean; clearAfterMs?: number | null };
    result: null;
  };
  'plugin:clipboard|read_text': { args: NoArgs; result: string };
  /** The shell takes over the page's pending clipboard clearing. */
  'plugin:clipboard|hand_over': { args: NoArgs; result: null };
  /** The known clipboard managers running for this user, by name ("CopyQ"); [] when none. */
  'plugin:clipboard|managers': { args: NoArgs; result: string[] };
  /** A fresh web process for the page; false when the shell keeps the page as it is. */
  'plugin:window|renew': { args: NoArgs; result: boolean };
  /** The program keeps an open editor's draft (its JSON text) across the renewal at a lock. */
  'plugin:window|keep_draft': { args: { draft: string }; result: null };
  /** The draft kept, once; null when there is none. */
  'plugin:window|take_draft': { args: NoArgs; result: string | null };
  /** Hands an http: or https: address to the desktop's default browser; refuses any other. */
  'plugin:opener|open_url': { args: { url: string }; result: null };
}

export type Commands = BackEndCommands & ShellServices;
export type BackEndCommandName = keyof BackEndCommands;
export type ShellServiceName = keyof ShellServices;
export type CommandName = keyof Commands;
export type ArgsOf<N extends CommandName> = Commands[N]['args'];
export type ResultOf<N extends CommandName> = Commands[N]['result'];

// The back end's commands. Screens reach most of them through dataCommands.ts
// and the session controller (vault/VaultSessionProvider.tsx), which add what a call
// needs besides its arguments.

export function isVaultInitialized(): Promise<boolean> {
  return invoke('is_vault_initialized');
}

/** The vault's entries; an absent vault loads as an empty list. */
export function loadPasswords(masterPassword: string): Promise<PasswordItem[]> {
  return invoke('load_passwords', { masterPassword }) as Promise<PasswordItem[]>;
}

/** The vault's entries with the number of its values that could not be read. */
export function loadPasswordsWithReport(masterPassword: string): Promise<LoadReport> {
  return invoke('load_passwords', { masterPassword, report: true }) as Promise<LoadReport>;
}

/** How a save treats the backups besides the entries it writes. */
export type SaveOptions = Omit<ArgsOf<'save_passwords'>, 'masterPassword' | 'items'>;

/** Writes `items` as the whole vault, encrypted with `masterPassword`. */
export function savePasswords(
  masterPassword: string,
  items: PasswordItem[] | JsonText,
  options: SaveOptions,
): Promise<SaveOutcome> {
  return invoke('save_passwords', { masterPassword, items, ...options });
}

/** The settings file's text ("{}" when there is none yet). */
export function loadSettings(): Promise<string> {
  return invoke('load_settings');
}

export function saveSettings(settingsJson: string): Promise<null> {
  return invoke('save_settings', { settingsJson });
}

/** The chosen file's text, decoded by the back end (UTF-8 or Shift_JIS). */
export function readImportFile(path: string): Promise<string> {
  return invoke('read_import_file', { path });
}

/**
 * Writes every entry, unencrypted, to `path`; answers how many. The back end
 * refuses a path in the data folder or in `backupPath`, the backup folder.
 */
export function exportPasswords(
  masterPassword: string,
  path: string,
  backupPath: string,
  includeTrash = false,
): Promise<number> {
  // Sent only when asked, so that an export without the trash is the call it always was.
  const trash = includeTrash ? { includeTrash } : {};
  return invoke('export_passwords', { masterPassword, path, backupPath, ...trash });
}

export function listBackups(backupPath: string): Promise<BackupFile[]> {
  return invoke('list_backups', { backupPath });
}

/**
 * Makes the backup `name` the vault again and answers its entries; it must
 * open with `masterPassword`.
 */
export function restoreFromBackup(
  masterPassword: string,
  name: string,
  options: BackupOptions & { currentBackupPath?: string | null },
): Promise<PasswordItem[]> {
  return invoke('restore_backup', { masterPassword, name, ...options });
}

/** A backup's entries, read without changing anything; it must open with `masterPassword`. */
export function readBackupEntries(
  masterPassword: string,
  name: string,
  backupPath: string,
): Promise<PasswordItem[]> {
  return invoke('read_backup_entries', { masterPassword, name, backupPath });
}

/** The vault's and each backup's state, read without changing anything. */
export function verifyBackups(masterPassword: string, backupPath: string): Promise<BackupCheck> {
  return invoke('verify_backups', { masterPassword, backupPath });
}

/** Fails with the reason when backups cannot be written to the folder. */
export function checkBackupFolder(backupPath: string): Promise<null> {
  return invoke('check_backup_folder', { backupPath });
}

// The shell's services (see also the clipboard functions of bridge.ts).

/** The native message box; answers the chosen button's name. */
export function showMessageDialog(args: ArgsOf<'plugin:dialog|message'>): Promise<string> {
  return invoke('plugin:dialog|message', args);
}

/** The native file chooser for opening; null when the user cancels. */
export function showOpenDialog(args: FileDialogArgs): Promise<string | null> {
  return invoke('plugin:dialog|open', args);
}

/** The native file chooser for saving; null when the user cancels. */
export function showSaveDialog(args: FileDialogArgs): Promise<string | null> {
  return invoke('plugin:dialog|save', args);
}

/** Ends the program; in the native window the call never answers. */
export function exitProgram(): Promise<null> {
  return invoke('plugin:process|exit', { code: 0 });
}

/**
 * The clipboard managers that run beside the program and may keep copies in their history;
 * fails where no shell can tell (a browser).
 */
export function clipboardManagers(): Promise<string[]> {
  return invoke('plugin:clipboard|managers');
}

/**
 * Asks the shell for a fresh web process showing the unlock screen; fails
 * where no shell can give one (a browser).
 */
export function renewPage(): Promise<boolean> {
  return invoke('plugin:window|renew');
}

/**
 * Opens an entry's web address in the default browser. The page offers it only for http: and
 * https:, and the shell checks the scheme again before the desktop sees it.
 */
export function openUrl(url: string): Promise<null> {
  return invoke('plugin:opener|open_url', { url });
}
