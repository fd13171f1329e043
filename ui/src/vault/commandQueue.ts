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
}

export function createCommandQueue(): CommandQueue {
  let tail: Promise<unknown> = Promise.resolve();
  let pending = 0;
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      pending += 1;
      const result = tail.then(job);
      tail = result
        .catch(() => undefined)
        .finally(() => {
          pending -= 1;
        });
      return result;
    },
    get pending() {
      return pending;
    },
  };
}
