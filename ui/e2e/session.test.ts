import { existsSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  dataFolder,
  shootLayouts,
  submitSetUp,
  unlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

const SETUP_TITLE = 'マスターパスワードの設定';
const UNLOCK_TITLE = '匣蔵 (Kozokura) の解除';
const PASSWORD = 'correct horse 馬';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const vaultFile = () => path.join(dataFolder(dataHome), 'vault.enc');
const heading = (name: string) => page.getByRole('heading', { name, exact: true });
const passwordField = () => page.getByLabel('マスターパスワード：', { exact: true });
const confirmationField = () => page.getByLabel('マスターパスワード（確認）：');
const alertBox = () => page.getByRole('alert');
const headerButton = (name: string) => page.getByRole('banner').getByRole('button', { name });
const exitCode = () =>
  page.evaluate(() => (window as { __KUREDORA_EXIT_CODE__?: number }).__KUREDORA_EXIT_CODE__);

describe('a first start through the dev server and the real back end', () => {
  test('offers set-up, and refuses a short password and a mismatch', async () => {
    await page.goto(server.url);
    await expect.poll(() => heading(SETUP_TITLE).isVisible()).toBe(true);
    await expect
      .poll(() => passwordField().evaluate((el) => el === document.activeElement))
      .toBe(true);
    await shootLayouts(page, 'unlock-setup');

    await submitSetUp(page, '12345', '12345');
    expect(await alertBox().textContent()).toBe(
      'セキュリティのため、マスターパスワードは6文字以上で入力してください',
    );
    await submitSetUp(page, '123456', '123457');
    expect(await alertBox().textContent()).toBe('確認用のマスターパスワードが一致しません');
    await shootLayouts(page, 'unlock-setup-error');
    expect(existsSync(vaultFile())).toBe(false);

    await page.getByRole('button', { name: '免責事項・利用規約' }).click();
    await expect.poll(() => heading('免責事項・利用規約').isVisible()).toBe(true);
    await shootLayouts(page, 'disclaimer');
    await page.getByRole('button', { name: '内容を確認しました' }).click();
    expect(await confirmationField().inputValue()).toBe('123457');
  });

  test('creates the vault and unlocks an empty session', async () => {
    await submitSetUp(page, PASSWORD);
    await expect.poll(() => headerButton('このソフトについて').isVisible()).toBe(true);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(existsSync(vaultFile())).toBe(true);
    await shootLayouts(page, 'menu-unlocked');

    await headerButton('このソフトについて').click();
    await shootLayouts(page, 'about');
    await page.getByRole('button', { name: '確認', exact: true }).click();
  });

  test('locks, refuses a wrong password with the back end message, and unlocks again', async () => {
    await headerButton('解除中').click();
    await expect.poll(() => heading(UNLOCK_TITLE).isVisible()).toBe(true);
    expect(await page.getByRole('banner').getByText('未ログイン').isVisible()).toBe(true);

    await passwordField().fill('not the password');
    await passwordField().press('Enter');
    await expect
      .poll(() => alertBox().textContent(), { timeout: 10_000 })
      .toBe('マスターパスワードが正しくないか、データが改ざんされています');
    expect(await passwordField().inputValue()).toBe('not the password');
    await shootLayouts(page, 'unlock-wrong-password');

    await unlock(page, PASSWORD);
    await expect.poll(() => headerButton('このソフトについて').isVisible()).toBe(true);
  });

  test('exit answered No changes nothing; Yes locks and asks to end with code 0', async () => {
    const questions: string[] = [];
    page.once('dialog', (dialog) => {
      questions.push(dialog.message());
      void dialog.dismiss();
    });
    await headerButton('終了').click();
    await expect.poll(() => questions).toEqual(['アプリを終了しますか？']);
    expect(await headerButton('このソフトについて').isVisible()).toBe(true);
    expect(await exitCode()).toBeUndefined();

    page.once('dialog', (dialog) => void dialog.accept());
    await headerButton('終了').click();
    await expect.poll(exitCode).toBe(0);
    expect(await heading(UNLOCK_TITLE).isVisible()).toBe(true);
    expect(await page.getByRole('banner').getByText('未ログイン').isVisible()).toBe(true);
  });

  test('a new page load finds the vault and opens in unlock mode', async () => {
    await page.reload();
    // The title reads the same while undecided; the enabled button shows the answer came.
    await expect
      .poll(() => page.getByRole('button', { name: 'ロック解除' }).isEnabled())
      .toBe(true);
    expect(await heading(UNLOCK_TITLE).isVisible()).toBe(true);
    await shootLayouts(page, 'unlock');
  });
});
