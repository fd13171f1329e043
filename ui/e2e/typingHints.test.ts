import { existsSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import {
  dataFolder,
  shootLayouts,
  submitSetUp,
  submitUnlock,
  useDevServerPage,
  type RunningServer,
} from './harness';

const CAPS = 'Caps Lock がオンになっています';
const WIDE = '全角文字が含まれています。入力モードを確認してください';
const WRONG = 'マスターパスワードが正しくないか、データが改ざんされています';
// What the input method would have typed for "password" left on.
const TYPED_WIDE = 'ｐａｓｓｗｏｒｄ';

let dataHome: string;
let server: RunningServer;
let page: Page;
useDevServerPage((session) => ({ dataHome, server, page } = session));

const vaultFile = () => path.join(dataFolder(dataHome), 'vault.enc');
const passwordField = () => page.getByLabel('マスターパスワード：', { exact: true });
const hintsOf = (id: string) =>
  page.locator(`[id="${id}"]`).evaluate((field) => {
    const region = document.getElementById(field.getAttribute('aria-describedby') ?? '');
    return region?.textContent ?? null;
  });

/**
 * A key event in the focused field saying that Caps Lock is on or off. Headless Chromium's
 * keyboard has no lock state (a pressed CapsLock leaves getModifierState false), so the page gets
 * the event as an engine with Caps Lock on would send it.
 */
const keyWithCapsLock = (on: boolean) =>
  page.evaluate((capsLock) => {
    const init = { key: 'a', bubbles: true, modifierCapsLock: capsLock } as KeyboardEventInit;
    document.activeElement?.dispatchEvent(new KeyboardEvent('keyup', init));
  }, on);

describe('master passwords typed with Caps Lock or the input method on', () => {
  test('set-up shows the hints, asks before using full-width text, and makes the vault on a yes', async () => {
    await page.goto(server.url);
    await expect.poll(() => passwordField().isVisible(), { timeout: 10_000 }).toBe(true);
    await passwordField().focus();
    await keyWithCapsLock(true);
    expect(await hintsOf('unlock-password')).toBe(`⚠️ ${CAPS}`);
    await keyWithCapsLock(false);
    expect(await hintsOf('unlock-password')).toBe('');

    // Text as an input method commits it, then the confirmation.
    await page.keyboard.insertText(TYPED_WIDE);
    expect(await hintsOf('unlock-password')).toBe(`⚠️ ${WIDE}`);
    await shootLayouts(page, 'typing-hints-setup');

    const asked: string[] = [];
    page.once('dialog', (dialog) => {
      asked.push(dialog.message());
      void dialog.dismiss();
    });
    await submitSetUp(page, TYPED_WIDE);
    await expect.poll(() => asked.length).toBe(1);
    expect(asked[0]).toContain('全角文字');
    await expect
      .poll(() => passwordField().evaluate((field) => field === document.activeElement))
      .toBe(true);
    expect(existsSync(vaultFile())).toBe(false);

    page.once('dialog', (dialog) => void dialog.accept());
    await submitSetUp(page, TYPED_WIDE);
    await expect.poll(() => existsSync(vaultFile()), { timeout: 10_000 }).toBe(true);
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
  });

  test('a refused unlock with full-width text says the input mode may be the reason', async () => {
    // The header's lock button says 解除中 while unlocked.
    await page.getByRole('banner').getByRole('button', { name: '解除中' }).click();
    await expect
      .poll(() => page.getByRole('button', { name: 'ロック解除', exact: true }).isVisible(), {
        timeout: 10_000,
      })
      .toBe(true);
    await submitUnlock(page, 'ｐａｓｓ');
    await expect
      .poll(() => page.getByRole('alert').textContent(), { timeout: 10_000 })
      .toBe(`${WRONG}。${WIDE}`);
    await shootLayouts(page, 'typing-hints-refused');
  });
});
