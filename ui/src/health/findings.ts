import type { PasswordItem } from '../types';

/**
 * What the health view finds in the live entries without estimating anything: passwords used
 * by more than one entry, entries unchanged for a year or more, and the entries the user took
 * out of the check. Cheap enough for tens of thousands of entries at each drawing; the
 * estimates of strength come separately (see strengthWork.ts), as they take seconds.
 */

const DAY_MS = 24 * 60 * 60 * 1000;

/** An entry is old once its last change is this long ago. */
export const OLD_AFTER_MS = 365 * DAY_MS;

/** Whether the user took the entry out of the check. */
export const isExcluded = (item: PasswordItem): boolean => item.excludedFromCheck === true;

/** The entries the check looks at: the live ones, less those the user took out of it. */
export function checkedEntries(items: readonly PasswordItem[]): PasswordItem[] {
  return items.filter((item) => !isExcluded(item));
}

/**
 * Entries sharing one password, in groups of two or more: each group lists its entries' ids in
 * the list's order, the groups in the order of their first entry. An empty password is no
 * password and groups nothing. Only indices are sorted, by the password they point at, and
 * runs of equal ones collected, so no second copy of any password is made.
 */
export function reusedGroups(items: readonly PasswordItem[]): string[][] {
  const order = items
    .map((_, index) => index)
    .filter((index) => items[index].password !== '' && !isExcluded(items[index]));
  order.sort((a, b) => {
    const pa = items[a].password;
    const pb = items[b].password;
    return pa < pb ? -1 : pa > pb ? 1 : a - b;
  });
  const groups: number[][] = [];
  for (let start = 0; start < order.length;) {
    let end = start + 1;
    while (end < order.length && items[order[end]].password === items[order[start]].password) {
      end += 1;
    }
    if (end - start > 1) groups.push(order.slice(start, end));
    start = end;
  }
  groups.sort((a, b) => a[0] - b[0]);
  return groups.map((group) => group.map((index) => items[index].id));
}

/** When the entry last changed: its update time, else its creation time; null when neither reads. */
export function lastChange(item: PasswordItem): number | null {
  for (const time of [item.updatedAt, item.createdAt]) {
    if (time !== undefined && /^\d{1,16}$/.test(time)) return Number(time);
  }
  return null;
}

/** Entries last changed OLD_AFTER_MS or more before `now`, oldest first; those without a time are not. */
export function oldEntries(items: readonly PasswordItem[], now: number): PasswordItem[] {
  return items
    .filter((item) => {
      if (isExcluded(item)) return false;
      const time = lastChange(item);
      return time !== null && now - time >= OLD_AFTER_MS;
    })
    .sort((a, b) => lastChange(a)! - lastChange(b)!);
}

/** Whole days between the entry's last change and `now`, for "n日前". */
export function daysSince(time: number, now: number): number {
  return Math.floor((now - time) / DAY_MS);
}
