import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  ARTIFACTS_DIR,
  LAYOUT_SIZES,
  backupNames,
  isRotatingBackup,
  dataFolder,
  openSettings,
  setUpVault,
  shootLayouts,
  submitUnlock,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

const FIRST_PASSWORD = 'first master 鍵';
const SECOND_PASSWORD = 'second master 蔵';
const WRONG_PASSWORD_MESSAGE = 'マスターパスワードが正しくないか、データが改ざんされています';
const TEMP_WRITE_FAILURE = '一時ファイルの書き込みに失敗しました: ';
const PASSWORD_CHANGED =
  'マスターパスワードを変更しました。安全のため旧バックアップは削除されました。';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));
/** The password the generator made for the first entry, read from the editor. */
let generated = '';

const backups = () => backupNames(dataHome);
/** The ones the retention count prunes; the day's copy stands beside them. */
const rotating = () => backups().filter(isRotatingBackup);

const button = (name: string) => page.getByRole('button', { name, exact: true });
const heading = (name: string) => page.getByRole('heading', { name, exact: true });
const headerButton = (name: string) => page.getByRole('banner').getByRole('button', { name });
const card = (title: string) =>
  page.locator('article').filter({ has: page.getByRole('heading', { name: title, exact: true }) });
const cardTitles = () => page.locator('article').getByRole('heading').allTextContents();
const searchField = () => page.getByPlaceholder('タイトルまたはアカウントで検索...');
const editorField = (label: string) => page.getByLabel(label, { exact: true });
const notice = () => page.getByRole('dialog', { name: '操作に失敗しました' });

/** One screenshot tall enough to show a whole dialog without scrolling. */
async function shootTall(name: string): Promise<void> {
  await page.setViewportSize({ width: 800, height: 1100 });
  await page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}-tall.png`) });
  await page.setViewportSize(LAYOUT_SIZES[1]);
}

/** A second between saves: backup names carry the time to the second. */
const nextSecond = () => new Promise((resolve) => setTimeout(resolve, 1100));

async function saveEntry(title: string, account: string, password?: string): Promise<void> {
  await editorField('タイトル / サービス名：').fill(title);
  await editorField('アカウント / メール / 電話番号：').fill(account);
  if (password !== undefined) await editorField('パスワード：').fill(password);
  await button('保存する').click();
  await expect.poll(() => heading('新しいパスワードを追加').count()).toBe(0);
}

async function openList(): Promise<void> {
  await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
  await expect.poll(() => searchField().isVisible()).toBe(true);
}

/** Edits the account of one entry, which makes one save and so one backup. */
async function editAccount(title: string, account: string): Promise<void> {
  await card(title).getByRole('button', { name: '編集' }).click();
  await editorField('アカウント / メール / 電話番号：').fill(account);
  await button('保存する').click();
  await expect.poll(() => card(title).getByText(account, { exact: true }).count()).toBe(1);
}

describe('the list, the editor and the settings against the real back end', () => {
  test('a new vault opens on the empty list', async () => {
    await page.goto(server.url);
    await expect.poll(() => heading('マスターパスワードの設定').isVisible()).toBe(true);
    await setUpVault(page, FIRST_PASSWORD);
    expect(await headerButton('このソフトについて').isVisible()).toBe(true);
    await openList();
    expect(await page.getByText('クレドラは空です').isVisible()).toBe(true);
    await shootLayouts(page, 'list-empty');
  });

  test('adds entries, one with a generated password, at the end of the list', async () => {
    await button('＋ 新しいパスワードを追加').click();
    await editorField('タイトル / サービス名：').fill('GitHub');
    await editorField('アカウント / メール / 電話番号：').fill('octo@example.com');
    await button('🎲 強力なパスワードを生成').click();
    generated = await editorField('パスワード：').inputValue();
    expect(generated).toMatch(/^[a-zA-Z0-9!@#$%^&*()_+]{16}$/);
    await shootLayouts(page, 'editor');
    await button('保存する').click();
    await expect.poll(cardTitles).toEqual(['GitHub']);

    await button('＋ 新しいパスワードを追加').click();
    await saveEntry('ＬＩＮＥ', 'taro', 'line password');
    await button('＋ 新しいパスワードを追加').click();
    await saveEntry('My Bank', 'yamada', 'bank password');
    expect(await cardTitles()).toEqual(['GitHub', 'ＬＩＮＥ', 'My Bank']);
  });

  test('edits an entry in place', async () => {
    await card('GitHub').getByRole('button', { name: '編集' }).click();
    expect(await editorField('パスワード：').inputValue()).toBe(generated);
    await editorField('タイトル / サービス名：').fill('GitHub Enterprise');
    await button('保存する').click();
    await expect.poll(cardTitles).toEqual(['GitHub Enterprise', 'ＬＩＮＥ', 'My Bank']);
  });

  test('searches title and account, ignoring case and width', async () => {
    await searchField().fill('ｌｉｎｅ');
    await expect.poll(cardTitles).toEqual(['ＬＩＮＥ']);
    await searchField().fill('YAMADA');
    await expect.poll(cardTitles).toEqual(['My Bank']);
    await searchField().fill('password');
    await expect.poll(() => page.getByText('一致する項目が見つかりません').isVisible()).toBe(true);
    await searchField().fill('');
    await expect.poll(cardTitles).toEqual(['GitHub Enterprise', 'ＬＩＮＥ', 'My Bank']);
  });

  test('reveals one password and copies it to the clipboard', async () => {
    const github = card('GitHub Enterprise');
    await github.getByRole('button', { name: '表示' }).click();
    expect(await github.getByText(generated, { exact: true }).isVisible()).toBe(true);
    expect(await card('ＬＩＮＥ').getByText('••••••••••••').isVisible()).toBe(true);

    await github.getByRole('button', { name: 'コピー' }).nth(1).click();
    await expect.poll(() => github.getByRole('button', { name: 'コピー済み' }).count()).toBe(1);
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(generated);
    await shootLayouts(page, 'list');
  });

  test('deletes at once, without asking', async () => {
    let asked = false;
    page.once('dialog', (dialog) => {
      asked = true;
      void dialog.dismiss();
    });
    await card('My Bank').getByRole('button', { name: '削除' }).click();
    await expect.poll(cardTitles).toEqual(['GitHub Enterprise', 'ＬＩＮＥ']);
    expect(asked).toBe(false);
  });

  test('a failed save shows the notice, keeps the editor open and can be retried', async () => {
    // A folder where the temporary vault file goes makes the real write fail.
    const blocker = path.join(dataFolder(dataHome), 'vault.enc.tmp');
    mkdirSync(blocker);
    await card('ＬＩＮＥ').getByRole('button', { name: '編集' }).click();
    await editorField('アカウント / メール / 電話番号：').fill('taro@example.jp');
    await button('保存する').click();
    await expect.poll(() => notice().isVisible()).toBe(true);
    expect(await notice().textContent()).toContain(TEMP_WRITE_FAILURE);
    await shootLayouts(page, 'notice');

    await notice().getByRole('button', { name: 'OK' }).click();
    expect(await editorField('アカウント / メール / 電話番号：').inputValue()).toBe(
      'taro@example.jp',
    );
    rmSync(blocker, { recursive: true });
    await button('保存する').click();
    await expect.poll(() => card('ＬＩＮＥ').getByText('taro@example.jp').count()).toBe(1);
  });

  test('a lower retention count prunes the backups at the following saves', async () => {
    // Saves within one second share a backup name; make sure there are
    // more backups than the new count will keep.
    for (let i = 0; rotating().length < 3; i += 1) {
      await nextSecond();
      await editAccount('ＬＩＮＥ', `b${i}`);
    }
    await openSettings(page);
    await shootLayouts(page, 'settings');
    await shootTall('settings');
    await page.getByLabel('保持するバックアップ世代数：').fill('2');
    await button('設定を保存').click();
    await expect.poll(() => heading('アプリ設定').count()).toBe(0);

    await openList();
    for (const account of ['a1', 'a2', 'a3']) {
      await nextSecond();
      await editAccount('ＬＩＮＥ', account);
      expect(rotating().length).toBeLessThanOrEqual(2);
    }
    expect(rotating()).toHaveLength(2);
  });

  test('a new master password removes the old backups and is the one that unlocks', async () => {
    await openSettings(page);
    await button('マスターパスワードを変更...').click();
    await page.getByLabel('現在のマスターパスワード：').fill(FIRST_PASSWORD);
    await page.getByLabel('新しいマスターパスワード：', { exact: true }).fill(SECOND_PASSWORD);
    await page.getByLabel('新しいマスターパスワード（確認）：').fill(SECOND_PASSWORD);
    await shootTall('settings-password-form');
    await button('変更を確定').click();
    await expect.poll(() => page.getByText(PASSWORD_CHANGED).isVisible()).toBe(true);
    // Only the new vault's own copy, made at once, is left.
    expect(backups()).toHaveLength(1);
    expect(rotating()).toHaveLength(1);
    await shootLayouts(page, 'settings-password-changed');
    await button('キャンセル').click();

    await headerButton('解除中').click();
    await submitUnlock(page, FIRST_PASSWORD);
    await expect
      .poll(() => page.getByRole('alert').textContent(), { timeout: 10_000 })
      .toBe(WRONG_PASSWORD_MESSAGE);
    await unlock(page, SECOND_PASSWORD);
    await expect.poll(() => headerButton('このソフトについて').isVisible()).toBe(true);
  });

  test('a reloaded page finds the entries and the settings as saved', async () => {
    await page.reload();
    await expect.poll(() => button('ロック解除').isEnabled()).toBe(true);
    await unlock(page, SECOND_PASSWORD);
    await expect.poll(() => headerButton('このソフトについて').isVisible()).toBe(true);
    await openList();
    expect(await cardTitles()).toEqual(['GitHub Enterprise', 'ＬＩＮＥ']);
    await card('GitHub Enterprise').getByRole('button', { name: '表示' }).click();
    expect(await card('GitHub Enterprise').getByText(generated, { exact: true }).count()).toBe(1);
    expect(await card('ＬＩＮＥ').getByText('a3', { exact: true }).count()).toBe(1);

    await openSettings(page);
    expect(await page.getByLabel('保持するバックアップ世代数：').inputValue()).toBe('2');
  });
});
