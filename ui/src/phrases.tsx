import type { ReactNode } from 'react';

/**
 * A fixed Japanese text that wraps only between phrases, so that a narrow
 * window never leaves "く" alone at the start of a line or splits
 * "マスターパスワード". `breaks` are the offsets where a line may end, found by
 * the phrase segmenter at development time and written next to the text by
 * `npm run phrases` (a unit test fails while one is stale). Elsewhere the text
 * keeps together (keep-all); a phrase wider than its box still wraps rather
 * than overflow. The text itself is unchanged: <wbr> adds no character.
 */
export function phrases(text: string, breaks: readonly number[]): ReactNode {
  const parts: ReactNode[] = [];
  let start = 0;
  for (const end of breaks) {
    parts.push(text.slice(start, end), <wbr key={end} />);
    start = end;
  }
  parts.push(text.slice(start));
  return <span className="break-keep wrap-break-word">{parts}</span>;
}
