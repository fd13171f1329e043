import { mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  axeViolations,
  dataFolder,
  setUpVault,
  submitSetUp,
  submitUnlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * axe-core over every screen and every modal view, in the state a user meets
 * it (messages shown, a password revealed, a copy confirmed). Every rule axe
 * runs by default counts, best practices included: one violation of any
 * impact fails the screen.
 */

const PASSWORD = 'axe master 鍵';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const button = (name: string) => page.getByRole('button', { name, exact: true });
const field = (label: string) => page.getByLabel(label, { exact: true });
const visible = (text: string) => () => page.getByText(text, { exact: true }).first().isVisible();
const card = (title: string) =>
  page.locator('article').filter({ has: page.getByRole('heading', { name: title, exact: true }) });

async function addEntry(title: string, account: string): Promise<void> {
  await button('＋ 新しいパスワードを追加').click();
  await field('タイトル / サービス名：').fill(title);
  await field('アカウント / メール / 電話番号：').fill(account);
  await button('🎲 強力なパスワードを生成').click();
  await button('保存する').click();
  await expect.poll(() => card(title).count()).toBe(1);
}

/** Each step brings the page to the next screen; the scan follows it. */
const SCREENS: [string, () => Promise<void>][] = [
  [
    'set-up with an error',
    async () => {
      await page.goto(server.url);
      await expect.poll(visible('マスターパスワードの設定')).toBe(true);
      await submitSetUp(page, 'short');
      await expect.poll(() => page.getByRole('alert').isVisible()).toBe(true);
    },
  ],
  [
    'disclaimer over set-up',
    async () => {
      await button('免責事項・利用規約').click();
      await expect.poll(visible('内容を確認しました')).toBe(true);
    },
  ],
  [
    'menu',
    async () => {
      await button('内容を確認しました').click();
      await setUpVault(page, PASSWORD);
    },
  ],
  [
    'about',
    async () => {
      await page.getByRole('button', { name: /このソフトについて/ }).click();
      await button('バージョン情報をすべてコピー').click();
      await expect.poll(visible('詳細情報をコピーしました')).toBe(true);
    },
  ],
  [
    'editor for a new entry',
    async () => {
      await button('確認').click();
      await page.getByRole('button', { name: /^パスワード追加/ }).click();
      await expect.poll(visible('新しいパスワードを追加')).toBe(true);
      await button('🎲 強力なパスワードを生成').click();
    },
  ],
  [
    'empty list',
    async () => {
      await button('キャンセル').click();
      await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
      await expect.poll(visible('クレドラは空です')).toBe(true);
    },
  ],
  [
    'list with a revealed password and a copy',
    async () => {
      await addEntry('GitHub', 'octo@example.com');
      await addEntry('ＬＩＮＥ', 'taro');
      await card('GitHub').getByRole('button', { name: '表示' }).click();
      await card('GitHub').getByRole('button', { name: 'コピー' }).first().click();
      await expect.poll(() => card('GitHub').getByText('コピー済み').count()).toBe(1);
    },
  ],
  [
    'search without a match',
    async () => {
      await page.getByPlaceholder('タイトルまたはアカウントで検索...').fill('nothing like it');
      await expect.poll(visible('一致する項目が見つかりません')).toBe(true);
    },
  ],
  [
    'editor with its error notice',
    async () => {
      await page.getByPlaceholder('タイトルまたはアカウントで検索...').fill('');
      // A folder where the temporary vault file goes makes the real save fail.
      mkdirSync(path.join(dataFolder(dataHome), 'vault.enc.tmp'));
      await card('ＬＩＮＥ').getByRole('button', { name: '編集' }).click();
      await field('アカウント / メール / 電話番号：').fill('taro@example.jp');
      await button('保存する').click();
      await expect.poll(visible('操作に失敗しました')).toBe(true);
    },
  ],
  [
    'settings with the password form and its error',
    async () => {
      await button('OK').click();
      rmSync(path.join(dataFolder(dataHome), 'vault.enc.tmp'), { recursive: true });
      await button('キャンセル').click();
      await button('メインメニューへ戻る').click();
      await page.getByRole('button', { name: /^設定/ }).click();
      await button('マスターパスワードを変更...').click();
      await field('現在のマスターパスワード：').fill(PASSWORD);
      await field('新しいマスターパスワード：').fill('seven77');
      await field('新しいマスターパスワード（確認）：').fill('seven77');
      await button('変更を確定').click();
      await expect
        .poll(visible('新しいマスターパスワードは8文字以上で入力してください'))
        .toBe(true);
    },
  ],
  [
    'disclaimer over settings',
    async () => {
      await page.getByRole('button', { name: /^免責事項$/ }).click();
      await expect.poll(visible('内容を確認しました')).toBe(true);
    },
  ],
  [
    'unlock with a wrong password',
    async () => {
      await button('内容を確認しました').click();
      await button('閉じる').click();
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
      await page.getByRole('button', { name: /^解除中/ }).click();
      await submitUnlock(page, 'not the password');
      await expect.poll(() => page.getByRole('alert').isVisible(), { timeout: 10_000 }).toBe(true);
    },
  ],
];

describe('axe finds nothing on any screen', () => {
  for (const [name, reach] of SCREENS) {
    test(name, async () => {
      await reach();
      expect(await axeViolations(page)).toEqual([]);
    });
  }
});
