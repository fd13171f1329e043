import { csvParseRows } from 'd3-dsv';
import {
  ENTRY_MEMBERS,
  TABLE_MEMBERS,
  holdsMember,
  identityOf,
  readMember,
  type OptionalMember,
} from './entryMembers';
import { cleanTags } from './entryTags';
import type { EntryField, PasswordItem } from './types';

/**
 * Entries from the CSV files that browsers and other password managers
 * export: the header tells which program wrote the file, and anything else
 * can be mapped by hand. The text arrives already decoded by the back end.
 */

/** Which column holds what, chosen by hand for a file we do not know; -1 for none. */
export interface ColumnMapping {
  title: number;
  account: number;
  password: number;
  /** The site's address, whose host stands in for a missing title. */
  url: number;
  notes: number;
}

/** What one column of a file becomes in the entries. */
export type ColumnUse =
  | { to: 'title' | 'account' | 'password' }
  | { to: 'member'; member: OptionalMember }
  /** A date as text ("2024-01-01T09:00:00Z"), read into one of the times. */
  | { to: 'date'; member: 'createdAt' | 'updatedAt' }
  | { to: 'field'; label: string; secret: boolean }
  /**
   * Folders, groups and tags all become the entry's tags, whichever program they come from. A
   * folder or group is one tag, its path as written (a folder's name may hold a comma); a cell
   * of tags holds several, between commas. A container everything sits in (KeePassXC's root
   * group) says nothing and is left out.
   */
  | { to: 'tags'; root?: string; several?: boolean }
  /** A program's favourite mark: "1" or "true" makes the entry a favourite, anything else not. */
  | { to: 'favorite' }
  /** Bitwarden's custom fields, one "name: value" a line. */
  | { to: 'namedLines' }
  /** A program's own bookkeeping, meaningless here; the reason is shown. */
  | { to: 'skip'; reason: string };

/** How the columns of a file become entries. */
export interface ColumnPlan {
  header: string[];
  /** One list per column of the header, in its order. */
  uses: ColumnUse[][];
  /**
   * Our own export records the vault's times exactly, an empty cell for an entry that had
   * none; other files' entries without a time are stamped with the time of the import.
   */
  timesAsWritten: boolean;
  /**
   * Our own export puts an apostrophe before a cell a spreadsheet would run as a formula
   * (see unmarkFormula); other files' cells are taken as they are.
   */
  formulaMarks?: boolean;
}

export interface RecognisedFormat extends ColumnPlan {
  name: string;
}

export type ImportedEntry = Omit<PasswordItem, 'id'>;

interface KnownFormat {
  name: string;
  /** Column names (compared without case) that identify the format. */
  signature: string[];
  /** Also required of the header, beyond the signature. */
  also?: (names: string[]) => boolean;
  /** By column name without case; any other column with something in it becomes a field. */
  columns: Record<string, ColumnUse>;
  timesAsWritten?: boolean;
  formulaMarks?: boolean;
}

const TITLE: ColumnUse = { to: 'title' };
const ACCOUNT: ColumnUse = { to: 'account' };
const PASSWORD: ColumnUse = { to: 'password' };
const URL_: ColumnUse = { to: 'member', member: 'url' };
const NOTES: ColumnUse = { to: 'member', member: 'notes' };
// A one-time-password seed opens the account as surely as its password.
const seed = (label: string): ColumnUse => ({ to: 'field', label, secret: true });
const FAVOURITE: ColumnUse = { to: 'favorite' };
const FOLDER: ColumnUse = { to: 'tags' };
const TAGS: ColumnUse = { to: 'tags', several: true };

const OWN_PREFIX = 'kuredora:';

const CHROME_COLUMNS: Record<string, ColumnUse> = {
  name: TITLE,
  url: URL_,
  username: ACCOUNT,
  password: PASSWORD,
  note: NOTES,
};

// 1Password has written its address under "url" and, in older exports, under "website".
function onePassword(signature: string[], urlColumn: string): KnownFormat {
  return {
    name: '1Password',
    signature,
    columns: {
      title: TITLE,
      username: ACCOUNT,
      password: PASSWORD,
      [urlColumn]: URL_,
      notes: NOTES,
      otpauth: seed('OTPAuth'),
      tags: TAGS,
      favorite: FAVOURITE,
      archived: { to: 'skip', reason: 'アーカイブの印' },
    },
  };
}

// The most specific first: several formats share title/url/username/password.
const KNOWN_FORMATS: KnownFormat[] = [
  {
    // Our own export: Chrome's columns, then one of ours per member they cannot hold. The
    // columns of ours are added by recogniseFormat from the table of members.
    name: '匣蔵 (Kozokura)',
    signature: ['name', 'url', 'username', 'password', 'note'],
    also: (names) => names.some((name) => name.startsWith(OWN_PREFIX)),
    columns: CHROME_COLUMNS,
    timesAsWritten: true,
    formulaMarks: true,
  },
  {
    name: 'Bitwarden',
    signature: ['name', 'login_uri', 'login_username', 'login_password'],
    columns: {
      name: TITLE,
      login_username: ACCOUNT,
      login_password: PASSWORD,
      login_uri: URL_,
      notes: NOTES,
      login_totp: seed('login_totp'),
      // The CSV does not say which fields were hidden ones: all are taken as secrets, since
      // showing a hidden one unasked is worse than masking a plain one (its switch undoes that).
      fields: { to: 'namedLines' },
      folder: FOLDER,
      // A secure note (type "note") has its text in notes and nothing in the login columns,
      // which makes it a memo-only entry without a look at the type.
      type: { to: 'skip', reason: '項目の種類' },
      reprompt: { to: 'skip', reason: 'マスターパスワード再入力の設定' },
      favorite: FAVOURITE,
    },
  },
  {
    name: 'Mozilla Firefox',
    signature: ['url', 'username', 'password', 'httprealm'],
    columns: {
      url: URL_,
      username: ACCOUNT,
      password: PASSWORD,
      timecreated: { to: 'member', member: 'createdAt' },
      timepasswordchanged: { to: 'member', member: 'updatedAt' },
      guid: { to: 'skip', reason: 'Firefox の管理番号' },
      timelastused: { to: 'skip', reason: '最後に使った日時' },
    },
  },
  {
    name: 'KeePassXC',
    signature: ['group', 'title', 'username', 'password', 'url'],
    columns: {
      title: TITLE,
      username: ACCOUNT,
      password: PASSWORD,
      url: URL_,
      notes: NOTES,
      totp: seed('TOTP'),
      group: { to: 'tags', root: 'Root' },
      icon: { to: 'skip', reason: 'アイコンの番号' },
      created: { to: 'date', member: 'createdAt' },
      'last modified': { to: 'date', member: 'updatedAt' },
    },
  },
  onePassword(['title', 'url', 'username', 'password', 'otpauth', 'favorite'], 'url'),
  onePassword(['title', 'website', 'username', 'password'], 'website'),
  {
    name: 'Apple パスワード / iCloud キーチェーン',
    signature: ['title', 'url', 'username', 'password', 'notes'],
    columns: {
      title: TITLE,
      username: ACCOUNT,
      password: PASSWORD,
      url: URL_,
      notes: NOTES,
      otpauth: seed('OTPAuth'),
      tags: TAGS,
    },
  },
  {
    name: 'Google Chrome / Microsoft Edge',
    signature: ['name', 'url', 'username', 'password'],
    columns: CHROME_COLUMNS,
  },
];

/** The rows of a CSV text (RFC 4180: quoted commas and line breaks), blank lines left out. */
export function parseCsv(text: string): string[][] {
  return csvParseRows(text).filter((row) => row.some((cell) => cell.trim() !== ''));
}

/**
 * A walk through a CSV text that can stop anywhere and go on later: it finds a quote that never
 * closes (csvProblem), and the places where the text can be cut into pieces that parse to the
 * same rows as the whole (after a line break outside quotes, at least `pieceLength` apart).
 */
export class CsvScan {
  /** Where each piece after the first begins. */
  readonly cuts: number[] = [];
  /**
   * Something follows a closing quote other than a comma or a line break (`"a"b`). The parser
   * then reads on in a way the cuts do not follow, so such a text is parsed whole.
   */
  irregular = false;
  private at = 0;
  private quoted = false;
  private atFieldStart = true;
  private line = 1;
  private quoteLine = 0;
  private lastCut = 0;

  constructor(
    private readonly text: string,
    private readonly pieceLength = Infinity,
  ) {}

  /** Where the walk has come to. */
  get position(): number {
    return this.at;
  }

  get done(): boolean {
    return this.at >= this.text.length;
  }

  /** How far the walk has come, 0 to 1. */
  get fraction(): number {
    return this.text.length === 0 ? 1 : Math.min(1, this.at / this.text.length);
  }

  /** Walks on to `until` (or a character past it, after a doubled quote). */
  scan(until: number): void {
    const { text } = this;
    let { at: i, quoted, atFieldStart, line, quoteLine } = this;
    const end = Math.min(until, text.length);
    for (; i < end; i += 1) {
      const c = text[i];
      if (c === '\n') {
        line += 1;
        if (!quoted && i + 1 - this.lastCut >= this.pieceLength && i + 1 < text.length) {
          this.lastCut = i + 1;
          this.cuts.push(i + 1);
        }
      }
      if (quoted) {
        if (c !== '"') continue;
        if (text[i + 1] === '"') i += 1;
        else {
          quoted = false;
          const next = text[i + 1];
          if (next !== undefined && next !== ',' && next !== '\n' && next !== '\r') {
            this.irregular = true;
          }
        }
      } else if (c === '"' && atFieldStart) {
        quoted = true;
        quoteLine = line;
      }
      atFieldStart = !quoted && (c === ',' || c === '\n' || c === '\r');
    }
    Object.assign(this, { at: i, quoted, atFieldStart, line, quoteLine });
  }

  /** Once the whole text is walked: the quote that never closed, or null. */
  problem(): string | null {
    return this.quoted ? `${this.quoteLine}行目の引用符（"）が閉じられていません` : null;
  }
}

/**
 * A quote that never closes would swallow the rest of the file into one
 * field; it is reported rather than guessed at.
 */
export function csvProblem(text: string): string | null {
  const scan = new CsvScan(text);
  scan.scan(text.length);
  return scan.problem();
}

/**
 * A cell of our own export as it was in the vault. The export puts an apostrophe before a cell
 * that begins with = + - @, a tab or a carriage return (a spreadsheet would run it as a
 * formula), and also before one that begins with apostrophes followed by one of those, so
 * that taking one apostrophe off exactly these cells gives every value back.
 */
export function unmarkFormula(cell: string): string {
  return /^'+[=+\-@\t\r]/.test(cell) ? cell.slice(1) : cell;
}

/** What a column holds by default: a field named by its header, shown as it is. */
function fieldNamed(header: string[], index: number): Extract<ColumnUse, { to: 'field' }> {
  const name = (header[index] ?? '').trim();
  return { to: 'field', label: name === '' ? `${index + 1}列目` : name, secret: false };
}

/** Our own column for a member: "kuredora:" and the member's name. */
function ownMember(name: string): OptionalMember | null {
  if (!name.startsWith(OWN_PREFIX)) return null;
  const wanted = name.slice(OWN_PREFIX.length);
  return TABLE_MEMBERS.find((member) => member.toLowerCase() === wanted) ?? null;
}

export function recogniseFormat(header: string[]): RecognisedFormat | null {
  const names = header.map((name) => name.trim().toLowerCase());
  for (const format of KNOWN_FORMATS) {
    if (!format.signature.every((name) => names.includes(name))) continue;
    if (format.also && !format.also(names)) continue;
    return {
      name: format.name,
      header,
      timesAsWritten: format.timesAsWritten ?? false,
      formulaMarks: format.formulaMarks ?? false,
      uses: names.map((name, index) => {
        const own = ownMember(name);
        // A column of ours that this version does not know (a later one wrote it) is kept as
        // a field, as any other column.
        const use = format.columns[name] ?? (own ? { to: 'member', member: own } : undefined);
        return [use ?? fieldNamed(header, index)];
      }),
    };
  }
  return null;
}

/** The uses of a file's columns as mapped by hand; columns mapped to nothing become fields. */
export function planOfMapping(header: string[], mapping: ColumnMapping): ColumnPlan {
  const uses: ColumnUse[][] = header.map(() => []);
  const chosen: [keyof ColumnMapping, ColumnUse][] = [
    ['title', TITLE],
    ['account', ACCOUNT],
    ['password', PASSWORD],
    ['url', URL_],
    ['notes', NOTES],
  ];
  for (const [key, use] of chosen) uses[mapping[key]]?.push(use);
  return {
    header,
    uses: uses.map((list, index) => (list.length > 0 ? list : [fieldNamed(header, index)])),
    timesAsWritten: false,
  };
}

/** Where a column goes, as the preview says it. */
export function useText(use: ColumnUse): string {
  switch (use.to) {
    case 'title':
      return 'タイトル';
    case 'account':
      return 'アカウント';
    case 'password':
      return 'パスワード';
    case 'member':
    case 'date':
      return ENTRY_MEMBERS[use.member].label;
    case 'tags':
      return ENTRY_MEMBERS.tags.label;
    case 'favorite':
      return ENTRY_MEMBERS.favorite.label;
    case 'field':
      return `追加の項目${use.secret ? '（秘密）' : ''}「${use.label}」`;
    case 'namedLines':
      return '追加の項目（秘密）、1行に1項目';
    case 'skip':
      return `取り込みません（${use.reason}）`;
  }
}

export interface ColumnSummary {
  name: string;
  /** Where it goes, or why not. */
  text: string;
}

/** Per column of the header, where its values go; a column empty in every row goes nowhere. */
export function summariseColumns({ header, uses }: ColumnPlan, rows: string[][]): ColumnSummary[] {
  return header.map((name, index) => {
    const empty = rows.every((row) => (row[index] ?? '') === '');
    const text = empty ? '取り込みません（空の列）' : (uses[index] ?? []).map(useText).join('、');
    return { name: name.trim() === '' ? `${index + 1}列目` : name.trim(), text };
  });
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

/** Bitwarden's custom fields: "name: value" a line; a line without a name keeps the column's. */
function namedLines(text: string, label: string): EntryField[] {
  return text
    .split(/\r?\n/)
    .filter((line) => line.trim() !== '')
    .map((line) => {
      const colon = line.indexOf(': ');
      return colon < 0
        ? { label, value: line, secret: true }
        : { label: line.slice(0, colon), value: line.slice(colon + 2), secret: true };
    });
}

/** A date text as milliseconds since the epoch; undefined when it reads as no date. */
function dateMillis(text: string): string | undefined {
  const millis = Date.parse(text);
  return Number.isNaN(millis) || millis < 0 ? undefined : String(millis);
}

/**
 * UTF-16 code units that stand alone where a pair belongs: JSON in a cell may spell one (a
 * `\ud800` in our own `kuredora:fields` column), and no program can store such a text.
 */
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;

/** The value with every lone surrogate in its texts made U+FFFD, and whether there was one. */
function wellFormed<T>(value: T): [T, boolean] {
  if (typeof value === 'string') {
    LONE_SURROGATE.lastIndex = 0;
    if (!LONE_SURROGATE.test(value)) return [value, false];
    return [value.replace(LONE_SURROGATE, '\uFFFD') as T, true];
  }
  if (typeof value !== 'object' || value === null) return [value, false];
  let mended = false;
  const each = (element: unknown) => {
    const [made, changed] = wellFormed(element);
    mended ||= changed;
    return made;
  };
  const made = Array.isArray(value)
    ? value.map(each)
    : Object.fromEntries(Object.entries(value).map(([key, element]) => [key, each(element)]));
  return mended ? [made as T, true] : [value, false];
}

/**
 * The entries of the data rows (the header left out); rows with nothing to keep are dropped.
 * A text that is not well-formed (a lone surrogate) gets U+FFFD in its place, and `mended` hears
 * of its row (the row's index in `rows`), for the preview to name.
 * Every value with something in it ends up somewhere: a member, a field, or a skip the preview
 * names. Times the file carries are kept; a row carrying none gets `now` for both, as an
 * entry added by hand does (unless the file is our own export, which says an entry had none).
 */
export function rowsToEntries(
  rows: string[][],
  { header, uses, timesAsWritten, formulaMarks }: ColumnPlan,
  now: number = Date.now(),
  mended: (row: number) => void = () => undefined,
): ImportedEntry[] {
  const entries: ImportedEntry[] = [];
  for (const [rowIndex, row] of rows.entries()) {
    const main = { title: '', account: '', password: '' };
    const members: Partial<Record<OptionalMember, unknown>> = {};
    const fields: EntryField[] = [];
    const tags: string[] = [];
    uses.forEach((list, index) => {
      const cell = row[index] ?? '';
      const value = formulaMarks ? unmarkFormula(cell) : cell;
      // Only an empty cell holds nothing: a password may well be spaces.
      if (value === '') return;
      const label = fieldNamed(header, index).label;
      for (const use of list) {
        switch (use.to) {
          case 'title':
          case 'account':
          case 'password':
            main[use.to] = value;
            break;
          case 'member': {
            const read = readMember(use.member, value);
            if (read === undefined) fields.push({ label, value, secret: false });
            else if (use.member === 'fields') fields.push(...(read as EntryField[]));
            else members[use.member] = read;
            break;
          }
          case 'date': {
            const millis = dateMillis(value);
            if (millis === undefined) fields.push({ label, value, secret: false });
            else members[use.member] = millis;
            break;
          }
          case 'field':
            fields.push({ label: use.label, value, secret: use.secret });
            break;
          case 'tags': {
            const path =
              use.root && value.startsWith(`${use.root}/`)
                ? value.slice(use.root.length + 1)
                : value;
            if (path !== use.root) tags.push(...(use.several ? path.split(',') : [path]));
            break;
          }
          case 'favorite':
            if (['1', 'true'].includes(value.trim().toLowerCase())) members.favorite = true;
            break;
          case 'namedLines':
            fields.push(...namedLines(value, label));
            break;
          case 'skip':
            break;
        }
      }
    });
    if (fields.length > 0) members.fields = fields;
    // Our own column of tags comes as a member; a program's folder joins it.
    const allTags = cleanTags([...((members.tags as string[] | undefined) ?? []), ...tags]);
    members.tags = allTags.length > 0 ? allTags : undefined;
    if (main.title === '' && typeof members.url === 'string') main.title = hostOf(members.url);
    if (!timesAsWritten && members.createdAt === undefined && members.updatedAt === undefined) {
      members.createdAt = String(now);
      members.updatedAt = String(now);
    }
    const entry: ImportedEntry = { ...main };
    // In the table's order, which is the order the back end stores.
    for (const member of TABLE_MEMBERS) {
      if (members[member] !== undefined) Object.assign(entry, { [member]: members[member] });
    }
    const holdsSomething =
      entry.title !== '' ||
      entry.account !== '' ||
      entry.password !== '' ||
      TABLE_MEMBERS.some(
        (member) => ENTRY_MEMBERS[member].identifies && holdsMember(entry, member),
      );
    if (!holdsSomething) continue;
    const [made, changed] = wellFormed(entry);
    if (changed) mended(rowIndex);
    entries.push(made);
  }
  return entries;
}

export interface ImportPlan {
  toAdd: ImportedEntry[];
  /** Exact copies (everything but the times) of an entry already there, or earlier in the file. */
  duplicates: number;
}

/**
 * The duplicate check, fed in parts: the vault's entries first, then the file's. planImport is
 * the same in one go.
 */
export class DuplicateCheck {
  private readonly seen = new Set<string>();
  readonly toAdd: ImportedEntry[] = [];
  duplicates = 0;

  know(existing: readonly Omit<PasswordItem, 'id'>[]): void {
    for (const item of existing) this.seen.add(identityOf(item));
  }

  add(entries: readonly ImportedEntry[]): void {
    for (const entry of entries) {
      const k = identityOf(entry);
      if (this.seen.has(k)) {
        this.duplicates += 1;
        continue;
      }
      this.seen.add(k);
      this.toAdd.push(entry);
    }
  }

  get plan(): ImportPlan {
    return { toAdd: this.toAdd, duplicates: this.duplicates };
  }
}

export function planImport(
  existing: readonly PasswordItem[],
  entries: ImportedEntry[],
): ImportPlan {
  const check = new DuplicateCheck();
  check.know(existing);
  check.add(entries);
  return check.plan;
}
