import { afterEach, describe, expect, test, vi } from 'vitest';
import type { PasswordItem } from '../types';
import {
  TRASH_CARRIER_ID,
  TRASH_KEEP_MS,
  TRASH_KEEP_NEWEST,
  joinVault,
  pruneTrash,
  splitVault,
} from './trashCarrier';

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

  test('a carrier holding only purge marks stays a carrier, marks and all, with an empty trash', () => {
    const marks = [{ id: '9', purgedAt: '50' }];
    const carrier = {
      id: TRASH_CARRIER_ID,
      title: 'ゴミ箱',
      account: '',
      password: '',
      purged: marks,
    } as PasswordItem;
    const content = splitVault([...live, carrier]);
    expect(content.live).toEqual(live);
    expect(content.trash).toEqual([]);
    expect(joinVault(content).at(-1)).toMatchObject({
      id: TRASH_CARRIER_ID,
      purged: marks,
      trash: [],
    });
    // Emptied marks, like an emptied trash, store no carrier.
    expect(joinVault({ live, trash: [], carrierMembers: { purged: [] } })).toEqual(live);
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

describe('the trash when the clock jumps', () => {
  const day = 24 * 60 * 60 * 1000;
  const start = new Date(2026, 5, 1).getTime();
  // Deleted over the last ten days, oldest first, as the trash holds them.
  const trash = Array.from({ length: 10 }, (_, i) => ({
    ...deleted,
    id: `d${i}`,
    deletedAt: String(start - (9 - i) * day),
  }));
  const ids = (items: PasswordItem[]) => items.map((item) => item.id);
  afterEach(() => {
    vi.useRealTimers();
  });

  test.each([
    ['today: nothing has been there 30 days', 0, ids(trash)],
    ['31 days ahead: the most recent deletions stay', 31, ['d7', 'd8', 'd9']],
    ['61 days ahead: the newest is past twice the time, all go', 61, []],
    ['25 days ahead: those past 30 days go', 25, ids(trash.slice(4))],
    ['set back a year: nothing goes for age', -365, ids(trash)],
  ])('%s', (_, shift, expected) => {
    vi.useFakeTimers();
    vi.setSystemTime(start + shift * day);
    expect(ids(pruneTrash(trash, Date.now()))).toEqual(expected);
  });

  test('nothing goes for age while the clock is behind the newest deletion', () => {
    const old = { ...deleted, id: 'old', deletedAt: String(start - 400 * day) };
    const ahead = Array.from({ length: TRASH_KEEP_NEWEST }, (_, i) => ({
      ...deleted,
      id: `ahead${i}`,
      deletedAt: String(start + (i + 1) * day),
    }));
    vi.useFakeTimers();
    vi.setSystemTime(start);
    expect(ids(pruneTrash([old, ...ahead], Date.now()))).toEqual(ids([old, ...ahead]));
    vi.setSystemTime(start + (TRASH_KEEP_NEWEST + 1) * day);
    expect(ids(pruneTrash([old, ...ahead], Date.now()))).toEqual(ids(ahead));
    expect(TRASH_KEEP_NEWEST).toBeLessThan(trash.length);
  });
});
