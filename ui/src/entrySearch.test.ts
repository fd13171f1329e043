import { describe, expect, test, vi } from 'vitest';
import { filterEntries, foldForSearch } from './entrySearch';
import type { PasswordItem } from './types';

describe('foldForSearch', () => {
  test.each([
    ['full-width Latin', 'ＬＩＮＥ', 'line'],
    ['mixed width and case', 'ＧｉｔＨｕｂ', 'github'],
    ['full-width digits and symbols', '１２３＠ｅｘａｍｐｌｅ．ｊｐ', '123@example.jp'],
    ['katakana', 'アマゾン', 'あまぞん'],
    ['half-width katakana, voicing marks joined', 'ｱﾏｿﾞﾝ', 'あまぞん'],
    ['half-width semi-voiced and long vowel mark', 'ﾍﾟｰｼﾞ', 'ぺーじ'],
    ['small kana and ヴ', 'ヴァッ', 'ゔぁっ'],
    ['katakana iteration marks', 'ヽヾ', 'ゝゞ'],
    ['an ideographic blank', 'a\u3000b', 'a b'],
    ['kanji and hiragana stay', 'ゆうちょ銀行', 'ゆうちょ銀行'],
  ])('%s', (_case, text, folded) => {
    expect(foldForSearch(text)).toBe(folded);
  });
});

describe('filterEntries', () => {
  const items: PasswordItem[] = Array.from({ length: 50 }, (_, i) => ({
    id: String(i),
    title: `サービス${i}`,
    account: `ＵＳＥＲ${i}`,
    password: `pw${i}`,
  }));

  test('folds each entry once, not once per keystroke', () => {
    const normalize = vi.spyOn(String.prototype, 'normalize');
    expect(filterEntries(items, 'さーびす4')).toHaveLength(11);
    // 50 titles and 50 accounts, and the search text.
    expect(normalize).toHaveBeenCalledTimes(101);
    normalize.mockClear();
    expect(filterEntries(items, 'user49')).toEqual([items[49]]);
    expect(filterEntries(items, 'user4')).toHaveLength(11);
    // Only the two search texts.
    expect(normalize).toHaveBeenCalledTimes(2);
  });
});
