import { spawn, spawnSync, type ChildProcess } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import axe from 'axe-core';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { PAGE_ADDRESS_PATTERN } from '../dev/kuredoraHost';
import type { PasswordItem } from '../src/types';
import { TRASH_CARRIER_ID } from '../src/vault/trashCarrier';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from '../scripts/chromium.mjs';

export const UI_DIR = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
export const ARTIFACTS_DIR = path.join(UI_DIR, 'test-artifacts');

export const INVOKE_PATH =
  process.env.KUREDORA_INVOKE ?? path.resolve(UI_DIR, '../build/release/kuredora-invoke');

export function requireTools(): void {
  if (!existsSync(INVOKE_PATH)) {
    throw new Error(
      `kuredora-invoke not found at ${INVOKE_PATH}: build the back end or set KUREDORA_INVOKE`,
    );
  }
  if (!existsSync(CHROMIUM_PATH)) {
    throw new Error(`chromium not found at ${CHROMIUM_PATH}: run scripts/install-ui.sh`);
  }
}

/** The three layout widths (below 640, 640..1023, from 1024 px). */
export const LAYOUT_SIZES = [
  { width: 600, height: 600 },
  { width: 800, height: 600 },
  { width: 1100, height: 720 },
];

/**
 * Screenshots at the three layout widths into test-artifacts/, for a person
 * to look at; the page is left at the middle width.
 */
export async function shootLayouts(page: Page, name: string): Promise<void> {
  for (const size of LAYOUT_SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: path.join(ARTIFACTS_DIR, `${name}-${size.width}.png`) });
  }
  await page.setViewportSize(LAYOUT_SIZES[1]);
}

/** A fresh data folder root, so no test ever touches the real vault. */
export function freshDataHome(): string {
  return mkdtempSync(path.join(tmpdir(), 'kuredora-e2e-'));
}

export function launchChromium(): Promise<Browser> {
  // playwright gives every launch a fresh temporary profile (--user-data-dir).
  return chromium.launch({ executablePath: CHROMIUM_PATH, headless: true, args: CHROMIUM_ARGS });
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address() as { port: number };
      probe.close(() => resolve(port));
    });
  });
}

export interface RunningServer {
  /** The page's address with its token ("…/#token=…"). */
  url: string;
  /** The server's origin, "http://127.0.0.1:PORT". */
  origin: string;
  stop(): Promise<void>;
}

/**
 * Starts `vite` (dev) or `vite preview` the way a developer would, on a free
 * loopback port, with the data folder redirected to `dataHome`.
 */
export async function startServer(
  mode: 'dev' | 'preview',
  dataHome: string,
): Promise<RunningServer> {
  const port = await freePort();
  const viteBin = path.join(UI_DIR, 'node_modules', 'vite', 'bin', 'vite.js');
  const args = mode === 'dev' ? [viteBin] : [viteBin, 'preview'];
  const child: ChildProcess = spawn(
    process.execPath,
    [...args, '--port', String(port), '--strictPort'],
    {
      cwd: UI_DIR,
      env: { ...process.env, XDG_DATA_HOME: dataHome, KUREDORA_INVOKE: INVOKE_PATH },
      stdio: ['ignore', 'pipe', 'pipe'],
    },
  );
  let output = '';
  child.stdout?.on('data', (chunk) => (output += chunk));
  child.stderr?.on('data', (chunk) => (output += chunk));

  // The page's address with its token, exactly as the developer sees it printed.
  let url = '';
  const deadline = Date.now() + 60_000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`vite ${mode} ended early:\n${output}`);
    const printed = PAGE_ADDRESS_PATTERN.exec(output);
    if (printed) {
      url = printed[1];
      break;
    }
    if (Date.now() > deadline) {
      child.kill();
      throw new Error(`vite ${mode} did not answer within 60 s:\n${output}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 200));
  }

  return {
    url,
    origin: new URL(url).origin,
    stop: () =>
      new Promise<void>((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill('SIGTERM');
      }),
  };
}

export interface E2ESession {
  /** The data folder root the server's back end uses (XDG_DATA_HOME). */
  dataHome: string;
  server: RunningServer;
  browser: Browser;
  /** A page at the middle layout width that may read and write the clipboard. */
  page: Page;
}

/**
 * What one test file drives: a fresh data folder, the dev server on it,
 * chromium and a page. Started before the file's tests (`ready` is then given
 * the parts) and ended after them, the data folder removed.
 */
export function useDevServerPage(ready: (session: E2ESession) => void): void {
  const started: Partial<E2ESession> = {};
  beforeAll(async () => {
    requireTools();
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    started.dataHome = freshDataHome();
    started.server = await startServer('dev', started.dataHome);
    started.browser = await launchChromium();
    const context = await started.browser.newContext({
      viewport: LAYOUT_SIZES[1],
      permissions: ['clipboard-read', 'clipboard-write'],
    });
    started.page = await context.newPage();
    ready(started as E2ESession);
  });
  afterAll(async () => {
    await started.browser?.close();
    await started.server?.stop();
    if (started.dataHome) rmSync(started.dataHome, { recursive: true, force: true });
  });
}

/** The program's folder inside a data folder root. */
export const dataFolder = (dataHome: string) => path.join(dataHome, 'jp.kozokura.kuredora');

/** The names of the vault's backups (rotating vault_… and the day's vault-daily_…). */
export function backupNames(dataHome: string): string[] {
  const folder = path.join(dataFolder(dataHome), 'backups');
  return existsSync(folder) ? readdirSync(folder).filter((name) => name.endsWith('.bak')) : [];
}

/**
 * A rotating backup's name: one per save, pruned to the retention count; a later save within
 * the same second adds -2, -3, ….
 */
export const isRotatingBackup = (name: string) => /^vault_\d{8}_\d{6}(-[1-9]\d*)?\.bak$/.test(name);

/** Rotating backups' names, oldest first by the time in the name and the same-second counter. */
export function byBackupTime(names: readonly string[]): string[] {
  const key = (name: string) => {
    const [, stamp = '', counter = '1'] = /^vault_(\d{8}_\d{6})(?:-(\d+))?\.bak$/.exec(name) ?? [];
    return `${stamp}-${counter.padStart(4, '0')}`;
  };
  return [...names].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0));
}

const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });
const passwordField = (page: Page) => page.getByLabel('マスターパスワード：', { exact: true });

/** Fills in the first start's form and sends it, without waiting for the outcome. */
export async function submitSetUp(
  page: Page,
  password: string,
  confirmation = password,
): Promise<void> {
  await passwordField(page).fill(password);
  await page.getByLabel('マスターパスワード（確認）：').fill(confirmation);
  await button(page, '匣蔵 (Kozokura) を作成').click();
}

/** Creates the vault on the first start's form; returns once the menu shows, unlocked. */
export async function setUpVault(page: Page, password: string): Promise<void> {
  await submitSetUp(page, password);
  await expect
    .poll(() => page.getByRole('heading', { name: '機能メニュー', exact: true }).isVisible())
    .toBe(true);
  await expect.poll(() => page.getByRole('dialog').count()).toBe(0);
}

/** Fills in the unlock form and sends it, without waiting for the outcome. */
export async function submitUnlock(page: Page, password: string): Promise<void> {
  await passwordField(page).fill(password);
  await button(page, 'ロック解除').click();
}

/** Unlocks with the password; returns once the unlock form has gone. */
export async function unlock(page: Page, password: string): Promise<void> {
  await submitUnlock(page, password);
  await expect.poll(() => page.getByRole('dialog').count(), { timeout: 10_000 }).toBe(0);
}

/** Opens the settings screen, from the menu or from the list. */
export async function openSettings(page: Page): Promise<void> {
  if (await button(page, 'メインメニューへ戻る').isVisible())
    await button(page, 'メインメニューへ戻る').click();
  await page.getByRole('button', { name: /^設定/ }).click();
  await expect
    .poll(() => page.getByRole('heading', { name: 'アプリ設定', exact: true }).isVisible())
    .toBe(true);
}

/** Runs requests through kuredora-invoke on a data folder root, as the program would. */
export function backEndAt(home: string, ...requests: { cmd: string; args?: object }[]): unknown[] {
  const result = spawnSync(INVOKE_PATH, [], {
    input: requests.map((request) => JSON.stringify(request)).join('\n') + '\n',
    env: { ...process.env, XDG_DATA_HOME: home },
    encoding: 'utf8',
  });
  return result.stdout
    .trim()
    .split('\n')
    .map((line) => JSON.parse(line) as { ok?: unknown; err?: string })
    .map((answer) => {
      if ('err' in answer) throw new Error(answer.err);
      return answer.ok;
    });
}

/** The vault's entries as stored, the trash's carrier among them when it has one. */
export function storedEntries(home: string, password: string): PasswordItem[] {
  const [items] = backEndAt(home, { cmd: 'load_passwords', args: { masterPassword: password } });
  return items as PasswordItem[];
}

/** The titles of the entries in use, as stored: the trash's are left out. */
export const liveTitles = (home: string, password: string): string[] =>
  storedEntries(home, password)
    .filter((entry) => entry.id !== TRASH_CARRIER_ID)
    .map((entry) => entry.title);

/**
 * A new vault that holds the given entries, unlocked in the page: set up through the page, then
 * written by the back end behind the locked page, as another window of the program would.
 */
export async function openVaultHolding(
  page: Page,
  session: { server: RunningServer; dataHome: string },
  password: string,
  items: PasswordItem[],
): Promise<void> {
  await page.goto(session.server.url);
  await setUpVault(page, password);
  await page.getByRole('button', { name: '解除中' }).click();
  backEndAt(session.dataHome, {
    cmd: 'save_passwords',
    args: { masterPassword: password, items, clearBackups: false },
  });
  await unlock(page, password);
}

/** axe-core's violations on the page as it stands, one line per node: rule, impact and where. */
export async function axeViolations(page: Page): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axe.source);
  const results = await page.evaluate(() =>
    (window as unknown as { axe: typeof axe }).axe.run(document, { resultTypes: ['violations'] }),
  );
  return results.violations.flatMap((violation) =>
    violation.nodes.map(
      (node) =>
        `${violation.id} (${violation.impact}): ${node.target.join(' ')} — ${violation.help}`,
    ),
  );
}
