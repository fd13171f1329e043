import { createContext, useContext } from 'react';
import type { PasswordItem } from '../types';
import type { VaultContent } from './trashCarrier';

/** An entry taken out of the list, and where it stood, so that it can be put back. */
/** An entry to add: its id may be left to the vault. */
export type NewEntry = Omit<PasswordItem, 'id'> & { id?: string };

export interface RemovedEntry {
  index: number;
  item: PasswordItem;
}

/** What a save said about its backup, for the status line; `at` tells two alike apart. */
export interface BackupFailure {
  message: string;
  at: number;
}

/**
 * Values of the vault the back end could not read at the unlock and left out (a damaged memo):
 * the vault opened without them. `at` tells two unlocks apart.
 */
export interface UnreadableValues {
  count: number;
  at: number;
}

/** What every screen sees of the vault session; the key order is deliberate. */
export interface VaultSession {
  isAuthenticated: boolean;
  masterPassword: string;
  passwords: PasswordItem[];
  /** The deleted entries (each with `deletedAt`), in the order they were deleted. */
  trash: PasswordItem[];
  /** What went wrong with the last save's backup; null when it was made or none was asked. */
  backupFailure: BackupFailure | null;
  /** Set by an unlock that had to leave values of the vault out; null otherwise. */
  unreadableValues: UnreadableValues | null;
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
  /**
   * Moves the entries with the id to the trash. Resolves with the entries it took out and
   * where they stood, for an undo.
   */
  deletePassword(id: string): Promise<RemovedEntry[]>;
  /**
   * Appends many entries with one save (an import). An entry without an id gets a new one; one
   * whose id is taken, another.
   */
  addPasswords(items: NewEntry[]): Promise<void>;
  /**
   * Replaces the vault by the named backup, which must open with the held password; from
   * `folder` when given (a backup folder used before), otherwise from the one in force.
   */
  restoreBackup(name: string, folder?: string): Promise<void>;
  /** A backup's entries and trash, read without changing anything (same folder rule). */
  readBackup(name: string, folder?: string): Promise<VaultContent>;
  /**
   * Entries of a backup made part of the vault again, with one save: one that is no longer
   * there is added (out of the trash, if it lies there); one that is there gets the backup's
   * values, today's going to its history.
   */
  takeBackEntries(items: PasswordItem[]): Promise<void>;
  /** Saves the entry without its earlier versions. */
  clearHistory(id: string): Promise<void>;
  /** Puts deleted entries back where they stood and out of the trash, with one save (undo). */
  insertPasswords(removed: RemovedEntry[]): Promise<void>;
  /** Takes the entries with these ids out of the trash, to the end of the list. */
  restoreFromTrash(ids: string[]): Promise<void>;
  /** Deletes the trash's entries with these ids for good. */
  purgeFromTrash(ids: string[]): Promise<void>;
  /** Deletes every entry of the trash for good. */
  emptyTrash(): Promise<void>;
  /** Locks just before the program ends: the page is kept, as it goes with the process. */
  lockForExit(): void;
}

export const VaultSessionContext = createContext<VaultSession | null>(null);

export function useVaultSession(): VaultSession {
  const session = useContext(VaultSessionContext);
  if (!session) {
    throw new Error('useVaultSession は VaultSessionProvider の内部で使用してください');
  }
  return session;
}
