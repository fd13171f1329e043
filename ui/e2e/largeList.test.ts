import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { PasswordItem } from '../src/types';
import { liveTitles, openVaultHolding, useDevServerPage, type RunningServer } from './harness';

/**
 * A list far longer than the window: only the entries near the visible part are drawn, and
 * whatever the user does still reaches every entry: the keys across the window's edge, a search
 * that finds one far down, a delete and its undo down there, a new entry at the end from the
 * list or from Ctrl+N.
 */

const PASSWORD = 'large list 蔵';
const COUNT = 400;
const title = (i: number) => `項目${String(i).padStart(3, '0')}`;
const ENTRIES: PasswordItem[] = Array.from({ length: COUNT }, (_, i) => ({
  id: String(2000 + i),
  title: title(i + 1),
  account: `user${i + 1}@example.jp`,
  password: `pw-${i + 1}`,
}));

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const press = (key: string) => page.keyboard.press(key);
const drawn = () => page.locator('[data-entry]').count();
const focusedEntry = () =>
  page.evaluate(() => document.activeElement?.closest('[data-entry]')?.getAttribute('aria-label'));
/** Whether the entry's element lies wholly inside the scrolling part of the page. */
const inView = (name: string) =>
  page.evaluate((label) => {
    const entry = document.querySelector(`[data-entry][aria-label="${label}"]`);
    const main = document.querySelector('main');
    if (!entry || !main) return false;
    const box = entry.getBoundingClientRect();
    const frame = main.getBoundingClientRect();
    return box.top >= frame.top && box.bottom <= frame.bottom;
  }, name);
const storedTitles = () => liveTitles(dataHome, PASSWORD);

describe('a list longer than the window', () => {
  test('draws only what is near the view, and the keys still reach every entry', async () => {
    await openVaultHolding(page, { server, dataHome }, PASSWORD, ENTRIES);
    await page.getByRole('button', { name: /^すべてのパスワード/ }).click();
    await expect.poll(() => page.getByText(`${COUNT}件`, { exact: true }).isVisible()).toBe(true);
    expect(await drawn()).toBeGreaterThan(0);
    expect(await drawn()).toBeLessThan(100);

    for (const view of ['カード', '一覧']) {
      await page.getByRole('button', { name: view, exact: true }).click();
      await press('Control+f');
      await press('ArrowDown');
      expect(await focusedEntry()).toBe(title(1));
      // Down past the bottom edge of the window, a line at a time.
      for (let step = 0; step < 30; step += 1) await press('ArrowDown');
      const far = await focusedEntry();
      expect(far).not.toBe(title(1));
      expect(await inView(far!)).toBe(true);
      await press('End');
      await expect.poll(focusedEntry).toBe(title(COUNT));
      expect(await inView(title(COUNT))).toBe(true);
      await press('ArrowUp');
      expect(await focusedEntry()).not.toBe(title(COUNT));
      await press('Home');
      await expect.poll(focusedEntry).toBe(title(1));
      expect(await drawn()).toBeLessThan(100);
    }

    // A row's 詳細 is still open after its line was scrolled far away and back.
    const firstRow = page.locator(`[data-entry][aria-label="${title(1)}"]`);
    await firstRow.getByRole('button', { name: '詳細' }).click();
    const details = () =>
      firstRow.getByRole('button', { name: '詳細' }).getAttribute('aria-expanded');
    expect(await details()).toBe('true');
    await press('End');
    await expect.poll(focusedEntry).toBe(title(COUNT));
    await expect.poll(() => firstRow.count()).toBe(0);
    await press('Home');
    await expect.poll(details).toBe('true');
  });

  test('a search finds an entry far down; undone and new entries come into view', async () => {
    const search = page.getByRole('searchbox', { name: '検索' });
    await search.fill(title(387));
    await expect.poll(drawn).toBe(1);
    await search.fill('');
    await expect.poll(() => page.getByText(`${COUNT}件`, { exact: true }).isVisible()).toBe(true);

    await press('Control+f');
    await press('ArrowDown');
    await press('End');
    await expect.poll(focusedEntry).toBe(title(COUNT));
    await press('Delete');
    await expect.poll(storedTitles).not.toContain(title(COUNT));
    // The focus went to the undo; the list scrolled nowhere it was not asked to.
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe('元に戻す');
    await page.evaluate(() => document.querySelector('main')!.scrollTo(0, 0));
    await page.waitForTimeout(600);
    await press('Enter');
    await expect.poll(storedTitles).toContain(title(COUNT));
    await expect.poll(() => inView(title(COUNT))).toBe(true);

    // A new entry goes at the end of the list and is shown there.
    await page.evaluate(() => document.querySelector('main')!.scrollTo(0, 0));
    await page.getByRole('button', { name: '＋ 新しいパスワードを追加' }).click();
    await page.getByLabel('タイトル / サービス名：', { exact: true }).fill('最後の項目');
    await page.getByLabel('アカウント / メール / 電話番号：', { exact: true }).fill('last');
    await page.getByLabel('パスワード：', { exact: true }).fill('pw-last');
    await page.getByRole('button', { name: '保存する', exact: true }).click();
    await expect.poll(() => inView('最後の項目')).toBe(true);

    // So is one added from anywhere else: the frame's Ctrl+N.
    await page.evaluate(() => document.querySelector('main')!.scrollTo(0, 0));
    await page.getByRole('searchbox').focus();
    await press('Control+n');
    await page.getByLabel('タイトル / サービス名：', { exact: true }).fill('Ctrl+N の項目');
    await page.getByLabel('アカウント / メール / 電話番号：', { exact: true }).fill('ctrl');
    await page.getByLabel('パスワード：', { exact: true }).fill('pw-ctrl');
    await page.getByRole('button', { name: '保存する', exact: true }).click();
    await expect.poll(() => inView('Ctrl+N の項目')).toBe(true);
  });
});
