/** The 26 small letters, the 26 capitals, the 10 digits and 12 symbols. */
export const PASSWORD_ALPHABET =
  'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+';

export const GENERATED_LENGTH = 16;

/** The lengths the editor offers; many banks and services cap the length. */
export const MIN_GENERATED_LENGTH = 8;
export const MAX_GENERATED_LENGTH = 64;

/** The character sets, in the order they make up the full alphabet. */
export const CHARACTER_SETS = {
  lower: PASSWORD_ALPHABET.slice(0, 26),
  upper: PASSWORD_ALPHABET.slice(26, 52),
  digits: PASSWORD_ALPHABET.slice(52, 62),
  symbols: PASSWORD_ALPHABET.slice(62),
} as const;

export type CharacterSet = keyof typeof CHARACTER_SETS;

/** Characters that are easily read or typed as one another: 0/O and 1/l/I. */
const AMBIGUOUS = /[0O1lI]/g;

/**
 * The alphabet for a choice of sets, in the full alphabet's order; all four
 * sets without exclusions give exactly PASSWORD_ALPHABET.
 */
export function alphabetFor(sets: Iterable<CharacterSet>, excludeAmbiguous = false): string {
  const chosen = new Set(sets);
  const alphabet = (Object.keys(CHARACTER_SETS) as CharacterSet[])
    .filter((set) => chosen.has(set))
    .map((set) => CHARACTER_SETS[set])
    .join('');
  return excludeAmbiguous ? alphabet.replace(AMBIGUOUS, '') : alphabet;
}

/** A typed length brought into 8..64; anything that is not a number gives the default 16. */
export function clampLength(text: string): number {
  const length = Number.parseInt(text, 10);
  if (Number.isNaN(length)) return GENERATED_LENGTH;
  return Math.min(MAX_GENERATED_LENGTH, Math.max(MIN_GENERATED_LENGTH, length));
}

/** Fills the array with random bytes; the default is the system's secure source. */
export type RandomBytes = (bytes: Uint8Array) => Uint8Array;

const secureRandomBytes: RandomBytes = (bytes) => crypto.getRandomValues(bytes);

/**
 * Draws `length` characters, each independently and equally likely from the
 * alphabet. No character class is forced in: forcing one would make the
 * password less random, not more.
 *
 * A byte is taken modulo the alphabet's size only below the largest multiple
 * of that size that fits in a byte (222 for 74 characters); bytes from there
 * up are thrown away and drawn again. `byte % 74` alone would favour the first
 * 34 characters (256 = 3 * 74 + 34); with the bound every kept byte maps to
 * every character the same number of ways.
 */
export function generatePassword(
  length: number = GENERATED_LENGTH,
  randomBytes: RandomBytes = secureRandomBytes,
  alphabet: string = PASSWORD_ALPHABET,
): string {
  const size = alphabet.length;
  if (size === 0) throw new RangeError('no characters to draw from');
  const acceptBelow = 256 - (256 % size);
  let password = '';
  // One batch is nearly always enough (under 30 % of the bytes are rejected
  // for any choice of sets, 13 % for the full alphabet); a short batch only
  // means another round.
  const batch = new Uint8Array(length + 8);
  while (password.length < length) {
    randomBytes(batch);
    for (const byte of batch) {
      if (byte >= acceptBelow) continue;
      password += alphabet[byte % size];
      if (password.length === length) break;
    }
  }
  return password;
}
