import { newIds } from '../entryIds';
import type { PasswordItem } from '../types';

/**
 * The trash is stored in the vault as one entry of its own, the carrier, at the end of the list,
 * holding the deleted entries in its `trash` member. An earlier version of the program, which
 * knows nothing of a trash, reads the carrier as one ordinary entry whose title says what it is,
 * and skips the member it does not know: it never shows a deleted entry as a live one. (Saving
 * from such a version drops the member, and with it the trash; the live entries stay.)
 */
export const TRASH_CARRIER_ID = 'kuredora-trash';
export const TRASH_CARRIER_TITLE =
  'ゴミ箱（削除した項目です。新しいバージョンの匣蔵 (Kozokura) で開いてください）';

/** How long a deleted entry stays in the trash before the next save drops it. */
export const TRASH_KEEP_MS = 30 * 24 * 60 * 60 * 1000;

export interface VaultContent {
  /** The entries of the list, in vault order. */
  live: PasswordItem[];
  /** The deleted entries, each with its `deletedAt`, oldest deletion first. */
  trash: PasswordItem[];
  /**
   * Members a later version stored on the carrier itself, which this one does not know: written
   * back on it. Absent when there are none.
   */
  carrierMembers?: Record<string, unknown>;
}

/** The carrier's members this version writes itself. */
const CARRIER_OWN = new Set(['id', 'title', 'account', 'password', 'trash']);

/**
 * The entries purged from the trash lately, which the merge with another computer's vault keeps on
 * the carrier (`purged`), so that a computer still holding one does not bring it back. The page
 * never reads them; it keeps them, and with them the carrier, even while the trash is empty.
 */
const PURGED_MEMBER = 'purged';

function holdsPurgeMarks(members: Record<string, unknown> | undefined): boolean {
  const marks = members?.[PURGED_MEMBER];
  return Array.isArray(marks) && marks.length > 0;
}

/**
 * The vault's list split into the live entries and the trash. The carrier is the entry with its
 * id that holds a trash or purge marks; one with that id and neither is a live entry (an earlier version let
 * the user edit the carrier and dropped its trash), shown with an id of its own, since the next
 * save would otherwise take it for the carrier.
 */
export function splitVault(items: readonly PasswordItem[]): VaultContent {
  const live: PasswordItem[] = [];
  const trash: PasswordItem[] = [];
  let carrierMembers: Record<string, unknown> | undefined;
  for (const item of items) {
    if (
      item.id !== TRASH_CARRIER_ID ||
      (item.trash === undefined && !holdsPurgeMarks(item as unknown as Record<string, unknown>))
    ) {
      live.push(item);
      continue;
    }
    trash.push(...(item.trash ?? []));
    const later = Object.entries(item).filter(([key]) => !CARRIER_OWN.has(key));
    if (later.length > 0) carrierMembers ??= Object.fromEntries(later);
  }
  const split: VaultContent = carrierMembers ? { live, trash, carrierMembers } : { live, trash };
  if (!live.some((item) => item.id === TRASH_CARRIER_ID)) return split;
  const renamed = newIds([...items, ...trash], Date.now());
  return {
    ...split,
    live: live.map((item) => {
      if (item.id !== TRASH_CARRIER_ID) return item;
      const { id: _carrierId, ...rest } = item;
      void _carrierId;
      return renamed(rest);
    }),
  };
}

/**
 * The list the vault stores: the live entries, then the carrier when the trash holds any, or
 * when it carries purge marks.
 */
export function joinVault({ live, trash, carrierMembers }: VaultContent): PasswordItem[] {
  if (trash.length === 0 && !holdsPurgeMarks(carrierMembers)) return [...live];
  const carrier: PasswordItem = {
    ...carrierMembers,
    id: TRASH_CARRIER_ID,
    title: TRASH_CARRIER_TITLE,
    account: '',
    password: '',
    trash: [...trash],
  };
  return [...live, carrier];
}

/** How many of the most recent deletions the trash keeps when the clock says all are old. */
export const TRASH_KEEP_NEWEST = 3;

/**
 * The trash without the entries deleted more than TRASH_KEEP_MS before `now`. An entry without
 * a readable deletion time is kept (and given none): dropping it would lose data on a guess.
 *
 * The clock is the only witness of an entry's age, and clocks jump. Two rules keep a jump from
 * emptying the trash. Nothing is dropped for age while `now` is earlier than the newest deletion
 * time: the clock was set back since, and its idea of "30 days ago" is wrong too. And when every
 * entry looks past its time (a clock set a month ahead does that to the entry deleted a minute
 * ago as well), the TRASH_KEEP_NEWEST most recent deletions stay, up to twice the usual time: a
 * user back after a month loses them a few weeks late, a wrong clock does not lose them at all.
 */
export function pruneTrash(trash: readonly PasswordItem[], now: number): PasswordItem[] {
  const times = trash.map((item) =>
    item.deletedAt === undefined ? Number.NaN : Number(item.deletedAt),
  );
  const dated = times.filter((time) => Number.isFinite(time)).sort((a, b) => b - a);
  if (dated.length === 0 || now < dated[0]) return [...trash];
  const allExpired = now - dated[0] > TRASH_KEEP_MS;
  // Deleted at or after this time: among the newest few, kept while all look expired.
  const newestKept = allExpired
    ? dated[Math.min(TRASH_KEEP_NEWEST, dated.length) - 1]
    : Number.POSITIVE_INFINITY;
  return trash.filter((_, index) => {
    const deleted = times[index];
    if (!Number.isFinite(deleted) || now - deleted <= TRASH_KEEP_MS) return true;
    return deleted >= newestKept && now - deleted <= 2 * TRASH_KEEP_MS;
  });
}
