/**
 * Runs the vault's commands one after another, in the order they were handed in. Without this
 * two quick changes would both start from the same list and the later answer would silently
 * undo the earlier change; a login queued behind a save also sees what that save wrote.
 *
 * A job starts once every job handed in before it has settled, whether that one succeeded or
 * failed: a failure is its own caller's to handle and never holds up the jobs behind it.
 */
export interface CommandQueue {
  /** Queues `job`; settles as the job does, with its value or its failure. */
  run<T>(job: () => Promise<T>): Promise<T>;
  /** Jobs handed in and not yet finished (0: a job handed in now would start at once). */
  readonly pending: number;
  /**
   * Resolves once no job is pending, counting those handed in while it waits: the window
   * closes only after every change the user saved has been written. Never rejects.
   */
  idle(): Promise<void>;
}

export function createCommandQueue(): CommandQueue {
  let tail: Promise<unknown> = Promise.resolve();
  let pending = 0;
  let waiting: (() => void)[] = [];
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      pending += 1;
      const result = tail.then(job);
      tail = result
        .catch(() => undefined)
        .finally(() => {
          pending -= 1;
          if (pending > 0) return;
          const waiters = waiting;
          waiting = [];
          for (const wake of waiters) wake();
        });
      return result;
    },
    get pending() {
      return pending;
    },
    idle() {
      if (pending === 0) return Promise.resolve();
      return new Promise<void>((resolve) => waiting.push(resolve));
    },
  };
}

/** The window event by which the shell says that the window is about to close. */
export const CLOSE_REQUESTED_EVENT = 'kuredora:close-requested';

/** What the close event carries: each listener hands in the work it still has under way. */
export interface CloseRequest {
  waitFor(work: Promise<unknown>): void;
}

/**
 * Holds the window's close until `queue` is idle: the shell waits for every promise handed to
 * the event before it closes, so a save the page is still building (a large vault's list takes
 * a while) or waiting to send is written first. Returns the function that stops listening.
 */
export function holdCloseWhileBusy(queue: CommandQueue): () => void {
  const onClose = (event: Event) => {
    const request = (event as CustomEvent<CloseRequest | null>).detail;
    if (request && typeof request.waitFor === 'function') request.waitFor(queue.idle());
  };
  window.addEventListener(CLOSE_REQUESTED_EVENT, onClose);
  return () => window.removeEventListener(CLOSE_REQUESTED_EVENT, onClose);
}
