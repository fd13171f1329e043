import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import type { PasswordItem } from '../src/types';
import {
  axeViolations,
  dataFolder,
  openVaultHolding,
  shootLayouts,
  storedEntries,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

const PASSWORD = 'health master 鍵';
const DAY = 24 * 60 * 60 * 1000;
const now = Date.now();
const at = (daysAgo: number) => String(now - daysAgo * DAY);
const recent = { createdAt: at(3), updatedAt: at(3) };

const ENTRIES: PasswordItem[] = [
  { id: '1', title: 'Weak Mail', account: 'hanako@example.jp', password: 'doraemon', ...recent },
  { id: '2', title: 'Shop A', account: 'hanako', password: 'Vq7#mLx2!pRt9$Wz', ...recent },
  { id: '3', title: 'Shop B', account: 'hanako', password: 'Vq7#mLx2!pRt9$Wz', ...recent },
  {
    id: '4',
    title: 'Old Bank',
    account: 'h-yamada',
    password: 'Hk3@zP8!nQw5&Ty2',
    createdAt: at(900),
    updatedAt: at(500),
  },
  {
    id: '5',
    title: 'PIN Card',
    account: '0001',
    password: '1234',
    excludedFromCheck: true,
    ...recent,
  },
];

let dataHome: string;
let server: RunningServer;
let page: Page;
/** The scripts the page asked for, by path. */
const requested: string[] = [];
useDevServerPage((session) => {
  ({ dataHome, server, page } = session);
  page.on('request', (request) => requested.push(new URL(request.url()).pathname));
});

/** The estimator: its module and the dictionaries it brings, whatever the build names them. */
const estimatorRequested = () => requested.some((url) => /zxcvbn|\/health\/strength\./.test(url));

const view = () => page.getByRole('dialog', { name: '点検' });
const counts = () => view().getByRole('list', { name: '点検の結果' }).getByRole('listitem');
const section = (name: string) => view().getByRole('region', { name: new RegExp(`^${name}`) });

async function openView(): Promise<void> {
  await page.getByRole('button', { name: /点検/ }).click();
  await expect.poll(() => view().isVisible()).toBe(true);
}

describe('the health view on a real vault', () => {
  test('counts each finding; the estimator loads only once the view opens', async () => {
    await openVaultHolding(page, { server, dataHome }, PASSWORD, ENTRIES);
    // The editor's code is in after the unlock; its estimator is not.
    await page.waitForLoadState('networkidle');
    expect(estimatorRequested()).toBe(false);
    await shootLayouts(page, 'health-menu');

    await openView();
    await expect
      .poll(() => counts().allTextContents(), { timeout: 20_000 })
      .toEqual(['弱い1件', '使い回し2件', '古い1件', '点検から除外1件']);
    expect(estimatorRequested()).toBe(true);
    await expect
      .poll(() => section('弱いパスワード').getByRole('listitem').textContent())
      .toMatch(/^Weak Mailhanako@example\.jpとても弱い/);
    await shootLayouts(page, 'health');
    expect(await axeViolations(page)).toEqual([]);
  });

  test('an entry excluded from the view stays excluded after a reload, its update time kept', async () => {
    await section('古いパスワード')
      .getByRole('button', { name: '点検から除外', exact: true })
      .click();
    await expect
      .poll(() => storedEntries(dataHome, PASSWORD).find((entry) => entry.id === '4'))
      .toEqual({ ...ENTRIES[3], excludedFromCheck: true });

    await page.reload();
    await unlock(page, PASSWORD);
    await openView();
    await expect
      .poll(() => counts().allTextContents(), { timeout: 20_000 })
      .toEqual(['弱い1件', '使い回し2件', '古い0件', '点検から除外2件']);
    expect(await section('点検から除外').getByRole('listitem').allTextContents()).toEqual([
      expect.stringMatching(/^Old Bank/),
      expect.stringMatching(/^PIN Card/),
    ]);
  });

  test('the backup check tells a damaged backup from those that open', async () => {
    const folder = path.join(dataFolder(dataHome), 'backups');
    mkdirSync(folder, { recursive: true });
    // One of the program's own copies cut short: a name and a size a backup has, a content
    // that no longer opens. (A file shorter than any vault image is not taken for a backup.)
    const images = readdirSync(folder).map((name) => readFileSync(path.join(folder, name)));
    const largest = images.reduce((a, b) => (b.length > a.length ? b : a));
    expect(largest.length).toBeGreaterThan(2 * 46);
    writeFileSync(
      path.join(folder, 'vault_20200101_000000.bak'),
      largest.subarray(0, largest.length >> 1),
    );

    const check = section('バックアップの確認');
    await check.getByRole('button', { name: 'バックアップを確認' }).click();
    const rows = check.getByRole('list', { name: 'バックアップの状態' }).getByRole('listitem');
    await expect.poll(() => rows.count(), { timeout: 30_000 }).toBeGreaterThan(1);
    const texts = await rows.allTextContents();
    const damaged = texts.filter((text) => text.startsWith('2020/01/01 00:00:00'));
    expect(damaged).toEqual([expect.stringMatching(/保存時\d+ B破損しています$/)]);
    // The others are the program's own: the day's copy and each save's, all opening.
    const others = texts.filter((text) => !damaged.includes(text));
    expect(others.length).toBeGreaterThan(0);
    expect(others.every((text) => /開けます（\d+件）$/.test(text))).toBe(true);
    expect(await check.getByText(/^5件（ゴミ箱 0件）/).isVisible()).toBe(true);
    await check.getByRole('list', { name: 'バックアップの状態' }).scrollIntoViewIfNeeded();
    await shootLayouts(page, 'health-backups');
    expect(await axeViolations(page)).toEqual([]);
  });
});
