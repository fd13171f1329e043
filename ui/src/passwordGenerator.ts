/** The 26 small letters, the 26 capitals, the 10 digits and 12 symbols. */
export const PASSWORD_ALPHABET =
  'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()_+';

export const GENERATED_LENGTH = 16;

/** Fills the array with random bytes; the default is the system's secure source. */
export type RandomBytes = (bytes: Uint8Array) => Uint8Array;

const secureRandomBytes: RandomBytes = (bytes) => crypto.getRandomValues(bytes);

/**
 * The largest multiple of the alphabet's size that fits in a byte (222 for
 * 74 characters). `byte % 74` alone would favour the first 34 characters
 * (256 = 3 * 74 + 34), so bytes at or above this bound are thrown away and
 * drawn again: every kept byte maps to every character exactly three ways.
 */
const ACCEPT_BELOW = 256 - (256 % PASSWORD_ALPHABET.length);

/**
 * Draws `length` characters, each independently and equally likely from the
 * alphabet. No character class is forced in: forcing one would make the
 * password less random, not more.
 */
export function generatePassword(
  length: number = GENERATED_LENGTH,
  randomBytes: RandomBytes = secureRandomBytes,
): string {
  let password = '';
  // One batch is enough almost always (13 % of bytes are rejected); a short
  // batch only means another round.
  const batch = new Uint8Array(length + 8);
  while (password.length < length) {
    randomBytes(batch);
    for (const byte of batch) {
      if (byte >= ACCEPT_BELOW) continue;
      password += PASSWORD_ALPHABET[byte % PASSWORD_ALPHABET.length];
      if (password.length === length) break;
    }
  }
  return password;
}
