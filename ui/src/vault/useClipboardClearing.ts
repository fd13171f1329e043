import { useCallback, useEffect, useRef, useState, type RefObject } from 'react';
import { handOverClipboardClearing, readClipboardText, writeClipboardText } from '../bridge';
import type { AppSettings } from '../types';
import { timerDelay } from './timerDelay';

/**
 * Copying entry data, and wiping it from the clipboard after the time the
 * settings held at the copy give. `clipboardClearsAt` is when the pending
 * clear runs (ms since the epoch), or null when none is pending. A pending
 * clear outlives a lock; it is dropped only when the page goes away. On lock
 * the page lets go of the copied text (`forgetClipboardText`): the shell then
 * runs the clear with its own copy.
 */
export function useClipboardClearing(settingsRef: RefObject<AppSettings>) {
  const clipboardTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The text the pending clear compares with; null once the shell has taken the clear over.
  const pendingText = useRef<string | null>(null);
  // Counts copies, so that a hand-over answered after a newer copy leaves that one alone.
  const copies = useRef(0);
  const [clipboardClearsAt, setClipboardClearsAt] = useState<number | null>(null);
  const [copiedThisRun, setCopiedThisRun] = useState(false);

  const copyToClipboard = useCallback(
    async (text: string): Promise<void> => {
      const { autoClearClipboard, clearClipboardSeconds } = settingsRef.current;
      const delay = autoClearClipboard ? timerDelay(clearClipboardSeconds * 1000) : null;
      // Everything copied from here is entry data, so it is marked to stay out of
      // clipboard managers' histories; the shell learns whether a clear is pending.
      await writeClipboardText(text, { secret: true, clearAfterMs: delay });
      copies.current += 1;
      setCopiedThisRun(true);
      if (delay === null) return;
      // One pending clear at most, and it compares with the latest copy only.
      if (clipboardTimer.current !== null) clearTimeout(clipboardTimer.current);
      pendingText.current = text;
      setClipboardClearsAt(Date.now() + delay);
      clipboardTimer.current = setTimeout(() => {
        clipboardTimer.current = null;
        setClipboardClearsAt(null);
        const copied = pendingText.current;
        pendingText.current = null;
        if (copied === null) return; // the shell clears it
        // Only wipe our own text: whatever the user copied since then stays.
        readClipboardText()
          .then((current) => (current === copied ? writeClipboardText('') : undefined))
          .catch(() => undefined);
      }, delay);
    },
    [settingsRef],
  );

  const forgetClipboardText = useCallback(() => {
    if (pendingText.current === null) return;
    const copy = copies.current;
    handOverClipboardClearing().then(
      (taken) => {
        if (taken && copy === copies.current) pendingText.current = null;
      },
      () => undefined,
    );
  }, []);

  useEffect(
    () => () => {
      if (clipboardTimer.current !== null) clearTimeout(clipboardTimer.current);
    },
    [],
  );

  return { copyToClipboard, clipboardClearsAt, copiedThisRun, forgetClipboardText };
}
