import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CommandError, failureText } from '../bridge';
import {
  isVaultInitialized,
  loadPasswords,
  loadSettings,
  renewPage,
  restoreFromBackup,
  savePasswords,
  saveSettings,
} from '../commands';
import { forgetSearchForms } from '../entrySearch';
import type { AppSettings, PasswordItem } from '../types';
import { AuthContext, type RemovedEntry, type Session, type SessionUser } from './authContext';
import { hasOpenDraft } from './openDrafts';
import { sameSecret } from './sameSecret';
import { DEFAULT_SETTINGS, mergeStoredSettings, serializeSettings } from './settings';
import { useAutoLock } from './useAutoLock';
import { useClipboardClearing } from './useClipboardClearing';

const UNLOCKED_USER: SessionUser = Object.freeze({ id: 'master-user', name: 'ロック解除済み' });
const NO_ITEMS: PasswordItem[] = [];

/**
 * The master password and the entry list of one unlocked session. It is
 * owned by the command queue: a queued change reads and updates it when it
 * runs, so each change builds on the list the previous one left. Locking
 * drops the provider's reference to it, and from then on nothing done to it
 * reaches the screens.
 */
interface VaultSession {
  password: string;
  items: PasswordItem[];
}

interface Published {
  password: string;
  items: PasswordItem[];
}

/**
 * The back end keeps this many backups and deletes the rest; no folder ever
 * holds that many, so nothing is deleted.
 */
const KEEP_EVERY_BACKUP = Number.MAX_SAFE_INTEGER;

/**
 * The backup arguments of a save. While the settings are unknown (not read
 * yet, or the file could not be used) the count in force is only the default,
 * and pruning to it would delete backups the user chose to keep: such a save
 * keeps them all, until the settings are read or the user saves his own.
 */
function backupArgs(settings: AppSettings, settingsKnown: boolean) {
  return {
    autoBackup: settings.autoBackup,
    backupPath: settings.backupPath,
    maxBackups: settingsKnown ? settings.backupRetentionCount : KEEP_EVERY_BACKUP,
  };
}

const SAVE_FAILED = 'パスワードデータの保存に失敗しました。再試行してください';

export function AuthProvider({ children }: { children: ReactNode }) {
  // Nothing is loaded before the first frame: it is already the real screen (and, where the
  // build pre-rendered it, the very markup React takes over).
  const isLoading = false;
  const [published, setPublished] = useState<Published | null>(null);
  const [settings, setSettings] = useState<AppSettings>(() => ({ ...DEFAULT_SETTINGS }));

  // Operations read the settings "as held now", which may be newer than the
  // render that created the operation; the ref is updated with every change.
  const settingsRef = useRef(settings);
  const settingsChangedByUser = useRef(false);
  // Whether `settings` are the user's: read from the file, or saved by him.
  const settingsKnown = useRef(false);
  // The file holds settings the page cannot use; it stays as it is until the user saves his own.
  const [settingsUnreadable, setSettingsUnreadable] = useState(false);
  const sessionRef = useRef<VaultSession | null>(null);
  const queueRef = useRef<Promise<unknown>>(Promise.resolve());
  /** Commands queued and not yet finished. */
  const queuedRef = useRef(0);
  const startedRef = useRef(false);

  const applySettings = useCallback((next: AppSettings) => {
    settingsRef.current = next;
    setSettings(next);
  }, []);

  /** Shows a session's state, unless the session has been locked meanwhile. */
  const publish = useCallback((session: VaultSession) => {
    if (sessionRef.current !== session) return;
    setPublished({ password: session.password, items: session.items });
  }, []);

  /**
   * Vault commands run one after another. Without this two quick changes
   * would both start from the same list and the later answer would silently
   * undo the earlier change; a login queued behind a save also sees what that
   * save wrote.
   */
  const enqueue = useCallback(<T,>(job: () => Promise<T>): Promise<T> => {
    queuedRef.current += 1;
    const result = queueRef.current.then(job);
    queueRef.current = result
      .catch(() => undefined)
      .finally(() => {
        queuedRef.current -= 1;
      });
    return result;
  }, []);

  useEffect(() => {
    if (startedRef.current) return;
    startedRef.current = true;
    loadSettings()
      .then((text: unknown) => {
        if (typeof text !== 'string') throw new TypeError('load_settings did not answer a text');
        const merged = mergeStoredSettings(text);
        // A save made before this answer arrived is newer than the file we read.
        if (settingsChangedByUser.current) return;
        settingsKnown.current = true;
        applySettings(merged);
      })
      .catch((failure: unknown) => {
        console.error('アプリ設定の読み込みに失敗:', failure);
        // The defaults stand in, but are not taken for the user's settings.
        if (!settingsChangedByUser.current) setSettingsUnreadable(true);
      });
  }, [applySettings]);

  const login = useCallback(
    (masterPassword: string) => {
      const backup = backupArgs(settingsRef.current, settingsKnown.current);
      return enqueue(async () => {
        try {
          const loaded = await loadPasswords(masterPassword);
          const initialized = await isVaultInitialized();
          let items = loaded;
          if (!initialized) {
            await savePasswords(masterPassword, [], { clearBackups: true, ...backup });
            items = [];
          }
          const session: VaultSession = { password: masterPassword, items };
          sessionRef.current = session;
          publish(session);
          return true;
        } catch (failure) {
          console.error('ログイン/初期化に失敗:', failure);
          throw failure;
        }
      });
    },
    [enqueue, publish],
  );

  const { copyToClipboard, clipboardClearsAt, forgetClipboardText } =
    useClipboardClearing(settingsRef);

  /**
   * Locks: the page lets go of every copy of a secret it holds (the session,
   * the search forms of the entries, the text a pending clipboard clear
   * compares with). A string the engine has let go of still lies in its heap
   * until that memory is reused, so once every change accepted before the lock
   * is written the shell is asked for a fresh web process, which shows the
   * unlock screen again at once. Not while an entry editor is open: its draft
   * waits behind the unlock screen and would be lost.
   */
  const lock = useCallback(
    (keepPage: boolean) => {
      const wasUnlocked = sessionRef.current !== null;
      sessionRef.current = null;
      setPublished(null);
      forgetSearchForms();
      forgetClipboardText();
      if (!wasUnlocked || keepPage) return;
      const renew = async () => {
        if (sessionRef.current !== null || hasOpenDraft()) return;
        await renewPage();
      };
      // No shell to renew the page (a browser): it stays as it is.
      (queuedRef.current === 0 ? renew() : enqueue(renew)).catch(() => undefined);
    },
    [enqueue, forgetClipboardText],
  );
  const logout = useCallback(() => lock(false), [lock]);
  const lockForExit = useCallback(() => lock(true), [lock]);

  const saveChange = useCallback(
    (buildList: (held: PasswordItem[]) => PasswordItem[]): Promise<void> => {
      const session = sessionRef.current;
      if (!session) return Promise.resolve();
      const backup = backupArgs(settingsRef.current, settingsKnown.current);
      // A change already accepted is still written if the session locks while
      // it waits in the queue: the user pressed save, so the vault keeps it.
      // Its result is not shown, because publish() ignores a locked session.
      return enqueue(async () => {
        const items = buildList(session.items);
        try {
          await savePasswords(session.password, items, { clearBackups: false, ...backup });
        } catch (failure) {
          const message = failureText(failure, SAVE_FAILED);
          console.error('パスワードデータの保存に失敗:', message);
          throw new CommandError(message, { cause: failure });
        }
        session.items = items;
        publish(session);
      });
    },
    [enqueue, publish],
  );

  const addPassword = useCallback(
    (item: PasswordItem) => saveChange((held) => [...held, item]),
    [saveChange],
  );

  /** Many entries at once (an import): one save, one backup. */
  const addPasswords = useCallback(
    (items: PasswordItem[]) => saveChange((held) => [...held, ...items]),
    [saveChange],
  );

  const updatePassword = useCallback(
    (item: PasswordItem) =>
      saveChange((held) => held.map((entry) => (entry.id === item.id ? item : entry))),
    [saveChange],
  );

  const deletePassword = useCallback(
    async (id: string): Promise<RemovedEntry[]> => {
      // Taken from the list the delete actually ran on, which a queued change may have altered.
      let removed: RemovedEntry[] = [];
      await saveChange((held) => {
        removed = held.flatMap((item, index) => (item.id === id ? [{ index, item }] : []));
        return held.filter((entry) => entry.id !== id);
      });
      return removed;
    },
    [saveChange],
  );

  /**
   * Puts deleted entries back (undo). Each goes to the place it had, counted
   * in the list as it is now, so entries changed meanwhile stay as they are.
   */
  const insertPasswords = useCallback(
    (removed: RemovedEntry[]) =>
      saveChange((held) => {
        const list = [...held];
        for (const { index, item } of [...removed].sort((a, b) => a.index - b.index)) {
          list.splice(Math.min(index, list.length), 0, item);
        }
        return list;
      }),
    [saveChange],
  );

  const changeMasterPassword = useCallback(
    (newMasterPassword: string, currentMasterPassword?: string): Promise<void> => {
      const session = sessionRef.current;
      if (!session) return Promise.resolve();
      const backup = backupArgs(settingsRef.current, settingsKnown.current);
      return enqueue(async () => {
        // Whoever sits at an unlocked screen must still know the password to
        // change it, since the change also deletes every backup. Compared with
        // the password in force when the change runs, after any queued before it.
        if (currentMasterPassword !== undefined) {
          if (!sameSecret(currentMasterPassword, session.password)) {
            throw new Error('現在のマスターパスワードが正しくありません');
          }
          // The same password again would only purge the backups.
          if (sameSecret(newMasterPassword, session.password)) {
            throw new Error('新しいマスターパスワードが現在のものと同じです');
          }
        }
        await savePasswords(newMasterPassword, session.items, { clearBackups: true, ...backup });
        // Later queued saves of this session must encrypt under the new password.
        session.password = newMasterPassword;
        publish(session);
      });
    },
    [enqueue, publish],
  );

  /** Makes a backup the vault again; it must open with the master password in force. */
  const restoreBackup = useCallback(
    (name: string): Promise<void> => {
      const session = sessionRef.current;
      if (!session) return Promise.resolve();
      const backup = backupArgs(settingsRef.current, settingsKnown.current);
      return enqueue(async () => {
        session.items = await restoreFromBackup(session.password, name, backup);
        publish(session);
      });
    },
    [enqueue, publish],
  );

  const refreshPasswords = useCallback((): Promise<void> => {
    const session = sessionRef.current;
    if (!session) return Promise.resolve();
    return enqueue(async () => {
      try {
        session.items = await loadPasswords(session.password);
        publish(session);
      } catch (failure) {
        console.error('パスワード一覧の読み込みに失敗:', failure);
      }
    });
  }, [enqueue, publish]);

  const updateSettings = useCallback(
    async (next: AppSettings): Promise<void> => {
      try {
        await saveSettings(serializeSettings(next));
      } catch (failure) {
        console.error('設定保存に失敗:', failure);
        throw failure;
      }
      settingsChangedByUser.current = true;
      settingsKnown.current = true;
      setSettingsUnreadable(false);
      applySettings(next);
    },
    [applySettings],
  );

  const isAuthenticated = published !== null;
  useAutoLock(isAuthenticated, settings, logout);

  const session = useMemo<Session>(
    () => ({
      isAuthenticated,
      isLoading,
      user: isAuthenticated ? UNLOCKED_USER : null,
      masterPassword: published?.password ?? '',
      passwords: published?.items ?? NO_ITEMS,
      settings,
      login,
      logout,
      refreshPasswords,
      changeMasterPassword,
      addPassword,
      updatePassword,
      deletePassword,
      updateSettings,
      copyToClipboard,
      addPasswords,
      restoreBackup,
      insertPasswords,
      clipboardClearsAt,
      settingsUnreadable,
      lockForExit,
    }),
    [
      isAuthenticated,
      isLoading,
      published,
      settings,
      login,
      logout,
      refreshPasswords,
      changeMasterPassword,
      addPassword,
      updatePassword,
      deletePassword,
      updateSettings,
      copyToClipboard,
      addPasswords,
      restoreBackup,
      insertPasswords,
      clipboardClearsAt,
      settingsUnreadable,
      lockForExit,
    ],
  );

  return <AuthContext.Provider value={session}>{children}</AuthContext.Provider>;
}
