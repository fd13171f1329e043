import { mkdirSync, readFileSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  ARTIFACTS_DIR,
  LAYOUT_SIZES,
  dataFolder,
  openSettings,
  setUpVault,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * Import, export and restore against the real back end. The native file
 * choosers are the browser's prompt here; the path typed into it goes to the
 * real commands, so the files are really read and written.
 */

const PASSWORD = 'transfer master 鍵';

let dataHome: string;
let server: RunningServer;
let page: Page;
/** What the next prompt (a file chooser) or confirm box answers. */
let nextPath = '';
useDevServerPage((session) => {
  ({ dataHome, server, page } = session);
  page.on('dialog', (dialog) => {
    if (dialog.type() === 'prompt') void dialog.accept(nextPath);
    else void dialog.accept();
  });
});

const button = (name: string) => page.getByRole('button', { name, exact: true });
const heading = (name: string) => page.getByRole('heading', { name, exact: true });
const cardTitles = () => page.locator('article').getByRole('heading').allTextContents();
const status = () => page.getByRole('status').last();

/** Excel on a Japanese Windows: code page 932, with an NEC special character and an IBM extension. */
const SHIFT_JIS_CSV = Buffer.concat([
  Buffer.from('name,url,username,password,note\r\n', 'latin1'),
  // "銀行①,https://bank.example.jp,髙橋,pw1," in code page 932
  Buffer.from([0x8b, 0xe2, 0x8d, 0x73, 0x87, 0x40]),
  Buffer.from(',https://bank.example.jp,', 'latin1'),
  Buffer.from([0xfb, 0xfc, 0x8b, 0xb4]),
  Buffer.from(',pw1,\r\n', 'latin1'),
  Buffer.from(',https://shop.example.com/login,"a,b","say ""hi""",\r\n', 'latin1'),
]);

async function closeSettings(): Promise<void> {
  await page
    .getByRole('dialog', { name: 'アプリ設定' })
    .getByRole('button', { name: 'キャンセル' })
    .last()
    .click();
  await expect.poll(() => heading('アプリ設定').count()).toBe(0);
}

async function openList(): Promise<void> {
  await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
}

async function importFile(file: string): Promise<void> {
  nextPath = file;
  await button('インポート...').click();
}

describe('entries in and out, and back from a backup', () => {
  test('a Shift_JIS file from Excel is read, previewed and added in one save', async () => {
    await page.goto(server.url);
    await setUpVault(page, PASSWORD);
    expect(await page.getByRole('banner').isVisible()).toBe(true);

    const file = path.join(dataHome, 'excel.csv');
    writeFileSync(file, SHIFT_JIS_CSV);
    await openSettings(page);
    await importFile(file);
    await expect
      .poll(() => page.getByText(/Google Chrome \/ Microsoft Edge の形式/).isVisible())
      .toBe(true);
    const preview = page.getByRole('table');
    expect(await preview.getByText('銀行①').isVisible()).toBe(true);
    expect(await preview.getByText('髙橋').isVisible()).toBe(true);
    // The title made from the address, and the address itself in its own column.
    expect(await preview.getByText('shop.example.com', { exact: true }).isVisible()).toBe(true);
    expect(await preview.getByText('https://shop.example.com/login').isVisible()).toBe(true);
    expect(await preview.getByText('pw1').count()).toBe(0);
    for (const size of LAYOUT_SIZES.slice(0, 2)) {
      await page.setViewportSize(size);
      // The rows with their address and memo, and where each column goes, above them.
      await preview.scrollIntoViewIfNeeded();
      await page.screenshot({ path: path.join(ARTIFACTS_DIR, `import-preview-${size.width}.png`) });
    }
    await page.setViewportSize(LAYOUT_SIZES[1]);
    await button('2件を追加').click();
    await expect.poll(() => status().textContent()).toBe('2件を追加しました');
    await closeSettings();
    await openList();
    await expect.poll(cardTitles).toEqual(['銀行①', 'shop.example.com']);
  });

  test('an export needs the master password, is private, and reads back as the same entries', async () => {
    await openSettings(page);
    const exported = path.join(dataHome, 'export', 'passwords.csv');
    mkdirSync(path.dirname(exported));
    await button('エクスポート...').click();
    await page.getByLabel('マスターパスワード：', { exact: true }).fill('wrong');
    await button('保存先を選んでエクスポート').click();
    await expect
      .poll(() => page.getByText('マスターパスワードが正しくありません').isVisible())
      .toBe(true);
    await page.getByLabel('マスターパスワード：', { exact: true }).fill(PASSWORD);
    nextPath = exported;
    await button('保存先を選んでエクスポート').click();
    await expect.poll(() => status().textContent()).toContain('2件をエクスポートしました');
    expect(statSync(exported).mode & 0o777).toBe(0o600);
    const text = readFileSync(exported, 'utf8');
    // Imported entries carry their times, which Chrome's columns cannot hold: ours follow.
    const [header, firstRow] = text.split('\r\n');
    expect(header).toBe(
      '\uFEFFname,url,username,password,note,kuredora:createdAt,kuredora:updatedAt',
    );
    expect(firstRow).toMatch(/^銀行①,https:\/\/bank\.example\.jp,髙橋,pw1,,\d+,\d+$/);

    // The export holds exactly the vault's entries: imported back, every row is a duplicate.
    await importFile(exported);
    await expect.poll(() => page.getByText(/匣蔵 \(Kozokura\) の形式/).isVisible()).toBe(true);
    await expect.poll(() => page.getByText(/既存と同じため除外：2件/).isVisible()).toBe(true);
    expect(await page.getByText(/追加：0件/).isVisible()).toBe(true);
    await button('キャンセル').first().click();
    await closeSettings();
  });

  test('a backup restores from the settings, and a lost vault from the set-up screen', async () => {
    // One more save a second later leaves a backup holding the two imported entries.
    await new Promise((resolve) => setTimeout(resolve, 1100));
    await openList();
    await page.getByRole('button', { name: '＋ 新しいパスワードを追加' }).click();
    await page.getByLabel('タイトル / サービス名：', { exact: true }).fill('third');
    await page.getByLabel('アカウント / メール / 電話番号：', { exact: true }).fill('x');
    await page.getByLabel('パスワード：', { exact: true }).fill('y');
    await button('保存する').click();
    await expect.poll(cardTitles).toEqual(['銀行①', 'shop.example.com', 'third']);

    await openSettings(page);
    await button('バックアップから復元...').click();
    const restoreButtons = page.getByRole('button', { name: /のバックアップを復元$/ });
    await expect.poll(() => restoreButtons.count()).toBeGreaterThan(0);
    await restoreButtons.first().click();
    await expect.poll(() => status().textContent()).toContain('のバックアップから復元しました');
    await closeSettings();
    await openList();
    await expect.poll(cardTitles).toEqual(['銀行①', 'shop.example.com']);

    unlinkSync(path.join(dataFolder(dataHome), 'vault.enc'));
    await page.reload();
    await expect.poll(() => heading('マスターパスワードの設定').isVisible()).toBe(true);
    await button('バックアップから復元').click();
    await page.getByLabel('バックアップのマスターパスワード：').fill(PASSWORD);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, 'lost-vault-restore-800.png') });
    await page
      .getByRole('button', { name: /のバックアップを復元$/ })
      .first()
      .click();
    await expect.poll(() => page.getByRole('banner').isVisible()).toBe(true);
    await openList();
    await expect.poll(async () => (await cardTitles()).length).toBeGreaterThan(0);
  });

  test('values a spreadsheet would run are marked in the export and come back unmarked', async () => {
    await openSettings(page);
    const file = path.join(dataHome, 'formulas.csv');
    writeFileSync(
      file,
      'name,url,username,password,note\r\n' +
        "式,,calc,=SUM(1),\r\n負,,neg,-5,\r\n家,,at,@home,\r\n引用,,q,'quoted,\r\n",
    );
    await importFile(file);
    await expect
      .poll(() => page.getByText(/Google Chrome \/ Microsoft Edge の形式/).isVisible())
      .toBe(true);
    await button('4件を追加').click();
    await expect.poll(() => status().textContent()).toBe('4件を追加しました');

    const exported = path.join(dataHome, 'export', 'formulas.csv');
    await button('エクスポート...').click();
    await page.getByLabel('マスターパスワード：', { exact: true }).fill(PASSWORD);
    nextPath = exported;
    await button('保存先を選んでエクスポート').click();
    await expect.poll(() => status().textContent()).toContain('件をエクスポートしました');
    const rows = readFileSync(exported, 'utf8').split('\r\n');
    for (const start of [
      "式,,calc,'=SUM(1),",
      "負,,neg,'-5,",
      "家,,at,'@home,",
      "引用,,q,'quoted,",
    ]) {
      expect(rows.filter((row) => row.startsWith(start))).toHaveLength(1);
    }

    // Read back, the marks are gone: every row is the same as an entry already there.
    await importFile(exported);
    await expect.poll(() => page.getByText(/匣蔵 \(Kozokura\) の形式/).isVisible()).toBe(true);
    await expect.poll(() => page.getByText(/追加：0件/).isVisible()).toBe(true);
    await button('キャンセル').first().click();
    await closeSettings();
  });
});
