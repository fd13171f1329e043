import { describe, expect, test } from 'vitest';
import { openableUrl, visibleForm } from './entryDisplay';

describe('texts that read as something else', () => {
  test.each([
    ['https://example.com/login', 'https://example.com/login', 'https://example.com/login'],
    // 「https://fake-bank.com」 on screen, another address underneath.
    ['https://\u202Emoc.knab-ekaf', null, 'https://⟨U+202E⟩moc.knab-ekaf'],
    ['https://example.com/\u2067x', null, 'https://example.com/⟨U+2067⟩x'],
    ['https://exa\u200Bmple.com', null, 'https://exa⟨U+200B⟩mple.com'],
    ['https://example.com/\uFEFF', null, 'https://example.com/⟨U+FEFF⟩'],
  ])('%j opens as %j and shows as %j', (url, opened, shown) => {
    expect(openableUrl(url)?.href ?? null).toBe(opened);
    expect(visibleForm(url)).toBe(shown);
  });

  test('letters, Japanese text and emoji with their selectors are left alone', () => {
    for (const text of ['銀行 ログイン', 'ＬＩＮＥ', '❤️ メモ', 'señor', 'a b']) {
      expect(visibleForm(text)).toBe(text);
    }
  });
});
