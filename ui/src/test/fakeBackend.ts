import { act } from '@testing-library/react';
import { setTransport, type CommandArgs } from '../bridge';
import type {
  ArgsOf,
  BackEndCommandName,
  BackupCheck,
  BackupFile,
  ResultOf,
  ShellServiceName,
} from '../commands';
import type { PasswordItem } from '../types';

export interface Call {
  name: string;
  args: CommandArgs;
}

/** One stand-in for every command of the back end: a command without one does not compile. */
type Handlers = { [N in BackEndCommandName]: (args: ArgsOf<N>) => ResultOf<N> };

export interface Deferred<T = void> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T = void>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const WRONG_PASSWORD = 'マスターパスワードが正しくないか、データが改ざんされています';
const VAULT_EXISTS =
  '保管庫がすでに存在するため、新しく作成しませんでした。既存の保管庫のマスターパスワードでロックを解除してください。';
const SAVE_WRONG_PASSWORD =
  'マスターパスワードが保管庫と一致しないため、保存しませんでした。ロックしてから、保管庫のマスターパスワードでロックを解除し直してください。';
const BACKUP_OTHER_PASSWORD =
  'このバックアップは現在のマスターパスワードでは開けません（別のマスターパスワードで作られたか、改ざんされています）';

/**
 * An in-memory stand-in for kuredora-invoke behind the bridge: it behaves
 * like the back end (absent vault loads as an empty list, wrong password
 * fails with the cipher's message) and records every call. `fail` makes the
 * next call of a command fail; `hold` keeps the next call pending until the
 * test releases it, which is how overlapping operations are staged.
 */
export function installFakeBackend(
  initial: {
    settingsText?: string;
    vault?: { password: string; items: PasswordItem[] };
    /** Files that read_import_file finds, by path, already decoded. */
    files?: Record<string, string>;
    /** What list_backups answers. */
    backups?: BackupFile[];
    /** What restore_backup answers with (and makes the vault hold). */
    restored?: PasswordItem[];
    /** What read_backup_entries finds, by backup name, and the password each opens with. */
    backupContents?: Record<string, { password: string; items: PasswordItem[] }>;
    /** What verify_backups answers, when the vault opens with the password given. */
    backupCheck?: BackupCheck;
    /** Backup folders that check_backup_folder refuses, with the reason. */
    unwritableFolders?: Record<string, string>;
    /** Answers the "plugin:" calls that the native shell would serve. */
    shell?: (name: ShellServiceName, args: CommandArgs) => Promise<unknown>;
  } = {},
) {
  const calls: Call[] = [];
  const state = {
    settingsText: initial.settingsText ?? '{}',
    vault: initial.vault ?? null,
    /** When set, every save goes through but says that its backup could not be made. */
    backupFailure: null as string | null,
    /** How many values of the vault a load reports it could not read. */
    unreadable: 0,
  };
  const failures = new Map<string, unknown[]>();
  const holds = new Map<string, Deferred[]>();

  const handlers: Handlers = {
    is_vault_initialized: () => state.vault !== null,
    load_settings: () => state.settingsText,
    save_settings: ({ settingsJson }) => {
      state.settingsText = settingsJson;
      return null;
    },
    load_passwords: ({ masterPassword, report }) => {
      if (state.vault !== null && state.vault.password !== masterPassword) throw WRONG_PASSWORD;
      const items = state.vault === null ? [] : state.vault.items;
      return report === true ? { items, unreadable: state.unreadable } : items;
    },
    save_passwords: ({ masterPassword, items, createOnly, currentMasterPassword }) => {
      // As the back end: set-up never replaces a vault, and any other save must know the
      // password the vault is sealed with (the current one, for a change of it).
      if (state.vault !== null) {
        if (createOnly === true) throw VAULT_EXISTS;
        if (state.vault.password !== (currentMasterPassword ?? masterPassword)) {
          throw SAVE_WRONG_PASSWORD;
        }
      }
      // A test transport gets the values of arguments already written as JSON.
      state.vault = { password: masterPassword, items: items as PasswordItem[] };
      return state.backupFailure === null ? null : { backupFailure: state.backupFailure };
    },
    read_import_file: ({ path }) => {
      const text = initial.files?.[path];
      if (text === undefined) {
        throw 'インポートファイルの読み込みに失敗しました: No such file or directory (os error 2)';
      }
      return text;
    },
    export_passwords: ({ masterPassword }) => {
      if (state.vault === null) return 0;
      if (state.vault.password !== masterPassword) throw WRONG_PASSWORD;
      return state.vault.items.length;
    },
    list_backups: () => initial.backups ?? [],
    restore_backup: ({ masterPassword }) => {
      if (!initial.restored) throw 'バックアップファイルの読み込みに失敗しました: not found';
      state.vault = { password: masterPassword, items: initial.restored };
      return initial.restored;
    },
    read_backup_entries: ({ masterPassword, name }) => {
      const backup = initial.backupContents?.[name];
      if (!backup) {
        throw 'バックアップファイルの読み込みに失敗しました: No such file or directory (os error 2)';
      }
      if (backup.password !== masterPassword) throw BACKUP_OTHER_PASSWORD;
      return backup.items;
    },
    verify_backups: ({ masterPassword }) => {
      if (state.vault !== null && state.vault.password !== masterPassword) throw WRONG_PASSWORD;
      if (!initial.backupCheck) throw 'バックアップの確認に失敗しました: no check staged';
      return initial.backupCheck;
    },
    check_backup_folder: ({ backupPath }) => {
      const refusal = initial.unwritableFolders?.[backupPath ?? ''];
      if (refusal !== undefined) throw refusal;
      return null;
    },
  };

  async function answer(name: string, args: CommandArgs): Promise<unknown> {
    if (name.startsWith('plugin:') && initial.shell) {
      return initial.shell(name as ShellServiceName, args);
    }
    const hold = holds.get(name)?.shift();
    if (hold) await hold.promise;
    const queued = failures.get(name);
    if (queued && queued.length > 0) throw queued.shift();
    if (!Object.hasOwn(handlers, name)) throw `Command ${name} not found`;
    // What arrives is untyped; the page's side of the call was checked against the map.
    const handler = handlers[name as BackEndCommandName] as (args: CommandArgs) => unknown;
    return handler(args);
  }

  setTransport((name, args) => {
    calls.push({ name, args });
    return answer(name, args);
  });

  return {
    calls,
    state,
    names: () => calls.map((call) => call.name),
    callsOf: (name: string) => calls.filter((call) => call.name === name),
    fail(name: string, failure: unknown) {
      failures.set(name, [...(failures.get(name) ?? []), failure]);
    },
    hold(name: string): Deferred {
      const gate = deferred();
      holds.set(name, [...(holds.get(name) ?? []), gate]);
      return gate;
    },
  };
}

export type FakeBackend = ReturnType<typeof installFakeBackend>;

/** Lets queued promise chains run to their end inside act(). */
export async function flush(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}

/** A clipboard that remembers its text, for the copy and clear rules. */
export function installFakeClipboard() {
  const clipboard = {
    text: '',
    writeText: async (text: string) => {
      clipboard.text = text;
    },
    readText: async () => clipboard.text,
  };
  Object.defineProperty(navigator, 'clipboard', { value: clipboard, configurable: true });
  return clipboard;
}
