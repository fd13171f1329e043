import { describe, expect, test } from 'vitest';
import type { PasswordItem } from '../types';
import { OLD_AFTER_MS, checkedEntries, oldEntries, reusedGroups } from './findings';

const NOW = 1_800_000_000_000;
const DAY = 24 * 60 * 60 * 1000;

const entry = (id: string, password: string, more: Partial<PasswordItem> = {}): PasswordItem => ({
  id,
  title: `title ${id}`,
  account: '',
  password,
  ...more,
});

describe('the findings of the check', () => {
  test('reused: groups of the same password in list order; a single use, or none, is no group', () => {
    const items = [
      entry('a', 'hunter2'),
      entry('b', 'sakura'),
      entry('c', 'unique'),
      entry('d', 'hunter2'),
      entry('e', ''),
      entry('f', 'sakura'),
      entry('g', ''),
      entry('h', 'hunter2'),
      entry('i', 'Sakura'),
    ];
    expect(reusedGroups(items)).toEqual([
      ['a', 'd', 'h'],
      ['b', 'f'],
    ]);
    expect(reusedGroups([])).toEqual([]);
  });

  test.each([
    ['changed a year ago', { updatedAt: String(NOW - OLD_AFTER_MS) }, true],
    ['changed just under a year ago', { updatedAt: String(NOW - OLD_AFTER_MS + 1) }, false],
    ['created long ago, changed lately', { createdAt: '1', updatedAt: String(NOW - DAY) }, false],
    ['no update time, created long ago', { createdAt: String(NOW - 400 * DAY) }, true],
    [
      'an unreadable update time falls back on the creation',
      { updatedAt: 'x', createdAt: '1' },
      true,
    ],
    ['no time at all', {}, false],
  ])('old: %s', (_case, times, old) => {
    expect(oldEntries([entry('a', 'pw', times)], NOW).map((item) => item.id)).toEqual(
      old ? ['a'] : [],
    );
  });

  test('old entries come oldest first', () => {
    const items = [
      entry('newer', 'pw', { updatedAt: String(NOW - 500 * DAY) }),
      entry('older', 'pw', { updatedAt: String(NOW - 900 * DAY) }),
    ];
    expect(oldEntries(items, NOW).map((item) => item.id)).toEqual(['older', 'newer']);
  });

  test('an excluded entry is in no other finding, and the others stay as they were', () => {
    const oldTime = { updatedAt: String(NOW - 800 * DAY) };
    const items = [
      entry('a', 'shared', oldTime),
      entry('b', 'shared', { ...oldTime, excludedFromCheck: true }),
      entry('c', 'shared'),
      entry('d', 'pin', { excludedFromCheck: true }),
      entry('e', 'pin'),
    ];
    expect(checkedEntries(items).map((item) => item.id)).toEqual(['a', 'c', 'e']);
    expect(reusedGroups(items)).toEqual([['a', 'c']]);
    expect(oldEntries(items, NOW).map((item) => item.id)).toEqual(['a']);
  });
});
