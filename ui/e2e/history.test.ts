import { copyFileSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { backupTimeText } from '../src/dataCommands';
import type { PasswordItem } from '../src/types';
import {
  backEndAt,
  backupNames,
  dataFolder,
  freshDataHome,
  byBackupTime,
  isRotatingBackup,
  openSettings,
  setUpVault,
  storedEntries,
  shootLayouts,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * What is kept of earlier states, against the real back end: an entry's earlier passwords in
 * the editor, the trash a delete moves entries to, and a look inside the backups the saves
 * leave behind, from which entries can be taken back one by one.
 */

const PASSWORD = 'history master 蔵';
const OTHER_PASSWORD = 'someone else 鍵';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const button = (name: string) => page.getByRole('button', { name, exact: true });
const field = (label: string) => page.getByLabel(label, { exact: true });
const card = (title: string) =>
  page.locator('article').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const cardTitles = () => page.locator('article').getByRole('heading').allTextContents();
const notices = () => page.getByRole('region', { name: 'お知らせ' }).locator('div');
const dialogCount = () => page.getByRole('dialog').count();
/** The editor's earlier passwords, newest first. */
const earlier = () => page.locator('details').getByRole('listitem');
const trashView = () => page.getByRole('dialog', { name: 'ゴミ箱' });
const contentsView = () => page.getByRole('dialog', { name: /^バックアップの中身：/ });

const stored = () => storedEntries(dataHome, PASSWORD);

/** Answers the next confirm box, the page's stand-in for the native question; gives its text. */
function answerNextQuestion(yes: boolean): Promise<string> {
  return new Promise((resolve) => {
    page.once('dialog', (dialog) => {
      resolve(dialog.message());
      void (yes ? dialog.accept() : dialog.dismiss());
    });
  });
}

async function saveEditor(): Promise<void> {
  await button('保存する').click();
  await expect.poll(dialogCount).toBe(0);
}

async function changePassword(title: string, password: string): Promise<void> {
  await card(title).getByRole('button', { name: '編集' }).click();
  await field('パスワード：').fill(password);
  await saveEditor();
}

/** Opens the entry's editor and in it the earlier passwords, which must number `count`. */
async function openEarlier(title: string, count: number): Promise<void> {
  await card(title).getByRole('button', { name: '編集' }).click();
  await page.getByText(`以前のパスワード（${count}件）`, { exact: true }).click();
  await expect.poll(() => earlier().count()).toBe(count);
}

/** Shows every earlier password; gives them in order. */
async function revealEarlier(): Promise<(string | undefined)[]> {
  for (let index = 0; index < (await earlier().count()); index += 1)
    await earlier().nth(index).getByRole('button', { name: /表示$/ }).click();
  return (await earlier().allTextContents()).map((text) => /pw-\d/.exec(text)?.[0]);
}

async function cancelEditor(): Promise<void> {
  await button('キャンセル').click();
  await expect.poll(dialogCount).toBe(0);
}

async function openTrash(count: number): Promise<void> {
  await button(`ゴミ箱 (${count})`).click();
  await expect.poll(() => trashView().isVisible()).toBe(true);
}

async function openBackupList(): Promise<void> {
  await openSettings(page);
  await button('バックアップから復元...').click();
  await expect
    .poll(() => page.getByRole('button', { name: /のバックアップの中身を見る$/ }).count())
    .toBeGreaterThan(0);
}

async function closeSettingsToList(): Promise<void> {
  await page
    .getByRole('dialog', { name: 'アプリ設定' })
    .getByRole('button', { name: 'キャンセル' })
    .last()
    .click();
  await expect.poll(dialogCount).toBe(0);
  await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
}

describe('earlier passwords, the trash and a look inside the backups', () => {
  test('the editor keeps the passwords replaced, newest first, and puts one back', async () => {
    await page.goto(server.url);
    await setUpVault(page, PASSWORD);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
    await button('＋ 新しいパスワードを追加').click();
    await field('タイトル / サービス名：').fill('みずほ銀行');
    await field('アカウント / メール / 電話番号：').fill('taro');
    await field('パスワード：').fill('pw-1');
    await saveEditor();
    await changePassword('みずほ銀行', 'pw-2');
    await changePassword('みずほ銀行', 'pw-3');

    await openEarlier('みずほ銀行', 2);
    // Masked until asked for, each named by when it was replaced.
    expect(await earlier().allTextContents()).not.toContainEqual(expect.stringMatching(/pw-/));
    for (const label of await earlier().evaluateAll((items) =>
      items.map((item) => item.getAttribute('aria-label')),
    ))
      expect(label).toMatch(/^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2} まで$/);
    expect(await revealEarlier()).toEqual(['pw-2', 'pw-1']);
    await shootLayouts(page, 'entry-history');
    await earlier().nth(1).getByRole('button', { name: 'このパスワードに戻す' }).click();
    expect(await field('パスワード：').inputValue()).toBe('pw-1');
    await saveEditor();

    const bank = stored()[0];
    expect(bank.password).toBe('pw-1');
    expect(bank.history?.map((version) => version.password)).toEqual(['pw-3', 'pw-2', 'pw-1']);
    await openEarlier('みずほ銀行', 3);
    expect(await revealEarlier()).toEqual(['pw-3', 'pw-2', 'pw-1']);
    await cancelEditor();
  });

  test('a delete goes to the trash, which keeps it over a reload until it is put back or purged', async () => {
    await button('＋ 新しいパスワードを追加').click();
    await field('タイトル / サービス名：').fill('楽天');
    await field('アカウント / メール / 電話番号：').fill('hanako');
    await field('パスワード：').fill('rakuten-pw');
    await saveEditor();

    await card('楽天').getByRole('button', { name: '削除' }).click();
    await expect
      .poll(() => notices().getByText('「楽天」をゴミ箱に移しました').isVisible())
      .toBe(true);
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.textContent))
      .toBe('元に戻す');
    expect(await cardTitles()).toEqual(['みずほ銀行']);

    await page.reload();
    await unlock(page, PASSWORD);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
    await expect.poll(cardTitles).toEqual(['みずほ銀行']);
    await openTrash(1);
    const row = trashView().getByRole('listitem').filter({ hasText: '楽天' });
    expect(await row.getByText('あと 30 日で完全に削除されます').isVisible()).toBe(true);
    await shootLayouts(page, 'trash');

    await row.getByRole('button', { name: '元に戻す' }).click();
    await expect.poll(() => trashView().getByText('ゴミ箱は空です').isVisible()).toBe(true);
    await trashView().getByRole('button', { name: '閉じる' }).click();
    await expect.poll(cardTitles).toEqual(['みずほ銀行', '楽天']);
    expect(await page.getByRole('button', { name: /^ゴミ箱/ }).count()).toBe(0);

    await card('楽天').getByRole('button', { name: '削除' }).click();
    await expect.poll(cardTitles).toEqual(['みずほ銀行']);
    await openTrash(1);
    const purge = trashView().getByRole('button', { name: '完全に削除' });
    // Asked first: a No leaves it in the trash.
    const declined = answerNextQuestion(false);
    await purge.click();
    expect(await declined).toContain('「楽天」を完全に削除しますか？');
    expect(await trashView().getByText('楽天', { exact: true }).isVisible()).toBe(true);
    const accepted = answerNextQuestion(true);
    await purge.click();
    await accepted;
    await expect.poll(() => trashView().getByText('ゴミ箱は空です').isVisible()).toBe(true);
    await trashView().getByRole('button', { name: '閉じる' }).click();
    expect(stored().map((item) => item.title)).toEqual(['みずほ銀行']);
  });

  test('a backup’s content set against today’s, and its entries taken back', async () => {
    // The last edit: today's password differs from every backup's.
    await changePassword('みずほ銀行', 'pw-4');

    const names = backupNames(dataHome);
    // One a day: more only if the run crossed midnight.
    const dailies = names.filter((name) => /^vault-daily_\d{8}\.bak$/.test(name));
    expect(dailies.length).toBeGreaterThan(0);
    // The oldest rotating backup that still holds 楽天 in the list, found by asking the back end.
    const holdsRakuten = (name: string) =>
      (
        backEndAt(dataHome, {
          cmd: 'read_backup_entries',
          args: { masterPassword: PASSWORD, name },
        })[0] as PasswordItem[]
      ).some((item) => item.title === '楽天');
    const chosen = byBackupTime(names.filter(isRotatingBackup)).find(holdsRakuten);
    expect(chosen).toBeDefined();

    await openBackupList();
    const rows = page
      .getByRole('listitem')
      .filter({ has: page.getByRole('button', { name: /のバックアップの中身を見る$/ }) });
    expect(await rows.count()).toBe(names.length);
    expect(await rows.filter({ hasText: '毎日' }).count()).toBe(dailies.length);
    expect(await rows.filter({ hasText: '保存時' }).count()).toBe(names.length - dailies.length);

    const when = backupTimeText(chosen!);
    await button(`${when} のバックアップの中身を見る`).click();
    await expect.poll(() => contentsView().getByRole('listitem').count()).toBe(2);
    const entry = (title: string) => contentsView().getByRole('listitem', { name: title });
    expect(await entry('楽天').getByText('現在はない', { exact: true }).isVisible()).toBe(true);
    expect(
      await entry('みずほ銀行').getByText('内容が違う：パスワード', { exact: true }).isVisible(),
    ).toBe(true);
    await shootLayouts(page, 'backup-contents');

    const asked = answerNextQuestion(true);
    await contentsView().getByRole('button', { name: '違うものをすべて戻す（2件）' }).click();
    expect(await asked).toContain(`現在と違う2件を ${when} のバックアップの内容に戻します。`);
    await expect
      .poll(() => contentsView().getByText('2件を戻しました', { exact: true }).isVisible())
      .toBe(true);
    await contentsView().getByRole('button', { name: '閉じる' }).click();
    await closeSettingsToList();

    await expect.poll(cardTitles).toEqual(['みずほ銀行', '楽天']);
    // The backup's password in the field, today's the newest of the earlier ones.
    await openEarlier('みずほ銀行', 5);
    expect(await revealEarlier()).toEqual(['pw-4', 'pw-1', 'pw-3', 'pw-2', 'pw-1']);
    expect(await field('パスワード：').inputValue()).toBe('pw-1');
    await cancelEditor();
  });

  test('a backup made under another master password is refused and changes nothing', async () => {
    const other = freshDataHome();
    try {
      backEndAt(other, {
        cmd: 'save_passwords',
        args: {
          masterPassword: OTHER_PASSWORD,
          items: [{ id: '1', title: '他人の項目', account: 'x', password: 'y' }],
        },
      });
      copyFileSync(
        path.join(dataFolder(other), 'vault.enc'),
        path.join(dataFolder(dataHome), 'backups', 'vault_20200101_000000.bak'),
      );
    } finally {
      rmSync(other, { recursive: true, force: true });
    }
    const vaultFile = path.join(dataFolder(dataHome), 'vault.enc');
    const vaultBefore = readFileSync(vaultFile);
    const backupsBefore = backupNames(dataHome).sort();

    await openBackupList();
    await button('2020/01/01 00:00:00 のバックアップの中身を見る').click();
    await expect
      .poll(() => contentsView().getByRole('alert').textContent())
      .toBe(
        'このバックアップは現在のマスターパスワードでは開けません' +
          '（別のマスターパスワードで作られたか、改ざんされています）',
      );
    expect(await contentsView().getByRole('listitem').count()).toBe(0);
    await contentsView().getByRole('button', { name: '閉じる' }).click();
    await closeSettingsToList();

    await expect.poll(cardTitles).toEqual(['みずほ銀行', '楽天']);
    expect(readFileSync(vaultFile).equals(vaultBefore)).toBe(true);
    expect(backupNames(dataHome).sort()).toEqual(backupsBefore);
  });
});
