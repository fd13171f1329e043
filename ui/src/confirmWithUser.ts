import { showMessageDialog } from './commands';

/**
 * Asks the user "are you sure" before a step that cannot be taken back (ending the program,
 * replacing the vault by a backup): the native Yes/No box, or the browser's confirm box where
 * the page runs without the shell. Anything but a clear "Yes" is a no, a failed dialog
 * included: the step is then not taken.
 */
export async function confirmWithUser(title: string, message: string): Promise<boolean> {
  try {
    const answer = await showMessageDialog({
      title,
      message,
      kind: 'warning',
      buttons: 'YesNo',
    });
    return answer === 'Yes';
  } catch {
    return false;
  }
}
