import { useContext, type KeyboardEvent } from 'react';
import { ClipboardContext } from '../vault/clipboardContext';

/** Whether the key is the one that copies: Ctrl+C (⌘C) or Ctrl+Insert. */
function isCopyKey(event: KeyboardEvent): boolean {
  if (event.altKey || event.shiftKey) return false;
  if (event.ctrlKey && event.key === 'Insert') return true;
  return (event.ctrlKey || event.metaKey) && event.key.toLowerCase() === 'c';
}

/**
 * The copy key in a secret field shown in clear. The web engine copies nothing out of a password
 * input, which such a field is (see shownSecretClass), so the selected text is copied here, the
 * way every secret is: kept out of clipboard histories and cleared on time. A masked field
 * copies nothing, as before: what it holds is not on the screen.
 */
export function useSecretFieldCopy(
  onFailure: (message: string) => void,
): (event: KeyboardEvent<HTMLInputElement>) => void {
  const clipboard = useContext(ClipboardContext);
  return (event) => {
    if (clipboard === null || !isCopyKey(event)) return;
    const { value, selectionStart: start, selectionEnd: end } = event.currentTarget;
    if (start === null || end === null || start === end) return;
    event.preventDefault();
    clipboard.copyToClipboard(value.slice(start, end)).catch((failure: unknown) => {
      console.error('クリップボードへのコピーに失敗:', failure);
      onFailure('クリップボードにコピーできませんでした。もう一度お試しください');
    });
  };
}
