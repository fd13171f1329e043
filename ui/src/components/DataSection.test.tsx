import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { CommandArgs } from '../bridge';
import { flush, installFakeBackend } from '../test/fakeBackend';
import { renderUnlocked } from '../vault/unlockedSession';
import { TRASH_CARRIER_ID, TRASH_CARRIER_TITLE } from '../vault/trashCarrier';
import type { PasswordItem } from '../types';
import { Slices } from '../slices';
import { DataSection } from './DataSection';
// The look into a backup loads lazily; loaded here, it appears without waiting for a transform.
import './BackupContents';

const MASTER = 'master pass';
const HELD: PasswordItem[] = [{ id: '1', title: 'メール', account: 'taro', password: 'p1' }];
const CHROME_CSV =
  'name,url,username,password,note\n' +
  'メール,,taro,p1,\n' + // already there
  ',https://bank.example.jp/login,t.yamada,p2,"支店は\n本店"\n' +
  'ショップ,,hanako,p3,\n';

async function renderSection(
  shellAnswers: Record<string, unknown> = {},
  extra: Parameters<typeof installFakeBackend>[0] = {},
) {
  const shellCalls: { name: string; args: CommandArgs }[] = [];
  const backend = installFakeBackend({
    vault: { password: MASTER, items: HELD },
    shell: async (name, args) => {
      shellCalls.push({ name, args });
      return shellAnswers[name] ?? null;
    },
    ...extra,
  });
  const session = await renderUnlocked(backend, MASTER, <DataSection />);
  /** The back end's own commands, without the shell's services. */
  const commands = () => backend.calls.filter((call) => !call.name.startsWith('plugin:'));
  return { backend, commands, session, shellCalls, user: userEvent.setup() };
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

describe('import', () => {
  test('a Chrome file: preview with masked passwords, duplicates skipped, one save', async () => {
    const { backend, commands, session, user } = await renderSection(
      { 'plugin:dialog|open': '/home/u/Chrome パスワード.csv' },
      { files: { '/home/u/Chrome パスワード.csv': CHROME_CSV } },
    );
    await user.click(screen.getByRole('button', { name: 'インポート...' }));
    await flush();
    expect(screen.getByText(/Google Chrome \/ Microsoft Edge の形式/)).toBeInTheDocument();
    expect(screen.getByText(/既存と同じため除外：1件/)).toBeInTheDocument();
    const preview = screen.getByRole('table');
    expect(within(preview).getByText('bank.example.jp')).toBeInTheDocument();
    expect(within(preview).queryByText('p2')).not.toBeInTheDocument();
    expect(within(preview).getByText('https://bank.example.jp/login')).toBeInTheDocument();
    expect(within(preview).getByText(/支店は\s本店/)).toBeInTheDocument();
    const columns = screen.getByRole('list', { name: '各列の取り込み先' });
    expect(
      within(columns)
        .getAllByRole('listitem')
        .map((item) => item.textContent),
    ).toEqual([
      'name→タイトル',
      'url→URL',
      'username→アカウント',
      'password→パスワード',
      'note→メモ',
    ]);
    expect(commands().map((call) => call.name)).toEqual(['read_import_file']);

    await user.click(screen.getByRole('button', { name: '2件を追加' }));
    await flush();
    expect(backend.callsOf('save_passwords')).toHaveLength(1);
    expect(
      session.current.passwords.map(({ title, account, password }) => [title, account, password]),
    ).toEqual([
      ['メール', 'taro', 'p1'],
      ['bank.example.jp', 't.yamada', 'p2'],
      ['ショップ', 'hanako', 'p3'],
    ]);
    const bank = session.current.passwords[1];
    expect(bank).toMatchObject({ url: 'https://bank.example.jp/login', notes: '支店は\n本店' });
    // Stamped as an entry added by hand would be.
    expect(Number(bank.createdAt)).toBeGreaterThan(0);
    expect(bank.updatedAt).toBe(bank.createdAt);
    expect(new Set(session.current.passwords.map((item) => item.id)).size).toBe(3);
    expect(screen.getByRole('status')).toHaveTextContent('2件を追加しました');
  });

  test('a character no program can store: the preview names its row, the save sends U+FFFD', async () => {
    const file =
      'name,url,username,password,note,kuredora:fields\n' +
      'A,,a,1,,\n' +
      'B,,b,2,,"[{""label"":""PIN"",""value"":""\\ud800""}]"\n';
    const { backend, user } = await renderSection(
      { 'plugin:dialog|open': '/ours.csv' },
      { files: { '/ours.csv': file } },
    );
    await user.click(screen.getByRole('button', { name: 'インポート...' }));
    await flush();
    expect(
      screen.getByText('3行目に読み取れない文字があったため、「\uFFFD」に置き換えて取り込みます。'),
    ).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: '2件を追加' }));
    await flush();
    const [saved] = backend.callsOf('save_passwords');
    expect(JSON.stringify(saved?.args.items)).not.toMatch(/\\ud800/);
    expect(backend.state.vault?.items[2]?.fields).toEqual([
      { label: 'PIN', value: '\uFFFD', secret: true },
    ]);
  });

  test('an unknown header is mapped by hand, the address and the memo too', async () => {
    const { session, user } = await renderSection(
      { 'plugin:dialog|open': '/x.csv' },
      { files: { '/x.csv': 'メモ,サービス,ID,PW,サイト,会員番号\nx,A社,a,1,a.example,77\n' } },
    );
    await user.click(screen.getByRole('button', { name: 'インポート...' }));
    await flush();
    expect(screen.getByText(/形式を判別できませんでした/)).toBeInTheDocument();
    await user.selectOptions(screen.getByLabelText('タイトル：'), 'サービス');
    await user.selectOptions(screen.getByLabelText('アカウント：'), 'ID');
    await user.selectOptions(screen.getByLabelText('パスワード：'), 'PW');
    await user.selectOptions(screen.getByLabelText('URL：'), 'サイト');
    await user.selectOptions(screen.getByLabelText('メモ：'), 'メモ');
    expect(screen.getByRole('list', { name: '各列の取り込み先' })).toHaveTextContent(
      '会員番号→追加の項目「会員番号」',
    );
    await user.click(screen.getByRole('button', { name: '1件を追加' }));
    await flush();
    expect(session.current.passwords.at(-1)).toMatchObject({
      title: 'A社',
      account: 'a',
      password: '1',
      url: 'a.example',
      notes: 'x',
      fields: [{ label: '会員番号', value: '77', secret: false }],
    });
  });

  describe('a file that takes a while: progress while it is read, then the outcome', () => {
    // Every look at the clock finds the slice's time up, so the page gets its turn at each.
    beforeEach(() => {
      vi.spyOn(Slices.prototype, 'due').mockReturnValue(true);
    });
    const rows = (count: number) =>
      Array.from({ length: count }, (_, i) => `site ${i},,user${i},pw${i},\n`).join('');
    const HEADER = 'name,url,username,password,note\n';
    test.each([
      [
        'the preview',
        `${HEADER}${rows(3000)}メール,,taro,p1,\n`,
        /追加：3000件\s既存と同じため除外：1件/,
        5,
      ],
      [
        'a quote that never closes: the message of a file read in one go',
        `${HEADER}${rows(20000)}x,"y\n`,
        'CSV ファイルとして読み込めませんでした（20002行目の引用符（"）が閉じられていません）',
        2,
      ],
    ])(
      '%s',
      async (_, text, outcome, steps) => {
        const { user } = await renderSection(
          { 'plugin:dialog|open': '/big.csv' },
          { files: { '/big.csv': text } },
        );
        // Every state the page shows on the way, as it shows it.
        const seen: number[] = [];
        const watch = new MutationObserver(() => {
          const bar = screen.queryByRole('progressbar', { name: 'ファイルの読み込みの進み具合' });
          if (bar) seen.push(Number(bar.getAttribute('value')));
        });
        watch.observe(document.body, { subtree: true, childList: true, attributes: true });
        await user.click(screen.getByRole('button', { name: 'インポート...' }));
        await vi.waitFor(() => expect(document.body).toHaveTextContent(outcome), {
          timeout: 20000,
        });
        watch.disconnect();
        expect(screen.queryByRole('progressbar')).toBeNull();
        expect(seen.every((percent, i) => i === 0 || percent >= seen[i - 1])).toBe(true);
        expect(new Set(seen).size).toBeGreaterThanOrEqual(steps);
      },
      30000,
    );
  });

  test('a cancelled chooser sends nothing', async () => {
    const cancelled = await renderSection({ 'plugin:dialog|open': null });
    await cancelled.user.click(screen.getByRole('button', { name: 'インポート...' }));
    await flush();
    expect(cancelled.commands()).toEqual([]);
  });
});

describe('export', () => {
  test('asks for the master password before the file is chosen, then writes', async () => {
    const { commands, shellCalls, user } = await renderSection({
      'plugin:dialog|save': '/home/u/out.csv',
    });
    await user.click(screen.getByRole('button', { name: 'エクスポート...' }));
    expect(screen.getByText(/暗号化されずに記録されます/)).toBeInTheDocument();
    await user.type(screen.getByLabelText('マスターパスワード：'), 'wrong');
    await user.click(screen.getByRole('button', { name: '保存先を選んでエクスポート' }));
    expect(screen.getByRole('alert')).toHaveTextContent('マスターパスワードが正しくありません');
    expect(shellCalls).toEqual([]);
    expect(commands()).toEqual([]);

    await user.clear(screen.getByLabelText('マスターパスワード：'));
    await user.type(screen.getByLabelText('マスターパスワード：'), MASTER);
    await user.click(screen.getByRole('button', { name: '保存先を選んでエクスポート' }));
    await flush();
    expect(shellCalls.map((call) => call.name)).toEqual(['plugin:dialog|save']);
    expect(commands()).toEqual([
      {
        name: 'export_passwords',
        // The backup folder goes along, so that the back end can refuse a path inside it.
        args: { masterPassword: MASTER, path: '/home/u/out.csv', backupPath: '' },
      },
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('1件をエクスポートしました');
  });

  test.each([
    ['an empty trash offers no choice and leaves it out', [], null, undefined],
    ['the trash is left out unless asked', ['7'], false, undefined],
    ['the trash goes along when asked', ['7'], true, true],
  ])('%s', async (_case, trashIds, tick, includeTrash) => {
    const trash = trashIds.map((id) => ({ ...HELD[0], id, deletedAt: String(Date.now()) }));
    const carrier = { id: 'kuredora-trash', title: 'ゴミ箱', account: '', password: '', trash };
    const { commands, user } = await renderSection(
      { 'plugin:dialog|save': '/home/u/out.csv' },
      { vault: { password: MASTER, items: trash.length > 0 ? [...HELD, carrier] : HELD } },
    );
    await user.click(screen.getByRole('button', { name: 'エクスポート...' }));
    const box = screen.queryByRole('checkbox', { name: 'ゴミ箱の項目も含める' });
    if (tick === null) expect(box).not.toBeInTheDocument();
    else {
      expect(box).not.toBeChecked();
      if (tick) await user.click(box!);
    }
    await user.type(screen.getByLabelText('マスターパスワード：'), MASTER);
    await user.click(screen.getByRole('button', { name: '保存先を選んでエクスポート' }));
    await flush();
    expect(commands().map((call) => call.args.includeTrash)).toEqual([includeTrash]);
  });
});

test('a lock forgets the master password typed for an export', async () => {
  const { session, user } = await renderSection();
  await user.click(screen.getByRole('button', { name: 'エクスポート...' }));
  await user.type(screen.getByLabelText('マスターパスワード：'), MASTER);
  act(() => session.current.logout());
  await act(() => session.current.login(MASTER));
  expect(screen.getByLabelText('マスターパスワード：')).toHaveValue('');
});

test('a lock while the save chooser is open writes nothing', async () => {
  let answer!: (path: string) => void;
  const { commands, session, user } = await renderSection({
    'plugin:dialog|save': new Promise<string>((resolve) => (answer = resolve)),
  });
  await user.click(screen.getByRole('button', { name: 'エクスポート...' }));
  await user.type(screen.getByLabelText('マスターパスワード：'), MASTER);
  await user.click(screen.getByRole('button', { name: '保存先を選んでエクスポート' }));
  act(() => session.current.logout());
  answer('/home/u/out.csv');
  await flush();
  expect(commands()).toEqual([]);
});

describe('restore', () => {
  const backups = [
    { name: 'vault_20250131_093005.bak', size: 2048, modified: 2, kind: 'rotating' as const },
    { name: 'vault_20250130_080000.bak', size: 1000, modified: 1, kind: 'rotating' as const },
  ];

  test('lists on request, newest first, and restores after a Yes', async () => {
    const restored = [{ id: '9', title: 'old', account: 'o', password: 'x' }];
    const { backend, session, shellCalls, user } = await renderSection(
      { 'plugin:dialog|message': 'Yes' },
      { backups, restored },
    );
    expect(backend.calls).toEqual([]);
    await user.click(screen.getByRole('button', { name: 'バックアップから復元...' }));
    await flush();
    const rows = screen.getAllByRole('listitem');
    expect(rows.map((row) => row.textContent)).toEqual([
      '2025/01/31 09:30:05保存時2.0 KB中身を見る復元',
      '2025/01/30 08:00:00保存時1000 B中身を見る復元',
    ]);
    await user.click(
      screen.getByRole('button', { name: '2025/01/31 09:30:05 のバックアップを復元' }),
    );
    await flush();
    expect(shellCalls[0].args.message).toContain('2025/01/31 09:30:05');
    expect(backend.callsOf('restore_backup')[0].args.name).toBe('vault_20250131_093005.bak');
    expect(session.current.passwords).toEqual(restored);
  });

  test('a No restores nothing', async () => {
    const { backend, user } = await renderSection({ 'plugin:dialog|message': 'No' }, { backups });
    await user.click(screen.getByRole('button', { name: 'バックアップから復元...' }));
    await flush();
    await user.click(
      screen.getByRole('button', { name: '2025/01/30 08:00:00 のバックアップを復元' }),
    );
    await flush();
    expect(backend.callsOf('restore_backup')).toEqual([]);
  });

  test('the list is read again after each save, which may have added a backup', async () => {
    const { backend, session, user } = await renderSection({}, { backups });
    await user.click(screen.getByRole('button', { name: 'バックアップから復元...' }));
    await flush();
    expect(backend.callsOf('list_backups')).toHaveLength(1);
    await act(() =>
      session.current.addPassword({ id: '7', title: 'n', account: '', password: 'p' }),
    );
    await flush();
    expect(backend.callsOf('list_backups')).toHaveLength(2);
  });
});

describe('backups of folders used before', () => {
  test('both kinds listed under their folder; a restore reads from it; a folder taken off the list', async () => {
    const daily = {
      name: 'vault-daily_20250129.bak',
      size: 10,
      modified: 3,
      kind: 'daily' as const,
    };
    const { backend, user } = await renderSection(
      { 'plugin:dialog|message': 'Yes' },
      {
        // Listed twice and once as the folder in force, as a hand-edited file may have it.
        settingsText: '{"backupPath":"/new","previousBackupPaths":["","/new",""]}',
        backups: [daily],
        restored: HELD,
      },
    );
    await user.click(screen.getByRole('button', { name: 'バックアップから復元...' }));
    await flush();
    expect(backend.callsOf('list_backups').map((call) => call.args.backupPath)).toEqual([
      '/new',
      '',
    ]);
    const old = screen.getByRole('region', { name: '以前のフォルダー：既定のフォルダー' });
    expect(within(old).getByRole('listitem')).toHaveTextContent('2025/01/29毎日');
    await user.click(within(old).getByRole('button', { name: '2025/01/29 のバックアップを復元' }));
    await flush();
    expect(backend.callsOf('restore_backup')[0].args).toMatchObject({
      name: 'vault-daily_20250129.bak',
      backupPath: '',
      currentBackupPath: '/new',
    });

    await user.click(within(old).getByRole('button', { name: '一覧から外す' }));
    await flush();
    expect(JSON.parse(backend.state.settingsText)).toMatchObject({
      backupPath: '/new',
      previousBackupPaths: [],
    });
    expect(screen.queryByRole('region')).not.toBeInTheDocument();
  });
});

describe('a look into a backup', () => {
  const NAME = 'vault_20250131_093005.bak';
  const backups = [{ name: NAME, size: 2048, modified: 2, kind: 'rotating' as const }];
  const KEPT: PasswordItem = { id: '1', title: 'メール', account: 'taro', password: 'p1' };
  const EDITED_BEFORE: PasswordItem = {
    id: '2',
    title: '銀行',
    account: 'yamada',
    password: 'old-pin',
    url: 'https://bank.example.jp',
    updatedAt: '1000',
  };
  const EDITED_TODAY: PasswordItem = { ...EDITED_BEFORE, password: 'new-pin', updatedAt: '2000' };
  const DELETED: PasswordItem = { id: '3', title: 'ショップ', account: 'hanako', password: 'p3' };
  const TODAY = [
    KEPT,
    EDITED_TODAY,
    {
      id: TRASH_CARRIER_ID,
      title: TRASH_CARRIER_TITLE,
      account: '',
      password: '',
      trash: [{ ...DELETED, deletedAt: String(Date.now()) }],
    },
  ];

  async function lookInto() {
    const rendered = await renderSection(
      { 'plugin:dialog|message': 'Yes' },
      {
        backups,
        backupContents: { [NAME]: { password: MASTER, items: [KEPT, EDITED_BEFORE, DELETED] } },
      },
    );
    rendered.backend.state.vault = { password: MASTER, items: TODAY };
    await act(() => rendered.session.current.refreshPasswords());
    await rendered.user.click(screen.getByRole('button', { name: 'バックアップから復元...' }));
    await flush();
    await rendered.user.click(
      screen.getByRole('button', { name: '2025/01/31 09:30:05 のバックアップの中身を見る' }),
    );
    const view = await screen.findByRole('dialog', {
      name: 'バックアップの中身：2025/01/31 09:30:05',
    });
    await flush();
    rendered.backend.calls.length = 0;
    return { ...rendered, view };
  }

  test('shows what is gone and what differs, by name only; both taken back in one save', async () => {
    const { backend, session, user, view } = await lookInto();
    expect(view).toHaveTextContent('現在はない：1件 内容が違う：1件 同じ：1件');
    const rows = within(view).getAllByRole('listitem');
    expect(rows.map((row) => row.getAttribute('aria-label'))).toEqual(['銀行', 'ショップ']);
    expect(rows[0]).toHaveTextContent('内容が違う：パスワード');
    expect(rows[1]).toHaveTextContent('現在はない（ゴミ箱にあります）');
    expect(view).not.toHaveTextContent(/old-pin|p3/);
    await user.click(within(rows[0]).getByRole('button', { name: '銀行のパスワードを表示' }));
    expect(rows[0]).toHaveTextContent('old-pin');

    await user.click(within(view).getByLabelText('違うものだけ表示'));
    expect(within(view).getAllByRole('listitem')).toHaveLength(3);
    expect(within(view).getAllByRole('listitem')[0]).toHaveTextContent('同じ');

    await user.click(within(view).getByRole('button', { name: '違うものをすべて戻す（2件）' }));
    await flush();
    expect(backend.callsOf('save_passwords')).toHaveLength(1);
    const [kept, bank, shop] = session.current.passwords;
    expect(session.current.passwords).toHaveLength(3);
    expect(kept).toEqual(KEPT);
    expect(bank).toMatchObject({ ...EDITED_BEFORE, updatedAt: expect.any(String) });
    expect(Number(bank.updatedAt)).toBeGreaterThan(2000);
    expect(bank.history).toEqual([
      {
        changedAt: bank.updatedAt,
        account: 'yamada',
        password: 'new-pin',
        url: 'https://bank.example.jp',
        fields: [],
      },
    ]);
    expect(shop).toEqual({ ...DELETED, updatedAt: bank.updatedAt });
    expect(session.current.trash).toEqual([]);
    expect(view).toHaveTextContent('2件を戻しました');
    expect(view).toHaveTextContent('現在はない：0件 内容が違う：0件 同じ：3件');
  });

  test('a backup of another master password is refused with its text; nothing changes', async () => {
    const { backend, session, user } = await renderSection(
      {},
      {
        backups,
        backupContents: { [NAME]: { password: 'another', items: [DELETED] } },
      },
    );
    const before = session.current.passwords;
    await user.click(screen.getByRole('button', { name: 'バックアップから復元...' }));
    await flush();
    await user.click(
      screen.getByRole('button', { name: '2025/01/31 09:30:05 のバックアップの中身を見る' }),
    );
    const view = await screen.findByRole('dialog', { name: /バックアップの中身/ });
    await flush();
    expect(within(view).getByRole('alert')).toHaveTextContent(
      'このバックアップは現在のマスターパスワードでは開けません',
    );
    expect(within(view).queryByRole('button', { name: /戻す/ })).not.toBeInTheDocument();
    expect(backend.names().filter((name) => name !== 'list_backups')).toEqual([
      'read_backup_entries',
    ]);
    expect(session.current.passwords).toBe(before);
  });
});
