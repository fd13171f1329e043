import { describe, expect, test } from 'vitest';
import type { PasswordItem } from '../types';
import { HISTORY_LIMIT, withHistory, withoutHistory } from './entryHistory';

const entry: PasswordItem = {
  id: '1',
  title: '銀行',
  account: 'taro',
  password: 'pw0',
  fields: [
    { label: '暗証番号', value: '1234', secret: true },
    { label: '支店', value: '本店', secret: false },
  ],
};

describe('an entry keeps its earlier values', () => {
  test.each([
    ['the password', { password: 'pw1' }, true],
    ['the account', { account: 'jiro' }, true],
    ['the URL', { url: 'https://bank.example' }, true],
    ['a secret field', { fields: [{ label: '暗証番号', value: '9999', secret: true }] }, true],
    ['the title', { title: '別の銀行' }, false],
    ['the memo', { notes: 'メモ' }, false],
    [
      'a plain field',
      { fields: [entry.fields![0], { label: '支店', value: '駅前', secret: false }] },
      false,
    ],
  ])('changing %s records a version: %s', (_, change, recorded) => {
    const saved = withHistory(entry, { ...entry, ...change }, '100');
    expect(saved.history ?? []).toEqual(
      recorded
        ? [
            {
              changedAt: '100',
              account: 'taro',
              password: 'pw0',
              url: '',
              fields: [{ label: '暗証番号', value: '1234', secret: true }],
            },
          ]
        : [],
    );
    expect('history' in saved).toBe(recorded);
  });

  test('newest first, at most the limit, the draft never brings a history of its own', () => {
    let item: PasswordItem = entry;
    for (let n = 1; n <= HISTORY_LIMIT + 1; n += 1) {
      item = withHistory(item, { ...item, password: `pw${n}`, history: [] }, String(n));
    }
    expect(item.password).toBe(`pw${HISTORY_LIMIT + 1}`);
    expect(item.history!.map((version) => version.password)).toEqual(
      Array.from({ length: HISTORY_LIMIT }, (_, i) => `pw${HISTORY_LIMIT - i}`),
    );
    expect(withoutHistory(item)).not.toHaveProperty('history');
  });

  test('a restore keeps today’s values even when nothing a version holds changed', () => {
    expect(withHistory(entry, { ...entry, notes: 'old' }, '5', true).history).toHaveLength(1);
  });
});
