import { describe, expect, test } from 'vitest';
import { backupTimeText } from './dataCommands';

describe('a backup’s time, from its name', () => {
  test.each([
    ['vault_20250131_093005.bak', '2025/01/31 09:30:05'],
    ['vault_20250131_093005-2.bak', '2025/01/31 09:30:05 (2)'],
    ['vault-daily_20250131.bak', '2025/01/31'],
    ['vault_notes.bak', 'vault_notes.bak'],
  ])('%s', (name, text) => {
    expect(backupTimeText(name)).toBe(text);
  });
});
