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
 * The vault's list split into the live entries and the trash. The carrier is the entry with its
 * id that holds a trash; one with that id and no trash is a live entry (an earlier version let
 * the user edit the carrier and dropped its trash), shown with an id of its own, since the next
 * save would otherwise take it for the carrier.
 */
export function splitVault(items: readonly PasswordItem[]): VaultContent {
  const live: PasswordItem[] = [];
  const trash: PasswordItem[] = [];
  let carrierMembers: Record<string, unknown> | undefined;
  for (const item of items) {
    if (item.id !== TRASH_CARRIER_ID || item.trash === undefined) {
      live.push(item);
      continue;
    }
    trash.push(...item.trash);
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

/** The list the vault stores: the live entries, then the carrier when the trash holds any. */
export function joinVault({ live, trash, carrierMembers }: VaultContent): PasswordItem[] {
  if (trash.length === 0) return [...live];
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

/**
 * The trash without the entries deleted more than TRASH_KEEP_MS before `now`. An entry without
 * a readable deletion time is kept (and given none): dropping it would lose data on a guess.
 */
export function pruneTrash(trash: readonly PasswordItem[], now: number): PasswordItem[] {
  return trash.filter((item) => {
    const deleted = Number(item.deletedAt);
    return (
      !Number.isFinite(deleted) || item.deletedAt === undefined || now - deleted <= TRASH_KEEP_MS
    );
  });
}
