#!/usr/bin/env node
// Prints figures of the production build; it measures, it asserts nothing.
//   1. The size of the script bundle and the style sheet after gzip.
//   2. The time from navigation to the unlock screen's first paint in chromium,
//      read from the Element Timing entry of the screen's title.
//   3. With a vault of 2,000 entries: the time from the click on
//      "すべてのパスワード" to the paint of the list, and the time from a
//      keystroke in the search field to the next paint.
//   3b. With the same vault: the time from the click on 「点検」 to the paint of its counts
//      (reused, old, excluded), to the paint with every password estimated, and the longest
//      frame meanwhile; then the same for the view opened again (the estimates are kept).
//   4. Only with FIGURE_LARGE=1 (it takes minutes): the same with a vault of
//      50,000 entries (the cards view), with the longest frame meanwhile,
//      and a CSV file of Chrome's columns just under the import size limit
//      (20 MiB) imported into 2,000 entries: file chosen -> preview painted,
//      click on 「N件を追加」 -> done painted, each with its longest frame.
//      Every step is bounded by FIGURE_STEP_TIMEOUT seconds (300). FIGURE_LARGE=import runs
//      the import alone, without the other figures; FIGURE_LARGE=health the health view alone.
// Run `npm run build` first. Uses the same back end door as the dev server
// (KUREDORA_INVOKE) with a temporary data folder.
import { spawn, spawnSync } from 'node:child_process';
import {
  closeSync,
  existsSync,
  mkdtempSync,
  openSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  writeSync,
} from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS, CHROMIUM_PATH } from './chromium.mjs';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const assetsDir = path.join(uiDir, 'dist', 'assets');
const invokePath =
  process.env.KUREDORA_INVOKE ?? path.resolve(uiDir, '../build/release/kuredora-invoke');
const RUNS = Number(process.env.FIGURE_RUNS ?? 7);
const launch = () =>
  chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    args: CHROMIUM_ARGS,
  });

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

function bundleSizes() {
  if (!existsSync(assetsDir)) throw new Error('ui/dist is missing: run `npm run build` first');
  // The start is what the start document names; any other script loads when first used.
  const startDocument = readFileSync(path.join(assetsDir, '..', 'index.html'), 'utf8');
  const files = readdirSync(assetsDir).filter((name) => /\.(js|css)$/.test(name));
  const line = (name, raw, zipped) =>
    `  ${name.padEnd(28)} ${kb(raw).padStart(10)}  gzip ${kb(zipped).padStart(9)}`;
  let raw = 0;
  let gzipped = 0;
  const later = [];
  console.log('Bundle (ui/dist/assets), at start:');
  for (const name of files.sort()) {
    const content = readFileSync(path.join(assetsDir, name));
    const zipped = gzipSync(content, { level: 9 }).length;
    if (!startDocument.includes(`/assets/${name}`)) {
      later.push(line(name, content.length, zipped));
      continue;
    }
    raw += content.length;
    gzipped += zipped;
    console.log(line(name, content.length, zipped));
  }
  console.log(
    `  total JS + CSS at start       ${kb(raw).padStart(10)}  gzip ${kb(gzipped).padStart(9)}  (goal: <= 100 KB gzip)`,
  );
  if (later.length > 0) console.log(['Loaded when first used:', ...later].join('\n'));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

async function startPreview(dataHome) {
  const port = await freePort();
  const child = spawn(
    process.execPath,
    [
      path.join(uiDir, 'node_modules/vite/bin/vite.js'),
      'preview',
      '--port',
      String(port),
      '--strictPort',
    ],
    {
      cwd: uiDir,
      env: { ...process.env, XDG_DATA_HOME: dataHome, KUREDORA_INVOKE: invokePath },
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  );
  // The page's address with its token, as the server prints it for the developer.
  let output = '';
  child.stdout.on('data', (chunk) => (output += chunk));
  for (let tries = 0; tries < 300; tries += 1) {
    if (child.exitCode !== null) throw new Error('vite preview ended early');
    const printed = /open the page at (http:\/\/\S+#token=[0-9a-f]+)/.exec(output);
    if (printed) return { url: printed[1], child };
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  child.kill();
  throw new Error('vite preview did not start');
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function firstPaint() {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kuredora-figures-'));
  const { url, child } = await startPreview(dataHome);
  const browser = await launch();
  try {
    const unlock = [];
    const fcp = [];
    for (let run = 0; run < RUNS; run += 1) {
      // A fresh context each time: nothing cached from the previous run.
      const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
      const page = await context.newPage();
      await page.goto(url);
      const timing = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const found = (entries) =>
              entries.find((entry) => entry.identifier === 'unlock-screen');
            const observer = new PerformanceObserver((list) => {
              const entry = found(list.getEntries());
              if (!entry) return;
              observer.disconnect();
              const paint = performance.getEntriesByName('first-contentful-paint')[0];
              resolve({
                unlock: entry.renderTime || entry.loadTime,
                fcp: paint ? paint.startTime : NaN,
              });
            });
            observer.observe({ type: 'element', buffered: true });
          }),
      );
      unlock.push(timing.unlock);
      fcp.push(timing.fcp);
      await context.close();
    }
    const fmt = (values) =>
      `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}, ${values.length} runs)`;
    console.log('First paint in chromium (production build via vite preview, 800x600):');
    console.log(`  navigation -> unlock screen painted   ${fmt(unlock)}`);
    console.log(`  navigation -> first contentful paint  ${fmt(fcp)}`);
  } finally {
    await browser.close();
    child.kill();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

const LARGE_VAULT = 2000;
const LARGE_VAULT_PASSWORD = 'figures master password';
const SERVICES = [
  'GitHub',
  'Google',
  'Amazon',
  'Netflix',
  'Slack',
  'Dropbox',
  '楽天',
  'LINE',
  'Yahoo! JAPAN',
  'Microsoft',
  'Apple ID',
  'メルカリ',
  'Zoom',
  'PayPay',
  'X',
  'Instagram',
  'ゆうちょ銀行',
  'Steam',
  'Adobe',
  'Notion',
];
const STRIDE = SERVICES.length;
const alphabet = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+';

/** Writes a vault of `count` entries through kuredora-invoke, as the program would. */
function fillVault(dataHome, count = LARGE_VAULT) {
  const items = Array.from({ length: count }, (_, i) => ({
    id: String(1767225600000 + i),
    title: `${SERVICES[i % STRIDE]} ${Math.floor(i / STRIDE) + 1}`,
    account: `user${i}@example.jp`,
    password: Array.from({ length: 16 }, (_, j) => alphabet[(i * 31 + j * 7) % 74]).join(''),
  }));
  const request = {
    cmd: 'save_passwords',
    args: { masterPassword: LARGE_VAULT_PASSWORD, items, clearBackups: true },
  };
  const result = spawnSync(invokePath, [], {
    input: `${JSON.stringify(request)}\n`,
    env: { ...process.env, XDG_DATA_HOME: dataHome },
    encoding: 'utf8',
    maxBuffer: 64 << 20,
  });
  const answer = JSON.parse(result.stdout.trim().split('\n')[0] ?? '{}');
  if (!('ok' in answer))
    throw new Error(`filling the vault failed: ${result.stdout}${result.stderr}`);
}

/**
 * Arms, inside the page, timers that start at the next event of `type` (its
 * timeStamp). `__nextPaint` resolves at the paint that follows the event's
 * handling: a requestAnimationFrame callback runs just before that paint, a
 * message posted from it just after. `__cardsPainted` resolves at the first
 * paint with at least `cards` entries drawn in the list.
 */
function armPaintTimer(page, type, cards = 0) {
  return page.evaluate(
    ({ eventType, cards }) => {
      const afterNextPaint = (start, resolve) =>
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now() - start);
          channel.port2.postMessage(null);
        });
      let started;
      const start = new Promise((resolve) =>
        window.addEventListener(eventType, (event) => resolve(event.timeStamp), {
          capture: true,
          once: true,
        }),
      );
      window.__nextPaint = start.then(
        (at) => new Promise((resolve) => afterNextPaint(at, resolve)),
      );
      window.__cardsPainted = start.then(
        (at) =>
          new Promise((resolve) => {
            started = at;
            const poll = () => {
              if (document.querySelectorAll('[data-entry]').length >= cards) {
                afterNextPaint(started, resolve);
              } else {
                requestAnimationFrame(poll);
              }
            };
            poll();
          }),
      );
    },
    { eventType: type, cards },
  );
}

const awaitPaintTimer = (page) => page.evaluate(() => window.__nextPaint);
const awaitCardsPainted = (page) => page.evaluate(() => window.__cardsPainted);

/**
 * Clicks the button whose text starts with `text` through the real input path
 * (a mouse event at its position). Locator actions are avoided on purpose:
 * they make chromium's DevTools DOM agent report every later DOM change to
 * the client, which slows inserting thousands of cards many times over and
 * would measure playwright, not the page.
 */
async function clickButton(page, text) {
  const box = await page.evaluate((start) => {
    const button = [...document.querySelectorAll('button')].find((b) =>
      b.textContent.startsWith(start),
    );
    if (!button) return null;
    // A button below the fold (the settings screen's import) is brought into view first.
    button.scrollIntoView({ block: 'nearest' });
    const { x, y, width, height } = button.getBoundingClientRect();
    return { x: x + width / 2, y: y + height / 2 };
  }, text);
  if (!box) throw new Error(`no button "${text}"`);
  await page.mouse.click(box.x, box.y);
}

/** Opening the list and searching it, in the view it opens in (named `view` in the print). */
async function measureList(page, view) {
  // The list draws only the entries near the view; its count says it holds them all.
  const listed = () =>
    page.evaluate((count) => document.body.innerText.includes(`${count}件`), LARGE_VAULT);
  const show = [];
  const complete = [];
  for (let run = 0; run < RUNS; run += 1) {
    await armPaintTimer(page, 'click', 1);
    await clickButton(page, 'すべてのパスワード');
    show.push(await awaitPaintTimer(page));
    complete.push(await awaitCardsPainted(page));
    if (!(await listed())) throw new Error(`the list does not say ${LARGE_VAULT}件`);
    await clickButton(page, 'メインメニューへ戻る');
  }

  await clickButton(page, 'すべてのパスワード');
  await page.evaluate(() => document.querySelector('input[type=search]').focus());
  const keystrokes = [];
  const narrowing = [];
  const widening = [];
  // Each query typed key by key, then taken back with Backspace: typing
  // narrows the list (cards leave), Backspace widens it (cards come back).
  for (const query of ['github', 'user12', 'zoom 3']) {
    const steps = [
      ...[...query].map((key) => ({ key, into: narrowing })),
      ...[...query].map(() => ({ key: 'Backspace', into: widening })),
    ];
    for (const { key, into } of steps) {
      await armPaintTimer(page, 'keydown');
      await page.keyboard.press(key);
      const time = await awaitPaintTimer(page);
      into.push(time);
      keystrokes.push(time);
    }
  }
  if (!(await listed())) throw new Error('the search did not end empty');

  const fmt = (values) =>
    `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}, ${values.length} runs)`;
  console.log(`  ${view}: click -> list view painted          ${fmt(show)}  (goal: <= 300 ms)`);
  console.log(`  ${view}: click -> first entries painted        ${fmt(complete)}`);
  console.log(
    `  ${view}: search keystroke -> next paint      ${fmt(keystrokes)}  (goal: <= 50 ms)`,
  );
  console.log(`    of which narrowing the list              ${fmt(narrowing)}`);
  console.log(`    of which widening it (Backspace)         ${fmt(widening)}`);
  await clickButton(page, 'メインメニューへ戻る');
}

async function largeVault() {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kuredora-figures-'));
  fillVault(dataHome);
  const { url, child } = await startPreview(dataHome);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    await page.goto(url);
    // The unlock button is enabled once the back end has said a vault exists.
    await page.waitForFunction(() => document.querySelector('button[type=submit]:not([disabled])'));
    await page.evaluate(() => document.querySelector('input[type=password]').focus());
    await page.keyboard.type(LARGE_VAULT_PASSWORD);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() =>
      [...document.querySelectorAll('header button')].some((b) => b.textContent === '終了'),
    );

    console.log(`A vault of ${LARGE_VAULT} entries in chromium (production build, 1100x720):`);
    await measureList(page, 'cards');
    // The compact rows: chosen once, then the list opens in them.
    await clickButton(page, 'すべてのパスワード');
    await clickButton(page, '一覧');
    await clickButton(page, 'メインメニューへ戻る');
    await measureList(page, 'rows');
  } finally {
    await browser.close();
    child.kill();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

/**
 * Opens the health view on the unlocked page and times, from the click, the frame that paints
 * its counts and the frame with every password estimated (the weak count shown, the progress gone),
 * with the longest frame between two paints meanwhile. Closed again afterwards.
 */
async function measureHealth(page) {
  await page.evaluate(() => {
    const view = () => document.querySelector('[role=dialog]');
    const counts = () => view()?.querySelector('[aria-label="点検の結果"]');
    const estimated = () =>
      counts() && !view().querySelector('progress') && !counts().textContent.includes('…');
    window.__health = new Promise((resolve) =>
      window.addEventListener(
        'click',
        (event) => {
          const start = event.timeStamp;
          const figure = { counts: null, all: null, longestFrame: 0 };
          // From the click: its own task counts too.
          let last = start;
          // Frames chained straight from one another; what a frame's callback finds in the
          // page is painted in that frame.
          const frame = (now) => {
            figure.longestFrame = Math.max(figure.longestFrame, now - last);
            last = now;
            if (figure.counts === null && counts()) figure.counts = now - start;
            if (estimated()) {
              figure.all = now - start;
              resolve(figure);
            } else {
              requestAnimationFrame(frame);
            }
          };
          requestAnimationFrame(frame);
        },
        { capture: true, once: true },
      ),
    );
  });
  await clickButton(page, '🔍点検');
  const figure = await bounded(
    page.evaluate(() => window.__health),
    'health view',
  );
  await page.evaluate(() =>
    document.querySelector('[role=dialog] button[aria-label="閉じる"]').click(),
  );
  await page.waitForFunction(() => !document.querySelector('[role=dialog]'));
  return figure;
}

async function healthView() {
  await withVault(LARGE_VAULT, 'health view', async (page) => {
    const ms = (value) => `${value.toFixed(0)} ms`;
    for (const [label, when] of [
      ['', 'first opening'],
      [', again', 'opened again'],
    ]) {
      const figure = await measureHealth(page);
      console.log(
        `  health view${label}, ${LARGE_VAULT.toLocaleString('en')} entries: click → counts drawn ${ms(figure.counts)}, all estimated ${ms(figure.all)}, longest frame ${ms(figure.longestFrame)} (${when})`,
      );
    }
  });
}

const HUGE_VAULT = 50000;
const STEP_TIMEOUT = Number(process.env.FIGURE_STEP_TIMEOUT ?? 300) * 1000;
// The import size limit (kMaxImportBytes in src/core/import_export.hpp).
const IMPORT_LIMIT = 20 << 20;

class DidNotFinish extends Error {}

/** The promise, or DidNotFinish once the step's time is up. */
function bounded(promise, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new DidNotFinish(what)), STEP_TIMEOUT);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

/**
 * Timers inside the page for the long runs: `__armEvent` from the next event
 * of a type to the next paint and to the first paint at which `drawn()`
 * holds; `__armChange` from the first change of the page at which `start()`
 * holds (a file chosen, which has no event of the page's own) to the paint
 * after `end()` holds. Both record the longest gap between two frames
 * meanwhile. The figures land in `window.__figures`.
 */
function installPhaseTimers(page) {
  return page.evaluate(() => {
    const figures = (window.__figures = {});
    const afterNextPaint = (start, done) =>
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => done(performance.now() - start);
        channel.port2.postMessage(null);
      });
    const frames = { longest: 0, last: 0, running: false };
    const frame = (now) => {
      if (!frames.running) return;
      if (frames.last) frames.longest = Math.max(frames.longest, now - frames.last);
      frames.last = now;
      requestAnimationFrame(frame);
    };
    // From the moment asked: the task that asked (a click's own handler) counts too.
    const startFrames = () => {
      Object.assign(frames, { longest: 0, last: performance.now(), running: true });
      requestAnimationFrame(frame);
    };
    const settle = (name, at) =>
      afterNextPaint(at, (ms) => {
        frames.running = false;
        figures[name] = { ms, longestFrame: frames.longest };
      });
    window.__armEvent = (type, name, drawn) => {
      delete figures[name];
      window.addEventListener(
        type,
        (event) => {
          const at = event.timeStamp;
          startFrames();
          const poll = () => (drawn() ? settle(name, at) : requestAnimationFrame(poll));
          poll();
        },
        { capture: true, once: true },
      );
    };
    // The longest frame over the next `ms` milliseconds.
    window.__framesFor = (name, ms) => {
      delete figures[name];
      startFrames();
      setTimeout(() => {
        frames.running = false;
        figures[name] = { ms, longestFrame: frames.longest };
      }, ms);
    };
    // How an import's save ended: its done message or the message of its failure; null before.
    window.__importOutcome = () =>
      [...document.querySelectorAll('[role=status], [role=alert]')]
        .map((e) => e.textContent.trim())
        .find((t) => t.endsWith('件を追加しました')) ??
      document.querySelector('[role=alert]')?.textContent.trim() ??
      null;
    window.__buttonTexts = () =>
      [...document.querySelectorAll('button')].map((b) => b.textContent.trim());
    window.__armChange = (name, start, end) => {
      delete figures[name];
      let at = null;
      const observer = new MutationObserver(() => {
        if (at === null && start()) {
          at = performance.now();
          startFrames();
        }
        if (at !== null && end()) {
          observer.disconnect();
          settle(name, at);
        }
      });
      observer.observe(document.body, {
        subtree: true,
        childList: true,
        characterData: true,
        attributes: true,
      });
    };
  });
}

/** Waits for `window.__figures[name]`, bounded. */
const phaseFigure = (page, name) =>
  bounded(
    page.waitForFunction((key) => window.__figures[key], name, {
      timeout: 0,
      polling: 250,
    }),
    name,
  ).then((handle) => handle.jsonValue());

async function unlockPage(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => document.querySelector('button[type=submit]:not([disabled])'));
  await page.evaluate(() => document.querySelector('input[type=password]').focus());
  await page.keyboard.type(LARGE_VAULT_PASSWORD);
  await page.keyboard.press('Enter');
  await bounded(
    page.waitForFunction(
      () => [...document.querySelectorAll('header button')].some((b) => b.textContent === '終了'),
      null,
      { timeout: 0, polling: 250 },
    ),
    'unlock',
  );
  await installPhaseTimers(page);
}

/** A vault, the page on it unlocked, and `work(page)`; everything ended afterwards. */
async function withVault(count, label, work) {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kuredora-figures-'));
  fillVault(dataHome, count);
  const { url, child } = await startPreview(dataHome);
  const browser = await launch();
  try {
    const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
    page.on('dialog', (dialog) => void dialog.accept(work.answer ?? ''));
    await unlockPage(page, url);
    await work(page);
  } catch (error) {
    if (!(error instanceof DidNotFinish)) throw error;
    console.log(`  ${label}: ${error.message} did not finish within ${STEP_TIMEOUT / 1000} s`);
  } finally {
    // A page still busy is not waited for: the browser goes with it.
    await browser.close().catch(() => {});
    child.kill();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

async function hugeVault() {
  const label = `${HUGE_VAULT} entries, cards`;
  console.log(`A vault of ${HUGE_VAULT} entries in chromium (production build, 1100x720):`);
  await withVault(HUGE_VAULT, label, async (page) => {
    await page.evaluate(() =>
      window.__armEvent('click', 'list', () => document.querySelector('[data-entry]')),
    );
    await clickButton(page, 'すべてのパスワード');
    const list = await phaseFigure(page, 'list');
    console.log(
      `  ${label}: click -> list drawn (entries painted) ${list.ms.toFixed(0)} ms (goal: <= 300 ms), longest frame ${list.longestFrame.toFixed(0)} ms (goal: <= 100 ms)`,
    );
    await page.evaluate(() => window.__framesFor('settling', 5000));
    const settling = await phaseFigure(page, 'settling');
    console.log(
      `  ${label}: longest frame in the 5 s after the list was drawn ${settling.longestFrame.toFixed(0)} ms (goal: <= 100 ms)`,
    );
    await page.evaluate(() => document.querySelector('input[type=search]').focus());
    const narrowing = [];
    const widening = [];
    const query = 'github 3';
    const steps = [
      ...[...query].map((key) => ({ key, into: narrowing })),
      ...[...query].map(() => ({ key: 'Backspace', into: widening })),
    ];
    for (const { key, into } of steps) {
      await page.evaluate(() => window.__armEvent('keydown', 'key', () => true));
      await bounded(page.keyboard.press(key), 'search keystroke');
      into.push((await phaseFigure(page, 'key')).ms);
    }
    const fmt = (values) =>
      `median ${median(values).toFixed(0)} ms (min ${Math.min(...values).toFixed(0)}, max ${Math.max(...values).toFixed(0)}, ${values.length} keys)`;
    console.log(
      `  ${label}: search keystroke -> next paint ${fmt([...narrowing, ...widening])} (goal: <= 50 ms)`,
    );
    console.log(`    of which narrowing the list ${fmt(narrowing)}`);
    console.log(`    of which widening it (Backspace) ${fmt(widening)}`);
  });
}

/** Chrome's columns, rows until just under the import limit; returns the row count. */
function writeImportCsv(file) {
  const fd = openSync(file, 'w');
  let written = writeSync(fd, 'name,url,username,password,note\r\n');
  let rows = 0;
  let chunk = '';
  for (;;) {
    const password = Array.from(
      { length: 16 },
      (_, j) => alphabet[((rows + 7) * 31 + j * 7) % 74],
    ).join('');
    const note = rows % 5 === 0 ? `imported ${rows}` : '';
    const line = `${SERVICES[rows % STRIDE]} import ${rows},https://site${rows % 1009}.example.com/login,member${rows}@example.com,${password},${note}\r\n`;
    const size = Buffer.byteLength(line);
    if (written + size > IMPORT_LIMIT - 1024) break;
    chunk += line;
    written += size;
    rows += 1;
    if (chunk.length > 1 << 16) {
      writeSync(fd, chunk);
      chunk = '';
    }
  }
  writeSync(fd, chunk);
  closeSync(fd);
  return rows;
}

async function largeImport() {
  const folder = mkdtempSync(path.join(tmpdir(), 'kuredora-figures-import-'));
  const file = path.join(folder, 'large-import.csv');
  const rows = writeImportCsv(file);
  const label = `import of ${(statSync(file).size / (1 << 20)).toFixed(1)} MiB (${rows} rows) into ${LARGE_VAULT} entries`;
  console.log('A large import in chromium (production build, 1100x720):');
  const work = async (page) => {
    await page.evaluate(() => {
      const card = [...document.querySelectorAll('button')].find((b) =>
        [...b.querySelectorAll('*')].some((e) => e.textContent === '設定'),
      );
      card.click();
    });
    await page.waitForFunction(() => document.body.innerText.includes('アプリ設定'));
    await page.evaluate(() =>
      window.__armChange(
        'preview',
        () => window.__buttonTexts().includes('読み込み中...'),
        () =>
          window.__buttonTexts().some((t) => /^\d+件を追加$/.test(t)) ||
          document.querySelector('[role=alert]'),
      ),
    );
    await clickButton(page, 'インポート...');
    const preview = await phaseFigure(page, 'preview');
    console.log(
      `  ${label}: file chosen -> preview painted ${preview.ms.toFixed(0)} ms (goal: <= 3000 ms), longest frame ${preview.longestFrame.toFixed(0)} ms (goal: <= 100 ms)`,
    );
    const offered = (await page.evaluate(() => window.__buttonTexts())).find((t) =>
      /^\d+件を追加$/.test(t),
    );
    if (offered === undefined) {
      console.log(
        `  ${label}: no preview: "${await page.evaluate(() => window.__importOutcome())}"`,
      );
      return;
    }
    await page.evaluate(() => window.__armEvent('click', 'save', () => window.__importOutcome()));
    await clickButton(page, offered);
    const save = await phaseFigure(page, 'save');
    const outcome = await page.evaluate(() => window.__importOutcome());
    console.log(
      `  ${label}: click on ${offered} -> "${outcome}" painted ${save.ms.toFixed(0)} ms, longest frame ${save.longestFrame.toFixed(0)} ms (goal: <= 100 ms)`,
    );
  };
  work.answer = file;
  try {
    await withVault(LARGE_VAULT, label, work);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

if (process.env.FIGURE_LARGE === 'import') {
  await largeImport();
} else if (process.env.FIGURE_LARGE === 'health') {
  await healthView();
} else {
  bundleSizes();
  await firstPaint();
  await largeVault();
  await healthView();
  if (process.env.FIGURE_LARGE === '1') {
    await hugeVault();
    await largeImport();
  }
}
