import {
  copyFileSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  utimesSync,
  writeFileSync,
} from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { SETTINGS_UNREADABLE_NOTICE } from '../src/vault/settings';
import {
  dataFolder,
  isRotatingBackup,
  openSettings,
  setUpVault,
  submitUnlock,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

/**
 * A settings file as people leave it, against the real back end: saved by a
 * Windows editor with a byte-order mark, or broken by hand. Neither may cost
 * the user a backup or the file itself.
 */

const PASSWORD = 'settings file master 匣';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const settingsFile = () => path.join(dataFolder(dataHome), 'settings.json');
/** The rotating backups there (the day's copy, beside them, is not pruned by the count). */
const backupsIn = (folder: string) => readdirSync(folder).filter(isRotatingBackup).sort();
const button = (name: string) => page.getByRole('button', { name, exact: true });
const field = (label: string) => page.getByLabel(label, { exact: true });

/**
 * `count` backups of the vault in `folder`, an hour apart in January 2024, so
 * that each has its own time and all are older than the vault.
 */
function plantBackups(folder: string, count: number): string[] {
  mkdirSync(folder, { recursive: true });
  const names: string[] = [];
  for (let i = 0; i < count; i += 1) {
    const time = new Date(2024, 0, 1 + Math.floor(i / 24), i % 24, 0, 0);
    const pad = (n: number) => String(n).padStart(2, '0');
    const stamp = `${time.getFullYear()}${pad(time.getMonth() + 1)}${pad(time.getDate())}_${pad(time.getHours())}0000`;
    const name = `vault_${stamp}.bak`;
    copyFileSync(path.join(dataFolder(dataHome), 'vault.enc'), path.join(folder, name));
    utimesSync(path.join(folder, name), time, time);
    names.push(name);
  }
  return names.sort();
}

/** Adds an entry through the editor, which saves the vault and so makes a backup. */
async function addEntry(title: string): Promise<void> {
  await page.getByRole('button', { name: /^パスワード追加/ }).click();
  await field('タイトル / サービス名：').fill(title);
  await field('アカウント / メール / 電話番号：').fill('me@example.jp');
  await field('パスワード：').fill('entry secret');
  await button('保存する').click();
  await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
}

describe('the settings file', () => {
  test('behind a byte-order mark is read, and its backup folder and count are used', async () => {
    await page.goto(server.url);
    await setUpVault(page, PASSWORD);
    const folder = path.join(dataHome, 'my backups');
    const planted = plantBackups(folder, 20);
    // As Notepad saves it: the mark, indentation, CRLF.
    const text =
      '\uFEFF' +
      JSON.stringify(
        { backupPath: folder, backupRetentionCount: 30, autoLockMinutes: 15 },
        null,
        2,
      ).replaceAll('\n', '\r\n') +
      '\r\n';
    writeFileSync(settingsFile(), text);

    // A new start of the page reads the file again.
    await page.reload();
    await unlock(page, PASSWORD);
    await addEntry('BOM');

    await expect.poll(() => backupsIn(folder).length).toBe(21);
    expect(backupsIn(folder)).toEqual(expect.arrayContaining(planted));
    expect(readFileSync(settingsFile(), 'utf8')).toBe(text);

    await openSettings(page);
    expect(await field('バックアップ保存先（空欄の場合は AppData 配下）：').inputValue()).toBe(
      folder,
    );
    expect(await field('保持するバックアップ世代数：').inputValue()).toBe('30');
    expect(await field('無操作時間：').inputValue()).toBe('15');
    await button('キャンセル').click();
  });

  test('that cannot be read is left as it is, said once, and no backup is deleted', async () => {
    const folder = path.join(dataFolder(dataHome), 'backups');
    const planted = plantBackups(folder, 8);
    const text = '{"backupRetentionCount": 30, "autoLock": false,';
    writeFileSync(settingsFile(), text);

    await page.reload();
    await submitUnlock(page, PASSWORD);
    const notice = page.getByRole('dialog', { name: 'お知らせ' });
    await expect.poll(() => notice.textContent()).toContain(SETTINGS_UNREADABLE_NOTICE);
    await notice.getByRole('button', { name: 'OK' }).click();
    await addEntry('broken');

    // Eight planted and the new one: pruning to the default five would have left five.
    await expect.poll(() => backupsIn(folder).length).toBe(9);
    expect(backupsIn(folder)).toEqual(expect.arrayContaining(planted));
    expect(readFileSync(settingsFile(), 'utf8')).toBe(text);
    expect(await page.getByRole('dialog').count()).toBe(0);
  });
});
