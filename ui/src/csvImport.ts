import { csvParseRows } from 'd3-dsv';
import type { PasswordItem } from './types';

/**
 * Entries from the CSV files that browsers and other password managers
 * export: the header tells which program wrote the file, and anything else
 * can be mapped by hand. The text arrives already decoded by the back end.
 */

/** Which column holds what; -1 when the file has no such column. */
export interface ColumnMapping {
  title: number;
  account: number;
  password: number;
  /** The site's address, whose host stands in for a missing title. */
  url: number;
}

export interface RecognisedFormat {
  name: string;
  mapping: ColumnMapping;
}

export type ImportedEntry = Omit<PasswordItem, 'id'>;

interface KnownFormat {
  name: string;
  /** Column names (compared without case) that identify the format. */
  signature: string[];
  title: string | null;
  account: string;
  password: string;
  url: string | null;
}

// The most specific first: several formats share title/url/username/password.
const KNOWN_FORMATS: KnownFormat[] = [
  {
    name: 'Bitwarden',
    signature: ['name', 'login_uri', 'login_username', 'login_password'],
    title: 'name',
    account: 'login_username',
    password: 'login_password',
    url: 'login_uri',
  },
  {
    name: 'Mozilla Firefox',
    signature: ['url', 'username', 'password', 'httprealm'],
    title: null,
    account: 'username',
    password: 'password',
    url: 'url',
  },
  {
    name: 'KeePassXC',
    signature: ['group', 'title', 'username', 'password', 'url'],
    title: 'title',
    account: 'username',
    password: 'password',
    url: 'url',
  },
  {
    name: '1Password',
    signature: ['title', 'url', 'username', 'password', 'otpauth', 'favorite'],
    title: 'title',
    account: 'username',
    password: 'password',
    url: 'url',
  },
  {
    name: '1Password',
    signature: ['title', 'website', 'username', 'password'],
    title: 'title',
    account: 'username',
    password: 'password',
    url: 'website',
  },
  {
    name: 'Apple パスワード / iCloud キーチェーン',
    signature: ['title', 'url', 'username', 'password', 'notes'],
    title: 'title',
    account: 'username',
    password: 'password',
    url: 'url',
  },
  {
    name: 'Google Chrome / Microsoft Edge',
    signature: ['name', 'url', 'username', 'password'],
    title: 'name',
    account: 'username',
    password: 'password',
    url: 'url',
  },
];

/** The rows of a CSV text (RFC 4180: quoted commas and line breaks), blank lines left out. */
export function parseCsv(text: string): string[][] {
  return csvParseRows(text).filter((row) => row.some((cell) => cell.trim() !== ''));
}

/**
 * A quote that never closes would swallow the rest of the file into one
 * field; it is reported rather than guessed at.
 */
export function csvProblem(text: string): string | null {
  let quoted = false;
  let atFieldStart = true;
  let line = 1;
  let quoteLine = 0;
  for (let i = 0; i < text.length; i += 1) {
    const c = text[i];
    if (c === '\n') line += 1;
    if (quoted) {
      if (c !== '"') continue;
      if (text[i + 1] === '"') i += 1;
      else quoted = false;
    } else if (c === '"' && atFieldStart) {
      quoted = true;
      quoteLine = line;
    }
    atFieldStart = !quoted && (c === ',' || c === '\n' || c === '\r');
  }
  return quoted ? `${quoteLine}行目の引用符（"）が閉じられていません` : null;
}

export function recogniseFormat(header: string[]): RecognisedFormat | null {
  const names = header.map((name) => name.trim().toLowerCase());
  const column = (name: string | null) => (name === null ? -1 : names.indexOf(name));
  for (const format of KNOWN_FORMATS) {
    if (!format.signature.every((name) => names.includes(name))) continue;
    return {
      name: format.name,
      mapping: {
        title: column(format.title),
        account: column(format.account),
        password: column(format.password),
        url: column(format.url),
      },
    };
  }
  return null;
}

/** The host of an address, for a title; the text itself when it is no address. */
export function hostOf(address: string): string {
  const trimmed = address.trim();
  try {
    return new URL(trimmed.includes('://') ? trimmed : `https://${trimmed}`).hostname;
  } catch {
    return trimmed;
  }
}

/** The entries of the data rows (the header left out); rows with nothing to keep are dropped. */
export function rowsToEntries(rows: string[][], mapping: ColumnMapping): ImportedEntry[] {
  const cell = (row: string[], index: number) => (index >= 0 ? (row[index] ?? '') : '');
  const entries: ImportedEntry[] = [];
  for (const row of rows) {
    const url = cell(row, mapping.url);
    const title = cell(row, mapping.title) || (url === '' ? '' : hostOf(url));
    const entry = {
      title,
      account: cell(row, mapping.account),
      password: cell(row, mapping.password),
    };
    if (entry.title === '' && entry.account === '' && entry.password === '') continue;
    entries.push(entry);
  }
  return entries;
}

export interface ImportPlan {
  toAdd: ImportedEntry[];
  /** Exact copies (title, account and password) of an entry already there, or earlier in the file. */
  duplicates: number;
}

export function planImport(
  existing: readonly PasswordItem[],
  entries: ImportedEntry[],
): ImportPlan {
  const key = (entry: ImportedEntry) =>
    JSON.stringify([entry.title, entry.account, entry.password]);
  const seen = new Set(existing.map(key));
  const toAdd: ImportedEntry[] = [];
  let duplicates = 0;
  for (const entry of entries) {
    const k = key(entry);
    if (seen.has(k)) {
      duplicates += 1;
      continue;
    }
    seen.add(k);
    toAdd.push(entry);
  }
  return { toAdd, duplicates };
}
