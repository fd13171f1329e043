/**
 * Work of seconds done on the page's own thread in slices: each runs for a few tens of
 * milliseconds, then the page draws a frame and answers input before the next.
 */

/** Thrown into the work once it has been called off (the file closed, the screen left). */
export class WorkCalledOff extends Error {
  override name = 'WorkCalledOff';
}

/** How long a slice runs before the page gets its turn; a frame is 16 ms, a long one 50. */
const SLICE_MS = 30;

interface SchedulerWithYield {
  yield(): Promise<void>;
}

/** Lets the page draw and handle its events, then goes on. */
function nextTurn(): Promise<void> {
  const scheduler = (globalThis as { scheduler?: Partial<SchedulerWithYield> }).scheduler;
  if (typeof scheduler?.yield === 'function') return scheduler.yield();
  // A message comes back as a task of its own, without the few milliseconds a timer that a
  // timer started waits.
  if (typeof MessageChannel === 'function') {
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * The clock and the progress of one piece of work. The work asks `due()` between small steps
 * and, when it is, awaits `pause()`; progress is in whole per cent, from 0 up to 100, never back.
 */
export class Slices {
  private sliceStart = performance.now();
  private percent = -1;
  private from = 0;
  private to = 100;

  constructor(
    private readonly report: (percent: number) => void = () => undefined,
    private readonly signal?: AbortSignal,
  ) {}

  /** The part of the whole that the next steps make up, in per cent. */
  stage(from: number, to: number): void {
    this.from = from;
    this.to = to;
  }

  /** How far the present stage has come, 0 to 1. */
  progress(fraction: number): void {
    const percent = Math.floor(this.from + (this.to - this.from) * Math.min(1, fraction));
    if (percent <= this.percent) return;
    this.percent = percent;
    this.report(percent);
  }

  due(): boolean {
    return performance.now() - this.sliceStart >= SLICE_MS;
  }

  async pause(): Promise<void> {
    this.calledOff();
    await nextTurn();
    this.calledOff();
    this.sliceStart = performance.now();
  }

  private calledOff(): void {
    if (this.signal?.aborted) throw new WorkCalledOff();
  }
}
