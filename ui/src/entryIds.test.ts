import { describe, expect, test } from 'vitest';
import { withNewIds } from './entryIds';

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
