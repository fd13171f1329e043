import { expect, test } from 'vitest';
import { differencesOf } from './backupComparison';
import type { PasswordItem } from './types';

const BASE: PasswordItem = { id: '1', title: 'A', account: 'a', password: 'p' };
const SECRET = { label: '暗証番号', value: '1234', secret: true };

test.each<[string, Partial<PasswordItem>, Partial<PasswordItem>, string[]]>([
  ['times and history alone', { updatedAt: '1' }, { updatedAt: '2', history: [] }, []],
  ['a member left out and one empty', { url: '' }, {}, []],
  ['the title and the memo', { title: 'B', notes: 'x' }, {}, ['タイトル', 'メモ']],
  [
    'the reading, never the star or the tags',
    { reading: 'えー', favorite: true, tags: ['銀行'] },
    { tags: ['通販'] },
    ['よみがな'],
  ],
  [
    'the account, password and URL',
    { account: 'b', password: 'q', url: 'u' },
    {},
    ['アカウント', 'パスワード', 'URL'],
  ],
  [
    'an extra field’s value',
    { fields: [SECRET] },
    { fields: [{ ...SECRET, value: '9' }] },
    ['追加の項目'],
  ],
  [
    'an extra field no longer secret',
    { fields: [SECRET] },
    { fields: [{ ...SECRET, secret: false }] },
    ['追加の項目'],
  ],
])('%s', (_case, a, b, expected) => {
  expect(differencesOf({ ...BASE, ...a }, { ...BASE, ...b })).toEqual(expected);
});
