import { useEffect } from 'react';
import type { AppSettings } from '../types';
import { DEFAULT_SETTINGS, DESKTOP_LOCKED_EVENT, LOCK_WITH_DESKTOP_KEY } from './settings';
import { timerDelay } from './timerDelay';

/** Input that counts as "the user is still here" for the automatic lock. */
const ACTIVITY_EVENTS = ['mousemove', 'keydown', 'click', 'scroll'] as const;

/**
 * Calls `lock` while `unlocked` when the user has been idle for the time the
 * settings give, and when the desktop locks or the machine goes to sleep
 * (unless the settings turn either off).
 */
export function useAutoLock(unlocked: boolean, settings: AppSettings, lock: () => void): void {
  const { autoLock, autoLockMinutes } = settings;

  useEffect(() => {
    if (!unlocked || !autoLock) return;
    // A zero or negative idle time would lock the vault the instant it opens.
    const minutes = autoLockMinutes > 0 ? autoLockMinutes : DEFAULT_SETTINGS.autoLockMinutes;
    const delay = timerDelay(minutes * 60 * 1000);
    let timer = setTimeout(lock, delay);
    const restart = () => {
      clearTimeout(timer);
      timer = setTimeout(lock, delay);
    };
    // Capture phase: "scroll" does not bubble, and scrolling inside the list
    // must count as input just like scrolling the page.
    for (const type of ACTIVITY_EVENTS) {
      window.addEventListener(type, restart, { capture: true, passive: true });
    }
    return () => {
      clearTimeout(timer);
      for (const type of ACTIVITY_EVENTS) {
        window.removeEventListener(type, restart, { capture: true });
      }
    };
  }, [unlocked, autoLock, autoLockMinutes, lock]);

  // The shell tells the page when the desktop locks or the machine goes to sleep; the session
  // then locks as if the lock button had been pressed, unless the user turned that off.
  const lockWithDesktop = settings[LOCK_WITH_DESKTOP_KEY] !== false;
  useEffect(() => {
    if (!unlocked || !lockWithDesktop) return;
    window.addEventListener(DESKTOP_LOCKED_EVENT, lock);
    return () => window.removeEventListener(DESKTOP_LOCKED_EVENT, lock);
  }, [unlocked, lockWithDesktop, lock]);
}
