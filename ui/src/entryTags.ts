import type { PasswordItem } from './types';

/**
 * Tags as an entry keeps them: each trimmed, none empty, none repeated (the same text after
 * trimming), in the order given.
 */
export function cleanTags(texts: readonly string[]): string[] {
  const kept: string[] = [];
  for (const text of texts) {
    const tag = text.trim();
    if (tag !== '' && !kept.includes(tag)) kept.push(tag);
  }
  return kept;
}

let collator: Intl.Collator | undefined;

/** Worked out once per list (per array the session publishes). */
const inUse = new WeakMap<readonly PasswordItem[], string[]>();

/** Every tag the entries carry, once, in Japanese dictionary order. */
export function tagsInUse(items: readonly PasswordItem[]): string[] {
  let tags = inUse.get(items);
  if (tags === undefined) {
    tags = collectTags(items);
    inUse.set(items, tags);
  }
  return tags;
}

function collectTags(items: readonly PasswordItem[]): string[] {
  const tags = new Set<string>();
  for (const item of items) if (item.tags) for (const tag of item.tags) tags.add(tag);
  // Made only when there is something to order: making a Japanese collator takes tens of
  // milliseconds, which a vault without tags need not pay as its list opens.
  if (tags.size < 2) return [...tags];
  collator ??= new Intl.Collator('ja');
  return [...tags].sort(collator.compare);
}

/** The entries carrying the tag; all of them for ''. */
export function entriesTagged(items: PasswordItem[], tag: string): PasswordItem[] {
  return tag === '' ? items : items.filter((item) => item.tags?.includes(tag) === true);
}
