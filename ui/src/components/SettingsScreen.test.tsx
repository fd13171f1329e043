import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { flush, installFakeBackend } from '../test/fakeBackend';
import { useSettings } from '../vault/settingsContext';
import { renderUnlocked } from '../vault/unlockedSession';
import { SettingsScreen } from './SettingsScreen';

const MASTER = 'old master';
const SUCCESS = 'マスターパスワードを変更しました。安全のため旧バックアップは削除されました。';
const TOO_SHORT = '新しいマスターパスワードは8文字以上で入力してください';
const MISMATCH = '確認用パスワードが一致しません';
const WRONG_CURRENT = '現在のマスターパスワードが正しくありません';
const SAME_AS_CURRENT = '新しいマスターパスワードが現在のものと同じです';

/** The screen as the main frame holds it: kept for the whole run, opened and closed. */
function Harness() {
  const { settings, updateSettings } = useSettings();
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        open settings
      </button>
      <SettingsScreen
        isOpen={open}
        onClose={() => setOpen(false)}
        settings={settings}
        onSaveSettings={updateSettings}
      />
    </>
  );
}

async function renderScreen(
  settingsText = '{}',
  extra: Parameters<typeof installFakeBackend>[0] = {},
) {
  const backend = installFakeBackend({
    settingsText,
    vault: { password: MASTER, items: [] },
    ...extra,
  });
  const session = await renderUnlocked(backend, MASTER, <Harness />);
  const user = userEvent.setup();
  const open = () => user.click(screen.getByRole('button', { name: 'open settings' }));
  await open();
  return { backend, session, user, open };
}

const screenDialog = () => screen.queryByRole('dialog', { name: 'アプリ設定' });
const button = (name: string) => screen.getByRole('button', { name });
const lockTime = () => screen.getByLabelText('無操作時間：');
const retention = () => screen.getByLabelText('保持するバックアップ世代数：');
const currentPassword = () => screen.getByLabelText('現在のマスターパスワード：');
const newPassword = () => screen.getByLabelText('新しいマスターパスワード：');
const confirmation = () => screen.getByLabelText('新しいマスターパスワード（確認）：');
const savedSettings = (backend: ReturnType<typeof installFakeBackend>) =>
  backend.callsOf('save_settings').map((call) => JSON.parse(call.args.settingsJson as string));

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('the working copy', () => {
  test('shows the stored settings, and a cancelled change is gone at the next opening', async () => {
    const { user, open } = await renderScreen('{"autoLockMinutes":30}');
    expect(lockTime()).toHaveDisplayValue('30分');
    await user.selectOptions(lockTime(), '1分');
    await user.click(button('キャンセル'));
    expect(screenDialog()).not.toBeInTheDocument();
    await open();
    expect(lockTime()).toHaveDisplayValue('30分');
  });

  test('hidden fields keep their values, unknown keys go back, and the screen closes at once', async () => {
    const { backend, user, open } = await renderScreen(
      '{"backupPath":"D:/bk","backupRetentionCount":9,"listSort":"name","theme":"dark"}',
    );
    const gate = backend.hold('save_settings');
    await user.click(screen.getByLabelText('保存時にローカルバックアップを自動作成'));
    expect(screen.queryByLabelText('保持するバックアップ世代数：')).not.toBeInTheDocument();
    await user.selectOptions(screen.getByLabelText('自動消去までの時間：'), '60秒（1分）');
    await user.click(button('設定を保存'));
    expect(screenDialog()).not.toBeInTheDocument();

    gate.resolve();
    await flush();
    expect(savedSettings(backend)).toEqual([
      {
        autoBackup: false,
        backupPath: 'D:/bk',
        backupRetentionCount: 9,
        autoLock: true,
        autoLockMinutes: 5,
        autoClearClipboard: true,
        clearClipboardSeconds: 60,
        previousBackupPaths: [],
        listSort: 'name',
        listView: 'cards',
        listTag: '',
        theme: 'dark',
      },
    ]);
    await open();
    expect(screen.getByLabelText('保存時にローカルバックアップを自動作成')).not.toBeChecked();
    expect(screen.getByLabelText('自動消去までの時間：')).toHaveDisplayValue('60秒（1分）');
  });

  test.each([
    ['0', 1],
    ['', 1],
    ['a', 1],
    ['25', 20],
    ['7.9', 7],
    ['13', 13],
  ])('the retention count %j becomes %i', async (typed, kept) => {
    const { backend, user } = await renderScreen();
    fireEvent.change(retention(), { target: { value: typed } });
    expect(retention()).toHaveValue(kept);
    await user.click(button('設定を保存'));
    await flush();
    expect(savedSettings(backend)[0].backupRetentionCount).toBe(kept);
  });

  test('a failed save is shown once known, and the settings in force stay', async () => {
    const { backend, user, open, session } = await renderScreen('{"autoLockMinutes":15}');
    const message = '設定ファイルの保存に失敗しました: Permission denied (os error 13)';
    backend.fail('save_settings', message);
    await user.selectOptions(lockTime(), '1分');
    await user.click(button('設定を保存'));
    await flush();

    expect(screenDialog()).not.toBeInTheDocument();
    const notice = screen.getByRole('dialog', { name: '設定を保存できませんでした' });
    expect(notice).toHaveTextContent(message);
    await user.click(within(notice).getByRole('button', { name: 'OK' }));
    expect(session.current.settings.autoLockMinutes).toBe(15);
    await open();
    expect(lockTime()).toHaveDisplayValue('15分');
  });

  test('the disclaimer opens above the screen and closes back to the same working copy', async () => {
    const { user } = await renderScreen();
    await user.selectOptions(lockTime(), '15分');
    await user.click(button('免責事項'));
    expect(screen.getByRole('dialog', { name: '免責事項・利用規約' })).toBeInTheDocument();
    await user.click(button('内容を確認しました'));
    expect(screenDialog()).toBeInTheDocument();
    expect(lockTime()).toHaveDisplayValue('15分');
  });
});

describe('the backup folder', () => {
  const folderField = () => screen.getByLabelText(/バックアップ保存先/);
  const REFUSAL = 'バックアップフォルダーに書き込めません: Permission denied (os error 13)';

  test('a folder the back end refuses is said in the notice; nothing is stored, the screen stays', async () => {
    const { backend, session, user } = await renderScreen('{"backupPath":"/bk"}', {
      unwritableFolders: { '/mnt/ro': REFUSAL },
    });
    await user.clear(folderField());
    await user.type(folderField(), '/mnt/ro');
    await user.click(button('設定を保存'));
    await flush();
    expect(backend.callsOf('check_backup_folder')).toEqual([
      { name: 'check_backup_folder', args: { backupPath: '/mnt/ro' } },
    ]);
    const notice = screen.getByRole('dialog', { name: '設定を保存できませんでした' });
    expect(notice).toHaveTextContent(REFUSAL);
    expect(backend.callsOf('save_settings')).toEqual([]);
    expect(session.current.settings.backupPath).toBe('/bk');
    await user.click(within(notice).getByRole('button', { name: 'OK' }));
    expect(screenDialog()).toBeInTheDocument();
    expect(folderField()).toHaveValue('/mnt/ro');
  });

  test.each([
    ['Mozilla/5.0 (X11; Linux x86_64)', '例: /home/ユーザー名/バックアップ'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', '例: D:\\MyPasswordBackups'],
  ])('the example folder is a whole path of the system (%s)', async (agent, example) => {
    const spy = vi.spyOn(navigator, 'userAgent', 'get').mockReturnValue(agent);
    await renderScreen('{}');
    expect(folderField()).toHaveAttribute('placeholder', example);
    spy.mockRestore();
  });

  test('a folder accepted is stored with the one left listed first, each folder once', async () => {
    const { backend, session, user, open } = await renderScreen(
      '{"previousBackupPaths":["/a","/b"]}',
      { shell: async (name) => (name === 'plugin:dialog|open' ? '/a' : null) },
    );
    // An unchanged folder is not tried.
    await user.click(button('設定を保存'));
    await flush();
    expect(backend.callsOf('check_backup_folder')).toEqual([]);

    await open();
    await user.click(button('参照...'));
    await flush();
    expect(backend.callsOf('plugin:dialog|open')[0].args).toMatchObject({ directory: true });
    expect(folderField()).toHaveValue('/a');
    await user.click(button('設定を保存'));
    await flush();
    expect(backend.callsOf('check_backup_folder')).toHaveLength(1);
    expect(savedSettings(backend).at(-1)).toMatchObject({
      backupPath: '/a',
      previousBackupPaths: ['', '/b'],
    });
    expect(session.current.settings.previousBackupPaths).toEqual(['', '/b']);
    expect(screenDialog()).not.toBeInTheDocument();
  });
});

describe('the master-password form', () => {
  test.each([
    ['an empty confirmation stops at the required-field check', '12345678', '', null],
    ['7 characters give the length message', '1234567', '1234567', TOO_SHORT],
    ['the length test comes before the mismatch', '1234567', 'abc', TOO_SHORT],
    ['8 characters and another confirmation give the mismatch', '12345678', '12345679', MISMATCH],
  ])('%s and change nothing', async (_case, typed, confirmed, message) => {
    const { backend, user } = await renderScreen();
    await user.click(button('マスターパスワードを変更...'));
    await user.type(currentPassword(), MASTER);
    await user.type(newPassword(), typed);
    if (confirmed !== '') await user.type(confirmation(), confirmed);
    await user.click(button('変更を確定'));
    await flush();
    if (message === null) expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    else expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(backend.calls).toEqual([]);
  });

  test('a change re-encrypts under the new password, empties and closes the form', async () => {
    const { backend, session, user } = await renderScreen();
    await user.click(button('マスターパスワードを変更...'));
    expect(screen.getByText('注意：').parentElement).toHaveTextContent(
      '⚠️ 注意：マスターパスワード変更後は、旧パスワードで暗号化されたバックアップ（.bak）を自動削除します。',
    );
    expect(currentPassword()).toHaveFocus();
    expect(currentPassword()).toHaveAttribute('type', 'password');
    await user.type(currentPassword(), MASTER);
    await user.type(newPassword(), ' new pass ');
    await user.type(confirmation(), ' new pass {Enter}');
    await flush();

    expect(backend.callsOf('save_passwords')).toEqual([
      {
        name: 'save_passwords',
        args: expect.objectContaining({ masterPassword: ' new pass ', clearBackups: true }),
      },
    ]);
    expect(session.current.masterPassword).toBe(' new pass ');
    expect(screen.queryByLabelText('新しいマスターパスワード：')).not.toBeInTheDocument();
    expect(screen.getByRole('status')).toHaveTextContent(SUCCESS);

    // The next submission clears the success text before its own tests.
    await user.click(button('マスターパスワードを変更...'));
    expect(currentPassword()).toHaveValue('');
    expect(newPassword()).toHaveValue('');
    await user.type(currentPassword(), ' new pass ');
    await user.type(newPassword(), 'short');
    await user.type(confirmation(), 'short{Enter}');
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(TOO_SHORT);
  });

  test('a failure from the back end shows the fixed message and keeps the texts', async () => {
    const { backend, session, user } = await renderScreen();
    backend.fail('save_passwords', 'ファイルの書き込みに失敗しました: disk full');
    await user.click(button('マスターパスワードを変更...'));
    await user.type(currentPassword(), MASTER);
    await user.type(newPassword(), 'abcdefgh');
    await user.type(confirmation(), 'abcdefgh{Enter}');
    await flush();
    expect(screen.getByRole('alert')).toHaveTextContent('マスターパスワードの変更に失敗しました');
    expect(newPassword()).toHaveValue('abcdefgh');
    expect(confirmation()).toHaveValue('abcdefgh');
    expect(session.current.masterPassword).toBe(MASTER);
  });

  test('a second submission is refused while a change runs', async () => {
    const { backend, user } = await renderScreen();
    const gate = backend.hold('save_passwords');
    await user.click(button('マスターパスワードを変更...'));
    await user.type(currentPassword(), MASTER);
    await user.type(newPassword(), 'abcdefgh');
    await user.type(confirmation(), 'abcdefgh{Enter}');
    expect(button('変更中...')).toBeDisabled();
    await user.type(confirmation(), '{Enter}');
    await user.click(button('変更中...'));
    expect(backend.callsOf('save_passwords')).toHaveLength(1);
    gate.resolve();
    await flush();
    expect(screen.getByRole('status')).toHaveTextContent(SUCCESS);
  });

  test('the form keeps its state across its own cancel and across openings', async () => {
    const { backend, user, open } = await renderScreen();
    await user.click(button('マスターパスワードを変更...'));
    await user.type(currentPassword(), MASTER);
    await user.type(newPassword(), 'abc');
    await user.type(confirmation(), 'abc{Enter}');
    await user.click(
      within(newPassword().closest('form')!).getByRole('button', { name: 'キャンセル' }),
    );
    expect(screen.queryByLabelText('新しいマスターパスワード：')).not.toBeInTheDocument();
    await user.click(button('マスターパスワードを変更...'));
    expect(newPassword()).toHaveValue('abc');

    await user.click(button('閉じる'));
    await open();
    expect(newPassword()).toHaveValue('abc');
    expect(confirmation()).toHaveValue('abc');
    expect(screen.getByRole('alert')).toHaveTextContent(TOO_SHORT);
    expect(backend.calls).toEqual([]);
  });

  test.each([
    ['an empty current password stops at the required-field check', '', 'abcdefgh', null],
    ['a wrong current password is refused', 'not the one', 'abcdefgh', WRONG_CURRENT],
    ['a new password equal to the current one is refused', MASTER, MASTER, SAME_AS_CURRENT],
  ])('%s: nothing is sent, nothing purged', async (_case, current, next, message) => {
    const { backend, session, user } = await renderScreen();
    await user.click(button('マスターパスワードを変更...'));
    if (current !== '') await user.type(currentPassword(), current);
    await user.type(newPassword(), next);
    await user.type(confirmation(), `${next}{Enter}`);
    await flush();
    if (message === null) expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    else expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(backend.calls).toEqual([]);
    expect(session.current.masterPassword).toBe(MASTER);
    expect(newPassword()).toHaveValue(next);
  });

  test('a lock forgets the current and the new password typed into the form', async () => {
    const { session, user, open } = await renderScreen();
    await user.click(button('マスターパスワードを変更...'));
    await user.type(currentPassword(), MASTER);
    await user.type(newPassword(), 'abcdefgh');
    await user.type(confirmation(), 'abcdefgh');
    act(() => session.current.logout());
    await act(() => session.current.login(MASTER));
    await open();
    expect(currentPassword()).toHaveValue('');
    expect(newPassword()).toHaveValue('');
    expect(confirmation()).toHaveValue('');
  });
});
