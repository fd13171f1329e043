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
  const used = new Set(inUse.map((item) => item.id));
  let next = now;
  return drafts.map((draft) => {
    while (used.has(String(next))) next += 1;
    const id = String(next);
    used.add(id);
    next += 1;
    return { id, ...draft };
  });
}
