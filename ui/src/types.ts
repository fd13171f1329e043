/** One vault entry; the key order is the order the back end stores. */
export interface PasswordItem {
  id: string;
  title: string;
  account: string;
  password: string;
}

/** The user's settings, as kept in memory and stored in settings.json. */
export interface AppSettings {
  autoBackup: boolean;
  backupPath: string;
  backupRetentionCount: number;
  autoLock: boolean;
  autoLockMinutes: number;
  autoClearClipboard: boolean;
  clearClipboardSeconds: number;
  /** Keys written by another version of the program survive a round trip. */
  [extra: string]: unknown;
}
