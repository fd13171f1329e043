import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { CommandError, failureText, jsonOfList } from '../bridge';
import {
  isVaultInitialized,
  loadPasswords,
  loadPasswordsWithReport,
  readBackupEntries,
  renewPage,
  restoreFromBackup,
  savePasswords,
} from '../commands';
import { newIds, withUnusedIds } from '../entryIds';
import { prepareForList } from '../entryKeys';
import { Slices } from '../slices';
import type { SaveOutcome } from '../commands';
import type { PasswordItem } from '../types';
import { ClipboardContext, type ClipboardSession } from './clipboardContext';
import { createCommandQueue, holdCloseWhileBusy } from './commandQueue';
import { withHistory, withoutHistory } from './entryHistory';
import { keepDraft, takeOpenDraft } from './lockedDraft';
import { sameSecret } from './sameSecret';
import { SettingsContext } from './settingsContext';
import { useAutoLock } from './useAutoLock';
import { useClipboardClearing } from './useClipboardClearing';
import { useStoredSettings } from './useStoredSettings';
import { joinVault, pruneTrash, splitVault, type VaultContent } from './trashCarrier';
import {
  VaultSessionContext,
  type BackupFailure,
  type NewEntry,
  type RemovedEntry,
  type UnreadableValues,
  type VaultSession,
} from './vaultSessionContext';

const NO_ITEMS: PasswordItem[] = [];

/**
 * The master password and the entry list of one unlocked session. It is
 * owned by the command queue: a queued change reads and updates it when it
 * runs, so each change builds on the list the previous one left. Locking
 * drops the provider's reference to it, and from then on nothing done to it
 * reaches the screens.
 */
interface Unlocked {
  password: string;
  content: VaultContent;
}

interface Published {
  password: string;
  content: VaultContent;
}

const EMPTY: VaultContent = { live: [], trash: [] };

/** The time of a change as the vault keeps it: milliseconds since the epoch, as decimal text. */
const now = () => String(Date.now());

/**
 * A member that holds nothing is the same as one left out: the vault writes neither. A mark
 * that is not set (a favourite cleared) is nothing too.
 */
function memberText(value: unknown): string | undefined {
  if (
    value === undefined ||
    value === '' ||
    value === false ||
    (Array.isArray(value) && value.length === 0)
  ) {
    return undefined;
  }
  return JSON.stringify(value);
}

/** Members that say how the user treats an entry, not what it holds: no new update time. */
const MARKS = ['favorite', 'excludedFromCheck'];

/** Whether two forms of an entry hold the same, leaving the update time and `aside` out. */
function sameContent(a: PasswordItem, b: PasswordItem, aside: string[] = []): boolean {
  const members = new Set([...Object.keys(a), ...Object.keys(b)]);
  members.delete('updatedAt');
  for (const member of aside) members.delete(member);
  const valueOf = (item: PasswordItem, key: string) =>
    memberText((item as unknown as Record<string, unknown>)[key]);
  return [...members].every((key) => valueOf(a, key) === valueOf(b, key));
}

/** Every id in use, in the list and in the trash: a new entry takes none of them. */
const idsInUse = (held: VaultContent) => [...held.live, ...held.trash];

/** The entry as the list holds it again, without the time it was deleted. */
function undeleted(item: PasswordItem): PasswordItem {
  const { deletedAt: _deleted, ...rest } = item;
  void _deleted;
  return rest;
}

/** An entry that arrives without times gets the present one; times it brings are kept. */
function stamped(item: PasswordItem, time: string): PasswordItem {
  if (item.createdAt !== undefined && item.updatedAt !== undefined) return item;
  return { ...item, createdAt: item.createdAt ?? time, updatedAt: item.updatedAt ?? time };
}

const SAVE_FAILED = 'パスワードデータの保存に失敗しました。再試行してください';

/**
 * The vault session and what goes with it: the settings (`useSettings`), the
 * clipboard with its clearing (`useClipboard`) and the session itself
 * (`useVaultSession`), each a context of its own, so that a screen is drawn
 * again only for the part it reads. Nothing is loaded before the first frame:
 * it is already the real screen (and, where the build pre-rendered it, the
 * very markup React takes over).
 */
export function VaultSessionProvider({ children }: { children: ReactNode }) {
  const stored = useStoredSettings();
  const { settingsRef, backupArgs } = stored;
  const { settings } = stored.session;
  const [published, setPublished] = useState<Published | null>(null);
  const unlockedRef = useRef<Unlocked | null>(null);
  const [queue] = useState(createCommandQueue);
  const enqueue = queue.run;
  // The window closes only once every change handed in is written.
  useEffect(() => holdCloseWhileBusy(queue), [queue]);

  /** Shows a session's state, unless the session has been locked meanwhile. */
  const publish = useCallback((session: Unlocked) => {
    if (unlockedRef.current !== session) return;
    setPublished({ password: session.password, content: session.content });
    prepareForList(session.content.live);
  }, []);

  const [unreadableValues, setUnreadableValues] = useState<UnreadableValues | null>(null);

  const login = useCallback(
    (masterPassword: string) => {
      const backup = backupArgs();
      return enqueue(async () => {
        try {
          const { items: loaded, unreadable } = await loadPasswordsWithReport(masterPassword);
          const initialized = await isVaultInitialized();
          let content = splitVault(loaded);
          if (!initialized) {
            // Created, never replaced: a vault that appeared meanwhile (a second window, a file
            // synchroniser) makes the back end refuse, and the unlock screen turns to it.
            await savePasswords(masterPassword, [], {
              clearBackups: true,
              createOnly: true,
              ...backup,
            });
            content = EMPTY;
          }
          const session: Unlocked = { password: masterPassword, content };
          unlockedRef.current = session;
          setUnreadableValues(unreadable > 0 ? { count: unreadable, at: Date.now() } : null);
          publish(session);
          return true;
        } catch (failure) {
          console.error('ログイン/初期化に失敗:', failure);
          throw failure;
        }
      });
    },
    [backupArgs, enqueue, publish],
  );

  const { copyToClipboard, clipboardClearsAt, copiedThisRun, forgetClipboardText } =
    useClipboardClearing(settingsRef);

  /**
   * Locks: the page lets go of every copy of a secret it holds (the session,
   * the search forms of the entries, the text a pending clipboard clear
   * compares with). A string the engine has let go of still lies in its heap
   * until that memory is reused, so once every change accepted before the lock
   * is written the shell is asked for a fresh web process, which shows the
   * unlock screen again at once. An open entry editor closes first and its
   * draft goes to the program, which hands it back after the next unlock: the
   * draft survives the lock, the page's copies of the vault do not. Where the
   * page is kept (under automation, in a browser) the draft takes the same way.
   */
  const lock = useCallback(
    (keepPage: boolean) => {
      const wasUnlocked = unlockedRef.current !== null;
      const draft = takeOpenDraft();
      const handedOver = draft === null ? null : keepDraft(draft);
      unlockedRef.current = null;
      setPublished(null);
      // The search's forms live with the list's code, which a locked page need not fetch for it.
      void import('../entrySearch').then(({ forgetSearchForms }) => forgetSearchForms());
      forgetClipboardText();
      if (!wasUnlocked || keepPage) return;
      const renew = async () => {
        if (handedOver !== null) await handedOver;
        if (unlockedRef.current !== null) return;
        await renewPage();
      };
      // No shell to renew the page (a browser): it stays as it is.
      (queue.pending === 0 ? renew() : enqueue(renew)).catch(() => undefined);
    },
    [queue, enqueue, forgetClipboardText],
  );
  const logout = useCallback(() => lock(false), [lock]);
  const lockForExit = useCallback(() => lock(true), [lock]);

  const [backupFailure, setBackupFailure] = useState<BackupFailure | null>(null);
  /** A save's word on its backup: a failure is kept for the status line, a success clears it. */
  const noteBackup = useCallback((outcome: SaveOutcome) => {
    setBackupFailure(
      outcome !== null && typeof outcome === 'object' && typeof outcome.backupFailure === 'string'
        ? { message: outcome.backupFailure, at: Date.now() }
        : null,
    );
  }, []);

  /**
   * Every change of the vault's content goes through here: one queued save, one backup. The
   * change is built from the content as held when it runs (after any queued before it), in
   * slices where it is large, while the changes queued after it wait; the
   * trash loses what has been in it longer than it keeps things, at this save.
   */
  const saveContent = useCallback(
    (build: (held: VaultContent) => VaultContent | Promise<VaultContent>): Promise<void> => {
      const session = unlockedRef.current;
      if (!session) return Promise.resolve();
      const backup = backupArgs();
      // A change already accepted is still written if the session locks while
      // it waits in the queue: the user pressed save, so the vault keeps it.
      // Its result is not shown, because publish() ignores a locked session.
      return enqueue(async () => {
        const built = await build(session.content);
        const content: VaultContent = {
          live: built.live,
          trash: pruneTrash(built.trash, Date.now()),
        };
        // Whatever a later version keeps on the trash's carrier stays on it.
        const { carrierMembers } = session.content;
        if (carrierMembers) content.carrierMembers = carrierMembers;
        let outcome: SaveOutcome;
        try {
          // Written in slices: an import of two hundred thousand entries is tens of megabytes.
          const items = await jsonOfList(joinVault(content));
          outcome = await savePasswords(session.password, items, {
            clearBackups: false,
            ...backup,
          });
        } catch (failure) {
          const message = failureText(failure, SAVE_FAILED);
          console.error('パスワードデータの保存に失敗:', message);
          throw new CommandError(message, { cause: failure });
        }
        session.content = content;
        if (unlockedRef.current === session) noteBackup(outcome);
        publish(session);
      });
    },
    [backupArgs, enqueue, publish, noteBackup],
  );

  /** A change of the live entries alone; the trash stays as it is. */
  const saveChange = useCallback(
    (buildList: (held: PasswordItem[]) => PasswordItem[]): Promise<void> =>
      saveContent((held) => ({ live: buildList(held.live), trash: held.trash })),
    [saveContent],
  );

  /** A new entry: created and updated now, whatever the draft said. */
  const addPassword = useCallback(
    (item: PasswordItem) =>
      saveContent((held) => {
        const time = now();
        const [added] = withUnusedIds([item], idsInUse(held));
        return {
          live: [...held.live, { ...added, createdAt: time, updatedAt: time }],
          trash: held.trash,
        };
      }),
    [saveContent],
  );

  /**
   * Many entries at once (an import): one save, one backup. Times the file gave are kept, so
   * that an export read back in comes back as it was; missing ones are stamped now. Entries
   * that bring a deletion time (an export that included the trash) go back to the trash.
   */
  const addPasswords = useCallback(
    (items: NewEntry[]) =>
      saveContent(async (held) => {
        // A slice at a time: a few hundred thousand copies in one go would hold the page.
        const time = now();
        const inUse = idsInUse(held);
        const named = newIds(inUse, Date.now());
        const work = new Slices();
        const timed: PasswordItem[] = [];
        for (const item of items) {
          timed.push(stamped(item.id === undefined ? named(item) : (item as PasswordItem), time));
          if (work.due()) await work.pause();
        }
        const added = withUnusedIds(timed, inUse);
        return {
          live: [...held.live, ...added.filter((item) => item.deletedAt === undefined)],
          trash: [...held.trash, ...added.filter((item) => item.deletedAt !== undefined)],
        };
      }),
    [saveContent],
  );

  /**
   * A changed entry gets a new update time; one saved without a change keeps its own, so that
   * opening the editor and pressing save does not move it to the top of 更新順. Nor does a star
   * set or cleared, or the entry taken out of the health check or put back: they change how the
   * user finds or checks the entry, not what it holds. Compared with
   * the entry as held when the change runs, after any queued before it. The values a save
   * replaces go into the entry's history, which is the held entry's, never the draft's.
   */
  const updatePassword = useCallback(
    (item: PasswordItem) =>
      saveChange((held) =>
        held.map((entry) => {
          if (entry.id !== item.id) return entry;
          const time = now();
          const next = withHistory(entry, item, time);
          if (sameContent(entry, next)) return entry;
          if (!sameContent(entry, next, MARKS)) return { ...next, updatedAt: time };
          // The held entry's time, whatever time the entry handed in carries.
          const starred = { ...next, updatedAt: entry.updatedAt };
          if (starred.updatedAt === undefined) delete starred.updatedAt;
          return starred;
        }),
      ),
    [saveChange],
  );

  /** Moves the entry to the trash, marked with the time, in one save with its removal. */
  const deletePassword = useCallback(
    async (id: string): Promise<RemovedEntry[]> => {
      // Taken from the list the delete actually ran on, which a queued change may have altered.
      let removed: RemovedEntry[] = [];
      await saveContent((held) => {
        const time = now();
        removed = held.live.flatMap((item, index) => (item.id === id ? [{ index, item }] : []));
        return {
          live: held.live.filter((entry) => entry.id !== id),
          trash: [...held.trash, ...removed.map(({ item }) => ({ ...item, deletedAt: time }))],
        };
      });
      return removed;
    },
    [saveContent],
  );

  /**
   * Puts deleted entries back (undo), out of the trash. Each goes to the place it had, counted
   * in the list as it is now, so entries changed meanwhile stay as they are. One that is back
   * in the list already (restored from the trash meanwhile) is not put there twice.
   */
  const insertPasswords = useCallback(
    (removed: RemovedEntry[]) =>
      saveContent((held) => {
        const live = [...held.live];
        const trash = [...held.trash];
        const listed = new Set(held.live.map((item) => item.id));
        for (const { index, item } of [...removed].sort((a, b) => a.index - b.index)) {
          // The latest deletion of that id is the one being undone.
          const trashed = trash.map((entry) => entry.id).lastIndexOf(item.id);
          if (trashed >= 0) trash.splice(trashed, 1);
          else if (listed.has(item.id)) continue;
          live.splice(Math.min(index, live.length), 0, item);
        }
        return { live, trash };
      }),
    [saveContent],
  );

  /** Takes entries out of the trash to the end of the list, as they were before the delete. */
  const restoreFromTrash = useCallback(
    (ids: string[]) =>
      saveContent((held) => {
        const chosen = new Set(ids);
        const restored = held.trash.filter((item) => chosen.has(item.id)).map(undeleted);
        return {
          live: [...held.live, ...withUnusedIds(restored, held.live)],
          trash: held.trash.filter((item) => !chosen.has(item.id)),
        };
      }),
    [saveContent],
  );

  /** Deletes entries of the trash for good. */
  const purgeFromTrash = useCallback(
    (ids: string[]) =>
      saveContent((held) => {
        const chosen = new Set(ids);
        return { live: held.live, trash: held.trash.filter((item) => !chosen.has(item.id)) };
      }),
    [saveContent],
  );

  const emptyTrash = useCallback(
    () => saveContent((held) => ({ live: held.live, trash: [] })),
    [saveContent],
  );

  const changeMasterPassword = useCallback(
    (newMasterPassword: string, currentMasterPassword?: string): Promise<void> => {
      const session = unlockedRef.current;
      if (!session) return Promise.resolve();
      const backup = backupArgs();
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
        // The back end changes the password only for a caller that knows the one in force.
        const outcome = await savePasswords(newMasterPassword, joinVault(session.content), {
          clearBackups: true,
          currentMasterPassword: session.password,
          ...backup,
        });
        noteBackup(outcome);
        // Later queued saves of this session must encrypt under the new password.
        session.password = newMasterPassword;
        publish(session);
      });
    },
    [backupArgs, enqueue, publish, noteBackup],
  );

  /**
   * Makes a backup the vault again; it must open with the master password in force. A backup
   * of a folder used before is only read from there: the vault as it was is backed up to the
   * current folder, the one pruned.
   */
  const restoreBackup = useCallback(
    (name: string, folder?: string): Promise<void> => {
      const session = unlockedRef.current;
      if (!session) return Promise.resolve();
      const backup = backupArgs();
      const options =
        folder === undefined
          ? backup
          : { ...backup, backupPath: folder, currentBackupPath: backup.backupPath ?? '' };
      return enqueue(async () => {
        session.content = splitVault(await restoreFromBackup(session.password, name, options));
        publish(session);
      });
    },
    [backupArgs, enqueue, publish],
  );

  /**
   * A backup's content, for a look inside; nothing is changed. Queued, so that it opens with
   * the password in force after any change of it that was asked before.
   */
  const readBackup = useCallback(
    (name: string, folder?: string): Promise<VaultContent> => {
      const session = unlockedRef.current;
      if (!session) return Promise.reject(new Error('ロックされています'));
      const backupPath = folder ?? backupArgs().backupPath;
      return enqueue(async () =>
        splitVault(await readBackupEntries(session.password, name, backupPath)),
      );
    },
    [backupArgs, enqueue],
  );

  /**
   * Entries of a backup taken back, in one save. One that is in the list gets the backup's
   * values as a new version: today's go to its history even when only the title or the memo
   * differ, so that taking back never loses what was there. One that is not in the list is
   * added at its end; when it lies in the trash it comes out of it, and the trash's values go
   * to its history where they differ. Each is updated now; the rest of the vault is untouched.
   */
  const takeBackEntries = useCallback(
    (items: PasswordItem[]) =>
      saveContent((held) => {
        const time = now();
        const live = [...held.live];
        let trash = held.trash;
        for (const item of items) {
          const { deletedAt: _deleted, ...taken } = item;
          void _deleted;
          const backupValues = { ...taken, history: undefined };
          const index = live.findIndex((entry) => entry.id === item.id);
          if (index >= 0) {
            live[index] = {
              ...withHistory(live[index], backupValues, time, true),
              updatedAt: time,
            };
            continue;
          }
          const trashed = trash.find((entry) => entry.id === item.id);
          trash = trash.filter((entry) => entry.id !== item.id);
          if (trashed) {
            const { deletedAt: _was, ...before } = trashed;
            void _was;
            live.push({ ...withHistory(before, backupValues, time), updatedAt: time });
          } else {
            live.push({ ...taken, updatedAt: time });
          }
        }
        return { live, trash };
      }),
    [saveContent],
  );

  /** The entry without its earlier versions; it keeps its update time, as nothing shown changed. */
  const clearHistory = useCallback(
    (id: string) =>
      saveChange((held) => held.map((entry) => (entry.id === id ? withoutHistory(entry) : entry))),
    [saveChange],
  );

  const refreshPasswords = useCallback((): Promise<void> => {
    const session = unlockedRef.current;
    if (!session) return Promise.resolve();
    return enqueue(async () => {
      try {
        session.content = splitVault(await loadPasswords(session.password));
        publish(session);
      } catch (failure) {
        console.error('パスワード一覧の読み込みに失敗:', failure);
      }
    });
  }, [enqueue, publish]);

  const isAuthenticated = published !== null;
  useAutoLock(isAuthenticated, settings, logout);

  const session = useMemo<VaultSession>(
    () => ({
      isAuthenticated,
      masterPassword: published?.password ?? '',
      passwords: published?.content.live ?? NO_ITEMS,
      trash: published?.content.trash ?? NO_ITEMS,
      backupFailure,
      unreadableValues,
      login,
      logout,
      refreshPasswords,
      changeMasterPassword,
      addPassword,
      updatePassword,
      deletePassword,
      addPasswords,
      restoreBackup,
      readBackup,
      takeBackEntries,
      clearHistory,
      insertPasswords,
      restoreFromTrash,
      purgeFromTrash,
      emptyTrash,
      lockForExit,
    }),
    [
      isAuthenticated,
      published,
      backupFailure,
      unreadableValues,
      login,
      logout,
      refreshPasswords,
      changeMasterPassword,
      addPassword,
      updatePassword,
      deletePassword,
      addPasswords,
      restoreBackup,
      readBackup,
      takeBackEntries,
      clearHistory,
      insertPasswords,
      restoreFromTrash,
      purgeFromTrash,
      emptyTrash,
      lockForExit,
    ],
  );

  const clipboard = useMemo<ClipboardSession>(
    () => ({ copyToClipboard, clipboardClearsAt, copiedThisRun }),
    [copyToClipboard, clipboardClearsAt, copiedThisRun],
  );

  return (
    <SettingsContext.Provider value={stored.session}>
      <ClipboardContext.Provider value={clipboard}>
        <VaultSessionContext.Provider value={session}>{children}</VaultSessionContext.Provider>
      </ClipboardContext.Provider>
    </SettingsContext.Provider>
  );
}
