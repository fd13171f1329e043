import { describe, expect, test } from 'vitest';
import {
  csvProblem,
  parseCsv,
  planImport,
  planOfMapping,
  recogniseFormat,
  rowsToEntries,
  summariseColumns,
  type ColumnPlan,
} from './csvImport';
import { previewImport, readCsv, type Steps } from './importWork';
import { Slices, WorkCalledOff } from './slices';
import type { PasswordItem } from './types';

const NOW = 1765432100000;

/** Work that gives the page its turn at every look at the clock, and notes its progress. */
class EveryStep extends Slices {
  readonly seen: number[] = [];
  pauses = 0;

  constructor(signal?: AbortSignal) {
    super((percent) => this.seen.push(percent), signal);
  }

  override due(): boolean {
    return true;
  }

  override async pause(): Promise<void> {
    this.pauses += 1;
    await super.pause();
  }
}

/** Cut as finely as it goes, somewhat, and as the page does. */
const CUTS: [string, Steps][] = [
  ['every character, every line', { scan: 1, piece: 1, rows: 1 }],
  ['a few at a time', { scan: 3, piece: 7, rows: 2 }],
  ['as the page does', { scan: 1 << 18, piece: 1 << 16, rows: 1000 }],
];

const TEXTS: [string, string][] = [
  [
    'a byte-order mark, CRLF, a quoted cell of two lines, blank lines',
    '\uFEFFname,url,username,password,note\r\n' +
      'メール,,taro,p1,\r\n' +
      '\r\n' +
      ',https://bank.example.jp/login,t.yamada,p2,"支店は\r\n本店"\r\n' +
      'ショップ,,hanako,"a ""quoted"" one",\r\n',
  ],
  ['doubled quotes where a cut may fall', 'a,b\n"x""\n""y","""\n"""\n"",c\n""""\n'],
  ['lone carriage returns', 'a,b\rc,"d\re"\r\nf,g,\n'],
  ['a trailing comma and no final line break', 'a,b,\nc,,'],
  ['text after a closing quote', 'a,b\n"x"y,"z\nw"\n"q"r"s,t\nu,v\n'],
  ['a quote inside a bare field', 'a,b"c\nd"e,f\n'],
  ['an unclosed quote on line 3', 'a,b\nc,d\ne,"f\ng,h\n'],
  ['an unclosed quote after a doubled one', 'a,"b""\n'],
  ['nothing', ''],
];

describe('reading in slices', () => {
  test.each(TEXTS)(
    '%s: what reading the whole at once gives, however it is cut',
    async (_, text) => {
      const problem = csvProblem(text);
      const whole = problem === null ? { rows: parseCsv(text) } : { problem };
      for (const [how, steps] of CUTS) {
        expect([how, await readCsv(text, new EveryStep(), steps)]).toEqual([how, whole]);
      }
    },
  );
});

/** Vault entries, some of which the file repeats. */
const HELD: PasswordItem[] = [
  { id: '1', title: 'site 3', account: 'user3', password: 'pw3', url: 'https://s3.example' },
  { id: '2', title: 'other', account: 'x', password: 'y' },
];

/** Rows of Chrome's columns: every seventh a repeat of an earlier row, the third a vault entry, a note only near the end. */
function chromeRows(count: number): string[][] {
  const rows = [['name', 'url', 'username', 'password', 'note', 'extra']];
  for (let i = 0; i < count; i += 1) {
    const n = i % 7 === 6 ? i - 3 : i;
    rows.push([
      `site ${n}`,
      `https://s${n}.example`,
      `user${n}`,
      `pw${n}`,
      i === count - 2 ? '末尾のメモ' : '',
      '',
    ]);
  }
  return rows;
}

describe('the preview in slices', () => {
  const [header, ...rows] = chromeRows(2500);
  const recognised = recogniseFormat(header) as ColumnPlan;
  const mapped = planOfMapping(['a', 'b', 'c'], {
    title: 1,
    account: 0,
    password: 2,
    url: -1,
    notes: -1,
  });
  const plans: [string, ColumnPlan, string[][]][] = [
    ['a recognised file, duplicates of the vault and of itself', recognised, rows],
    [
      'a file mapped by hand, rows shorter than the header',
      mapped,
      [
        ['x', 'y'],
        ['', 'z', 'w'],
      ],
    ],
    ['no rows', recognised, []],
    [
      'our own file, lone surrogates in rows of different slices',
      recogniseFormat(['name', 'url', 'username', 'password', 'note', 'kuredora:fields'])!,
      Array.from({ length: 2500 }, (_, i) => [
        `site ${i}`,
        '',
        '',
        `pw${i}`,
        '',
        i % 997 === 3 ? '[{"label":"PIN","value":"\\ud800"}]' : '',
      ]),
    ],
  ];

  test.each(plans)(
    '%s: the entries, columns and plan of the one-go functions',
    async (_, plan, given) => {
      const mendedRows: number[] = [];
      const entries = rowsToEntries(given, plan, NOW, (row) => mendedRows.push(row));
      const expected = {
        entries,
        columns: summariseColumns(plan, given),
        plan: planImport(HELD, entries),
        mendedRows,
      };
      for (const [how, steps] of CUTS) {
        const got = await previewImport(given, plan, HELD, new EveryStep(), { now: NOW, steps });
        expect([how, got]).toEqual([how, expected]);
      }
    },
  );

  test('reading then the preview: progress rises to 100 % and the page gets its turns', async () => {
    const text = chromeRows(2500)
      .map((row) => row.join(','))
      .join('\r\n');
    const work = new EveryStep();
    work.stage(0, 45);
    const read = await readCsv(text, work, { scan: 4096, piece: 4096, rows: 100 });
    if (!('rows' in read)) throw new Error('the file did not read');
    const [, ...body] = read.rows;
    const preview = await previewImport(body, recognised, HELD, work, {
      range: [45, 100],
      now: NOW,
      steps: { scan: 1, piece: 1, rows: 100 },
    });
    expect(preview.plan.duplicates).toBeGreaterThan(300);
    expect(work.seen.at(-1)).toBe(100);
    expect(work.seen.every((percent, i) => i === 0 || percent > work.seen[i - 1])).toBe(true);
    // Every stage reports on the way, not only at its end.
    expect(work.seen.filter((percent) => percent < 45).length).toBeGreaterThan(10);
    expect(work.seen.filter((percent) => percent > 45 && percent < 100).length).toBeGreaterThan(10);
    expect(work.pauses).toBeGreaterThan(50);
  });

  test('called off, the work stops at its next pause', async () => {
    const controller = new AbortController();
    const work = new EveryStep(controller.signal);
    const running = previewImport(rows, recognised, HELD, work, { now: NOW });
    controller.abort();
    await expect(running).rejects.toBeInstanceOf(WorkCalledOff);
    const text = 'a,b\n'.repeat(100);
    await expect(readCsv(text, work, { scan: 10, piece: 10, rows: 1 })).rejects.toBeInstanceOf(
      WorkCalledOff,
    );
  });
});
