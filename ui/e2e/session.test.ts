import { existsSync, mkdirSync, rmSync } from 'node:fs';
import path from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import {
  ARTIFACTS_DIR,
  freshDataHome,
  launchChromium,
  requireTools,
  startServer,
  type RunningServer,
} from './harness';

const SETUP_TITLE = 'マスターパスワードの設定';
const UNLOCK_TITLE = '匣蔵 (Kozokura) の解除';
const PASSWORD = 'correct horse 馬';

const WIDTHS = [
  { width: 600, height: 600 },
  { width: 800, height: 600 },
  { width: 1100, height: 720 },
];

let dataHome: string;
let server: RunningServer;
let browser: Browser;
let page: Page;

const vaultFile = () => path.join(dataHome, 'jp.kozokura.kuredora', 'vault.enc');
const heading = (name: string) => page.getByRole('heading', { name, exact: true });
const passwordField = () => page.getByLabel('マスターパスワード：', { exact: true });
const confirmationField = () => page.getByLabel('マスターパスワード（確認）：');
const alertBox = () => page.getByRole('alert');
const headerButton = (name: string) => page.getByRole('banner').getByRole('button', { name });
const exitCode = () =>
  page.evaluate(() => (window as { __KUREDORA_EXIT_CODE__?: number }).__KUREDORA_EXIT_CODE__);

/** Screenshots at the three layout widths, for a person to look at. */
async function shoot(name: string): Promise<void> {
  for (const size of WIDTHS) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}-${size.width}.png`) });
  }
  await page.setViewportSize(WIDTHS[1]);
}

async function submitSetup(password: string, confirmation: string): Promise<void> {
  await passwordField().fill(password);
  await confirmationField().fill(confirmation);
  await page.getByRole('button', { name: '匣蔵 (Kozokura) を作成' }).click();
}

beforeAll(async () => {
  requireTools();
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  dataHome = freshDataHome();
  server = await startServer('dev', dataHome);
  browser = await launchChromium();
  page = await browser.newPage({ viewport: WIDTHS[1] });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
});

describe('a first start through the dev server and the real back end', () => {
  test('offers set-up, and refuses a short password and a mismatch', async () => {
    await page.goto(server.url);
    await expect.poll(() => heading(SETUP_TITLE).isVisible()).toBe(true);
    await expect
      .poll(() => passwordField().evaluate((el) => el === document.activeElement))
      .toBe(true);
    await shoot('unlock-setup');

    await submitSetup('12345', '12345');
    expect(await alertBox().textContent()).toBe(
      'セキュリティのため、マスターパスワードは6文字以上で入力してください',
    );
    await submitSetup('123456', '123457');
    expect(await alertBox().textContent()).toBe('確認用のマスターパスワードが一致しません');
    await shoot('unlock-setup-error');
    expect(existsSync(vaultFile())).toBe(false);

    await page.getByRole('button', { name: '免責事項・利用規約' }).click();
    await expect.poll(() => heading('免責事項・利用規約').isVisible()).toBe(true);
    await shoot('disclaimer');
    await page.getByRole('button', { name: '内容を確認しました' }).click();
    expect(await confirmationField().inputValue()).toBe('123457');
  });

  test('creates the vault and unlocks an empty session', async () => {
    await submitSetup(PASSWORD, PASSWORD);
    await expect.poll(() => headerButton('このソフトについて').isVisible()).toBe(true);
    expect(await page.getByRole('dialog').count()).toBe(0);
    expect(existsSync(vaultFile())).toBe(true);
    await shoot('menu-unlocked');

    await headerButton('このソフトについて').click();
    await shoot('about');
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
    await shoot('unlock-wrong-password');

    await passwordField().fill(PASSWORD);
    await page.getByRole('button', { name: 'ロック解除' }).click();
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
    await shoot('unlock');
  });
});
