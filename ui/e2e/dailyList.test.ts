import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { PasswordItem } from '../src/types';
import {
  liveTitles,
  openVaultHolding,
  shootLayouts,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * The list as it is used every day, against the real back end: from the keyboard alone (the
 * arrows, Enter, the copies, Delete and its undo), the compact rows at the window's own size,
 * and the choices of view and tag that come back after a restart.
 */

const PASSWORD = 'daily list 蔵';

const ENTRIES: PasswordItem[] = Array.from({ length: 14 }, (_, i) => ({
  id: String(1000 + i),
  title: `サービス${String(i + 1).padStart(2, '0')}`,
  account: `user${i + 1}@example.jp`,
  password: `pw-${i + 1}`,
  ...(i % 3 === 0 ? { tags: ['銀行'] } : i % 3 === 1 ? { tags: ['通販', 'ネット'] } : {}),
}));

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const entries = () => page.locator('[data-entry]');
const focusedEntry = () =>
  page.evaluate(() => document.activeElement?.closest('[data-entry]')?.getAttribute('aria-label'));
const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
const shown = (text: string | RegExp) => () =>
  page.getByRole('region', { name: 'お知らせ' }).getByText(text).first().isVisible();
const storedTitles = () => liveTitles(dataHome, PASSWORD);
const press = (key: string) => page.keyboard.press(key);

/** Whether the list's count reads `text` (「14件」, 「5 / 14件」): it draws only what is near the view. */
const counted = (text: string) => () => page.getByText(text, { exact: true }).isVisible();
const ALL = `${ENTRIES.length}件`;

async function openList(): Promise<void> {
  await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
  await expect.poll(counted(ALL)).toBe(true);
  await expect.poll(() => entries().count()).toBeGreaterThan(0);
}

describe('the list for daily use', () => {
  test('from the keyboard: arrows, the copies, Enter, Delete and its undo', async () => {
    await openVaultHolding(page, { server, dataHome }, PASSWORD, ENTRIES);
    await openList();

    // Down from the search goes into the list; the arrows move through the cards, down by a
    // whole line of them.
    await press('Control+f');
    await press('ArrowDown');
    expect(await focusedEntry()).toBe('サービス01');
    await press('ArrowRight');
    expect(await focusedEntry()).toBe('サービス02');
    await press('ArrowDown');
    // Two cards a line at 800 px.
    expect(await focusedEntry()).toBe('サービス04');
    // The last line may be out of the drawn range: the focus comes once it is scrolled to.
    await press('End');
    await expect.poll(focusedEntry).toBe('サービス14');
    await press('Home');
    await press('ArrowRight');

    await press('Control+c');
    await expect.poll(clipboard).toBe('pw-2');
    await expect.poll(shown(/^\d+秒後にクリップボードを消去します$/)).toBe(true);
    await press('Control+b');
    await expect.poll(clipboard).toBe('user2@example.jp');

    await press('Enter');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(1);
    expect(await page.getByLabel('パスワード：', { exact: true }).inputValue()).toBe('pw-2');
    await page.getByRole('button', { name: 'キャンセル', exact: true }).click();
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

    await page.locator('[data-entry]', { hasText: 'サービス02' }).focus();
    await press('Delete');
    await expect.poll(storedTitles).not.toContain('サービス02');
    // The focus is on the undo, so a second Delete deletes nothing more.
    await press('Delete');
    expect(storedTitles()).toHaveLength(ENTRIES.length - 1);
    await page.waitForTimeout(600);
    await press('Enter');
    await expect.poll(storedTitles).toContain('サービス02');
    await expect.poll(counted(ALL)).toBe(true);
  });

  test('compact rows: ten and more at 800×600, each with every action; view and tag stay', async () => {
    await page.getByRole('button', { name: '一覧', exact: true }).click();
    await expect.poll(() => page.locator('[data-entry] h2').first().isVisible()).toBe(true);
    await page.setViewportSize({ width: 800, height: 600 });
    const visibleRows = () =>
      page.evaluate(
        () =>
          Array.from(document.querySelectorAll('[data-entry]')).filter((row) => {
            const box = row.getBoundingClientRect();
            return box.top >= 0 && box.bottom <= window.innerHeight;
          }).length,
      );
    expect(await visibleRows()).toBeGreaterThanOrEqual(10);
    await shootLayouts(page, 'daily-list-rows');

    const row = page.locator('[data-entry]', { hasText: 'サービス03' });
    await row.getByRole('button', { name: 'パスワードをコピー' }).click();
    await expect.poll(clipboard).toBe('pw-3');
    await row.getByRole('button', { name: 'アカウントをコピー' }).click();
    await expect.poll(clipboard).toBe('user3@example.jp');
    await row.getByRole('button', { name: '詳細' }).click();
    await row.getByRole('button', { name: '表示' }).click();
    await expect.poll(() => row.getByText('pw-3', { exact: true }).isVisible()).toBe(true);
    for (const action of ['編集', '削除', 'お気に入りに追加'])
      expect(await row.getByRole('button', { name: action }).count()).toBe(1);

    // The arrows go row by row.
    await row.focus();
    await press('ArrowDown');
    expect(await focusedEntry()).toBe('サービス04');

    await page.getByRole('combobox', { name: 'タグで絞り込む' }).selectOption('銀行');
    await expect.poll(() => entries().count()).toBe(5);
    await expect.poll(counted(`5 / ${ALL}`)).toBe(true);
    await page.getByRole('button', { name: '解除中' }).click();
    await unlock(page, PASSWORD);
    const menuCard = page.getByRole('button', { name: /^すべてのパスワード/ });
    if (await menuCard.isVisible()) await menuCard.click();
    await expect.poll(() => entries().count()).toBe(5);
    expect(
      await page.getByRole('button', { name: '一覧', exact: true }).getAttribute('aria-pressed'),
    ).toBe('true');
    await page.getByRole('combobox', { name: 'タグで絞り込む' }).selectOption('');
    await expect.poll(counted(ALL)).toBe(true);
  });
});
