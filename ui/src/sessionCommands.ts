import { invoke } from './bridge';
import type { ArgsOf, BackupOptions } from './commands';
import type { PasswordItem } from './types';

/**
 * The calls of the session controller and the frame around it: the vault and
 * the settings file, and the window's lifetime (a fresh page after a lock, the
 * end of the program). Moving entries in and out lives in dataCommands.ts.
 */

export function isVaultInitialized(): Promise<boolean> {
  return invoke('is_vault_initialized');
}

/** The vault's entries; an absent vault loads as an empty list. */
export function loadPasswords(masterPassword: string): Promise<PasswordItem[]> {
  return invoke('load_passwords', { masterPassword });
}

/** How a save treats the backups besides the entries it writes. */
export type SaveOptions = Omit<ArgsOf<'save_passwords'>, 'masterPassword' | 'items'>;

/** Writes `items` as the whole vault, encrypted with `masterPassword`. */
export function savePasswords(
  masterPassword: string,
  items: PasswordItem[],
  options: SaveOptions,
): Promise<null> {
  return invoke('save_passwords', { masterPassword, items, ...options });
}

/**
 * Makes the backup `name` the vault again and answers its entries; it must
 * open with `masterPassword`.
 */
export function restoreFromBackup(
  masterPassword: string,
  name: string,
  options: BackupOptions,
): Promise<PasswordItem[]> {
  return invoke('restore_backup', { masterPassword, name, ...options });
}

/** The settings file's text ("{}" when there is none yet). */
export function loadSettings(): Promise<string> {
  return invoke('load_settings');
}

export function saveSettings(settingsJson: string): Promise<null> {
  return invoke('save_settings', { settingsJson });
}

/**
 * Asks the shell for a fresh web process showing the unlock screen; fails
 * where no shell can give one (a browser).
 */
export function renewPage(): Promise<boolean> {
  return invoke('plugin:window|renew');
}

/** Ends the program; in the native window the call never answers. */
export function exitProgram(): Promise<null> {
  return invoke('plugin:process|exit', { code: 0 });
}
