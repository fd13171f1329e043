import { act, render } from '@testing-library/react';
import type { ReactNode } from 'react';
import type { Session } from '../auth/authContext';
import { AuthProvider } from '../auth/AuthProvider';
import { useAuth } from '../auth/useAuth';
import { flush, type FakeBackend } from './fakeBackend';

/**
 * Renders `ui` inside a real session provider over the fake back end,
 * unlocks it with `masterPassword`, and forgets the calls made so far, so
 * that a test sees only the calls its own steps cause. `session.current` is
 * the session as the screens see it after the latest render.
 */
export async function renderUnlocked(backend: FakeBackend, masterPassword: string, ui: ReactNode) {
  const session = { current: null as unknown as Session };
  function Probe() {
    session.current = useAuth();
    return null;
  }
  render(
    <AuthProvider>
      <Probe />
      {ui}
    </AuthProvider>,
  );
  await flush();
  await act(() => session.current.login(masterPassword));
  backend.calls.length = 0;
  return session;
}
