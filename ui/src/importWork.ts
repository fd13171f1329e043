import {
  CsvScan,
  DuplicateCheck,
  parseCsv,
  rowsToEntries,
  summariseColumns,
  type ColumnPlan,
  type ColumnSummary,
  type ImportPlan,
  type ImportedEntry,
} from './csvImport';
import { Slices } from './slices';
import type { PasswordItem } from './types';

/**
 * The work of an import (reading a file of a few hundred thousand rows, finding its entries,
 * checking them against the vault) done in slices on the page's own thread: each slice runs
 * for a few tens of milliseconds, then the page draws a frame and answers input before the next.
 * The results are those of the functions of csvImport.ts run in one go.
 */

/**
 * How finely the work is cut between two looks at the clock: characters scanned for quotes (a
 * few milliseconds' worth), characters parsed as one piece (at least; a piece ends at a line
 * break), rows or entries.
 */
export interface Steps {
  scan: number;
  piece: number;
  rows: number;
}

const STEPS: Steps = { scan: 1 << 18, piece: 1 << 16, rows: 1000 };

export type ReadText = { problem: string } | { rows: string[][] };

/** parseCsv after csvProblem, in slices: the rows, or the problem that stops the reading. */
export async function readCsv(text: string, work: Slices, steps: Steps = STEPS): Promise<ReadText> {
  const scan = new CsvScan(text, steps.piece);
  const scanShare = 0.25;
  while (!scan.done) {
    scan.scan(scan.position + steps.scan);
    work.progress(scan.fraction * scanShare);
    if (work.due()) await work.pause();
  }
  const problem = scan.problem();
  if (problem !== null) return { problem };
  if (scan.irregular) return { rows: parseCsv(text) };
  const rows: string[][] = [];
  const starts = [0, ...scan.cuts];
  for (let piece = 0; piece < starts.length; piece += 1) {
    for (const row of parseCsv(text.slice(starts[piece], starts[piece + 1]))) rows.push(row);
    work.progress(scanShare + ((1 - scanShare) * (piece + 1)) / starts.length);
    if (work.due()) await work.pause();
  }
  return { rows };
}

/** What the preview shows and the save adds. */
export interface ImportPreview {
  entries: ImportedEntry[];
  columns: ColumnSummary[];
  plan: ImportPlan;
  /** The rows (indexes into the rows given) whose texts had a lone surrogate made U+FFFD. */
  mendedRows: number[];
}

/** Runs `step` over `items` a few at a time, pausing when the slice's time is up. */
async function inSteps<T>(
  items: readonly T[],
  work: Slices,
  size: number,
  step: (part: readonly T[]) => void,
): Promise<void> {
  for (let at = 0; at < items.length; at += size) {
    step(items.slice(at, at + size));
    work.progress(Math.min(items.length, at + size) / items.length);
    if (work.due()) await work.pause();
  }
}

export interface PreviewOptions {
  /** The share of the progress this work makes up, in per cent. */
  range?: [number, number];
  /** The time stamped on entries whose file carries none. */
  now?: number;
  steps?: Steps;
}

/** rowsToEntries, summariseColumns and planImport (against `existing`), in slices. */
export async function previewImport(
  rows: string[][],
  columnPlan: ColumnPlan,
  existing: readonly PasswordItem[],
  work: Slices,
  { range = [0, 100], now = Date.now(), steps = STEPS }: PreviewOptions = {},
): Promise<ImportPreview> {
  const [from, to] = range;
  const at = (share: number) => from + (to - from) * share;

  // The entries, and per column a row with something in it: a column that has none is the
  // empty one summariseColumns reports, so those rows stand in for all of them there.
  const entries: ImportedEntry[] = [];
  const mendedRows: number[] = [];
  const witnesses = new Map<number, string[]>();
  const width = columnPlan.header.length;
  work.stage(at(0), at(0.6));
  let offset = 0;
  await inSteps(rows, work, steps.rows, (part) => {
    const from = offset;
    offset += part.length;
    const mended = (row: number) => mendedRows.push(from + row);
    for (const entry of rowsToEntries(part as string[][], columnPlan, now, mended)) {
      entries.push(entry);
    }
    if (witnesses.size === width) return;
    for (const row of part) {
      for (let index = 0; index < width; index += 1) {
        if (!witnesses.has(index) && (row[index] ?? '') !== '') witnesses.set(index, row);
      }
    }
  });
  const columns = summariseColumns(columnPlan, [...witnesses.values()]);

  const check = new DuplicateCheck();
  work.stage(at(0.6), at(0.7));
  await inSteps(existing, work, steps.rows, (part) => check.know(part));
  work.stage(at(0.7), at(1));
  await inSteps(entries, work, steps.rows, (part) => check.add(part));
  work.progress(1);
  return { entries, columns, plan: check.plan, mendedRows };
}
