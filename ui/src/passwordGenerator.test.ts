import { describe, expect, test, vi } from 'vitest';
import { readMember } from './entryMembers';
import {
  CHARACTER_SETS,
  DEFAULT_RULE,
  GENERATED_LENGTH,
  PASSWORD_ALPHABET,
  alphabetFor,
  characterGroups,
  clampLength,
  cleanSymbols,
  generateByRule,
  generatePassword,
  presetRule,
  ruleFrom,
  type CharacterSet,
} from './passwordGenerator';
import type { PasswordRule } from './types';

const SIZE = PASSWORD_ALPHABET.length;

/** Pearson's statistic of the character counts against a uniform 1/74 each. */
function chiSquare(passwords: string[]): { statistic: number; counts: Map<string, number> } {
  const counts = new Map<string, number>([...PASSWORD_ALPHABET].map((c) => [c, 0]));
  let total = 0;
  for (const password of passwords) {
    for (const c of password) {
      counts.set(c, (counts.get(c) ?? 0) + 1);
      total += 1;
    }
  }
  const expected = total / SIZE;
  let statistic = 0;
  for (const count of counts.values()) statistic += (count - expected) ** 2 / expected;
  return { statistic, counts };
}

/*
 * 20,000 passwords = 320,000 characters, 4,324 expected per character.
 * With 73 degrees of freedom the statistic has mean 73 and standard
 * deviation 12; 171 is its 1 - 1e-9 quantile (Wilson-Hilferty), so a correct
 * generator fails this about once in a billion runs. A generator taking
 * `byte % 74` instead of rejecting puts 4/256 on 34 characters and 3/256 on
 * the others: its expected statistic is about 6,700.
 */
const DRAWS = 20_000;
const BOUND = 171;

const draw = (generate: () => string) => Array.from({ length: DRAWS }, generate);

describe('generatePassword', () => {
  test('is 16 characters from the 74-character alphabet, every time', () => {
    expect(SIZE).toBe(74);
    expect(new Set(PASSWORD_ALPHABET).size).toBe(74);
    const passwords = draw(() => generatePassword());
    const wellFormed = /^[a-zA-Z0-9!@#$%^&*()_+]{16}$/;
    expect(passwords.filter((password) => !wellFormed.test(password))).toEqual([]);
    // Nothing repeats: 16 draws from 74 make a collision all but impossible.
    expect(new Set(passwords).size).toBe(DRAWS);
  });

  test('every character is equally likely (chi-square over 320,000 characters)', () => {
    const { statistic, counts } = chiSquare(draw(() => generatePassword()));
    expect(statistic).toBeLessThan(BOUND);
    for (const count of counts.values()) {
      // ±10 % of 4,324 is beyond 6.6 standard deviations.
      expect(Math.abs(count / (DRAWS * GENERATED_LENGTH) - 1 / SIZE)).toBeLessThan(0.1 / SIZE);
    }
  });

  test('the same check catches the modulo bias that rejection sampling avoids', () => {
    const biased = () =>
      Array.from(
        crypto.getRandomValues(new Uint8Array(16)),
        (b) => PASSWORD_ALPHABET[b % SIZE],
      ).join('');
    expect(chiSquare(draw(biased)).statistic).toBeGreaterThan(BOUND);
  });

  test('bytes from 222 up are thrown away, not folded onto the first characters', () => {
    // 222 = 3 * 74: the kept bytes 0..221 cover each character exactly three times.
    const bytes = [222, 255, 0, 73, 74, 147, 148, 221, ...Array<number>(30).fill(1)];
    const source = (buffer: Uint8Array) => {
      buffer.set(bytes.splice(0, buffer.length));
      return buffer;
    };
    expect(generatePassword(8, source)).toBe('a+a+a+bb');
  });

  test('takes its randomness from the secure source only', () => {
    const secure = vi.spyOn(crypto, 'getRandomValues');
    const weak = vi.spyOn(Math, 'random');
    generatePassword();
    expect(secure).toHaveBeenCalled();
    expect(weak).not.toHaveBeenCalled();
  });
});

describe('generatePassword with a choice of character sets', () => {
  const SETS = Object.keys(CHARACTER_SETS) as CharacterSet[];
  /** Every non-empty choice of the four sets, each with and without the look-alikes. */
  const CHOICES = Array.from({ length: 15 }, (_, mask) =>
    SETS.filter((_set, bit) => ((mask + 1) >> bit) & 1),
  ).flatMap((sets) => [
    [sets.join('+'), sets, false] as const,
    [`${sets.join('+')} without look-alikes`, sets, true] as const,
  ]);

  /**
   * The 1 - 1e-9 quantile of chi-square with `df` degrees of freedom
   * (Wilson-Hilferty; 171 for the full alphabet's 73).
   */
  const bound = (df: number) => df * (1 - 2 / (9 * df) + 5.998 * Math.sqrt(2 / (9 * df))) ** 3;

  test('all four sets without exclusions are exactly the default alphabet', () => {
    expect(alphabetFor(SETS)).toBe(PASSWORD_ALPHABET);
    expect(Math.round(bound(73))).toBe(BOUND);
  });

  test.each(CHOICES)('%s: only chosen characters, each equally likely', (_name, sets, exclude) => {
    const alphabet = alphabetFor(sets, exclude);
    const expectedSize =
      sets.reduce((sum, set) => sum + CHARACTER_SETS[set].length, 0) -
      (exclude
        ? [...'0O1lI'].filter((c) => sets.some((set) => CHARACTER_SETS[set].includes(c))).length
        : 0);
    expect(new Set(alphabet).size).toBe(expectedSize);
    expect(alphabet).toHaveLength(expectedSize);
    if (exclude) expect(alphabet).not.toMatch(/[0O1lI]/);

    // About 2,000 draws per character, in 64-character passwords.
    const counts = new Map<string, number>([...alphabet].map((c) => [c, 0]));
    const passwords = Math.ceil((2000 * alphabet.length) / 64);
    let drawn = 0;
    for (let i = 0; i < passwords; i += 1) {
      const password = generatePassword(64, undefined, alphabet);
      drawn += password.length;
      for (const c of password) counts.set(c, (counts.get(c) ?? 0) + 1);
    }
    expect(drawn).toBe(passwords * 64);
    // A character from outside the alphabet would have added a key.
    expect(counts.size).toBe(alphabet.length);
    const expected = (passwords * 64) / alphabet.length;
    let statistic = 0;
    for (const count of counts.values()) statistic += (count - expected) ** 2 / expected;
    expect(statistic).toBeLessThan(bound(alphabet.length - 1));
  });

  test('for every choice, bytes from the last whole multiple of its size up are thrown away', () => {
    for (const [, sets, exclude] of CHOICES) {
      const alphabet = alphabetFor(sets, exclude);
      const limit = 256 - (256 % alphabet.length);
      const bytes = [limit, 255, limit - 1, 0, ...Array<number>(20).fill(1)];
      const source = (buffer: Uint8Array) => {
        buffer.set(bytes.splice(0, buffer.length));
        return buffer;
      };
      expect(generatePassword(8, source, alphabet).slice(0, 2)).toBe(
        // limit = 256 when the size divides 256: then nothing is thrown away.
        limit === 256
          ? alphabet[0] + alphabet[255 % alphabet.length]
          : alphabet[(limit - 1) % alphabet.length] + alphabet[0],
      );
    }
  });

  test.each([
    ['16', 16],
    ['8', 8],
    ['64', 64],
    ['4', 4],
    ['128', 128],
    ['3', 4],
    ['129', 128],
    ['20.9', 20],
    ['', 16],
    ['abc', 16],
  ])('the typed length %j gives %i characters', (typed, length) => {
    expect(clampLength(typed)).toBe(length);
    expect(generatePassword(clampLength(typed))).toHaveLength(length);
  });

  test('no characters at all is refused rather than looping for ever', () => {
    expect(() => generatePassword(16, undefined, '')).toThrow(RangeError);
  });
});

/** The 1 - 1e-9 quantile of chi-square with `df` degrees of freedom (Wilson-Hilferty). */
const quantile = (df: number) => df * (1 - 2 / (9 * df) + 5.998 * Math.sqrt(2 / (9 * df))) ** 3;

/**
 * The share of all `positions`-character passwords over `n` characters that hold a character of
 * each of `wanted` (inclusion-exclusion over the groups left out), out of `size` characters.
 */
function covering(wanted: string[], positions: number, size: number, n: number): number {
  let share = 0;
  for (let mask = 0; mask < 1 << wanted.length; mask += 1) {
    const missed = wanted.filter((_group, bit) => (mask >> bit) & 1);
    share +=
      (missed.length % 2 === 0 ? 1 : -1) * ((size - missed.join('').length) / n) ** positions;
  }
  return share;
}

/**
 * What a rule's passwords must look like when every password of the length that holds each
 * group (each set, when there are places enough) is equally likely: the chance of each character
 * as the first, and of each count of the smallest group's characters in a password.
 */
function expectedShape(groups: string[], length: number) {
  const n = groups.join('').length;
  const required = length >= groups.length ? groups : [];
  const all = covering(required, length, n, n);
  const first = new Map<string, number>();
  for (const group of groups) {
    const others = required.filter((other) => other !== group);
    for (const c of group) first.set(c, covering(others, length - 1, n, n) / (n * all));
  }
  const smallest = groups.reduce((a, b) => (b.length < a.length ? b : a));
  const others = required.filter((other) => other !== smallest);
  const counts: number[] = [];
  let binomial = 1;
  for (let d = 0; d <= length; d += 1) {
    const possible = d > 0 || !required.includes(smallest);
    counts.push(
      possible
        ? (binomial *
            (smallest.length / n) ** d *
            covering(others, length - d, n - smallest.length, n)) /
            all
        : 0,
    );
    binomial = (binomial * (length - d)) / (d + 1);
  }
  return { first, smallest, counts };
}

/**
 * Pearson's statistic of what was seen against the chances, with the bins expected fewer than
 * five times pooled into one, and its 1 - 1e-9 bound.
 */
function chiSquareOf(seen: number[], chances: number[], total: number) {
  let statistic = 0;
  let bins = 0;
  let pooledSeen = 0;
  let pooledExpected = 0;
  for (const [i, chance] of chances.entries()) {
    const expected = total * chance;
    if (expected < 5) {
      pooledSeen += seen[i];
      pooledExpected += expected;
      continue;
    }
    statistic += (seen[i] - expected) ** 2 / expected;
    bins += 1;
  }
  if (pooledExpected >= 1e-9) {
    statistic += (pooledSeen - pooledExpected) ** 2 / pooledExpected;
    bins += 1;
  } else if (pooledSeen > 0) {
    statistic = Infinity; // seen what cannot happen
  }
  // One bin alone (a PIN's count of digits) leaves nothing to chance: only the impossible fails.
  return { statistic, bound: bins > 1 ? quantile(bins - 1) : Number.MAX_VALUE };
}

/** Both statistics for passwords drawn by `generate`. */
function shapeStatistics(groups: string[], length: number, generate: () => string) {
  const { first, smallest, counts } = expectedShape(groups, length);
  const characters = [...first.keys()];
  const firstSeen = characters.map(() => 0);
  const countSeen = counts.map(() => 0);
  const wrong: string[] = [];
  for (let i = 0; i < DRAWS; i += 1) {
    const password = [...generate()];
    if (
      password.length !== length ||
      password.some((c) => !first.has(c)) ||
      (length >= groups.length && !groups.every((group) => password.some((c) => group.includes(c))))
    ) {
      wrong.push(password.join(''));
    }
    firstSeen[characters.indexOf(password[0])] += 1;
    countSeen[password.filter((c) => smallest.includes(c)).length] += 1;
  }
  return {
    wrong,
    first: chiSquareOf(firstSeen, [...first.values()], DRAWS),
    count: chiSquareOf(countSeen, counts, DRAWS),
    // The test's own arithmetic: the chances add up to one.
    sums: [[...first.values()], counts].map((chances) => chances.reduce((a, b) => a + b, 0)),
  };
}

describe('generateByRule', () => {
  const ALL_SYMBOLS = '!"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~';
  const custom = (change: Partial<PasswordRule>): PasswordRule => ({
    ...presetRule('symbols', DEFAULT_RULE.symbols),
    ...change,
  });
  const RULES: [string, PasswordRule][] = [
    ['a PIN of 4 digits', presetRule('digits', '')],
    ['a PIN of 6 digits', { ...presetRule('digits', ''), length: 6 }],
    ['letters and digits, 10', { ...presetRule('alphanumeric', ''), length: 10 }],
    ['letters and digits, 20', { ...presetRule('alphanumeric', ''), length: 20 }],
    // A web mail that bans < and &, and the quotes with them.
    ['symbols without <>&"\'', custom({ symbols: ALL_SYMBOLS.replace(/[<>&"']/g, '') })],
    ['the shortest with four sets', custom({ length: 4 })],
    ['the shortest with one set', custom({ length: 4, sets: ['lower'] })],
    [
      'four sets, one symbol, look-alikes out',
      custom({ length: 5, symbols: '-', excludeAmbiguous: true }),
    ],
    ['the longest', custom({ length: 128, sets: ['digits', 'symbols'], symbols: '_' })],
    // Fewer places than sets: nothing can be asked for.
    ['fewer places than sets', custom({ length: 3 })],
  ];

  test.each(RULES)(
    '%s: each acceptable password equally likely, every set in it',
    (_name, rule) => {
      const groups = characterGroups(rule.sets, rule.excludeAmbiguous, rule.symbols);
      const { wrong, first, count, sums } = shapeStatistics(groups, rule.length, () =>
        generateByRule(rule),
      );
      for (const sum of sums) expect(sum).toBeCloseTo(1, 9);
      expect(wrong).toEqual([]);
      // Each character as likely as the rule allows, wherever it stands (the first place stands for
      // every place: the passwords do not favour one), and as many of the rarest set as they
      // should hold.
      expect(first.statistic).toBeLessThan(first.bound);
      expect(count.statistic).toBeLessThan(count.bound);
    },
    30_000, // the short rules with many sets draw several times per password
  );

  test('the same check catches one character of each set put in at a random place', () => {
    const groups = characterGroups(['lower', 'upper', 'digits']);
    const below = (n: number) => crypto.getRandomValues(new Uint32Array(1))[0] % n;
    // Drawn uniformly, then one character of each set put in at as many distinct places.
    const forced = () => {
      const chars = [...generatePassword(10, undefined, groups.join(''))];
      const places = [...chars.keys()];
      for (const group of groups) {
        const [place] = places.splice(below(places.length), 1);
        chars[place] = group[below(group.length)];
      }
      return chars.join('');
    };
    const { wrong, count } = shapeStatistics(groups, 10, forced);
    expect(wrong).toEqual([]);
    expect(count.statistic).toBeGreaterThan(count.bound);
  }, 30_000);

  test('a password short of a set is drawn again whole, and the default asks for nothing', () => {
    const source = (draws: number[][]) => (buffer: Uint8Array) => {
      buffer.fill(0).set(draws.shift() ?? []);
      return buffer;
    };
    // Small letters and digits: 'aa' has no digit and goes; '0a' is kept as drawn.
    const lowerAndDigits: PasswordRule = {
      ...DEFAULT_RULE,
      preset: 'symbols',
      length: 2,
      sets: ['lower', 'digits'],
    };
    expect(
      generateByRule(
        lowerAndDigits,
        source([
          [0, 0],
          [26, 0],
        ]),
      ),
    ).toBe('0a');
    // The untouched default takes the bytes exactly as generatePassword() does, letters only or not.
    expect(generateByRule(DEFAULT_RULE, source([]))).toBe('a'.repeat(16));
    expect(generateByRule(presetRule('symbols', DEFAULT_RULE.symbols), source([]))).toBe(
      'a'.repeat(16),
    );
  });

  test('nothing to draw from is refused rather than looping for ever', () => {
    expect(() => generateByRule(custom({ sets: ['symbols'], symbols: 'abc　' }))).toThrow(
      RangeError,
    );
  });

  test.each([
    ['!@#', '!@#'],
    ['<&<&', '<&'],
    ['a1 -Ｚ！\t~', '-~'],
    ['', ''],
    [ALL_SYMBOLS + 'xyz', ALL_SYMBOLS],
  ])('the symbols typed as %j are %j', (typed, kept) => {
    expect(cleanSymbols(typed)).toBe(kept);
    expect(characterGroups(['symbols'], false, typed)).toEqual(kept === '' ? [] : [kept]);
  });

  const PIN = presetRule('digits', '!');
  test.each([
    ['a rule as stored', PIN, PIN],
    ['a length out of range', { ...PIN, length: 500 }, { ...PIN, length: 128 }],
    ['a set it does not know', { ...PIN, sets: ['kana', 'digits'] }, PIN],
    [
      'sets out of order',
      { ...PIN, sets: ['symbols', 'digits', 'digits'] },
      { ...PIN, sets: ['digits', 'symbols'] },
    ],
    ['symbols with letters among them', { ...PIN, symbols: 'a!b!' }, PIN],
    ['no set it knows', { ...PIN, sets: ['kana'] }, undefined],
    ['a preset it does not know', { ...PIN, preset: 'kana' }, undefined],
    ['a length that is not a whole number', { ...PIN, length: 4.5 }, undefined],
    ['a missing member', { ...PIN, excludeAmbiguous: undefined }, undefined],
    ['not a record', ['digits', 4], undefined],
    ['nothing', null, undefined],
  ])('read back, %s gives the rule it stands for', (_name, stored, rule) => {
    expect(ruleFrom(stored)).toEqual(rule);
    expect(readMember('passwordRule', JSON.stringify(stored))).toEqual(rule);
  });
});
