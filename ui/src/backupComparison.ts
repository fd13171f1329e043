import type { PasswordItem } from './types';

/** How an entry of a backup stands against the list of today. */
export type BackupEntryState = 'absent' | 'different' | 'same';

export interface ComparedEntry {
  /** The entry as the backup holds it. */
  item: PasswordItem;
  state: BackupEntryState;
  /** For an absent entry: it lies in today's trash. */
  inTrash: boolean;
  /** For a different entry: the names of what differs, in the editor's order. */
  differences: string[];
}

/** What the comparison looks at, by the names the editor gives it. */
const COMPARED: readonly [label: string, value: (item: PasswordItem) => unknown][] = [
  ['タイトル', (item) => item.title],
  ['よみがな', (item) => item.reading ?? ''],
  ['アカウント', (item) => item.account],
  ['パスワード', (item) => item.password],
  ['URL', (item) => item.url ?? ''],
  ['メモ', (item) => item.notes ?? ''],
  [
    '追加の項目',
    (item) => (item.fields ?? []).map(({ label, value, secret }) => [label, value, secret]),
  ],
];

/**
 * The names of what differs between two forms of an entry; times, history, the star and the tags
 * (how the user finds the entry, not what it holds) are left aside.
 */
export function differencesOf(a: PasswordItem, b: PasswordItem): string[] {
  return COMPARED.filter(([, value]) => JSON.stringify(value(a)) !== JSON.stringify(value(b))).map(
    ([label]) => label,
  );
}

/**
 * A backup's live entries against today's, matched by id, in the backup's order. Entries made
 * since the backup are not among them: the backup has nothing to say about those.
 */
export function compareWithToday(
  backup: readonly PasswordItem[],
  today: readonly PasswordItem[],
  trash: readonly PasswordItem[],
): ComparedEntry[] {
  const todayById = new Map(today.map((item) => [item.id, item]));
  const trashed = new Set(trash.map((item) => item.id));
  return backup.map((item) => {
    const current = todayById.get(item.id);
    if (current === undefined) {
      return { item, state: 'absent', inTrash: trashed.has(item.id), differences: [] };
    }
    const differences = differencesOf(item, current);
    return {
      item,
      state: differences.length === 0 ? 'same' : 'different',
      inTrash: false,
      differences,
    };
  });
}
