import type { CharacterSetName, PasswordPreset, PasswordRule } from './types';

/** The 26 small letters, the 26 capitals, the 10 digits and 12 symbols. */
export const PASSWORD_ALPHABET =
  'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+';

export const GENERATED_LENGTH = 16;

/**
 * The lengths the editor offers: down to a 4-digit PIN, up to what the longest fields take. Many
 * banks and services cap the length, some at 8.
 */
export const MIN_GENERATED_LENGTH = 4;
export const MAX_GENERATED_LENGTH = 128;

/** The character sets, in the order they make up the full alphabet. */
export const CHARACTER_SETS = {
  lower: PASSWORD_ALPHABET.slice(0, 26),
  upper: PASSWORD_ALPHABET.slice(26, 52),
  digits: PASSWORD_ALPHABET.slice(52, 62),
  symbols: PASSWORD_ALPHABET.slice(62),
  // A stored rule names exactly these sets.
} as const satisfies Record<CharacterSetName, string>;

export type CharacterSet = keyof typeof CHARACTER_SETS;

const SET_NAMES = Object.keys(CHARACTER_SETS) as CharacterSet[];

/** Characters that are easily read or typed as one another: 0/O and 1/l/I. */
const AMBIGUOUS = /[0O1lI]/g;

/**
 * The printable ASCII symbols of a typed text, each once, in the order typed. Letters, digits,
 * spaces and anything outside ASCII (a full-width ！ from the IME) are not symbols a site means.
 */
export function cleanSymbols(text: string): string {
  return [...new Set(text.match(/[\x21-\x2f\x3a-\x40\x5b-\x60\x7b-\x7e]/g))].join('');
}

/**
 * The characters of each chosen set that are left to draw from, in the full alphabet's order;
 * a set left with none (an emptied symbol list) is not among them.
 */
export function characterGroups(
  sets: Iterable<CharacterSet>,
  excludeAmbiguous = false,
  symbols: string = CHARACTER_SETS.symbols,
): string[] {
  const chosen = new Set(sets);
  return SET_NAMES.filter((set) => chosen.has(set))
    .map((set) => (set === 'symbols' ? cleanSymbols(symbols) : CHARACTER_SETS[set]))
    .map((group) => (excludeAmbiguous ? group.replace(AMBIGUOUS, '') : group))
    .filter((group) => group !== '');
}

/**
 * The alphabet for a choice of sets, in the full alphabet's order; all four
 * sets without exclusions give exactly PASSWORD_ALPHABET.
 */
export function alphabetFor(
  sets: Iterable<CharacterSet>,
  excludeAmbiguous = false,
  symbols: string = CHARACTER_SETS.symbols,
): string {
  return characterGroups(sets, excludeAmbiguous, symbols).join('');
}

/** A typed length brought into 4..128; anything that is not a number gives the default 16. */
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

/** The untouched generator: 16 characters from all 74, exactly as without any rule. */
export const DEFAULT_RULE: PasswordRule = {
  preset: 'standard',
  length: GENERATED_LENGTH,
  sets: [...SET_NAMES],
  symbols: CHARACTER_SETS.symbols,
  excludeAmbiguous: false,
};

/**
 * Whether a rule draws as the untouched generator does. The preset is only where the options
 * came from: 記号を指定 with today's symbols and length is the default all the same.
 */
export function isDefaultRule(rule: PasswordRule): boolean {
  return (
    rule.length === DEFAULT_RULE.length &&
    rule.sets.length === SET_NAMES.length &&
    SET_NAMES.every((set) => rule.sets.includes(set)) &&
    rule.symbols === DEFAULT_RULE.symbols &&
    !rule.excludeAmbiguous
  );
}

/**
 * The options a preset stands for. A symbol list typed earlier is kept for when symbols are
 * chosen again; 標準 is today's twelve.
 */
export function presetRule(preset: PasswordPreset, symbols: string): PasswordRule {
  switch (preset) {
    case 'standard':
      return DEFAULT_RULE;
    case 'alphanumeric':
      return { ...DEFAULT_RULE, preset, sets: ['lower', 'upper', 'digits'], symbols };
    case 'digits':
      return { ...DEFAULT_RULE, preset, length: 4, sets: ['digits'], symbols };
    case 'symbols':
      return { ...DEFAULT_RULE, preset, symbols };
  }
}

const PRESETS: readonly PasswordPreset[] = ['standard', 'alphanumeric', 'digits', 'symbols'];

/**
 * A stored rule as the generator can use it, or undefined when it is not one: the vault may hold
 * a rule written by another version, or damaged. A length out of range is brought into range, a
 * set the generator does not know is left out; a rule without a known set is no rule.
 */
export function ruleFrom(value: unknown): PasswordRule | undefined {
  if (typeof value !== 'object' || value === null) return undefined;
  const { preset, length, sets, symbols, excludeAmbiguous } = value as Record<string, unknown>;
  if (
    !PRESETS.includes(preset as PasswordPreset) ||
    typeof length !== 'number' ||
    !Number.isInteger(length) ||
    !Array.isArray(sets) ||
    typeof symbols !== 'string' ||
    typeof excludeAmbiguous !== 'boolean'
  ) {
    return undefined;
  }
  const known = SET_NAMES.filter((set) => sets.includes(set));
  if (known.length === 0) return undefined;
  return {
    preset: preset as PasswordPreset,
    length: clampLength(String(length)),
    sets: known,
    symbols: cleanSymbols(symbols),
    excludeAmbiguous,
  };
}

/**
 * A password by the rule. The untouched default draws exactly as generatePassword() does, with
 * no character class required. Any other rule asks for at least one character of each chosen set
 * when the length allows, and gets it by drawing whole passwords until one has them all: every
 * acceptable password stays equally likely. Putting one character of each set at a random place
 * instead would make those characters more likely than the rest.
 *
 * Throws a RangeError when the rule leaves nothing to draw from (only symbols, and none listed).
 */
export function generateByRule(
  rule: PasswordRule,
  randomBytes: RandomBytes = secureRandomBytes,
): string {
  if (isDefaultRule(rule)) return generatePassword(GENERATED_LENGTH, randomBytes);
  const groups = characterGroups(rule.sets, rule.excludeAmbiguous, rule.symbols);
  const alphabet = groups.join('');
  const { length } = rule;
  // Several passwords' worth of characters at a time: a short password with many sets is kept
  // only a few times in a hundred (four sets in 4 characters, about 6 %). Each stretch of
  // `length` characters is a password drawn whole, so the first that holds every set is as
  // likely as any other that does.
  const stretches = Math.max(1, Math.floor(64 / length));
  for (;;) {
    const drawn = generatePassword(length * stretches, randomBytes, alphabet);
    for (let start = 0; start < drawn.length; start += length) {
      const password = drawn.slice(start, start + length);
      if (
        length < groups.length ||
        groups.every((group) => [...password].some((c) => group.includes(c)))
      ) {
        return password;
      }
    }
  }
}
