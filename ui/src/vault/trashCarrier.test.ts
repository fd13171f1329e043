import { describe, expect, test } from 'vitest';
import type { PasswordItem } from '../types';
import { TRASH_CARRIER_ID, TRASH_KEEP_MS, joinVault, pruneTrash, splitVault } from './trashCarrier';

const live: PasswordItem[] = [
  { id: '1', title: 'a', account: '', password: 'x' },
  { id: '2', title: 'b', account: '', password: 'y' },
];
const deleted: PasswordItem = { id: '3', title: 'c', account: '', password: 'z', deletedAt: '10' };

describe('the trash in the vault', () => {
  test('an empty trash stores no carrier; a full one stores it last, and both split back', () => {
    expect(joinVault({ live, trash: [] })).toEqual(live);
    const stored = joinVault({ live, trash: [deleted] });
    expect(stored.map((item) => item.id)).toEqual(['1', '2', TRASH_CARRIER_ID]);
    expect(stored[2]).toMatchObject({ account: '', password: '', trash: [deleted] });
    expect(splitVault(stored)).toEqual({ live, trash: [deleted] });
    // What a later version keeps on the carrier goes back on it.
    const later = { ...stored[2], shelf: { size: 3 } } as PasswordItem;
    const content = splitVault([...live, later]);
    expect(content.carrierMembers).toEqual({ shelf: { size: 3 } });
    expect(joinVault(content)).toEqual([...live, later]);
  });

  test('entries deleted more than 30 days ago go; those without a readable time stay', () => {
    const now = 100 * TRASH_KEEP_MS;
    const at = (ms: number) => ({ ...deleted, deletedAt: String(ms) });
    const kept = [at(now - TRASH_KEEP_MS), at(now), { ...deleted, deletedAt: 'x' }];
    const noTime = { ...deleted, deletedAt: undefined };
    expect(pruneTrash([...kept, at(now - TRASH_KEEP_MS - 1), noTime], now)).toEqual([
      ...kept,
      noTime,
    ]);
  });
});
