import type { OptionsGraphEntry } from '@zxcvbn-ts/core';

/**
 * The Japanese (JIS) keyboard as the estimator's adjacency graph, so that runs along its rows
 * ("asdfghjkl;:]", "@[" after "p") count as a keyboard pattern; the letters stand as on the
 * US layout, the symbols do not. Each row is written as its keys, each key its unshifted and
 * shifted character. The rows are staggered as on a real keyboard: a key's upper neighbours are
 * the key of the same column and the next one in the row above, its lower neighbours the key of
 * the same column and the one before in the row below.
 */
const ROWS: readonly (readonly string[])[] = [
  ['1!', '2"', '3#', '4$', '5%', '6&', "7'", '8(', '9)', '0', '-=', '^~', '¥|'],
  ['qQ', 'wW', 'eE', 'rR', 'tT', 'yY', 'uU', 'iI', 'oO', 'pP', '@`', '[{'],
  ['aA', 'sS', 'dD', 'fF', 'gG', 'hH', 'jJ', 'kK', 'lL', ';+', ':*', ']}'],
  ['zZ', 'xX', 'cC', 'vV', 'bB', 'nN', 'mM', ',<', '.>', '/?', '\\_'],
];

function jisGraph(): OptionsGraphEntry {
  const at = (row: number, column: number) => ROWS[row]?.[column] ?? null;
  const graph: OptionsGraphEntry = {};
  ROWS.forEach((keys, row) =>
    keys.forEach((key, column) => {
      // Left, upper left, upper right, right, lower right, lower left: the order the
      // estimator reads a slanted keyboard's neighbours in.
      const neighbours = [
        at(row, column - 1),
        at(row - 1, column),
        at(row - 1, column + 1),
        at(row, column + 1),
        at(row + 1, column),
        at(row + 1, column - 1),
      ];
      for (const character of key) graph[character] = neighbours;
    }),
  );
  return graph;
}

export const JIS_GRAPH = jisGraph();
