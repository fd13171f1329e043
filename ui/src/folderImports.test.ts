import { describe, expect, test } from 'vitest';

/*
 * The folders under src/ stand in layers: of any two, at most one imports the other (test
 * files included). A two-way pair means neither can be read, moved or tested without the other;
 * what both need belongs in a module below both (a file directly in src/, or a folder of its
 * own). Files directly in src/ are that shared ground and are not a folder here.
 */

// `from '…'`, a bare `import '…'`, `import('…')` (also in types) and `vi.mock('…')`.
const SPECIFIER = /(?:\bfrom\s+|\bimport\s*\(?\s*|\bvi\.mock\(\s*)['"]([^'"]+)['"]/g;

/** The folder directly under src/ that holds `file` (relative to src/), or null for src/ itself. */
function topFolder(file: string): string | null {
  const parts = file.split('/');
  return parts.length > 1 ? parts[0] : null;
}

/** `specifier` as seen from `file`, relative to src/; null when it leads out of src/. */
function resolve(file: string, specifier: string): string | null {
  const parts = file.split('/').slice(0, -1);
  for (const part of specifier.split('/')) {
    if (part === '..') {
      if (parts.length === 0) return null;
      parts.pop();
    } else if (part !== '.') {
      parts.push(part);
    }
  }
  return parts.join('/');
}

/** Which folder imports which, from the sources' texts by their paths relative to src/. */
function folderImports(sources: ReadonlyMap<string, string>): Map<string, Set<string>> {
  const edges = new Map<string, Set<string>>();
  for (const [file, text] of sources) {
    const from = topFolder(file);
    if (from === null) continue;
    for (const [, specifier] of text.matchAll(SPECIFIER)) {
      if (!specifier.startsWith('.')) continue;
      const target = resolve(file, specifier);
      if (target === null) continue;
      const to = topFolder(target);
      if (to === null || to === from) continue;
      if (!edges.has(from)) edges.set(from, new Set());
      edges.get(from)!.add(to);
    }
  }
  return edges;
}

/** Every pair of folders that import each other, as "a ↔ b" with a before b. */
function twoWayPairs(edges: Map<string, Set<string>>): string[] {
  const pairs: string[] = [];
  for (const [from, targets] of edges) {
    for (const to of targets) {
      if (from < to && edges.get(to)?.has(from)) pairs.push(`${from} ↔ ${to}`);
    }
  }
  return pairs.sort();
}

/** Every source under src/ by its path relative to src/, read as text by the test's bundler. */
function readSources(): Map<string, string> {
  const texts = import.meta.glob<string>('./**/*.{ts,tsx}', {
    query: '?raw',
    import: 'default',
    eager: true,
  });
  return new Map(Object.entries(texts).map(([file, text]) => [file.slice('./'.length), text]));
}

describe('imports between the folders under src/', () => {
  test('are found in every form an import takes, and a two-way pair is named', () => {
    const edges = folderImports(
      new Map([
        ['a/one.ts', "import { x } from '../b/two';\nimport type { Y } from '../types';"],
        ['a/one.test.ts', "vi.mock('../c/three', () => ({}));"],
        ['b/two.ts', "export { z } from './own';\nimport '../c/style.css';"],
        ['c/three.tsx', "const m = await import('../a/one');"],
        ['c/four.ts', "type T = typeof import('../d/five');"],
        ['main.tsx', "import { start } from './a/one';"],
      ]),
    );
    expect(Object.fromEntries([...edges].map(([from, to]) => [from, [...to].sort()]))).toEqual({
      a: ['b', 'c'],
      b: ['c'],
      c: ['a', 'd'],
    });
    expect(twoWayPairs(edges)).toEqual(['a ↔ c']);
  });

  test('no two folders import each other', () => {
    const edges = folderImports(readSources());
    // The reading itself works: the screens use the session.
    expect(edges.get('components')).toContain('vault');
    expect(twoWayPairs(edges)).toEqual([]);
  });
});
