#!/usr/bin/env node
// Prints two figures of the production build; it measures, it asserts nothing.
//   1. The size of the script bundle and the style sheet after gzip.
//   2. The time from navigation to the unlock screen's first paint in chromium,
//      read from the Element Timing entry of the screen's title.
// Run `npm run build` first. Uses the same back end door as the dev server
// (KUREDORA_INVOKE) with a temporary data folder.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { chromium } from 'playwright-core';

const uiDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const assetsDir = path.join(uiDir, 'dist', 'assets');
const invokePath =
  process.env.KUREDORA_INVOKE ?? path.resolve(uiDir, '../build/release/kuredora-invoke');
const RUNS = Number(process.env.FIGURE_RUNS ?? 7);

const kb = (bytes) => `${(bytes / 1024).toFixed(1)} KB`;

function bundleSizes() {
  if (!existsSync(assetsDir)) throw new Error('ui/dist is missing: run `npm run build` first');
  const files = readdirSync(assetsDir).filter((name) => /\.(js|css)$/.test(name));
  let raw = 0;
  let gzipped = 0;
  console.log('Bundle (ui/dist/assets):');
  for (const name of files.sort()) {
    const content = readFileSync(path.join(assetsDir, name));
    const zipped = gzipSync(content, { level: 9 }).length;
    raw += content.length;
    gzipped += zipped;
    console.log(
      `  ${name.padEnd(28)} ${kb(content.length).padStart(10)}  gzip ${kb(zipped).padStart(9)}`,
    );
  }
  console.log(
    `  total JS + CSS               ${kb(raw).padStart(10)}  gzip ${kb(gzipped).padStart(9)}  (goal: <= 100 KB gzip)`,
  );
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
      stdio: 'ignore',
    },
  );
  const url = `http://127.0.0.1:${port}/`;
  for (let tries = 0; tries < 300; tries += 1) {
    if (child.exitCode !== null) throw new Error('vite preview ended early');
    try {
      if ((await fetch(url)).ok) return { url, child };
    } catch {
      // not listening yet
    }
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
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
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

bundleSizes();
await firstPaint();
