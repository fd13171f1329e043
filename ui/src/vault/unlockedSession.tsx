import { act, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { flush, type FakeBackend } from '../test/fakeBackend';
import { useClipboard, type ClipboardSession } from './clipboardContext';
import { useSettings, type SettingsSession } from './settingsContext';
import { VaultSessionProvider } from './VaultSessionProvider';
import { useVaultSession, type VaultSession } from './vaultSessionContext';

/** Everything the provider hands out, in one object, for tests that look at all of it. */
export type WholeSession = VaultSession & SettingsSession & ClipboardSession;

export function useWholeSession(): WholeSession {
  return { ...useVaultSession(), ...useSettings(), ...useClipboard() };
}

/** Hands the session, as the screens see it, to `onRender` at every render. */
function Probe({ onRender }: { onRender: (session: WholeSession) => void }) {
  onRender(useWholeSession());
  return null;
}

/**
 * Renders `ui` inside a real session provider over the fake back end,
 * unlocks it with `masterPassword`, and forgets the calls made so far, so
 * that a test sees only the calls its own steps cause. `session.current` is
 * the session as the screens see it after the latest render.
 */
export async function renderUnlocked(backend: FakeBackend, masterPassword: string, ui: ReactNode) {
  const session = { current: null as unknown as WholeSession };
  render(
    <VaultSessionProvider>
      <Probe
        onRender={(seen) => {
          session.current = seen;
        }}
      />
      {ui}
    </VaultSessionProvider>,
  );
  await flush();
  await act(() => session.current.login(masterPassword));
  backend.calls.length = 0;
  return session;
}
