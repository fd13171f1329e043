/** setTimeout fires at once for delays beyond 2^31 - 1 ms; never let a huge setting do that. */
const MAX_TIMER_DELAY = 2 ** 31 - 1;

export function timerDelay(ms: number): number {
  return Math.min(ms, MAX_TIMER_DELAY);
}
