import { Slices } from '../slices';
import type { PasswordItem } from '../types';
import type { Strength } from './strengthWords';

/**
 * The estimates of the entries' passwords, made in slices so that the page keeps drawing while
 * thousands are estimated, and kept per entry object: an entry that a save left unchanged is
 * the same object afterwards, so reopening the view estimates only what changed. Entries are
 * weakly held, so a lock or a changed entry lets the old estimate go.
 */
const estimates = new WeakMap<PasswordItem, Strength>();

export function knownStrength(item: PasswordItem): Strength | undefined {
  return estimates.get(item);
}

/** Whether every entry with a password already has its estimate. */
export function allEstimated(items: readonly PasswordItem[]): boolean {
  return items.every((item) => item.password === '' || estimates.has(item));
}

/** Resolves once the page has drawn what it was about to (at once where nothing is drawn). */
function afterPaint(): Promise<void> {
  if (typeof requestAnimationFrame !== 'function') return Promise.resolve();
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

/**
 * Estimates the passwords not estimated yet (an empty one is no password and is skipped),
 * reporting how many of `items` are done; throws WorkCalledOff once `signal` is aborted.
 */
export async function estimateEntries(
  items: readonly PasswordItem[],
  signal: AbortSignal,
  onProgress: (done: number, total: number) => void,
): Promise<void> {
  // The counts drawn first; then the module's load, and the estimator's build, each a task of
  // its own with a frame between them.
  await afterPaint();
  const { estimate, prepare, userInputsOf } = await import('./strength');
  const slices = new Slices(undefined, signal);
  await slices.pause();
  prepare();
  await slices.pause();
  const total = items.length;
  for (let index = 0; index < total; index += 1) {
    const item = items[index];
    if (item.password !== '' && !estimates.has(item)) {
      estimates.set(item, estimate(item.password, userInputsOf(item.title, item.account)));
    }
    if (slices.due()) {
      onProgress(index + 1, total);
      await slices.pause();
    }
  }
  onProgress(total, total);
}
