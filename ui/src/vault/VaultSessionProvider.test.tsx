import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  flush,
  installFakeBackend,
  installFakeClipboard,
  type FakeBackend,
} from '../test/fakeBackend';
import type { PasswordItem } from '../types';
import { CommandError } from '../bridge';
import { useClipboard } from './clipboardContext';
import { CLOSE_REQUESTED_EVENT } from './commandQueue';
import { holdDraft, takeKeptDraft, type EditorDraft } from './lockedDraft';
import { DEFAULT_SETTINGS } from './settings';
import { useSettings } from './settingsContext';
import { useWholeSession, type WholeSession } from './unlockedSession';
import { VaultSessionProvider } from './VaultSessionProvider';
import { useVaultSession } from './vaultSessionContext';

/** The clock of every test here: entries added or changed are stamped with it. */
const NOW = 1_767_225_600_000;

const item = (id: string, title = `title ${id}`): PasswordItem => ({
  id,
  title,
  account: `${id}@example.jp`,
  password: `pw-${id}`,
  createdAt: String(NOW),
  updatedAt: String(NOW),
});

const A = item('a');
const B = item('b');
const C = item('c');

const DAY = 24 * 60 * 60 * 1000;

/** An entry as the trash holds it. */
const trashed = (entry: PasswordItem, deletedAt = NOW): PasswordItem => ({
  ...entry,
  deletedAt: String(deletedAt),
});

/** The entry that carries the trash in the stored vault, after the live entries. */
const carrier = (...trash: PasswordItem[]): PasswordItem => ({
  id: 'kuredora-trash',
  title: 'ゴミ箱（削除した項目です。新しいバージョンの匣蔵 (Kozokura) で開いてください）',
  account: '',
  password: '',
  trash,
});

/** Renders the provider and hands out the latest session object. */
async function startSession(): Promise<{ current: WholeSession }> {
  const ref = { current: null as unknown as WholeSession };
  function Probe() {
    ref.current = useWholeSession();
    return null;
  }
  render(
    <VaultSessionProvider>
      <Probe />
    </VaultSessionProvider>,
  );
  await flush();
  return ref;
}

async function unlocked(
  backend: FakeBackend,
  password = 'correct horse',
): Promise<{ current: WholeSession }> {
  const session = await startSession();
  await act(() => session.current.login(password));
  backend.calls.length = 0;
  return session;
}

let consoleError: ReturnType<typeof vi.spyOn>;
beforeEach(() => {
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
});
afterEach(() => {
  vi.useRealTimers();
});

describe('start-up', () => {
  test('asks for the settings once at start; the session hands out its parts in a fixed order', async () => {
    const backend = installFakeBackend();
    const session = await startSession();
    expect(backend.calls).toEqual([{ name: 'load_settings', args: {} }]);
    expect(Object.keys(session.current)).toEqual([
      'isAuthenticated',
      'masterPassword',
      'passwords',
      'trash',
      'backupFailure',
      'unreadableValues',
      'login',
      'logout',
      'refreshPasswords',
      'changeMasterPassword',
      'addPassword',
      'updatePassword',
      'deletePassword',
      'addPasswords',
      'restoreBackup',
      'readBackup',
      'takeBackEntries',
      'clearHistory',
      'insertPasswords',
      'restoreFromTrash',
      'purgeFromTrash',
      'emptyTrash',
      'lockForExit',
      'settings',
      'settingsUnreadable',
      'updateSettings',
      'copyToClipboard',
      'clipboardClearsAt',
      'copiedThisRun',
    ]);
  });

  test.each([
    ['an empty object', '{}', {}],
    ['an empty text', '', {}],
    ['one key', '{"autoLockMinutes":15}', { autoLockMinutes: 15 }],
    ['an unknown key', '{"theme":"dark","autoLock":false}', { autoLock: false, theme: 'dark' }],
    ['a known key of the wrong type', '{"autoLockMinutes":"five","autoLock":null}', {}],
    [
      'numbers the program cannot use as they are',
      '{"backupRetentionCount":2.5,"autoLockMinutes":-3,"clearClipboardSeconds":44.9}',
      { backupRetentionCount: 3, autoLockMinutes: 1, clearClipboardSeconds: 30 },
    ],
    ['a count far out of range', '{"backupRetentionCount":-1}', { backupRetentionCount: 1 }],
    [
      'a byte-order mark and white space around it',
      '\uFEFF \r\n{"backupRetentionCount":20,"backupPath":"/mnt/b"}\r\n',
      { backupRetentionCount: 20, backupPath: '/mnt/b' },
    ],
    ['a byte-order mark before an empty object', '\uFEFF{}', {}],
    [
      'whole numbers that are not on offer',
      '{"backupRetentionCount":0,"autoLockMinutes":7}',
      { backupRetentionCount: 0, autoLockMinutes: 7 },
    ],
  ])('stored settings with %s are laid over the defaults', async (_case, text, overlay) => {
    installFakeBackend({ settingsText: text });
    const session = await startSession();
    expect(session.current.settings).toEqual({ ...DEFAULT_SETTINGS, ...overlay });
    expect(session.current.settingsUnreadable).toBe(false);
    expect(consoleError).not.toHaveBeenCalled();
  });

  test.each([
    ['text that is not JSON', 'not json', null],
    ['JSON that is not an object', '[1,2]', null],
    [
      'a failed command',
      '{}',
      '設定ファイルの読み込みに失敗しました: Permission denied (os error 13)',
    ],
  ])('%s keeps the defaults and is logged', async (_case, text, failure) => {
    const backend = installFakeBackend({ settingsText: text });
    if (failure) backend.fail('load_settings', failure);
    const session = await startSession();
    expect(session.current.settings).toEqual(DEFAULT_SETTINGS);
    expect(session.current.settingsUnreadable).toBe(true);
    expect(consoleError).toHaveBeenCalledWith(
      'アプリ設定の読み込みに失敗:',
      failure ? new CommandError(failure) : expect.anything(),
    );
  });
});

describe('settings the page cannot use', () => {
  const KEEP_ALL = Number.MAX_SAFE_INTEGER;
  const backupArgs = (call: { args: Record<string, unknown> }) => ({
    autoBackup: call.args.autoBackup,
    backupPath: call.args.backupPath,
    maxBackups: call.args.maxBackups,
  });

  test.each([
    ['text that is not JSON', '\uFEFF{"backupRetentionCount":20,'],
    ['JSON that is not an object', '"backupRetentionCount"'],
    ['null', 'null'],
    ['a failed command', null],
  ])(
    'with %s, no save deletes a backup or touches the file until the user saves the settings',
    async (_case, text) => {
      const backend = installFakeBackend({
        settingsText: text ?? '{}',
        vault: { password: 'pw', items: [A] },
        restored: [A, B],
      });
      if (text === null) backend.fail('load_settings', 'Permission denied (os error 13)');
      const session = await unlocked(backend, 'pw');

      await act(() => session.current.addPassword(B));
      await act(() => session.current.restoreBackup('vault_20250131_093005.bak'));
      await act(() => session.current.changeMasterPassword('brand new', 'pw'));
      const kept = { autoBackup: true, backupPath: '', maxBackups: KEEP_ALL };
      expect(backend.calls.map((call) => [call.name, backupArgs(call)])).toEqual([
        ['save_passwords', kept],
        ['restore_backup', kept],
        ['save_passwords', kept],
      ]);
      expect(backend.state.settingsText).toBe(text ?? '{}');
      expect(session.current.settingsUnreadable).toBe(true);

      // The user's own save writes the file, and from then on its count is in force.
      backend.calls.length = 0;
      await act(() =>
        session.current.updateSettings({ ...DEFAULT_SETTINGS, backupRetentionCount: 7 }),
      );
      await act(() => session.current.addPassword(C));
      expect(backend.names()).toEqual(['save_settings', 'save_passwords']);
      expect(backupArgs(backend.calls[1])).toEqual({ ...kept, maxBackups: 7 });
      expect(session.current.settingsUnreadable).toBe(false);
    },
  );

  test('a save before the settings have been read keeps every backup; later ones use them', async () => {
    const backend = installFakeBackend({
      settingsText: '{"backupRetentionCount":3}',
      vault: { password: 'pw', items: [A] },
    });
    const gate = backend.hold('load_settings');
    const session = await startSession();
    await act(() => session.current.login('pw'));
    await act(() => session.current.addPassword(B));
    gate.resolve();
    await flush();
    await act(() => session.current.addPassword(C));

    expect(backend.callsOf('save_passwords').map((call) => call.args.maxBackups)).toEqual([
      KEEP_ALL,
      3,
    ]);
    expect(session.current.settingsUnreadable).toBe(false);
  });
});

describe('login', () => {
  test('on first use loads, asks whether a vault exists, then creates it', async () => {
    const backend = installFakeBackend({
      settingsText: '{"autoBackup":false,"backupPath":"/mnt/b","backupRetentionCount":9}',
    });
    const session = await startSession();
    backend.calls.length = 0;

    await expect(act(() => session.current.login('  typed as is '))).resolves.toBe(true);

    expect(backend.calls).toEqual([
      { name: 'load_passwords', args: { masterPassword: '  typed as is ', report: true } },
      { name: 'is_vault_initialized', args: {} },
      {
        name: 'save_passwords',
        args: {
          masterPassword: '  typed as is ',
          items: [],
          clearBackups: true,
          createOnly: true,
          autoBackup: false,
          backupPath: '/mnt/b',
          maxBackups: 9,
        },
      },
    ]);
    expect(Object.keys(backend.calls[2].args)).toEqual([
      'masterPassword',
      'items',
      'clearBackups',
      'createOnly',
      'autoBackup',
      'backupPath',
      'maxBackups',
    ]);
    expect(session.current).toMatchObject({
      isAuthenticated: true,
      masterPassword: '  typed as is ',
      passwords: [],
    });
  });

  test('opens an existing vault without writing it', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A, B] } });
    const session = await startSession();
    backend.calls.length = 0;
    await act(() => session.current.login('pw'));
    expect(backend.names()).toEqual(['load_passwords', 'is_vault_initialized']);
    expect(session.current.passwords).toEqual([A, B]);
  });

  test.each([
    ['load_passwords', 'マスターパスワードが正しくないか、データが改ざんされています', 1],
    ['is_vault_initialized', 'strange failure', 2],
    [
      'save_passwords',
      '一時ファイルの書き込みに失敗しました: No space left on device (os error 28)',
      3,
    ],
  ])(
    'a failure of %s is passed on unchanged and leaves the session locked',
    async (command, failure, sent) => {
      const backend = installFakeBackend();
      const session = await startSession();
      backend.calls.length = 0;
      backend.fail(command, failure);

      await expect(act(() => session.current.login('secret'))).rejects.toEqual(
        new CommandError(failure),
      );

      expect(backend.calls).toHaveLength(sent);
      expect(consoleError).toHaveBeenCalledWith(
        'ログイン/初期化に失敗:',
        new CommandError(failure),
      );
      expect(session.current).toMatchObject({
        isAuthenticated: false,
        masterPassword: '',
        passwords: [],
      });
    },
  );

  test('a wrong password sends nothing after the failed load', async () => {
    const backend = installFakeBackend({ vault: { password: 'right', items: [A] } });
    const session = await startSession();
    backend.calls.length = 0;
    await expect(act(() => session.current.login('wrong'))).rejects.toEqual(
      new CommandError('マスターパスワードが正しくないか、データが改ざんされています'),
    );
    expect(backend.names()).toEqual(['load_passwords']);
    expect(backend.state.vault).toEqual({ password: 'right', items: [A] });
  });
});

describe('locking with the desktop', () => {
  test.each([
    ['locks by default', '{}', false],
    ['stays unlocked when turned off', '{"lockOnDesktopLock":false}', true],
  ])('the shell saying the desktop locked %s', async (_case, settingsText, staysUnlocked) => {
    const backend = installFakeBackend({ settingsText, vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    act(() => {
      window.dispatchEvent(new Event('kuredora:desktop-locked'));
    });
    expect(session.current.isAuthenticated).toBe(staysUnlocked);
    expect(session.current.passwords).toEqual(staysUnlocked ? [A] : []);
    // No command for the back end; a lock asks the shell for a fresh page.
    expect(backend.names()).toEqual(staysUnlocked ? [] : ['plugin:window|renew']);
  });
});

describe('restoring a backup', () => {
  test('sends the held password and the backup settings, and shows the restored list', async () => {
    const backend = installFakeBackend({
      settingsText: '{"backupPath":"/mnt/b","backupRetentionCount":3}',
      vault: { password: 'pw', items: [A, B] },
      restored: [C],
    });
    const session = await unlocked(backend, 'pw');
    await act(() => session.current.restoreBackup('vault_20250131_093005.bak'));
    expect(backend.calls).toEqual([
      {
        name: 'restore_backup',
        args: {
          masterPassword: 'pw',
          name: 'vault_20250131_093005.bak',
          backupPath: '/mnt/b',
          autoBackup: true,
          maxBackups: 3,
        },
      },
    ]);
    expect(session.current.passwords).toEqual([C]);
  });

  test('a refused restore keeps the list, and nothing is sent while locked', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    backend.fail('restore_backup', 'バックアップファイルが破損しているため復元できません');
    await expect(act(() => session.current.restoreBackup('vault_1.bak'))).rejects.toEqual(
      new CommandError('バックアップファイルが破損しているため復元できません'),
    );
    expect(session.current.passwords).toEqual([A]);
    act(() => session.current.logout());
    backend.calls.length = 0;
    await act(() => session.current.restoreBackup('vault_1.bak'));
    expect(backend.calls).toEqual([]);
  });

  test('entries taken back: today’s values kept in history, even for a title alone; the rest untouched', async () => {
    const earlier = String(NOW - 1000);
    const renamed = { ...A, title: 'renamed today', updatedAt: earlier };
    const trashedB = { ...B, updatedAt: earlier, deletedAt: earlier };
    const carrier = {
      id: 'kuredora-trash',
      title: 't',
      account: '',
      password: '',
      trash: [trashedB],
    };
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [renamed, C, carrier] },
    });
    const session = await unlocked(backend, 'pw');
    await act(() => session.current.takeBackEntries([A, { ...B, updatedAt: '1' }]));

    expect(backend.callsOf('save_passwords')).toHaveLength(1);
    const todayValues = { account: A.account, password: A.password, url: '', fields: [] };
    expect(session.current.passwords).toEqual([
      { ...A, history: [{ changedAt: String(NOW), ...todayValues }] },
      C,
      // Out of the trash with the same values: nothing for its history.
      { ...B, updatedAt: String(NOW) },
    ]);
    expect(session.current.trash).toEqual([]);
  });
});

describe('entry changes', () => {
  test.each<[string, (s: WholeSession) => Promise<unknown>, PasswordItem[], PasswordItem[]?]>([
    ['addPassword appends', (s) => s.addPassword(C), [A, B, item('a', 'twin'), C]],
    [
      'addPasswords appends them all in one save',
      (s) => s.addPasswords([C, item('d')]),
      [A, B, item('a', 'twin'), C, item('d')],
    ],
    [
      'updatePassword replaces in place',
      (s) => s.updatePassword({ ...B, title: 'new' }),
      [A, { ...B, title: 'new' }, item('a', 'twin')],
    ],
    [
      'updatePassword with an unknown id keeps the list',
      (s) => s.updatePassword(item('zz')),
      [A, B, item('a', 'twin')],
    ],
    [
      'deletePassword moves every entry with the id to the trash',
      (s) => s.deletePassword('a'),
      [B],
      [trashed(A), trashed(item('a', 'twin'))],
    ],
    [
      'insertPasswords puts entries at their places, in order, the last ones at the end',
      (s) =>
        s.insertPasswords([
          { index: 9, item: item('e') },
          { index: 0, item: C },
          { index: 2, item: item('d') },
        ]),
      [C, A, item('d'), B, item('a', 'twin'), item('e')],
    ],
  ])('%s and saves the whole list', async (_case, change, expected, trash = []) => {
    const backend = installFakeBackend({
      settingsText: '{"backupRetentionCount":3}',
      vault: { password: 'pw', items: [A, B, item('a', 'twin')] },
    });
    const session = await unlocked(backend, 'pw');

    await act(() => change(session.current));

    expect(backend.calls).toEqual([
      {
        name: 'save_passwords',
        args: {
          masterPassword: 'pw',
          items: trash.length > 0 ? [...expected, carrier(...trash)] : expected,
          clearBackups: false,
          autoBackup: true,
          backupPath: '',
          maxBackups: 3,
        },
      },
    ]);
    expect(session.current.passwords).toEqual(expected);
    expect(session.current.trash).toEqual(trash);
  });

  test.each([
    [
      'a message text',
      'パスワード保管庫ファイルの更新に失敗しました: busy',
      'パスワード保管庫ファイルの更新に失敗しました: busy',
    ],
    // A transport that broke brought no text from the back end.
    [
      'a broken transport',
      new Error('broken pipe'),
      'パスワードデータの保存に失敗しました。再試行してください',
    ],
    [
      'something without a message',
      { code: 5 },
      'パスワードデータの保存に失敗しました。再試行してください',
    ],
  ])(
    'a failed save with %s fails with its message and keeps the list',
    async (_case, failure, message) => {
      const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
      const session = await unlocked(backend, 'pw');
      backend.fail('save_passwords', failure);

      const outcome = act(() => session.current.addPassword(B));

      await expect(outcome).rejects.toThrow(message);
      await expect(outcome).rejects.toBeInstanceOf(Error);
      expect(consoleError).toHaveBeenCalledWith('パスワードデータの保存に失敗:', message);
      expect(session.current.passwords).toEqual([A]);
    },
  );

  test('while locked, no operation sends anything or changes anything', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await startSession();
    backend.calls.length = 0;
    await act(async () => {
      await session.current.addPassword(B);
      await session.current.updatePassword(A);
      await session.current.deletePassword('a');
      await session.current.refreshPasswords();
      await session.current.changeMasterPassword('new password');
    });
    expect(backend.calls).toEqual([]);
    expect(session.current.passwords).toEqual([]);
  });

  test('changes made without waiting are queued, so none is lost', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    const firstSave = backend.hold('save_passwords');

    let both!: Promise<unknown>;
    act(() => {
      both = Promise.all([session.current.addPassword(B), session.current.addPassword(C)]);
    });
    await flush();
    expect(backend.callsOf('save_passwords')).toHaveLength(1);
    firstSave.resolve();
    await act(() => both);

    expect(backend.callsOf('save_passwords').map((call) => call.args.items)).toEqual([
      [A, B],
      [A, B, C],
    ]);
    expect(session.current.passwords).toEqual([A, B, C]);
  });

  test('a delete says what it took out and from where, so that an undo puts it all back', async () => {
    const twin = item('a', 'twin');
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A, B, twin] } });
    const session = await unlocked(backend, 'pw');
    const removed = await act(() => session.current.deletePassword('a'));
    expect(removed).toEqual([
      { index: 0, item: A },
      { index: 2, item: twin },
    ]);
    // A change made in between stays; the deleted entries go back around it.
    await act(() => session.current.addPassword(C));
    await act(() => session.current.insertPasswords(removed));
    expect(backend.state.vault?.items).toEqual([A, B, twin, C]);
    expect(session.current.passwords).toEqual([A, B, twin, C]);
    // A delete made while locked took nothing out.
    act(() => session.current.logout());
    expect(await act(() => session.current.deletePassword('b'))).toEqual([]);
  });

  test('a change after a failed one builds on the list the vault still holds', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    backend.fail('save_passwords', 'disk full');
    let outcomes!: Promise<unknown>;
    act(() => {
      outcomes = Promise.allSettled([
        session.current.addPassword(B),
        session.current.addPassword(C),
      ]);
    });
    await act(() => outcomes);
    expect(backend.callsOf('save_passwords')[1].args.items).toEqual([A, C]);
    expect(session.current.passwords).toEqual([A, C]);
  });
});

describe('members of a later version', () => {
  const saved = (backend: FakeBackend) =>
    backend.callsOf('save_passwords').map((call) => call.args.items);
  /** Members this version does not name (the page's types leave them out). */
  const withLater = <T,>(value: T, members: Record<string, unknown>): T => ({
    ...value,
    ...members,
  });
  /** An entry as a later version stores it: a member of its own, and one in a field. */
  const later = withLater(
    { ...A, fields: [withLater({ label: 'PIN', value: '1234', secret: true }, { hint: 'pin' })] },
    { colour: '赤' },
  );

  test('survive an edit, a star, a delete, its undo and the trash, through every save', async () => {
    const backend = installFakeBackend({
      vault: {
        password: 'pw',
        items: [later, withLater(carrier(withLater(trashed(C), { layout: 2 })), { shelf: 1 })],
      },
    });
    const session = await unlocked(backend, 'pw');
    expect(session.current.passwords).toEqual([later]);

    const [held] = session.current.passwords;
    await act(() => session.current.updatePassword({ ...held, password: 'changed' }));
    const [edited] = session.current.passwords;
    expect(edited).toMatchObject({ colour: '赤', password: 'changed', fields: later.fields });
    // The replaced values go to the history with the field as it was.
    expect(edited.history?.[0]?.fields).toEqual(later.fields);

    await act(() => session.current.updatePassword({ ...edited, favorite: true }));
    const removed = await act(() => session.current.deletePassword('a'));
    await act(() => session.current.insertPasswords(removed));
    await act(() => session.current.restoreFromTrash(['c']));

    for (const items of saved(backend)) {
      const entries = items as PasswordItem[];
      const entry = [...entries, ...entries.flatMap((each) => each.trash ?? [])].find(
        (each) => each.id === 'a',
      );
      expect(entry).toMatchObject({ colour: '赤', fields: later.fields });
      const last = entries[entries.length - 1];
      if (last.id === 'kuredora-trash') expect(last).toMatchObject({ shelf: 1 });
    }
    expect(session.current.passwords[1]).toMatchObject({ id: 'c', layout: 2 });
  });

  test('an unlock that left values out says how many, once', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    backend.state.unreadable = 2;
    const session = await startSession();
    await act(() => session.current.login('pw'));
    expect(backend.callsOf('load_passwords')[0]?.args).toEqual({
      masterPassword: 'pw',
      report: true,
    });
    expect(session.current.passwords).toEqual([A]);
    expect(session.current.unreadableValues).toMatchObject({ count: 2 });

    act(() => session.current.logout());
    backend.state.unreadable = 0;
    await act(() => session.current.login('pw'));
    expect(session.current.unreadableValues).toBeNull();
  });

  test('a live entry with the trash carrier’s id is shown, under an id of its own', async () => {
    const mistaken: PasswordItem = { ...item('kuredora-trash', '銀行'), notes: 'n' };
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [A, mistaken, carrier(trashed(B))] },
    });
    const session = await unlocked(backend, 'pw');
    const [first, second] = session.current.passwords;
    expect(first).toEqual(A);
    expect(second).toEqual({
      ...mistaken,
      id: expect.not.stringMatching(/kuredora-trash|^a$|^b$/),
    });
    expect(session.current.trash).toEqual([trashed(B)]);

    await act(() => session.current.updatePassword({ ...second, title: '銀行 2' }));
    expect(saved(backend)[0]).toEqual([
      A,
      expect.objectContaining({ id: second.id, title: '銀行 2' }),
      carrier(trashed(B)),
    ]);
  });
});

describe('the trash', () => {
  const clock = (time: number) => vi.spyOn(Date, 'now').mockReturnValue(time);
  const saved = (backend: FakeBackend) =>
    backend.callsOf('save_passwords').map((call) => call.args.items);

  test('a delete and its undo move the entry into the trash and out of it, one save each', async () => {
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [A, B, carrier(trashed(C))] },
    });
    const session = await unlocked(backend, 'pw');
    clock(NOW + 5000);
    const removed = await act(() => session.current.deletePassword('a'));
    expect(session.current.passwords).toEqual([B]);
    expect(session.current.trash).toEqual([trashed(C), trashed(A, NOW + 5000)]);

    await act(() => session.current.insertPasswords(removed));
    expect(saved(backend)).toEqual([
      [B, carrier(trashed(C), trashed(A, NOW + 5000))],
      [A, B, carrier(trashed(C))],
    ]);
    expect(session.current.trash).toEqual([trashed(C)]);

    // Restored from the trash meanwhile, it is not put back a second time.
    const again = await act(() => session.current.deletePassword('a'));
    await act(() => session.current.restoreFromTrash(['a']));
    await act(() => session.current.insertPasswords(again));
    expect(session.current.passwords).toEqual([B, A]);
    expect(session.current.trash).toEqual([trashed(C)]);
  });

  test.each<[string, (s: WholeSession) => Promise<unknown>, PasswordItem[], PasswordItem[]]>([
    [
      'restoreFromTrash puts entries back at the end, without their deletion time',
      (s) => s.restoreFromTrash(['c', 'b']),
      [A, B, C],
      [],
    ],
    ['purgeFromTrash deletes them for good', (s) => s.purgeFromTrash(['b']), [A], [trashed(C)]],
    ['emptyTrash deletes every one', (s) => s.emptyTrash(), [A], []],
  ])('%s, in one save', async (_case, change, live, trash) => {
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [A, carrier(trashed(B), trashed(C))] },
    });
    const session = await unlocked(backend, 'pw');
    await act(() => change(session.current));
    expect(saved(backend)).toEqual([trash.length > 0 ? [...live, carrier(...trash)] : live]);
    expect(session.current.passwords).toEqual(live);
    expect(session.current.trash).toEqual(trash);
  });

  test('an entry deleted more than 30 days ago is dropped at the next save', async () => {
    const old = trashed(B, NOW - 31 * DAY);
    const recent = trashed(C, NOW - 29 * DAY);
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [A, carrier(old, recent)] },
    });
    const session = await unlocked(backend, 'pw');
    // Opening the vault changes nothing; the trash shows what it holds.
    expect(session.current.trash).toEqual([old, recent]);
    await act(() => session.current.updatePassword({ ...A, title: 'renamed' }));
    expect(backend.state.vault?.items.at(-1)).toEqual(carrier(recent));
    expect(session.current.trash).toEqual([recent]);
  });

  test('added entries never take an id of the list or the trash; an import’s deleted ones go to the trash', async () => {
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [A, carrier(trashed(B))] },
    });
    const session = await unlocked(backend, 'pw');
    await act(() => session.current.addPassword(item('b', 'new b')));
    await act(() =>
      session.current.addPasswords([
        item('a', 'imported a'),
        item('d'),
        trashed(item('d', 'imported twice')),
        trashed(item('e'), NOW - DAY),
      ]),
    );
    expect(session.current.passwords.map(({ id, title }) => [id, title])).toEqual([
      ['a', 'title a'],
      [String(NOW), 'new b'],
      [String(NOW + 1), 'imported a'],
      ['d', 'title d'],
    ]);
    expect(session.current.trash.map(({ id, title }) => [id, title])).toEqual([
      ['b', 'title b'],
      [String(NOW + 2), 'imported twice'],
      ['e', 'title e'],
    ]);
  });
});

describe('the history of an entry', () => {
  test('each change of a kept value adds the values it replaced, newest first; the draft’s own history is ignored', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    const held = () => session.current.passwords[0];
    const changes: [number, Partial<PasswordItem>][] = [
      [1000, { password: 'second' }],
      [2000, { title: 'renamed' }],
      [3000, { url: 'https://example.jp' }],
      [4000, { account: 'other', history: [] }],
    ];
    for (const [time, change] of changes) {
      vi.spyOn(Date, 'now').mockReturnValue(time);
      await act(() => session.current.updatePassword({ ...held(), ...change }));
    }
    const version = (changedAt: number, account: string, password: string, url: string) => ({
      changedAt: String(changedAt),
      account,
      password,
      url,
      fields: [],
    });
    expect(held()).toMatchObject({ title: 'renamed', account: 'other', updatedAt: '4000' });
    expect(held().history).toEqual([
      version(4000, A.account, 'second', 'https://example.jp'),
      version(3000, A.account, 'second', ''),
      version(1000, A.account, A.password, ''),
    ]);
    expect(backend.state.vault?.items[0].history).toEqual(held().history);
  });
});

describe('the times of an entry', () => {
  const bare = (id: string): PasswordItem => ({ id, title: id, account: 'a', password: 'p' });
  const clock = (time: number) => vi.spyOn(Date, 'now').mockReturnValue(time);

  test('an add stamps both; only a real change moves the update time; an undo keeps them', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [] } });
    const session = await unlocked(backend, 'pw');
    const held = () => backend.state.vault!.items;

    clock(1000);
    await act(() => session.current.addPassword(bare('x')));
    expect(held()).toEqual([{ ...bare('x'), createdAt: '1000', updatedAt: '1000' }]);

    // Saved again as it is, or with an emptied member it never had: nothing changed.
    clock(2000);
    await act(() => session.current.updatePassword({ ...held()[0] }));
    await act(() => session.current.updatePassword({ ...held()[0], url: '', fields: [] }));
    expect(held()[0].updatedAt).toBe('1000');

    const changes: [number, Partial<PasswordItem>][] = [
      [3000, { title: 'renamed' }],
      [4000, { fields: [{ label: 'PIN', value: '1', secret: true }] }],
      [5000, { fields: [{ label: 'PIN', value: '1', secret: false }] }],
      [6000, { notes: 'memo' }],
    ];
    for (const [time, change] of changes) {
      clock(time);
      await act(() => session.current.updatePassword({ ...held()[0], ...change }));
      expect(held()[0]).toMatchObject({ ...change, createdAt: '1000', updatedAt: String(time) });
    }

    clock(9000);
    const before = held()[0];
    const removed = await act(() => session.current.deletePassword('x'));
    await act(() => session.current.insertPasswords(removed));
    expect(held()).toEqual([before]);
  });

  test('an import keeps the times it brings and stamps those it lacks', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [] } });
    const session = await unlocked(backend, 'pw');
    clock(7000);
    await act(() =>
      session.current.addPasswords([
        { ...bare('given'), createdAt: '10', updatedAt: '20' },
        { ...bare('half'), createdAt: '10' },
        bare('none'),
      ]),
    );
    expect(
      backend.state.vault!.items.map(({ createdAt, updatedAt }) => [createdAt, updatedAt]),
    ).toEqual([
      ['10', '20'],
      ['10', '7000'],
      ['7000', '7000'],
    ]);
  });
});

describe('a result that arrives after the session locked', () => {
  test.each<[string, string, (s: WholeSession) => Promise<void>]>([
    ['a save', 'save_passwords', (s) => s.addPassword(B)],
    ['a refresh', 'load_passwords', (s) => s.refreshPasswords()],
    ['a master-password change', 'save_passwords', (s) => s.changeMasterPassword('a new password')],
  ])('of %s brings back neither entries nor the password', async (_case, command, operation) => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    const gate = backend.hold(command);

    let pending!: Promise<void>;
    act(() => {
      pending = operation(session.current);
    });
    await flush();
    act(() => session.current.logout());
    gate.resolve();
    await act(() => pending);

    expect(session.current).toMatchObject({
      isAuthenticated: false,
      masterPassword: '',
      passwords: [],
    });
  });

  test('a change accepted before the lock is still written to the vault', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    const gate = backend.hold('save_passwords');
    let pending!: Promise<void>;
    act(() => {
      pending = Promise.all([session.current.addPassword(B), session.current.addPassword(C)]).then(
        () => undefined,
      );
    });
    await flush();
    act(() => session.current.logout());
    gate.resolve();
    await act(() => pending);

    expect(backend.state.vault).toEqual({ password: 'pw', items: [A, B, C] });
    await act(() => session.current.login('pw'));
    expect(session.current.passwords).toEqual([A, B, C]);
  });
});

describe('closing the window', () => {
  /** What the shell does at a close: the event, then a wait for every promise handed in. */
  function askToClose(): { closed: () => boolean } {
    const waits: Promise<unknown>[] = [];
    window.dispatchEvent(
      new CustomEvent(CLOSE_REQUESTED_EVENT, {
        detail: { waitFor: (work: Promise<unknown>) => waits.push(work) },
      }),
    );
    let closed = false;
    void Promise.allSettled(waits).then(() => {
      closed = true;
    });
    return { closed: () => closed };
  }

  test('waits until a save under way and the one queued behind it are written', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    const gate = backend.hold('save_passwords');
    act(() => {
      void session.current.addPassword(B);
      void session.current.addPassword(C);
    });
    const close = askToClose();
    await flush();
    expect(close.closed()).toBe(false);
    gate.resolve();
    await flush();
    expect(close.closed()).toBe(true);
    expect(backend.state.vault).toEqual({ password: 'pw', items: [A, B, C] });
  });

  test('closes at once with nothing queued', async () => {
    installFakeBackend({ vault: { password: 'pw', items: [A] } });
    await startSession();
    const close = askToClose();
    await flush();
    expect(close.closed()).toBe(true);
  });
});

describe('changeMasterPassword', () => {
  test('re-encrypts the held list, deletes old backups and is used by later saves', async () => {
    const backend = installFakeBackend({ vault: { password: 'old', items: [A] } });
    const session = await unlocked(backend, 'old');

    await act(() => session.current.changeMasterPassword('brand new'));
    await act(() => session.current.addPassword(B));

    expect(backend.calls.map((call) => call.args)).toEqual([
      {
        masterPassword: 'brand new',
        items: [A],
        clearBackups: true,
        currentMasterPassword: 'old',
        autoBackup: true,
        backupPath: '',
        maxBackups: 5,
      },
      {
        masterPassword: 'brand new',
        items: [A, B],
        clearBackups: false,
        autoBackup: true,
        backupPath: '',
        maxBackups: 5,
      },
    ]);
    expect(session.current.masterPassword).toBe('brand new');
    expect(session.current.passwords).toEqual([A, B]);
  });

  test('a failure is passed on unchanged, unlogged, and the old password stays', async () => {
    const backend = installFakeBackend({ vault: { password: 'old', items: [A] } });
    const session = await unlocked(backend, 'old');
    backend.fail('save_passwords', '暗号化に失敗しました: x');
    await expect(act(() => session.current.changeMasterPassword('brand new'))).rejects.toEqual(
      new CommandError('暗号化に失敗しました: x'),
    );
    expect(consoleError).not.toHaveBeenCalled();
    expect(session.current.masterPassword).toBe('old');
  });
});

describe('changeMasterPassword with the current password', () => {
  const WRONG = '現在のマスターパスワードが正しくありません';
  const SAME = '新しいマスターパスワードが現在のものと同じです';

  test.each([
    ['a wrong current password', 'not it', 'brand new', WRONG],
    ['the current password with a blank more', 'old ', 'brand new', WRONG],
    ['a new password equal to the current one', 'old', 'old', SAME],
    ['both wrong: the current password is checked first', 'not it', 'old', WRONG],
  ])('%s is refused, sends nothing and purges nothing', async (_case, current, next, message) => {
    const backend = installFakeBackend({ vault: { password: 'old', items: [A] } });
    const session = await unlocked(backend, 'old');
    await expect(act(() => session.current.changeMasterPassword(next, current))).rejects.toThrow(
      message,
    );
    expect(backend.calls).toEqual([]);
    expect(session.current.masterPassword).toBe('old');
  });

  test('the right one changes it, checked against the password in force when the change runs', async () => {
    const backend = installFakeBackend({ vault: { password: 'old', items: [A] } });
    const session = await unlocked(backend, 'old');
    let changes!: Promise<PromiseSettledResult<void>[]>;
    act(() => {
      // Queued one after the other: the second must give the password the first set.
      changes = Promise.allSettled([
        session.current.changeMasterPassword('second', 'old'),
        session.current.changeMasterPassword('third', 'old'),
        session.current.changeMasterPassword('third', 'second'),
      ]);
    });
    const outcomes = await act(() => changes);
    expect(outcomes.map((outcome) => outcome.status)).toEqual([
      'fulfilled',
      'rejected',
      'fulfilled',
    ]);
    expect(backend.callsOf('save_passwords').map((call) => call.args)).toEqual([
      expect.objectContaining({ masterPassword: 'second', clearBackups: true }),
      expect.objectContaining({ masterPassword: 'third', clearBackups: true }),
    ]);
    expect(session.current.masterPassword).toBe('third');
  });
});

describe('refreshPasswords', () => {
  test('replaces the list with what the vault holds now', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    backend.state.vault = { password: 'pw', items: [A, C] };
    await act(() => session.current.refreshPasswords());
    expect(backend.calls).toEqual([{ name: 'load_passwords', args: { masterPassword: 'pw' } }]);
    expect(session.current.passwords).toEqual([A, C]);
  });

  test('never fails towards the caller; the failure is logged', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    backend.fail('load_passwords', 'ファイル読み込みに失敗しました: gone');
    await expect(act(() => session.current.refreshPasswords())).resolves.toBeUndefined();
    expect(consoleError).toHaveBeenCalledWith(
      'パスワード一覧の読み込みに失敗:',
      new CommandError('ファイル読み込みに失敗しました: gone'),
    );
    expect(session.current.passwords).toEqual([A]);
  });
});

describe('updateSettings', () => {
  test('writes known keys in table order, then kept keys, and works while locked', async () => {
    const backend = installFakeBackend({ settingsText: '{"theme":"dark","autoLockMinutes":15}' });
    const session = await startSession();
    backend.calls.length = 0;
    const next = { ...session.current.settings, autoLock: false };

    await act(() => session.current.updateSettings(next));

    expect(backend.calls).toEqual([
      {
        name: 'save_settings',
        args: {
          settingsJson:
            '{"autoBackup":true,"backupPath":"","backupRetentionCount":5,"autoLock":false,' +
            '"autoLockMinutes":15,"autoClearClipboard":true,"clearClipboardSeconds":30,' +
            '"previousBackupPaths":[],"listSort":"vault","listView":"cards","listTag":"",' +
            '"theme":"dark"}',
        },
      },
    ]);
    expect(session.current.settings).toEqual(next);
  });

  test('a failure is logged, passed on unchanged, and the settings stay', async () => {
    const backend = installFakeBackend();
    const session = await startSession();
    backend.fail(
      'save_settings',
      '設定ファイルの保存に失敗しました: Read-only file system (os error 30)',
    );
    await expect(
      act(() => session.current.updateSettings({ ...DEFAULT_SETTINGS, autoLockMinutes: 30 })),
    ).rejects.toEqual(
      new CommandError('設定ファイルの保存に失敗しました: Read-only file system (os error 30)'),
    );
    expect(consoleError).toHaveBeenCalledWith(
      '設定保存に失敗:',
      new CommandError('設定ファイルの保存に失敗しました: Read-only file system (os error 30)'),
    );
    expect(session.current.settings).toEqual(DEFAULT_SETTINGS);
  });

  test('settings survive a lock', async () => {
    const backend = installFakeBackend({ settingsText: '{"autoLockMinutes":30}' });
    const session = await unlocked(backend);
    act(() => session.current.logout());
    expect(session.current.settings.autoLockMinutes).toBe(30);
  });
});

describe('automatic lock', () => {
  const MINUTE = 60_000;

  async function unlockedWithTimers(settingsText = '{"autoLockMinutes":1}') {
    vi.useFakeTimers();
    const backend = installFakeBackend({ settingsText });
    return { backend, session: await unlocked(backend) };
  }

  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  test('locks after the idle time without any input, not before', async () => {
    const { session } = await unlockedWithTimers();
    advance(MINUTE - 1);
    expect(session.current.isAuthenticated).toBe(true);
    advance(1);
    expect(session.current.isAuthenticated).toBe(false);
    expect(session.current.masterPassword).toBe('');
  });

  test.each<[string, () => void]>([
    ['mouse movement', () => window.dispatchEvent(new MouseEvent('mousemove', { bubbles: true }))],
    [
      'a key press',
      () => document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true })),
    ],
    ['a click', () => document.body.dispatchEvent(new MouseEvent('click', { bubbles: true }))],
    [
      'scrolling inside an element',
      () => {
        const list = document.createElement('div');
        document.body.append(list);
        // "scroll" on an element does not bubble; only a capture listener sees it.
        list.dispatchEvent(new Event('scroll', { bubbles: false }));
        list.remove();
      },
    ],
  ])('%s restarts the full interval', async (_case, input) => {
    const { session } = await unlockedWithTimers();
    advance(MINUTE - 1000);
    act(input);
    advance(MINUTE - 1);
    expect(session.current.isAuthenticated).toBe(true);
    advance(1);
    expect(session.current.isAuthenticated).toBe(false);
  });

  test('switching it off while unlocked cancels the lock; on again starts afresh', async () => {
    const { session } = await unlockedWithTimers();
    advance(MINUTE / 2);
    await act(() =>
      session.current.updateSettings({ ...session.current.settings, autoLock: false }),
    );
    advance(10 * MINUTE);
    expect(session.current.isAuthenticated).toBe(true);

    await act(() =>
      session.current.updateSettings({ ...session.current.settings, autoLock: true }),
    );
    advance(MINUTE - 1);
    expect(session.current.isAuthenticated).toBe(true);
    advance(1);
    expect(session.current.isAuthenticated).toBe(false);
  });

  test('a new idle time takes effect at once', async () => {
    const { session } = await unlockedWithTimers();
    advance(MINUTE / 2);
    await act(() =>
      session.current.updateSettings({ ...session.current.settings, autoLockMinutes: 5 }),
    );
    advance(5 * MINUTE - 1);
    expect(session.current.isAuthenticated).toBe(true);
    advance(1);
    expect(session.current.isAuthenticated).toBe(false);
  });

  test('is not armed when switched off in the stored settings', async () => {
    const { session } = await unlockedWithTimers('{"autoLock":false}');
    advance(60 * MINUTE);
    expect(session.current.isAuthenticated).toBe(true);
  });
});

describe('copyToClipboard', () => {
  async function setup(settingsText = '{}') {
    vi.useFakeTimers();
    const clipboard = installFakeClipboard();
    const backend = installFakeBackend({ settingsText });
    const session = await unlocked(backend);
    return { clipboard, session };
  }

  const advance = async (ms: number) => {
    act(() => vi.advanceTimersByTime(ms));
    await flush();
  };

  test('clears its own text after the delay', async () => {
    const { clipboard, session } = await setup();
    await act(() => session.current.copyToClipboard('s3cret'));
    expect(clipboard.text).toBe('s3cret');
    await advance(29_999);
    expect(clipboard.text).toBe('s3cret');
    await advance(1);
    expect(clipboard.text).toBe('');
  });

  test('publishes when the pending clear runs, until it has run', async () => {
    const { session } = await setup();
    expect(session.current.clipboardClearsAt).toBeNull();
    const copiedAt = Date.now();
    await act(() => session.current.copyToClipboard('s3cret'));
    expect(session.current.clipboardClearsAt).toBe(copiedAt + 30_000);
    await advance(30_000);
    expect(session.current.clipboardClearsAt).toBeNull();
  });

  test('leaves alone what the user copied since', async () => {
    const { clipboard, session } = await setup();
    await act(() => session.current.copyToClipboard('s3cret'));
    clipboard.text = 'a shopping list';
    await advance(30_000);
    expect(clipboard.text).toBe('a shopping list');
  });

  test('a second copy replaces the pending clear, which then compares with it', async () => {
    const { clipboard, session } = await setup();
    const writes = vi.spyOn(clipboard, 'writeText');
    await act(() => session.current.copyToClipboard('first'));
    await advance(10_000);
    await act(() => session.current.copyToClipboard('second'));
    await advance(29_999);
    expect(clipboard.text).toBe('second');
    await advance(1);
    expect(clipboard.text).toBe('');
    await advance(60_000);
    expect(writes.mock.calls).toEqual([['first'], ['second'], ['']]);
  });

  test('uses the configured delay, and keeps the text when clearing is off', async () => {
    const { clipboard, session } = await setup('{"clearClipboardSeconds":15}');
    await act(() => session.current.copyToClipboard('s3cret'));
    await advance(15_000);
    expect(clipboard.text).toBe('');

    await act(() =>
      session.current.updateSettings({ ...session.current.settings, autoClearClipboard: false }),
    );
    await act(() => session.current.copyToClipboard('kept'));
    await advance(120_000);
    expect(clipboard.text).toBe('kept');
  });

  test('a pending clear outlives a lock', async () => {
    const { clipboard, session } = await setup();
    await act(() => session.current.copyToClipboard('s3cret'));
    act(() => session.current.logout());
    await advance(30_000);
    expect(clipboard.text).toBe('');
  });

  test('in the native window the shell gets the copy marked secret, with the pending clear', async () => {
    vi.useFakeTimers();
    // The shell is present; its clipboard service answers through the fake back end.
    window.__KUREDORA_HOST__ = { invoke: vi.fn() };
    const shell = { text: 'before', calls: [] as [string, unknown][] };
    const backend = installFakeBackend({
      settingsText: '{"clearClipboardSeconds":20}',
      shell: async (name, args) => {
        shell.calls.push([name, args]);
        if (name === 'plugin:clipboard|read_text') return shell.text;
        shell.text = args.text as string;
        return null;
      },
    });
    try {
      const session = await unlocked(backend);
      await act(() => session.current.copyToClipboard('s3cret'));
      await advance(20_000);
      expect(shell.calls).toEqual([
        ['plugin:clipboard|write_text', { text: 's3cret', secret: true, clearAfterMs: 20_000 }],
        ['plugin:clipboard|read_text', {}],
        ['plugin:clipboard|write_text', { text: '', secret: false, clearAfterMs: null }],
      ]);

      // Clearing off: the shell is told that nobody will clear, and nothing follows.
      await act(() =>
        session.current.updateSettings({ ...session.current.settings, autoClearClipboard: false }),
      );
      shell.calls.length = 0;
      await act(() => session.current.copyToClipboard('kept'));
      await advance(120_000);
      expect(shell.calls).toEqual([
        ['plugin:clipboard|write_text', { text: 'kept', secret: true, clearAfterMs: null }],
      ]);
    } finally {
      delete window.__KUREDORA_HOST__;
    }
  });

  test('a failed write fails the copy; a failed delayed clear is swallowed', async () => {
    const { clipboard, session } = await setup();
    const denied = new DOMException('denied', 'NotAllowedError');
    vi.spyOn(clipboard, 'writeText').mockRejectedValueOnce(denied);
    await expect(act(() => session.current.copyToClipboard('x'))).rejects.toBe(denied);

    await act(() => session.current.copyToClipboard('y'));
    vi.spyOn(clipboard, 'readText').mockRejectedValueOnce(denied);
    await advance(30_000);
    expect(clipboard.text).toBe('y');
    expect(consoleError).not.toHaveBeenCalled();
  });
});

describe('what a lock lets go of', () => {
  test('in the native window the shell takes the pending clear over and the page forgets the text', async () => {
    vi.useFakeTimers();
    window.__KUREDORA_HOST__ = { invoke: vi.fn() };
    const calls: [string, unknown][] = [];
    const backend = installFakeBackend({
      shell: async (name, args) => {
        calls.push([name, args]);
        return name === 'plugin:clipboard|read_text' ? 's3cret' : null;
      },
    });
    try {
      const session = await unlocked(backend);
      await act(() => session.current.copyToClipboard('s3cret'));
      calls.length = 0;
      act(() => session.current.logout());
      await flush();
      expect(calls.map(([name]) => name)).toEqual([
        'plugin:clipboard|hand_over',
        'plugin:window|renew',
      ]);
      // Its own timer still ends the countdown, but has no text to compare or clear.
      expect(session.current.clipboardClearsAt).not.toBeNull();
      calls.length = 0;
      act(() => vi.advanceTimersByTime(30_000));
      await flush();
      expect(session.current.clipboardClearsAt).toBeNull();
      expect(calls).toEqual([]);
    } finally {
      delete window.__KUREDORA_HOST__;
    }
  });

  test('the page is renewed after the changes accepted before the lock are written', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    const save = backend.hold('save_passwords');
    let saved = Promise.resolve();
    act(() => {
      saved = session.current.addPassword(B);
      session.current.logout();
    });
    await flush();
    expect(backend.names()).toEqual(['save_passwords']);
    save.resolve();
    await act(() => saved);
    await flush();
    expect(backend.names()).toEqual(['save_passwords', 'plugin:window|renew']);
    expect(backend.state.vault?.items).toEqual([A, B]);
    // Locking again while locked asks nothing more.
    act(() => session.current.logout());
    await flush();
    expect(backend.names()).toEqual(['save_passwords', 'plugin:window|renew']);
  });

  test('an open entry editor closes at the lock; its draft goes to the program, then the page is renewed', async () => {
    const kept: string[] = [];
    const backend = installFakeBackend({
      vault: { password: 'pw', items: [A] },
      shell: async (name, args) => {
        if (name === 'plugin:window|keep_draft') kept.push(args.draft as string);
        if (name === 'plugin:window|take_draft') return kept.pop() ?? null;
        return name === 'plugin:window|renew';
      },
    });
    const session = await unlocked(backend, 'pw');
    const draft: EditorDraft = {
      entryId: A.id,
      title: 'a',
      reading: '',
      account: 'me',
      password: 'half typed',
      url: '',
      notes: '',
      fields: [{ label: '暗証番号', value: '1234', secret: true }],
      tags: [],
      tagText: '',
      rule: {
        preset: 'standard',
        length: 16,
        sets: ['upper'],
        symbols: '',
        excludeAmbiguous: false,
      },
      ruleTouched: false,
    };
    const close = vi.fn();
    const release = holdDraft(() => draft, close);
    act(() => session.current.logout());
    release();
    await flush();
    expect(close).toHaveBeenCalledOnce();
    expect(backend.names()).toEqual(['plugin:window|keep_draft', 'plugin:window|renew']);
    expect(session.current.passwords).toEqual([]);
    // Once, after the unlock; a lock without an editor hands nothing over.
    await act(() => session.current.login('pw'));
    await expect(takeKeptDraft()).resolves.toEqual(draft);
    await expect(takeKeptDraft()).resolves.toBeNull();
    backend.calls.length = 0;
    act(() => session.current.logout());
    await flush();
    expect(backend.names()).toEqual(['plugin:window|renew']);
  });

  test('an editor saving at the lock hands nothing over: its save carries the draft', async () => {
    const backend = installFakeBackend({ vault: { password: 'pw', items: [A] } });
    const session = await unlocked(backend, 'pw');
    const close = vi.fn();
    const release = holdDraft(() => null, close);
    act(() => session.current.logout());
    release();
    await flush();
    expect(close).toHaveBeenCalledOnce();
    expect(backend.names()).toEqual(['plugin:window|renew']);
    await expect(takeKeptDraft()).resolves.toBeNull();
  });
});

test.each([
  ['useVaultSession', useVaultSession],
  ['useSettings', useSettings],
  ['useClipboard', useClipboard],
])('%s outside the provider names the mistake', (name, useHook) => {
  function Orphan() {
    useHook();
    return null;
  }
  expect(() => render(<Orphan />)).toThrow(
    `${name} は VaultSessionProvider の内部で使用してください`,
  );
});
