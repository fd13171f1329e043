import { cleanTags } from './entryTags';
import { isDefaultRule, ruleFrom } from './passwordGenerator';
import type { EntryField, HistoryVersion, PasswordItem, PasswordRule } from './types';

/**
 * The entry's optional members, declared once for the page: how each reads from and writes to
 * one text (a CSV cell of our own export), and when it holds nothing. The import mapping and the
 * duplicate check go through this table, so a member added later is one row here (and one in
 * types.ts, which the compiler then asks for).
 */

export type OptionalMember = Exclude<keyof PasswordItem, 'id' | 'title' | 'account' | 'password'>;

interface MemberCodec<T> {
  /** The member's name as the user sees it. */
  label: string;
  /** The value a text holds; undefined when it holds none, or nothing usable. */
  read: (text: string) => T | undefined;
  write: (value: T) => string;
  isEmpty: (value: T) => boolean;
  /**
   * Whether two entries differing here are different entries. Times are when this vault learnt
   * of an entry, not what it holds: a file imported twice is still the same entries.
   */
  identifies: boolean;
  /**
   * Whether the member is a column of the table export and import. A member that holds the
   * entry's past or other entries (history, the trash) is vault data only.
   */
  inTable: boolean;
}

type MemberTable = { [K in OptionalMember]-?: MemberCodec<NonNullable<PasswordItem[K]>> };

const text = (label: string): MemberCodec<string> => ({
  label,
  read: (value) => (value === '' ? undefined : value),
  write: (value) => value,
  isEmpty: (value) => value === '',
  identifies: true,
  inTable: true,
});

// A time is a decimal count of milliseconds, as the back end and the card expect; anything else
// in the cell would show as a nonsense date, so it is not taken.
const time = (label: string): MemberCodec<string> => ({
  label,
  read: (value) => (/^\d{1,16}$/.test(value.trim()) ? value.trim() : undefined),
  write: (value) => value,
  isEmpty: (value) => value === '',
  identifies: false,
  inTable: true,
});

/**
 * A mark that is either set or absent, as the back end writes it: `true`, or nothing at all.
 * It says how the user finds the entry, not what the entry is, so two entries differing only
 * here are still the same entry (an export taken before a star was set imports as a duplicate).
 */
const flag = (label: string): MemberCodec<boolean> => ({
  label,
  read: (value) => (value.trim() === 'true' ? true : undefined),
  write: (value) => JSON.stringify(value),
  isEmpty: (value) => !value,
  identifies: false,
  inTable: true,
});

/** A list element as the back end writes it; `secret` absent means a secret, as there. */
function fieldOf(element: unknown): EntryField | null {
  if (typeof element !== 'object' || element === null) return null;
  const { label, value, secret = true } = element as Record<string, unknown>;
  if (typeof label !== 'string' || typeof value !== 'string' || typeof secret !== 'boolean') {
    return null;
  }
  return { label, value, secret };
}

const fields: MemberCodec<EntryField[]> = {
  label: '追加の項目',
  read: (value) => {
    let parsed: unknown;
    try {
      parsed = JSON.parse(value);
    } catch {
      return undefined;
    }
    if (!Array.isArray(parsed)) return undefined;
    // A bad element is dropped alone, as the back end's reader does with a stored list.
    const kept = parsed.map(fieldOf).filter((field): field is EntryField => field !== null);
    return kept.length === 0 ? undefined : kept;
  },
  write: (value) =>
    JSON.stringify(value.map(({ label, value, secret }) => ({ label, value, secret }))),
  isEmpty: (value) => value.length === 0,
  identifies: true,
  inTable: true,
};

/** A list kept in the vault only, never in a table: read and written as its JSON. */
function vaultList<T>(label: string, valid: (element: unknown) => element is T): MemberCodec<T[]> {
  return {
    label,
    read: (value) => {
      try {
        const parsed: unknown = JSON.parse(value);
        return Array.isArray(parsed) ? parsed.filter(valid) : undefined;
      } catch {
        return undefined;
      }
    },
    write: (value) => JSON.stringify(value),
    isEmpty: (value) => value.length === 0,
    identifies: false,
    inTable: false,
  };
}

/**
 * A list of short texts (the tags), written as its JSON in a table cell. Like the star, it says
 * how the user finds the entry rather than what the entry is.
 */
const texts = (label: string): MemberCodec<string[]> => ({
  label,
  read: (value) => {
    try {
      const parsed: unknown = JSON.parse(value);
      if (!Array.isArray(parsed)) return undefined;
      const kept = cleanTags(
        parsed.filter((element): element is string => typeof element === 'string'),
      );
      return kept.length === 0 ? undefined : kept;
    } catch {
      return undefined;
    }
  },
  write: (value) => JSON.stringify(value),
  isEmpty: (value) => value.length === 0,
  identifies: false,
  inTable: true,
});

/**
 * The generator's rule for the entry: vault data, never a column, and no part of what the entry
 * is. A rule the generator cannot use reads as none.
 */
const rule: MemberCodec<PasswordRule> = {
  label: 'パスワードの生成ルール',
  read: (value) => {
    try {
      return ruleFrom(JSON.parse(value));
    } catch {
      return undefined;
    }
  },
  write: (value) => JSON.stringify(value),
  isEmpty: isDefaultRule,
  identifies: false,
  inTable: false,
};

const isObject = (element: unknown): element is Record<string, unknown> =>
  typeof element === 'object' && element !== null;

function isHistoryVersion(element: unknown): element is HistoryVersion {
  return (
    isObject(element) &&
    typeof element.changedAt === 'string' &&
    typeof element.account === 'string' &&
    typeof element.password === 'string'
  );
}

function isEntry(element: unknown): element is PasswordItem {
  return (
    isObject(element) &&
    ['id', 'title', 'account', 'password'].every((key) => typeof element[key] === 'string')
  );
}

/** In the order the back end stores them. */
export const ENTRY_MEMBERS: MemberTable = {
  url: text('URL'),
  notes: text('メモ'),
  fields,
  createdAt: time('作成日時'),
  updatedAt: time('更新日時'),
  history: vaultList('履歴', isHistoryVersion),
  deletedAt: time('削除日時'),
  trash: vaultList('ゴミ箱', isEntry),
  reading: text('よみがな'),
  favorite: flag('お気に入り'),
  tags: texts('タグ'),
  passwordRule: rule,
  excludedFromCheck: flag('点検から除外'),
};

export const OPTIONAL_MEMBERS = Object.keys(ENTRY_MEMBERS) as OptionalMember[];

/** The members that are columns of the table export and import, in the same order. */
export const TABLE_MEMBERS = OPTIONAL_MEMBERS.filter((member) => ENTRY_MEMBERS[member].inTable);

type Members = Pick<PasswordItem, OptionalMember>;

/** A member's value read from a text, through its row. */
export function readMember(member: OptionalMember, value: string): Members[OptionalMember] {
  return ENTRY_MEMBERS[member].read(value);
}

/** A member's text, '' when the entry has none. */
export function writeMember(item: Members, member: OptionalMember): string {
  const value = item[member];
  if (value === undefined) return '';
  return (ENTRY_MEMBERS[member] as MemberCodec<typeof value>).write(value);
}

/** Whether the member holds something, the condition for it to be stored at all. */
export function holdsMember(item: Members, member: OptionalMember): boolean {
  const value = item[member];
  if (value === undefined) return false;
  return !(ENTRY_MEMBERS[member] as MemberCodec<typeof value>).isEmpty(value);
}

/** What tells one entry from another: everything it holds but its id and its times. */
export function identityOf(item: Omit<PasswordItem, 'id'>): string {
  return JSON.stringify([
    item.title,
    item.account,
    item.password,
    ...OPTIONAL_MEMBERS.filter((member) => ENTRY_MEMBERS[member].identifies).map((member) =>
      holdsMember(item, member) ? writeMember(item, member) : '',
    ),
  ]);
}
