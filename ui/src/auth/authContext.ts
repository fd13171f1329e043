import { createContext } from 'react';
import type { AppSettings, PasswordItem } from '../types';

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
  logout(): void;
  refreshPasswords(): Promise<void>;
  changeMasterPassword(newMasterPassword: string): Promise<void>;
  addPassword(item: PasswordItem): Promise<void>;
  updatePassword(item: PasswordItem): Promise<void>;
  deletePassword(id: string): Promise<void>;
  updateSettings(settings: AppSettings): Promise<void>;
  copyToClipboard(text: string): Promise<void>;
  /** Appends many entries with one save (an import). */
  addPasswords(items: PasswordItem[]): Promise<void>;
  /** Replaces the vault by the named backup, which must open with the held password. */
  restoreBackup(name: string): Promise<void>;
}

export const AuthContext = createContext<Session | null>(null);
