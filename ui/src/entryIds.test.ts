import { describe, expect, test } from 'vitest';
import { withNewIds, withUnusedIds } from './entryIds';

const draft = (title: string) => ({ title, account: '', password: '' });

describe('new entry ids', () => {
  test.each([
    ['the time itself when free', [], 1, ['999']],
    ['past the ids in use, and unique within the batch', ['1000', '1001'], 2, ['999', '1002']],
    ['past a run of ids in use from the time on', ['999', '1000'], 1, ['1001']],
    ['ids not made from a time do not matter', ['x', '9990'], 3, ['999', '1000', '1001']],
  ])('%s', (_case, inUse, count, ids) => {
    const drafts = Array.from({ length: count }, (_, index) => draft(String(index)));
    const items = withNewIds(
      drafts,
      inUse.map((id) => ({ id })),
      999,
    );
    expect(items.map((item) => item.id)).toEqual(ids);
  });

  test('the id comes first, then the entry as given', () => {
    const [item] = withNewIds([draft('Mail')], [], 5);
    expect(Object.keys(item)).toEqual(['id', 'title', 'account', 'password']);
  });
});

test.each([
  ['free ids are kept', ['x'], ['a', 'b'], ['a', 'b']],
  ['an id in use gets a new one', ['a', '999'], ['a', 'b'], ['1000', 'b']],
  ['a repeat within the batch gets a new one', [], ['a', 'a', 'a'], ['a', '999', '1000']],
  ['a new id is never one the batch brings later', [], ['a', 'a', '999'], ['a', '1000', '999']],
])('ids brought along: %s', (_case, inUse, ids, expected) => {
  const items = withUnusedIds(
    ids.map((id) => ({ id, ...draft(id) })),
    inUse.map((id) => ({ id })),
    999,
  );
  expect(items.map((item) => item.id)).toEqual(expected);
  expect(items.map((item) => item.title)).toEqual(ids);
});
