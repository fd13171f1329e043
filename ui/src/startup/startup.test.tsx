import { act, screen } from '@testing-library/react';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { UNLOCK_PAINT_MARK } from '../components/UnlockScreen';
import { flush, installFakeBackend } from '../test/fakeBackend';
import {
  FIRST_FRAME_MARK,
  markFirstFrame,
  markUnlockScreenPainted,
  type EarlyVaultAnswer,
} from '../early';
import { renderLockedPage } from './prerender';
import { start } from './start';

const SETUP_TITLE = 'マスターパスワードの設定';
const UNLOCK_TITLE = '匣蔵 (Kozokura) の解除';

/** The pre-rendered start document for `answer`, as the shell serves it, before any script. */
function showPrerendered(answer: EarlyVaultAnswer): HTMLElement {
  const markup = renderLockedPage(answer);
  document.documentElement.setAttribute('data-vault', answer);
  document.body.innerHTML = `<div id="root">${markup}</div>`;
  return document.getElementById('root')!;
}

afterEach(() => {
  document.documentElement.removeAttribute('data-vault');
  document.body.innerHTML = '';
  performance.clearMarks();
});

describe('the pre-rendered locked page', () => {
  test.each([
    { answer: 'absent', title: SETUP_TITLE, fields: 2, button: '匣蔵 (Kozokura) を作成' },
    { answer: 'present', title: UNLOCK_TITLE, fields: 1, button: 'ロック解除' },
  ] as const)(
    'vault $answer: the final panel before any answer',
    ({ answer, title, fields, button }) => {
      const root = showPrerendered(answer);
      expect(root.querySelector('h1#unlock-title')?.textContent).toBe(title);
      expect(root.querySelectorAll('input[type="password"]')).toHaveLength(fields);
      const submit = [...root.querySelectorAll('button')].find((b) => b.textContent === button);
      expect(submit?.disabled).toBe(false);
      // Until the script is in charge: the first field has the keyboard, a sent form goes nowhere.
      expect(root.querySelector('input')?.hasAttribute('autofocus')).toBe(true);
      expect(root.querySelector('form')?.getAttribute('method')).toBe('dialog');
      // The frame behind it is the locked one.
      expect(root.textContent).toContain('未ログイン');
    },
  );
});

describe('React takes the pre-rendered page over', () => {
  test.each([
    { answer: 'present', vault: true, title: UNLOCK_TITLE },
    { answer: 'absent', vault: false, title: SETUP_TITLE },
    // The back end disagrees with the start document (the vault came or went meanwhile).
    { answer: 'present', vault: false, title: SETUP_TITLE },
    { answer: 'absent', vault: true, title: UNLOCK_TITLE },
  ] as const)(
    'start document for a vault $answer, back end says $vault: same nodes, then $title',
    async ({ answer, vault, title }) => {
      const errors = vi.spyOn(console, 'error');
      const root = showPrerendered(answer);
      const backend = installFakeBackend(
        vault ? { vault: { password: 'early bird', items: [] } } : {},
      );
      const field = root.querySelector<HTMLInputElement>('#unlock-password')!;
      const heading = root.querySelector('h1#unlock-title')!;
      const started = vi.fn();

      await act(async () => start(root, started));
      await flush();

      expect(started).toHaveBeenCalledTimes(1);
      expect(errors).not.toHaveBeenCalled();
      expect(screen.getByRole('heading', { level: 1, name: title })).toBeInTheDocument();
      if (answer === (vault ? 'present' : 'absent')) {
        // Taken over where it stood: nothing was drawn anew.
        expect(document.getElementById('unlock-password')).toBe(field);
        expect(root.querySelector('h1#unlock-title')).toBe(heading);
      }
      expect(backend.names()).toContain('is_vault_initialized');
    },
  );

  test('what was typed before the take-over counts, and the form sends it', async () => {
    const root = showPrerendered('present');
    const backend = installFakeBackend({ vault: { password: 'early bird', items: [] } });
    const field = root.querySelector<HTMLInputElement>('#unlock-password')!;
    field.focus();
    field.value = 'early bird';
    field.setSelectionRange(5, 5);

    await act(async () => start(root));
    await flush();

    expect(document.activeElement).toBe(field);
    expect(field.selectionStart).toBe(5);
    await act(async () => field.form!.requestSubmit());
    await flush();
    expect(backend.callsOf('load_passwords')[0]?.args).toEqual({
      masterPassword: 'early bird',
      report: true,
    });
    expect(await screen.findByText('機能メニュー')).toBeInTheDocument();
    expect(screen.queryByRole('heading', { name: UNLOCK_TITLE })).not.toBeInTheDocument();
  });

  test('without pre-rendered markup the page is drawn afresh', async () => {
    installFakeBackend();
    document.body.innerHTML = '<div id="root"></div>';
    await act(async () => start(document.getElementById('root')!));
    await flush();
    expect(screen.getByRole('heading', { level: 1, name: SETUP_TITLE })).toBeInTheDocument();
  });
});

describe('the mark of the pre-rendered first frame', () => {
  test.each([
    { reported: 7, expected: 7 },
    { reported: null, expected: 'now' },
  ] as const)(
    'the engine reports first contentful paint at $reported',
    ({ reported, expected }) => {
      const entries = performance.getEntriesByName.bind(performance);
      vi.spyOn(performance, 'getEntriesByName').mockImplementation((name, type) =>
        name === 'first-contentful-paint' && reported !== null
          ? [{ name, entryType: 'paint', startTime: reported, duration: 0 } as PerformanceEntry]
          : entries(name, type),
      );
      const before = performance.now();
      markFirstFrame();
      const [mark] = entries(FIRST_FRAME_MARK);
      if (expected === 'now') expect(mark!.startTime).toBeGreaterThanOrEqual(before);
      else expect(mark!.startTime).toBe(expected);
    },
  );
});

describe('the mark of the unlock screen in its final mode', () => {
  test.each([
    { early: 'present', mode: 'unlock', onFirstFrame: true },
    { early: 'absent', mode: 'setup', onFirstFrame: true },
    { early: 'present', mode: 'setup', onFirstFrame: false },
    { early: null, mode: 'unlock', onFirstFrame: false },
  ] as const)('early answer $early, final mode $mode', ({ early, mode, onFirstFrame }) => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      frames.push(callback);
      return frames.length;
    });
    if (early) document.documentElement.setAttribute('data-vault', early);
    const first = performance.mark(FIRST_FRAME_MARK, { startTime: 12 });

    markUnlockScreenPainted(UNLOCK_PAINT_MARK, mode);
    frames.forEach((callback) => callback(performance.now()));
    markUnlockScreenPainted(UNLOCK_PAINT_MARK, mode); // once only

    const marks = performance.getEntriesByName(UNLOCK_PAINT_MARK);
    expect(marks).toHaveLength(1);
    if (onFirstFrame) expect(marks[0]!.startTime).toBe(first.startTime);
    else expect(marks[0]!.startTime).toBeGreaterThan(first.startTime);
  });
});
