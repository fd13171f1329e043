import { Fragment } from 'react';
import { HIDDEN_CHARACTER_NOTE, hiddenCharacterName, hiddenCharacterParts } from '../entryDisplay';

/**
 * A stored text as it is drawn in the list and the editor: a character that would reorder the
 * text or not show at all is drawn as a marker in its own style, so that 「moc.knab-ekaf」
 * behind a right-to-left override never reads as 「fake-bank.com」.
 */
export function VisibleText({ text }: { text: string }) {
  const parts = hiddenCharacterParts(text);
  if (parts === null) return text;
  return parts.map((part, index) =>
    index % 2 === 0 ? (
      <Fragment key={index}>{part}</Fragment>
    ) : (
      // Read out as it shows ("U+202E"); the tooltip says what it is.
      <span
        key={index}
        title={HIDDEN_CHARACTER_NOTE}
        className="mx-px rounded bg-amber-100 px-0.5 font-mono text-[0.75em] text-amber-800"
      >
        {hiddenCharacterName(part)}
      </span>
    ),
  );
}
