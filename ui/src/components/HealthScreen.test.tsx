import { cleanup, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, test, vi } from 'vitest';
import type { BackupCheck } from '../commands';
import { flush, installFakeBackend } from '../test/fakeBackend';
import type { PasswordItem } from '../types';
import { VaultSessionProvider } from '../vault/VaultSessionProvider';
import { MainFrame } from './MainFrame';

const NOW = 1_800_000_000_000;
const DAY = 24 * 60 * 60 * 1000;
const recent = { createdAt: String(NOW - DAY), updatedAt: String(NOW - DAY) };

const ENTRIES: PasswordItem[] = [
  { id: '1', title: 'Weak Mail', account: 'a@example.jp', password: 'sakura', ...recent },
  { id: '2', title: 'Shop A', account: 'b', password: 'Vq7#mLx2!pRt9$Wz', ...recent },
  { id: '3', title: 'Shop B', account: 'b', password: 'Vq7#mLx2!pRt9$Wz', ...recent },
  {
    id: '4',
    title: 'Old Bank',
    account: 'c',
    password: 'Hk3@zP8!nQw5&Ty2',
    createdAt: String(NOW - 800 * DAY),
    updatedAt: String(NOW - 400 * DAY),
  },
  {
    id: '5',
    title: 'PIN Bank',
    account: 'd',
    password: '1234',
    excludedFromCheck: true,
    ...recent,
  },
  { id: 'kuredora-trash', title: 'ゴミ箱', account: '', password: '', trash: [] },
];

const CHECK: BackupCheck = {
  vault: {
    path: '/data/vault.enc',
    size: 4096,
    modified: NOW,
    entries: 5,
    trashed: 0,
    idsUnique: true,
  },
  backupFolder: '/data/backups',
  backups: [
    {
      name: 'vault_20270115_093005.bak',
      kind: 'rotating',
      size: 4000,
      modified: NOW - 2 * DAY,
      state: 'opens',
      entries: 4,
    },
    {
      name: 'vault-daily_20270101.bak',
      kind: 'daily',
      size: 3900,
      modified: NOW - 20 * DAY,
      state: 'otherPassword',
    },
    {
      name: 'vault_20200101_000000.bak',
      kind: 'rotating',
      size: 10,
      modified: NOW - 900 * DAY,
      state: 'damaged',
    },
    {
      name: 'vault_20191231_000000.bak',
      kind: 'rotating',
      size: 4000,
      modified: NOW - 1000 * DAY,
      state: 'gone',
    },
  ],
};

async function openHealth(backupCheck: BackupCheck = CHECK) {
  cleanup();
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
  const backend = installFakeBackend({
    vault: { password: 'pw', items: ENTRIES },
    backupCheck,
  });
  render(
    <VaultSessionProvider>
      <MainFrame />
    </VaultSessionProvider>,
  );
  await flush();
  const user = userEvent.setup();
  await user.type(screen.getByLabelText('マスターパスワード：'), 'pw{Enter}');
  await flush();
  await user.click(screen.getByRole('button', { name: /点検/ }));
  const view = await screen.findByRole('dialog', { name: '点検' });
  const counts = () =>
    within(within(view).getByRole('list', { name: '点検の結果' }))
      .getAllByRole('listitem')
      .map((item) => item.textContent);
  const section = (name: string) => within(view).getByRole('region', { name: new RegExp(name) });
  return { backend, user, view, counts, section };
}

describe('the health view', () => {
  test('counts each finding, the weak ones once estimated; an excluded entry is in no other list', async () => {
    const { counts, section } = await openHealth();
    expect(counts()).toEqual(['弱い…', '使い回し2件', '古い1件', '点検から除外1件']);
    await waitFor(() => expect(counts()[0]).toBe('弱い1件'), { timeout: 10_000 });

    const weak = section('弱いパスワード');
    expect(within(weak).getByRole('listitem')).toHaveTextContent(
      /^Weak Maila@example\.jpとても弱い/,
    );
    expect(
      within(section('使い回し')).getByText('グループ 1（2件が同じパスワード）'),
    ).toBeVisible();
    expect(within(section('古いパスワード')).getByRole('listitem')).toHaveTextContent(
      /Old Bank.*最終変更：.+（400日前）/,
    );
    expect(within(section('点検から除外')).getByText('PIN Bank')).toBeVisible();
    // The 4-digit PIN would be weak, and the trash's carrier is no entry.
    expect(within(weak).queryByText('PIN Bank')).not.toBeInTheDocument();
    expect(screen.queryByText('ゴミ箱', { selector: 'li *' })).not.toBeInTheDocument();
    // The estimator's dictionaries take a few seconds to load in the test DOM.
  }, 30_000);

  test('excluding is saved on the entry without a new update time or history version', async () => {
    const { backend, user, section } = await openHealth();
    const old = section('古いパスワード');
    await user.click(within(old).getByRole('button', { name: '点検から除外' }));
    await flush();
    const saved = () => backend.state.vault!.items.find((item) => item.id === '4')!;
    expect(saved()).toEqual({ ...ENTRIES[3], excludedFromCheck: true });
    expect(within(section('点検から除外')).getByText('Old Bank')).toBeVisible();
    expect(within(section('古いパスワード')).getByText('古いパスワードはありません')).toBeVisible();
    // The focus follows the row to its new list, rather than falling to the page.
    expect(document.activeElement).toBe(
      within(section('点検から除外')).getByRole('button', {
        name: '除外を解除',
        description: 'Old Bank',
      }),
    );

    await user.click(
      within(section('点検から除外')).getByRole('button', {
        name: '除外を解除',
        description: 'PIN Bank',
      }),
    );
    await flush();
    expect(backend.state.vault!.items.find((item) => item.id === '5')).toEqual(
      Object.fromEntries(Object.entries(ENTRIES[4]).filter(([key]) => key !== 'excludedFromCheck')),
    );
  });

  test('a row opens the entry in the editor above the view', async () => {
    const { user, section } = await openHealth();
    await user.click(within(section('古いパスワード')).getByText('Old Bank'));
    const editor = await screen.findByRole('dialog', { name: /編集/ });
    expect(within(editor).getByDisplayValue('Hk3@zP8!nQw5&Ty2')).toBeInTheDocument();
  });

  test('the backup check: busy, then the vault and each backup in its state; a failure as said', async () => {
    const { backend, user, section } = await openHealth();
    const backups = section('バックアップの確認');
    const held = backend.hold('verify_backups');
    await user.click(within(backups).getByRole('button', { name: 'バックアップを確認' }));
    expect(within(backups).getByRole('button', { name: '確認中...' })).toBeDisabled();
    held.resolve();
    await flush();

    expect(backend.calls.find((call) => call.name === 'verify_backups')?.args).toEqual({
      masterPassword: 'pw',
      backupPath: '',
    });
    expect(
      within(backups).getByText(/5件（ゴミ箱 0件）・4\.0 KB・ID の重複はありません/),
    ).toBeVisible();
    expect(within(backups).getByText('/data/vault.enc')).toBeVisible();
    const rows = within(within(backups).getByRole('list', { name: 'バックアップの状態' }))
      .getAllByRole('listitem')
      .map((row) => row.textContent);
    expect(rows).toEqual([
      '2027/01/15 09:30:052日前保存時3.9 KB開けます（4件）',
      '2027/01/0120日前毎日3.8 KB別のマスターパスワードで作成',
      '2020/01/01 00:00:00900日前保存時10 B破損しています',
      '2019/12/31 00:00:001000日前保存時3.9 KB確認中に削除されました',
    ]);
    expect(within(backups).getByText('破損しています')).toHaveClass('text-red-700');

    const message = 'バックアップの確認に失敗しました: Permission denied (os error 13)';
    backend.fail('verify_backups', message);
    await user.click(within(backups).getByRole('button', { name: 'バックアップを確認' }));
    await flush();
    expect(within(backups).getByRole('alert')).toHaveTextContent(message);
    expect(within(backups).queryByText('保管庫')).not.toBeInTheDocument();
  });
});
