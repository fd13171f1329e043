import { useId, useState, type FocusEvent, type KeyboardEvent, type ReactElement } from 'react';

/**
 * Hints that a password is not being typed as meant: Caps Lock on, or the input method
 * turning Latin keys into full-width letters or kana. A master password typed that way becomes
 * another password, which the user would then not know; an unlock that fails for it says only
 * "wrong". The hints say so while typing, without showing anything of what was typed.
 */

export const CAPS_LOCK_HINT = 'Caps Lock がオンになっています';
export const WIDE_TEXT_HINT = '全角文字が含まれています。入力モードを確認してください';

/**
 * Whether the text holds anything a plain keyboard in Latin mode does not type: full-width
 * letters (ｐａｓｓ), kana, kanji, any other character past ASCII. A master password is typed on
 * every start, often at another keyboard; such a character is far more often the input method
 * left on than a choice.
 */
export function hasWideCharacters(text: string): boolean {
  return /[^\x20-\x7e]/u.test(text);
}

/**
 * Whether the text holds what an input method left on types for Latin keys: full-width letters,
 * digits and signs, the full-width space, kana. Kanji and other scripts take a step of their
 * own (a conversion, another layout), so they are taken as meant: only these make a new master
 * password worth a question, and a refused one worth the hint.
 */
export function looksTypedInInputMode(text: string): boolean {
  return /[\uff01-\uff5e\u3000\u3040-\u30ff\uff61-\uff9f]/u.test(text);
}

/** What the hook hands the field: spread onto the input. */
export interface TypingHintProps {
  onKeyDown: (event: KeyboardEvent<HTMLInputElement>) => void;
  onKeyUp: (event: KeyboardEvent<HTMLInputElement>) => void;
  onBlur: (event: FocusEvent<HTMLInputElement>) => void;
  'aria-describedby': string;
}

/**
 * The Caps Lock state as the last key event in the field told it, and the element that shows
 * the hints. `value` is the field's text where the full-width hint applies (every secret: master
 * passwords, an entry's password and its secret fields, which the input method keeps out of but
 * a paste can still bring such characters into); null leaves it out.
 *
 * The state comes from the key events because nothing else tells it: an engine that cannot tell
 * answers false, and then nothing is shown. It goes with the focus, since it may change while
 * the keyboard is elsewhere.
 */
export function useTypingHints(value: string | null): {
  fieldProps: TypingHintProps;
  hints: ReactElement;
} {
  const id = useId();
  const [capsLock, setCapsLock] = useState(false);
  const wide = value !== null && hasWideCharacters(value);

  function follow(event: KeyboardEvent<HTMLInputElement>) {
    setCapsLock(event.getModifierState('CapsLock'));
  }

  return {
    fieldProps: {
      onKeyDown: follow,
      onKeyUp: follow,
      onBlur: () => setCapsLock(false),
      'aria-describedby': id,
    },
    // Always there, empty when all is well: a live region must be in the page before its text
    // changes for the change to be read out. A screen reader then hears a hint once, as it
    // appears; more typing leaves the text as it is and says nothing more.
    hints: (
      <div id={id} aria-live="polite" className="text-xs leading-normal text-amber-800">
        {capsLock && <Hint text={CAPS_LOCK_HINT} />}
        {wide && <Hint text={WIDE_TEXT_HINT} />}
      </div>
    ),
  };
}

function Hint({ text }: { text: string }) {
  return (
    <p className="mt-1">
      <span aria-hidden="true">⚠️ </span>
      {text}
    </p>
  );
}

/**
 * The text shown after a password was refused, with the full-width hint added where the
 * password held such characters: the likely reason, which "wrong password" alone hides.
 */
export function withWideTextHint(message: string, password: string): string {
  if (!looksTypedInInputMode(password)) return message;
  return `${message.replace(/。$/u, '')}。${WIDE_TEXT_HINT}`;
}

/** The question asked before a new master password with such characters is put to use. */
export const WIDE_PASSWORD_QUESTION: readonly [title: string, message: string] = [
  '全角文字の確認',
  '新しいマスターパスワードに全角文字が含まれています。入力モードがオンのまま入力した可能性があります。このパスワードで設定しますか？',
];
