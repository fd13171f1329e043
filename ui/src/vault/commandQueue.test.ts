import { describe, expect, test } from 'vitest';
import { deferred } from '../test/fakeBackend';
import { createCommandQueue } from './commandQueue';

/** Lets every promise reaction queued so far run. */
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

describe('the command queue', () => {
  test('starts each job only once the one before it has settled, in the order handed in', async () => {
    const queue = createCommandQueue();
    const log: string[] = [];
    const gates = [deferred(), deferred(), deferred()];
    const results = gates.map((gate, index) =>
      queue.run(async () => {
        log.push(`start ${index}`);
        await gate.promise;
        log.push(`end ${index}`);
        return index;
      }),
    );
    await settle();
    expect(log).toEqual(['start 0']);
    // Released out of order: the later jobs still wait for the first.
    gates[2].resolve();
    gates[1].resolve();
    await settle();
    expect(log).toEqual(['start 0']);
    gates[0].resolve();
    expect(await Promise.all(results)).toEqual([0, 1, 2]);
    expect(log).toEqual(['start 0', 'end 0', 'start 1', 'end 1', 'start 2', 'end 2']);
  });

  test.each([
    ['rejects', () => Promise.reject(new Error('disk full'))],
    [
      'throws before its first await',
      () => {
        throw new Error('disk full');
      },
    ],
  ])(
    'a job that %s fails alone: its caller gets the failure, the next job runs',
    async (_case, failing) => {
      const queue = createCommandQueue();
      const failed = queue.run(failing as () => Promise<never>);
      const next = queue.run(async () => 'next ran');
      await expect(failed).rejects.toThrow('disk full');
      await expect(next).resolves.toBe('next ran');
    },
  );

  test('counts the jobs handed in and not yet finished', async () => {
    const queue = createCommandQueue();
    expect(queue.pending).toBe(0);
    const first = deferred();
    const second = deferred();
    const done = [queue.run(() => first.promise), queue.run(() => second.promise)];
    expect(queue.pending).toBe(2);
    first.resolve();
    await settle();
    expect(queue.pending).toBe(1);
    second.reject(new Error('refused'));
    await Promise.allSettled(done);
    await settle();
    expect(queue.pending).toBe(0);
  });

  test('is idle only once every job has settled, those handed in while it waits too', async () => {
    const queue = createCommandQueue();
    let idle = false;
    await queue.idle();
    const first = deferred();
    const later = deferred();
    void queue.run(() => first.promise).catch(() => undefined);
    void queue.idle().then(() => {
      idle = true;
    });
    // A save queued after the close was asked for is still waited for.
    void queue.run(() => later.promise);
    first.reject(new Error('refused'));
    await settle();
    expect(idle).toBe(false);
    later.resolve();
    await settle();
    expect(idle).toBe(true);
  });
});
