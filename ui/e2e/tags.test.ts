import { mkdirSync, unlinkSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  storedEntries,
  dataFolder,
  openSettings,
  setUpVault,
  shootLayouts,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * Tags typed in the editor and the star set on the card, against the real back end: stored in
 * the vault, there again after a lock, and carried by an export into a vault made afresh.
 */

const PASSWORD = 'tags master 鍵';

let dataHome: string;
let server: RunningServer;
let page: Page;
/** What the next prompt (a file chooser) answers. */
let nextPath = '';
useDevServerPage((session) => {
  ({ dataHome, server, page } = session);
  page.on('dialog', (dialog) => {
    if (dialog.type() === 'prompt') void dialog.accept(nextPath);
    else void dialog.accept();
  });
});

const button = (name: string) => page.getByRole('button', { name, exact: true });
const status = () => page.getByRole('status').last();
const tagField = () => page.getByLabel('タグ：', { exact: true });

async function openList(): Promise<void> {
  if (await button('メインメニューへ戻る').isVisible()) return;
  await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
}

/** The tags the editor shows for the one entry, read from its chips; the editor is closed again. */
async function tagsInEditor(): Promise<string[]> {
  await openList();
  await button('編集').click();
  await expect.poll(() => tagField().isVisible()).toBe(true);
  const labels = await page
    .getByRole('button', { name: /^タグ「.*」を外す$/ })
    .evaluateAll((found) => found.map((b) => b.getAttribute('aria-label') ?? ''));
  await button('キャンセル').click();
  return labels.map((label) => label.replace(/^タグ「(.*)」を外す$/, '$1'));
}

const starred = () => button('お気に入りから外す').isVisible();

describe('tags and the star', () => {
  test('typed in the editor and set on the card, they are stored and there after a lock', async () => {
    await page.goto(server.url);
    await setUpVault(page, PASSWORD);
    await openList();
    await button('＋ 新しいパスワードを追加').click();
    await page.getByLabel('タイトル / サービス名：', { exact: true }).fill('ゆうちょ');
    await page.getByLabel('アカウント / メール / 電話番号：', { exact: true }).fill('taro');
    await page.getByLabel('パスワード：', { exact: true }).fill('pw');
    await tagField().pressSequentially('銀行、通販');
    await tagField().press('Enter');
    await tagField().pressSequentially('行政');
    await tagField().scrollIntoViewIfNeeded();
    await shootLayouts(page, 'editor-tags');
    // 行政 is still being typed: saving adds it.
    await button('保存する').click();
    await expect.poll(() => button('お気に入りに追加').isVisible()).toBe(true);
    await button('お気に入りに追加').click();
    await expect.poll(starred).toBe(true);

    const stored = storedEntries(dataHome, PASSWORD);
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ favorite: true, tags: ['銀行', '通販', '行政'] });

    await page.reload();
    await unlock(page, PASSWORD);
    expect(await tagsInEditor()).toEqual(['銀行', '通販', '行政']);
    expect(await starred()).toBe(true);
  });

  test('an export carries them into a vault made afresh', async () => {
    const exported = path.join(dataHome, 'export', 'passwords.csv');
    mkdirSync(path.dirname(exported));
    await openSettings(page);
    await button('エクスポート...').click();
    await page.getByLabel('マスターパスワード：', { exact: true }).fill(PASSWORD);
    nextPath = exported;
    await button('保存先を選んでエクスポート').click();
    await expect.poll(() => status().textContent()).toContain('1件をエクスポートしました');

    unlinkSync(path.join(dataFolder(dataHome), 'vault.enc'));
    await page.reload();
    await setUpVault(page, PASSWORD);
    await openSettings(page);
    nextPath = exported;
    await button('インポート...').click();
    await expect.poll(() => page.getByText(/匣蔵 \(Kozokura\) の形式/).isVisible()).toBe(true);
    await button('1件を追加').click();
    await expect.poll(() => status().textContent()).toBe('1件を追加しました');
    await page
      .getByRole('dialog', { name: 'アプリ設定' })
      .getByRole('button', { name: 'キャンセル' })
      .last()
      .click();

    expect(await tagsInEditor()).toEqual(['銀行', '通販', '行政']);
    expect(await starred()).toBe(true);
  });
});
