import { render, screen } from '@testing-library/react';
import { describe, expect, test } from 'vitest';
import { later } from './lazyScreens';

describe('screens loaded later', () => {
  test('code fetched beforehand is drawn in the same render; other code once it is in', async () => {
    let fetches = 0;
    const load = (text: string) => async () => {
      fetches += 1;
      return function Screen({ note }: { note: string }) {
        return <p>{`${text} ${note}`}</p>;
      };
    };
    const Preloaded = later(load('preloaded'));
    Preloaded.preload();
    Preloaded.preload();
    await Promise.resolve();
    await Promise.resolve();
    render(<Preloaded note="now" />);
    // No suspension, so no reveal delay: there at once.
    expect(screen.getByText('preloaded now')).toBeInTheDocument();

    const Cold = later(load('cold'));
    render(<Cold note="later" />);
    expect(screen.queryByText('cold later')).not.toBeInTheDocument();
    expect(await screen.findByText('cold later')).toBeInTheDocument();
    // Each code is fetched once, however often it is asked for.
    expect(fetches).toBe(2);
  });
});
