/**
 * What the page knows before its own script has run.
 *
 * The build pre-renders the locked page into two more start documents beside index.html, one
 * for a vault present and one for none (see scripts/prerender.ts), each saying which on its
 * <html> element (`data-vault="present"` or `"absent"`). The native shell serves the one that
 * fits as its start page, so the window's first frame already shows the right panel, and React
 * then takes that markup over (hydrates it). Where the plain index.html is shown (the
 * development server, a browser), the page starts as it always did: blank until React draws,
 * undecided until the back end answers. Either way UnlockScreen still asks
 * `is_vault_initialized` and corrects itself when the answers differ.
 */

export type EarlyVaultAnswer = 'present' | 'absent';

export const EARLY_VAULT_ATTRIBUTE = 'data-vault';

/** The mark of the first frame that showed the pre-rendered page. */
export const FIRST_FRAME_MARK = 'kuredora-prerendered-frame';

/**
 * Marks the first frame of the pre-rendered page, from the frame this runs in: the engine's own
 * first contentful paint where it reports one (the page painted before its script ran, and all
 * of it was in the document by then), else the frame this runs in.
 */
export function markFirstFrame(): void {
  if (typeof performance.mark !== 'function') return;
  const [painted] = performance.getEntriesByName('first-contentful-paint');
  performance.mark(FIRST_FRAME_MARK, painted ? { startTime: painted.startTime } : undefined);
}

export function earlyVaultAnswer(): EarlyVaultAnswer | null {
  if (typeof document === 'undefined') return null;
  const answer = document.documentElement.getAttribute(EARLY_VAULT_ATTRIBUTE);
  return answer === 'present' || answer === 'absent' ? answer : null;
}

/** The unlock screen's mode as the early answer has it ("undecided" without one). */
export function earlyMode(): 'setup' | 'unlock' | 'undecided' {
  const answer = earlyVaultAnswer();
  return answer === 'present' ? 'unlock' : answer === 'absent' ? 'setup' : 'undecided';
}

/**
 * Sets the performance mark `name` once, on the first frame that showed the unlock screen in
 * `mode`, its final one: the pre-rendered first frame when that already showed this mode,
 * otherwise the next frame.
 */
export function markUnlockScreenPainted(name: string, mode: string): void {
  if (typeof performance.mark !== 'function') return;
  if (performance.getEntriesByName(name).length > 0) return;
  const [prerendered] = performance.getEntriesByName(FIRST_FRAME_MARK);
  if (prerendered && mode === earlyMode()) {
    performance.mark(name, { startTime: prerendered.startTime });
  } else {
    requestAnimationFrame(() => performance.mark(name));
  }
}
