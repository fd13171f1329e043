/**
 * Ids for new entries, made here only. An id is the time in milliseconds as
 * decimal text, as every vault this program wrote holds them; the count goes
 * up past any id already in use, so that entries added at once (an import)
 * or in the same millisecond never share one.
 */
export function withNewIds<T extends object>(
  drafts: readonly T[],
  inUse: readonly { id: string }[],
  now: number = Date.now(),
): ({ id: string } & T)[] {
  return drafts.map(newIds(inUse, now));
}

/**
 * Gives each draft, in turn, the next id from `now` on that is not in use: for a change that
 * names its entries one at a time (a slice of an import at a time).
 */
export function newIds(inUse: readonly { id: string }[], now: number) {
  const used = new Set(inUse.map((item) => item.id));
  let next = now;
  return <T extends object>(draft: T): { id: string } & T => {
    while (used.has(String(next))) next += 1;
    const id = String(next);
    used.add(id);
    next += 1;
    return { id, ...draft };
  };
}

/**
 * Entries that come with ids of their own (an import, an entry handed back) keep them where
 * they are free; one whose id is already used, in `inUse` or earlier in the batch, gets a new
 * one, which is none of the ids the batch brings either. Two entries sharing an id would be one
 * entry to every step that finds an entry by it.
 */
export function withUnusedIds<T extends { id: string }>(
  items: readonly T[],
  inUse: readonly { id: string }[],
  now: number = Date.now(),
): T[] {
  const taken = new Set(inUse.map((item) => item.id));
  const avoided = [...inUse, ...items];
  return items.map((item) => {
    if (!taken.has(item.id)) {
      taken.add(item.id);
      return item;
    }
    const { id: _taken, ...draft } = item;
    void _taken;
    const [renamed] = withNewIds([draft], avoided, now);
    avoided.push(renamed);
    return renamed as unknown as T;
  });
}
