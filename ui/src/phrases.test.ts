import { describe, expect, test } from 'vitest';
import { breakPoints, callCount, phraseCalls } from '../scripts/phraseBreaks.mjs';

const sources = import.meta.glob<string>(['./**/*.tsx', '!./**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

describe('phrase breaks of the fixed texts', () => {
  test('every phrases() call carries the break points the segmenter finds (npm run phrases)', () => {
    const stale = Object.entries(sources).flatMap(([file, source]) =>
      phraseCalls(source)
        .filter(({ written, due }) => written.join() !== due.join())
        .map(({ text, due }) => `${file}: ${text} -> [${due.join(', ')}]`),
    );
    expect(stale).toEqual([]);
    const calls = Object.values(sources).flatMap((source) => phraseCalls(source));
    expect(calls.length).toBeGreaterThan(10);
  });

  test('every call is in the form the checker reads', () => {
    for (const [file, source] of Object.entries(sources)) {
      const definition = file.endsWith('/phrases.tsx') ? 1 : 0;
      expect(callCount(source) - definition, file).toBe(phraseCalls(source).length);
    }
  });

  test.each([
    ['this text', 'このパスワードだけは必ず覚えておいてください。', [2, 10, 12, 15]],
    ['none inside a word', 'マスターパスワードを入力', [10]],
    ['none after an opening or before a closing bracket', '（確認）：', []],
    ['none beside a blank', '空欄の場合は AppData 配下', [3]],
  ])('%s', (_case, text, expected) => {
    expect(breakPoints(text)).toEqual(expected);
  });
});
