import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  backEndAt,
  setUpVault,
  shootLayouts,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * The generator's rule chosen for an entry, against the real back end: stored with the entry and
 * used again by the editor after the page is reloaded and the vault unlocked.
 */

const PASSWORD = 'rule master 鍵';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => {
  ({ dataHome, server, page } = session);
});

const button = (name: string) => page.getByRole('button', { name, exact: true });
const field = (label: string) => page.getByLabel(label, { exact: true });

describe('the generator’s rule', () => {
  test('saved with an entry, it is the editor’s again after a reload', async () => {
    await page.goto(server.url);
    await setUpVault(page, PASSWORD);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
    await button('＋ 新しいパスワードを追加').click();
    await field('タイトル / サービス名：').fill('ゆうちょ銀行');
    await field('アカウント / メール / 電話番号：').fill('1234-5678');
    await page.getByText('詳細', { exact: true }).click();
    await field('ルール：').selectOption({ label: '数字のみ（暗証番号）' });
    await button('🎲 強力なパスワードを生成').click();
    const pin = await field('パスワード：').inputValue();
    expect(pin).toMatch(/^[0-9]{4}$/);
    await field('使える記号：').scrollIntoViewIfNeeded();
    await shootLayouts(page, 'editor-password-rule');
    await button('保存する').click();
    await expect.poll(() => button('編集').isVisible()).toBe(true);

    const [stored] = backEndAt(dataHome, {
      cmd: 'load_passwords',
      args: { masterPassword: PASSWORD },
    }) as { password: string; passwordRule?: unknown }[][];
    expect(stored).toMatchObject([
      {
        password: pin,
        passwordRule: {
          preset: 'digits',
          length: 4,
          sets: ['digits'],
          symbols: '!@#$%^&*()_+',
          excludeAmbiguous: false,
        },
      },
    ]);

    await page.reload();
    await unlock(page, PASSWORD);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
    await button('編集').click();
    // Open by itself, showing the entry's rule, and drawn by it.
    expect(await page.locator('details').first().getAttribute('open')).not.toBeNull();
    expect(await field('ルール：').inputValue()).toBe('digits');
    expect(await field('長さ：').inputValue()).toBe('4');
    await button('🎲 強力なパスワードを生成').click();
    expect(await field('パスワード：').inputValue()).toMatch(/^[0-9]{4}$/);
  });
});
