import { act, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { flush, installFakeBackend, installFakeClipboard } from '../test/fakeBackend';
import { useClipboard } from '../vault/clipboardContext';
import { useWholeSession, type WholeSession } from '../vault/unlockedSession';
import { VaultSessionProvider } from '../vault/VaultSessionProvider';
import { ClipboardManagerNotice, clipboardManagerNotice } from './ClipboardManagerNotice';

/** The provider with the notice, unlocked, and a way to copy as the list's buttons do. */
async function start(settingsText: string, managers: unknown) {
  installFakeClipboard();
  const backend = installFakeBackend({
    settingsText,
    vault: { password: 'pw', items: [] },
    shell: async (name) => (name === 'plugin:clipboard|managers' ? managers : null),
  });
  const ref = {
    copy: null as unknown as (text: string) => Promise<void>,
    session: null as unknown as WholeSession,
  };
  function Probe() {
    const { copyToClipboard } = useClipboard();
    ref.copy = copyToClipboard;
    ref.session = useWholeSession();
    return null;
  }
  render(
    <VaultSessionProvider>
      <Probe />
      <ClipboardManagerNotice />
    </VaultSessionProvider>,
  );
  await flush();
  await act(() => ref.session.login('pw'));
  const copy = async () => {
    await act(() => ref.copy('s3cret'));
    await flush();
  };
  const asked = () => backend.callsOf('plugin:clipboard|managers').length;
  return { backend, copy, asked };
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('the clipboard manager notice', () => {
  test('names CopyQ once, at the first copy, with its steps; remembered in the settings once read', async () => {
    const { backend, copy, asked } = await start('{}', ['CopyQ']);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await copy();
    const notice = screen.getByRole('alert');
    expect(notice).toHaveTextContent('「CopyQ」');
    expect(notice).toHaveTextContent('x-kde-passwordManagerHint');
    expect(notice).toHaveTextContent('「クリップボードの記録を無効化」');
    await userEvent.setup().click(screen.getByRole('button', { name: 'OK' }));
    await flush();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(JSON.parse(backend.state.settingsText)).toMatchObject({
      clipboardManagerNoticeSeen: true,
    });
    await copy();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(asked()).toBe(1);
  });

  test.each([
    ['none runs', '{}', [], 1],
    ['no shell tells (a browser)', '{}', null, 1],
    ['it was read in an earlier run', '{"clipboardManagerNoticeSeen":true}', ['CopyQ'], 0],
  ])('says nothing when %s', async (_case, settingsText, managers, askedTimes) => {
    const { copy, asked } = await start(settingsText, managers);
    await copy();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(asked()).toBe(askedTimes);
  });

  test('other managers get the general advice, CopyQ its own steps only when it runs', () => {
    const text = clipboardManagerNotice(['GPaste', 'Klipper']);
    expect(text).toContain('「GPaste」、「Klipper」');
    expect(text).toContain('設定で履歴の記録を止める');
    expect(text).not.toContain('x-kde-passwordManagerHint');
  });
});
