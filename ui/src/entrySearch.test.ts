import { describe, expect, test, vi } from 'vitest';
import {
  createSearch,
  filterEntries,
  forgetSearchForms,
  foldForSearch,
  orderEntries,
  sortByUpdate,
} from './entrySearch';
import { tagsInUse, entriesTagged } from './entryTags';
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

describe('a search typed key by key', () => {
  const items: PasswordItem[] = ['かばん', 'がっこう', 'GitHub', 'gitlab', 'ＧＩＴ'].map(
    (title, i) => ({ id: String(i), title, account: '', password: '' }),
  );

  test('finds what a search from scratch finds, at each key typed and taken back', () => {
    const search = createSearch();
    const typed = ['g', 'gi', 'git', 'gith', 'git', 'gi', '', 'ｶ', 'ｶﾞ', 'ｶ', ''];
    for (const text of typed) expect(search(items, text), text).toEqual(filterEntries(items, text));
  });

  test('looks only at what the last key found while the text grows, and forgets on a new list', () => {
    const search = createSearch();
    search(items, 'gi');
    const seen: string[] = [];
    const watched = items.map(
      (item) =>
        new Proxy(item, {
          get: (target, key) => {
            if (key === 'title') seen.push(target.title);
            return target[key as keyof PasswordItem];
          },
        }),
    );
    search(watched, 'gi');
    // Each entry's searched forms are made again when next looked at: the reads show which are.
    forgetSearchForms();
    seen.length = 0;
    search(watched, 'git');
    search(watched, 'gitl');
    // Only entries found by "gi" and "git" were looked at again.
    expect(new Set(seen)).toEqual(new Set(['GitHub', 'gitlab', 'ＧＩＴ']));
    expect(search(watched, 'gitl')).toEqual([watched[3]]);
  });
});

describe('the optional members', () => {
  const BANK: PasswordItem = {
    id: '1',
    title: 'ゆうちょ',
    reading: 'ゆうちょぎんこう',
    account: 'taro',
    password: 'pw',
    url: 'https://direct.jp-bank.japanpost.jp/login',
    notes: '窓口で手続き済み\nカードはキンコの中',
    fields: [
      { label: '取引暗証番号', value: '4711', secret: true },
      { label: '支店名', value: 'ニ〇八', secret: false },
    ],
    tags: ['銀行', 'ネット'],
  };
  const OTHER: PasswordItem = { id: '2', title: 'LINE', account: 'hanako', password: 'pw' };
  const SHOP: PasswordItem = {
    id: '3',
    title: '楽天',
    account: 'r',
    password: 'p',
    tags: ['通販', 'ネット'],
  };

  test.each([
    ['the host', 'jp-bank', [BANK]],
    ['the reading, folded', 'ギンコウ', [BANK]],
    ['the memo, folded', 'きんこ', [BANK]],
    ['the memo past its first line', 'カードは', [BANK]],
    ['a field’s label', '暗証', [BANK]],
    ['a field’s value that is not secret', 'に〇八', [BANK]],
    ['never a secret value', '4711', []],
    ['a tag, folded', 'ﾈｯﾄ', [BANK]],
  ])('a search finds %s', (_case, search, expected) => {
    expect(filterEntries([OTHER, BANK], search)).toEqual(expected);
  });

  test('the tags are listed once each in dictionary order, and a tag narrows the list', () => {
    // Kana before kanji, kanji in the order of the Japanese character set.
    expect(tagsInUse([BANK, OTHER, SHOP])).toEqual(['ネット', '銀行', '通販']);
    expect(entriesTagged([BANK, OTHER, SHOP], 'ネット')).toEqual([BANK, SHOP]);
    expect(entriesTagged([BANK, OTHER, SHOP], '銀行')).toEqual([BANK]);
    expect(entriesTagged([BANK, OTHER, SHOP], '')).toEqual([BANK, OTHER, SHOP]);
    expect(entriesTagged([BANK, OTHER, SHOP], '行政')).toEqual([]);
  });

  test('更新順: the entry changed last first, entries without a time after them in vault order', () => {
    const at = (id: string, updatedAt?: string): PasswordItem => ({
      id,
      title: id,
      account: '',
      password: '',
      ...(updatedAt === undefined ? {} : { updatedAt }),
    });
    const items = [
      at('old', '1000'),
      at('none1'),
      at('new', '3000'),
      at('none2'),
      at('mid', '2000'),
    ];
    expect(sortByUpdate(items).map((item) => item.id)).toEqual([
      'new',
      'mid',
      'old',
      'none1',
      'none2',
    ]);
    // A view: the list itself stays in vault order.
    expect(items.map((item) => item.id)).toEqual(['old', 'none1', 'new', 'none2', 'mid']);
  });
});

describe('the list’s orders', () => {
  const entry = (id: string, title: string, more: Partial<PasswordItem> = {}): PasswordItem => ({
    id,
    title,
    account: '',
    password: '',
    ...more,
  });
  // In vault order: kanji with a reading and without, kana, Latin, a reading of blanks, and
  // two favourites, one of them ordered by its reading.
  const ITEMS = [
    entry('rakuten', '楽天', { reading: 'らくてん', updatedAt: '3000' }),
    entry('mitsui', '三井住友', { reading: 'みついすみとも', updatedAt: '1000' }),
    entry('tepco', '東京電力'),
    entry('yucho', 'ゆうちょ', { updatedAt: '5000' }),
    entry('line', 'ＬＩＮＥ', { reading: 'らいん', favorite: true }),
    entry('amazon', 'アマゾン'),
    entry('zz', 'Zz', { reading: '  ', updatedAt: '2000' }),
    entry('zoom', 'Zoom'),
    entry('au', 'au', { favorite: true, updatedAt: '4000' }),
  ];

  test.each([
    ['vault', ['line', 'au', 'rakuten', 'mitsui', 'tepco', 'yucho', 'amazon', 'zz', 'zoom']],
    // Latin, then kana by the gojūon (a reading counts as kana), then kanji without a reading.
    ['name', ['au', 'line', 'zoom', 'zz', 'amazon', 'mitsui', 'yucho', 'rakuten', 'tepco']],
    ['updated', ['au', 'line', 'yucho', 'rakuten', 'zz', 'mitsui', 'tepco', 'amazon', 'zoom']],
  ] as const)('%s: favourites first, each group in that order', (order, expected) => {
    expect(orderEntries(ITEMS, order).map((item) => item.id)).toEqual(expected);
  });
});
