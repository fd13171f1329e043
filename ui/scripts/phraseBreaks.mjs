// Where the page's fixed Japanese texts may wrap: between the phrases that
// BudouX (Google's phrase segmenter, a development dependency only) finds.
// The break points are computed here, at development time, and written into
// the source next to each text, because the segmenter's model would not fit
// the page's size budget and WebKitGTK has no phrase breaking of its own
// (`word-break: auto-phrase` is Chromium's). Shared by scripts/phrases.mjs,
// which rewrites the source, and by the unit test that fails on a stale one.
import { loadDefaultJapaneseParser } from 'budoux';

const parser = loadDefaultJapaneseParser();

// Japanese line-breaking rules (kinsoku): these never start a line...
const NO_LINE_START = new Set(
  '、。，．,.：；:;？！?!）」』】〕〉》”’)]}ー…‥・ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶ々ゝゞヽヾ',
);
// ...and these never end one.
const NO_LINE_END = new Set('（「『【〔〈《“‘([{');

/**
 * The offsets (UTF-16 units) at which `text` may wrap. Breaks next to a blank
 * are left out (the blank already is one), as are breaks the line-breaking
 * rules forbid.
 */
export function breakPoints(text) {
  const points = [];
  let offset = 0;
  for (const phrase of parser.parse(text).slice(0, -1)) {
    offset += phrase.length;
    const before = text[offset - 1];
    const after = text[offset];
    if (/\s/.test(before) || /\s/.test(after)) continue;
    if (NO_LINE_START.has(after) || NO_LINE_END.has(before)) continue;
    points.push(offset);
  }
  return points;
}

/** A call `phrases('text', [offsets])`, the text a plain literal without escapes. */
const CALL = /phrases\(\s*'([^'\\]*)',\s*\[([\d,\s]*)\],?\s*\)/g;

/** Every phrases() call in a source text: the text, the offsets written, the offsets due. */
export function phraseCalls(source) {
  return [...source.matchAll(CALL)].map(([, text, written]) => ({
    text,
    written: written
      .split(',')
      .map((n) => n.trim())
      .filter((n) => n !== '')
      .map(Number),
    due: breakPoints(text),
  }));
}

/** How many `phrases(` calls a source has, to catch one the pattern above would miss. */
export function callCount(source) {
  return source.match(/\bphrases\(/g)?.length ?? 0;
}

/** The source with every call's offsets replaced by the due ones. */
export function withCurrentBreaks(source) {
  return source.replace(
    CALL,
    (_call, text) => `phrases('${text}', [${breakPoints(text).join(', ')}])`,
  );
}
