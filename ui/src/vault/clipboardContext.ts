import { createContext, useContext } from 'react';

/** Copying entry data, which the clipboard holds only for the time the settings give. */
export interface ClipboardSession {
  copyToClipboard(text: string): Promise<void>;
  /** When the pending clipboard clear runs (ms since the epoch), or null when none is pending. */
  clipboardClearsAt: number | null;
  /** Whether anything has been copied since the program started (the page was loaded). */
  copiedThisRun: boolean;
}

export const ClipboardContext = createContext<ClipboardSession | null>(null);

export function useClipboard(): ClipboardSession {
  const session = useContext(ClipboardContext);
  if (!session) throw new Error('useClipboard は VaultSessionProvider の内部で使用してください');
  return session;
}
