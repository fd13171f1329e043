const encoder = new TextEncoder();

/**
 * Whether two secrets are equal, in time that depends on their lengths only:
 * every byte pair is looked at, however early they differ, so how long a
 * wrong guess takes says nothing about how much of it was right.
 */
export function sameSecret(a: string, b: string): boolean {
  const x = encoder.encode(a);
  const y = encoder.encode(b);
  const length = Math.max(x.length, y.length);
  let difference = x.length ^ y.length;
  for (let i = 0; i < length; i += 1) difference |= (x[i] ?? 0) ^ (y[i] ?? 0);
  return difference === 0;
}
