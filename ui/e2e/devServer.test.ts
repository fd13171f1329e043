import { existsSync } from 'node:fs';
import path from 'node:path';
import type { Browser } from 'playwright-core';
import { describe, expect, test } from 'vitest';
import { dataFolder, useDevServerPage, type RunningServer } from './harness';

/**
 * The development server as another local user or another local page would
 * meet it: the page itself is public, the command endpoint answers only with
 * the token that was printed to the developer's terminal.
 */

let dataHome: string;
let server: RunningServer;
let browser: Browser;
let token: string;
useDevServerPage((session) => {
  ({ dataHome, server, browser } = session);
  token = new URL(server.url).hash.replace('#token=', '');
});

const endpoint = () => `${server.origin}/__kuredora/invoke`;
const settingsFile = () => path.join(dataFolder(dataHome), 'settings.json');

function invoke(headers: Record<string, string>, body: string) {
  return fetch(endpoint(), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...headers },
    body,
  });
}

describe('the development server keeps its token to the developer', () => {
  test('the page it serves does not hold the token, and other origins may not read it', async () => {
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    const response = await fetch(`${server.origin}/`, {
      headers: { Origin: 'http://127.0.0.1:9' },
    });
    expect(response.status).toBe(200);
    expect(await response.text()).not.toContain(token);
    expect(response.headers.get('access-control-allow-origin')).toBeNull();
  });

  test.each<[string, () => Record<string, string>]>([
    ['without the token', () => ({ Origin: server.origin })],
    ['from a foreign origin', () => ({ Origin: 'http://127.0.0.1:9', 'X-Kuredora-Token': token })],
  ])('a command %s is refused with 403 and writes nothing', async (_case, headers) => {
    const body = JSON.stringify({ cmd: 'save_settings', args: { settingsJson: '{"x":1}' } });
    const response = await invoke(headers(), body);
    expect(response.status).toBe(403);
    expect(existsSync(settingsFile())).toBe(false);
  });

  test('an oversized body is answered with 413', async () => {
    const huge = JSON.stringify({
      cmd: 'save_settings',
      args: { settingsJson: 'x'.repeat(72 << 20) },
    });
    const response = await invoke({ Origin: server.origin, 'X-Kuredora-Token': token }, huge);
    expect(response.status).toBe(413);
    expect(existsSync(settingsFile())).toBe(false);
  });

  test('the page opened at the printed address works, and keeps working after a reload', async () => {
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.getByRole('heading', { name: 'マスターパスワードの設定' }).waitFor();
    expect(page.url()).not.toContain(token);
    await page.reload();
    const answer = await page.evaluate(async () => {
      const dev = (window as { __KUREDORA_DEV__?: { base: string; token: string } })
        .__KUREDORA_DEV__!;
      const reply = await fetch(`${dev.base}/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Kuredora-Token': dev.token },
        body: JSON.stringify({ cmd: 'is_vault_initialized' }),
      });
      return reply.json();
    });
    expect(answer).toEqual({ ok: false });
    await page.close();
  });
});
