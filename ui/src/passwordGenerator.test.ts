import { describe, expect, test, vi } from 'vitest';
import {
  CHARACTER_SETS,
  GENERATED_LENGTH,
  PASSWORD_ALPHABET,
  alphabetFor,
  clampLength,
  generatePassword,
  type CharacterSet,
} from './passwordGenerator';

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

    // About 2,000 draws per character; 64-character passwords, the longest on offer.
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
    ['7', 8],
    ['65', 64],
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
