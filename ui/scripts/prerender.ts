/**
 * Build step: beside index.html, two start documents with the locked page already drawn in
 * them, one for a vault present (index.vault-present.html) and one for none
 * (index.vault-absent.html). The native shell serves the one that fits as its start page, so
 * the window shows the right panel before any script has run (see src/early.ts). The
 * markup is React's own, drawn by the real components (src/startup/prerender.tsx) in a
 * document of jsdom, so it cannot drift from what the script takes over.
 */
import { writeFile } from 'node:fs/promises';
import path from 'node:path';
import { JSDOM } from 'jsdom';
import { runnerImport, type Plugin, type Rolldown } from 'vite';

type Answer = 'present' | 'absent';

/** The globals React and the components reach for, taken from the jsdom window meanwhile. */
const DOM_GLOBALS = ['window', 'document', 'navigator', 'Node', 'Element', 'HTMLElement'] as const;

async function renderLockedPages(root: string): Promise<Record<Answer, string>> {
  const dom = new JSDOM('<!doctype html><html lang="ja"><head></head><body></body></html>');
  const saved = DOM_GLOBALS.map((key) => Object.getOwnPropertyDescriptor(globalThis, key));
  for (const key of DOM_GLOBALS) {
    Object.defineProperty(globalThis, key, {
      value: dom.window[key],
      configurable: true,
      writable: true,
    });
  }
  try {
    const { module } = await runnerImport<{ renderLockedPage(answer: Answer): string }>(
      path.join(root, 'src/startup/prerender.tsx'),
      { configFile: false, root, logLevel: 'error' },
    );
    return {
      present: module.renderLockedPage('present'),
      absent: module.renderLockedPage('absent'),
    };
  } finally {
    DOM_GLOBALS.forEach((key, index) => {
      const descriptor = saved[index];
      if (descriptor) Object.defineProperty(globalThis, key, descriptor);
      else delete (globalThis as Record<string, unknown>)[key];
    });
    dom.window.close();
  }
}

/**
 * index.html with the locked page in #root, and its style sheet in the document itself: the
 * first frame waits for the style sheet, and one request fewer brings that frame sooner.
 */
function withLockedPage(
  html: string,
  answer: Answer,
  markup: string,
  bundle: Rolldown.OutputBundle,
): string {
  const document = '<html lang="ja">';
  const root = '<div id="root"></div>';
  const link = /<link rel="stylesheet"[^>]* href="\/([^"]+\.css)">/.exec(html);
  const sheet = link ? bundle[link[1]!] : undefined;
  if (!html.includes(document) || !html.includes(root) || sheet?.type !== 'asset') {
    throw new Error(`index.html has no ${document}, no ${root} or no style sheet of the build`);
  }
  return html
    .replace(document, `<html lang="ja" data-vault="${answer}">`)
    .replace(link![0], () => `<style>${String(sheet.source).trim()}</style>`)
    .replace(root, () => `<div id="root">${markup}</div>`);
}

export function prerenderLockedPage(): Plugin {
  let root = process.cwd();
  return {
    name: 'kuredora-prerender-locked-page',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    async writeBundle(options, bundle) {
      const index = bundle['index.html'];
      if (index?.type !== 'asset' || options.dir === undefined) {
        throw new Error('the build wrote no index.html');
      }
      const html = String(index.source);
      const pages = await renderLockedPages(root);
      for (const answer of ['present', 'absent'] as const) {
        await writeFile(
          path.join(options.dir, `index.vault-${answer}.html`),
          withLockedPage(html, answer, pages[answer], bundle),
        );
      }
    },
  };
}
