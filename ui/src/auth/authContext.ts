import { createContext } from 'react';
import type { AppSettings, PasswordItem } from '../types';

/** An entry taken out of the list, and where it stood, so that it can be put back. */
export interface RemovedEntry {
  index: number;
  item: PasswordItem;
}

export interface SessionUser {
  id: string;
  name: string;
}

/** What every screen sees of the session; the key order is deliberate. */
export interface Session {
  isAuthenticated: boolean;
  isLoading: boolean;
  user: SessionUser | null;
  masterPassword: string;
  passwords: PasswordItem[];
  settings: AppSettings;
  login(masterPassword: string): Promise<boolean>;
  /** Locks; the page's process is then replaced by a fresh one, unless an entry editor is open. */
  logout(): void;
  refreshPasswords(): Promise<void>;
  /**
   * With the current password given, the change runs only if it is the one in
   * force and the new one differs from it; otherwise it fails saying which.
   */
  changeMasterPassword(newMasterPassword: string, currentMasterPassword?: string): Promise<void>;
  addPassword(item: PasswordItem): Promise<void>;
  updatePassword(item: PasswordItem): Promise<void>;
  /** Resolves with the entries it took out and where they stood, for an undo. */
  deletePassword(id: string): Promise<RemovedEntry[]>;
  updateSettings(settings: AppSettings): Promise<void>;
  copyToClipboard(text: string): Promise<void>;
  /** Appends many entries with one save (an import). */
  addPasswords(items: PasswordItem[]): Promise<void>;
  /** Replaces the vault by the named backup, which must open with the held password. */
  restoreBackup(name: string): Promise<void>;
  /** Puts deleted entries back where they stood, with one save (undo). */
  insertPasswords(removed: RemovedEntry[]): Promise<void>;
  /** When the pending clipboard clear runs (ms since the epoch), or null when none is pending. */
  clipboardClearsAt: number | null;
  /**
   * The settings file could not be used, so the defaults are in force: the
   * file is left as it is and saves delete no backup until the user saves
   * the settings.
   */
  settingsUnreadable: boolean;
  /** Locks just before the program ends: the page is kept, as it goes with the process. */
  lockForExit(): void;
}

export const AuthContext = createContext<Session | null>(null);
