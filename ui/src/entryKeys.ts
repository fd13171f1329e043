import { tagsInUse } from './entryTags';
import type { PasswordItem } from './types';

/**
 * React keys for the entries of a list, made once per list: per array the session publishes.
 * Ids are unique in any vault this program wrote, and then an entry's key is its id; but a vault
 * from elsewhere may repeat one, and a repeated key would make React mix up those entries, so
 * there repeats get a counter.
 */
const made = new WeakMap<readonly PasswordItem[], (item: PasswordItem) => string>();

function uniqueKeys(items: readonly PasswordItem[]): (item: PasswordItem) => string {
  const ids = new Set<string>();
  for (const item of items) ids.add(item.id);
  if (ids.size === items.length) return (item) => item.id;
  const seen = new Map<string, number>();
  const keys = new Map<PasswordItem, string>();
  for (const item of items) {
    const count = seen.get(item.id) ?? 0;
    seen.set(item.id, count + 1);
    keys.set(item, count === 0 ? item.id : `${item.id}\u0000${count}`);
  }
  return (item) => keys.get(item) ?? '';
}

export function entryKeys(items: readonly PasswordItem[]): (item: PasswordItem) => string {
  let keys = made.get(items);
  if (keys === undefined) {
    keys = uniqueKeys(items);
    made.set(items, keys);
  }
  return keys;
}

/**
 * Makes what the list needs of a vault's entries before the list is opened: with fifty thousand
 * entries the keys and the tags in use take tens of milliseconds that the list's first drawing
 * would otherwise wait for. Done once the menu the unlock leads to has been painted: a timer
 * alone may run before that paint and hold it back.
 */
export function prepareForList(items: readonly PasswordItem[]): void {
  requestAnimationFrame(() =>
    setTimeout(() => {
      entryKeys(items);
      tagsInUse(items);
    }, 0),
  );
}
