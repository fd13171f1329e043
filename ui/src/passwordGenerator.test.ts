import { describe, expect, test, vi } from 'vitest';
import { GENERATED_LENGTH, PASSWORD_ALPHABET, generatePassword } from './passwordGenerator';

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
