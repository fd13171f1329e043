#!/usr/bin/env node
// Writes the current phrase break points into every `phrases('…', [...])`
// call under src/ (see phraseBreaks.mjs). Run after changing such a text:
//   npm run phrases          rewrite the offsets in place
//   npm run phrases -- --check   only list the stale ones (exit status 1)
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { callCount, phraseCalls, withCurrentBreaks } from './phraseBreaks.mjs';

const srcDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', 'src');
const check = process.argv.includes('--check');
let stale = 0;

for (const entry of readdirSync(srcDir, { recursive: true })) {
  const file = path.join(srcDir, entry);
  if (!/\.tsx?$/.test(file) || /\.test\.tsx?$/.test(file)) continue;
  const source = readFileSync(file, 'utf8');
  const calls = phraseCalls(source);
  const unreadable =
    callCount(source) - calls.length - (/\bfunction phrases\(/.test(source) ? 1 : 0);
  if (unreadable > 0) {
    console.error(
      `${entry}: ${unreadable} phrases() call(s) not of the form phrases('text', [offsets])`,
    );
    stale += unreadable;
  }
  const outdated = calls.filter(({ written, due }) => written.join() !== due.join());
  if (outdated.length === 0) continue;
  stale += outdated.length;
  for (const { text, due } of outdated) console.log(`${entry}: ${text} -> [${due.join(', ')}]`);
  if (!check) writeFileSync(file, withCurrentBreaks(source));
}
if (check && stale > 0) process.exit(1);
