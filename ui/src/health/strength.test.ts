import { describe, expect, test } from 'vitest';
import { DEFAULT_RULE, generateByRule } from '../passwordGenerator';
import { estimate, userInputsOf } from './strength';
import { STRENGTH_WORDS, WEAK_SCORE } from './strengthWords';

const ACCOUNT = 'tanaka.taro@example.jp';
const inputs = userInputsOf('楽天', ACCOUNT);
const isJapanese = (text: string) => /[\u3040-\u30ff\u4e00-\u9fff]/.test(text);

describe('the strength estimate', () => {
  test.each([
    ['a romaji word', 'sakura'],
    ['a character', 'doraemon'],
    ['a character missing from the bundled dictionaries', 'anpanman'],
    ['a romaji phrase with its long vowel typed out', 'arigatou'],
    ['a word and a digit', 'password1'],
    ['a keyboard row', 'qwerty'],
    ['keyboard columns', '1qaz2wsx'],
    ['the bottom row', 'zxcvbnm'],
    ['the home row of the Japanese keyboard, its symbols included', 'asdfghjkl;:]'],
    ['the entry’s own account', 'tanaka.taro'],
    ['a name and a year', 'yamada1985'],
  ])('%s is weak: %s', (_case, password) => {
    const { score, feedback } = estimate(password, inputs);
    expect(score).toBeLessThanOrEqual(1);
    // The remarks are ours, in Japanese; one is always there for a weak password.
    const remarks = [feedback.warning ?? '', ...feedback.suggestions].filter((text) => text !== '');
    expect(remarks.length).toBeGreaterThan(0);
    expect(remarks.every(isJapanese)).toBe(true);
  });

  test.each([
    ['a generated password of 16 characters', generateByRule({ ...DEFAULT_RULE, length: 16 })],
    ['a long passphrase', 'correct horse battery staple 蔵'],
  ])('%s is strong', (_case, password) => {
    expect(estimate(password, inputs).score).toBeGreaterThan(WEAK_SCORE);
  });

  test('the entry’s account weakens a password that would otherwise pass', () => {
    const password = 'kozokura.ichiro';
    const alone = estimate(password).score;
    const withOwn = estimate(password, userInputsOf('', 'kozokura.ichiro@example.jp'));
    expect(withOwn.score).toBeLessThan(alone);
    expect(withOwn.feedback.warning).toBe('タイトルやアカウント名を含めないでください。');
  });

  test('what an entry gives away: title, account, its local part and that part’s pieces', () => {
    expect(userInputsOf(' Amazon ', ACCOUNT)).toEqual([
      'amazon',
      ACCOUNT,
      'tanaka.taro',
      'tanaka',
      'taro',
    ]);
    expect(userInputsOf('', '')).toEqual([]);
  });

  test('each score has its words', () => {
    expect(Object.values(STRENGTH_WORDS)).toEqual([
      'とても弱い',
      '弱い',
      '普通',
      '強い',
      'とても強い',
    ]);
  });
});
