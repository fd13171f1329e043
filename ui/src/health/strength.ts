import { ZxcvbnFactory, type TranslationKeys } from '@zxcvbn-ts/core';
import { adjacencyGraphs, dictionary as commonDictionary } from '@zxcvbn-ts/language-common';
import { dictionary as japaneseDictionary } from '@zxcvbn-ts/language-ja';
import { JIS_GRAPH } from './jisKeyboard';
import type { Strength } from './strengthWords';
import { ROMAJI_WORDS } from './romajiWords';

/**
 * How hard a password is to guess, by the estimator and its dictionaries: the common passwords
 * and keyboard layouts of every language, the Japanese romaji words and names, our own romaji
 * list, and the JIS keyboard. This module and its dictionaries are large, so it is only ever
 * loaded by a dynamic import (the health view, the editor once a password is typed), never as
 * part of the start.
 */

export type { Strength, StrengthScore } from './strengthWords';

/** The estimator's feedback in our own words, in the product's voice. */
const JAPANESE: TranslationKeys = {
  warnings: {
    straightRow: 'キーボードで一列に並んだキーは推測されやすいです。',
    keyPattern: '短いキーボードの並びは推測されやすいです。',
    simpleRepeat: '「aaa」のような同じ文字の繰り返しは推測されやすいです。',
    extendedRepeat: '「abcabcabc」のような繰り返しは推測されやすいです。',
    sequences: '「abc」「123」のような並びは推測されやすいです。',
    recentYears: '最近の年は推測されやすいです。',
    dates: '日付は推測されやすいです。',
    topTen: '非常によく使われているパスワードです。',
    topHundred: 'よく使われているパスワードです。',
    common: 'よく使われているパスワードです。',
    similarToCommon: 'よく使われているパスワードに似ています。',
    wordByItself: '単語ひとつだけでは推測されやすいです。',
    namesByThemselves: '名前や名字だけでは推測されやすいです。',
    commonNames: 'よくある名前や名字は推測されやすいです。',
    userInputs: 'タイトルやアカウント名を含めないでください。',
    pwned: '過去に流出したパスワードに含まれています。',
  },
  suggestions: {
    l33t: '「a」を「@」にするような、よくある置き換えは避けてください。',
    reverseWords: 'よくある単語を逆から綴るのは避けてください。',
    allUppercase: 'すべてではなく、一部の文字を大文字にしてください。',
    capitalization: '先頭以外の文字も大文字にしてください。',
    dates: 'ご自身に関係する日付や年は避けてください。',
    recentYears: '最近の年は避けてください。',
    associatedYears: 'ご自身に関係する年は避けてください。',
    sequences: 'よくある文字の並びは避けてください。',
    repeated: '単語や文字の繰り返しは避けてください。',
    longerKeyboardPattern: 'キーボードの並びを使うなら、より長くし、向きを何度か変えてください。',
    anotherWord: 'あまり使われない単語を加えてください。',
    useWords: '関係のない単語をいくつか組み合わせてください。',
    noNeed: '記号や数字、大文字がなくても、長くすれば強いパスワードになります。',
    pwned: 'このパスワードを他でも使っている場合は、変更してください。',
  },
  timeEstimation: {
    ltSecond: '1秒未満',
    second: '{base}秒',
    seconds: '{base}秒',
    minute: '{base}分',
    minutes: '{base}分',
    hour: '{base}時間',
    hours: '{base}時間',
    day: '{base}日',
    days: '{base}日',
    month: '{base}か月',
    months: '{base}か月',
    year: '{base}年',
    years: '{base}年',
    centuries: '数百年以上',
  },
};

let estimator: ZxcvbnFactory | undefined;

/**
 * The estimator, built at the first call: ranking the dictionaries takes a few hundred
 * milliseconds, a task of its own apart from loading this module, so that a caller can let the
 * page draw between the two (see strengthWork.ts).
 */
export function prepare(): ZxcvbnFactory {
  return (estimator ??= new ZxcvbnFactory({
    dictionary: {
      ...commonDictionary,
      ...japaneseDictionary,
      romaji: [...ROMAJI_WORDS],
    },
    graphs: { ...adjacencyGraphs, jis: JIS_GRAPH },
    translations: JAPANESE,
    // Each character that a look-alike could stand for doubles the spellings tried: a generated
    // password full of symbols took some 30 ms at the default, a check of 2,000 entries a minute.
    // Four still finds "p@ssw0rd" and "s4kur4".
    l33tMaxSubstitutions: 4,
  }));
}

/**
 * What an entry's own texts give away: its title, its account and the account's part before
 * the @ (and that part's pieces: "tanaka.taro" gives "tanaka" and "taro"), in lower case.
 */
export function userInputsOf(title: string, account: string): string[] {
  const inputs = new Set<string>();
  for (const text of [title, account]) {
    const trimmed = text.trim().toLowerCase();
    if (trimmed !== '') inputs.add(trimmed);
  }
  const local = account.trim().toLowerCase().split('@')[0];
  if (local !== '') {
    inputs.add(local);
    for (const piece of local.split(/[._\-+]/)) if (piece.length >= 3) inputs.add(piece);
  }
  return [...inputs];
}

/** The estimate of one password, given the texts of its entry that a guesser would try. */
export function estimate(password: string, userInputs: readonly string[] = []): Strength {
  const result = prepare().check(password, [...userInputs]);
  const { warning, suggestions } = result.feedback;
  return {
    score: result.score,
    feedback: warning ? { warning, suggestions } : { suggestions },
  };
}
