import type { ChangeEvent, KeyboardEvent } from 'react';
import { cleanTags } from '../entryTags';
import { textFieldClass } from './formStyles';

export interface TagFieldProps {
  id: string;
  tags: string[];
  /** What is typed and not yet a tag; the editor adds it on saving, as people forget Enter. */
  text: string;
  /** The vault's other tags, offered as the user types. */
  suggestions: string[];
  onTagsChange: (tags: string[]) => void;
  onTextChange: (text: string) => void;
}

/** Where typing ends one tag: a comma, half or full width, or the Japanese one. */
const SEPARATOR = /[,，、]/;

/** The entry's tags with `text` added as one more, unless it is blank or already there. */
export function withTag(tags: string[], text: string): string[] {
  return cleanTags([...tags, text]);
}

/**
 * The entry's tags as chips, each with its own × to take it off, above a field to type more:
 * Enter or a comma makes the text a tag, Backspace in the empty field takes off the last chip.
 */
export function TagField({
  id,
  tags,
  text,
  suggestions,
  onTagsChange,
  onTextChange,
}: TagFieldProps) {
  const offered = suggestions.filter((tag) => !tags.includes(tag));

  /** Every finished piece of `value` becomes a tag; what follows the last separator stays typed. */
  function take(value: string) {
    const pieces = value.split(SEPARATOR);
    const rest = pieces.pop() ?? '';
    if (pieces.length > 0) onTagsChange(cleanTags([...tags, ...pieces]));
    onTextChange(rest);
  }

  function onChange(event: ChangeEvent<HTMLInputElement>) {
    // A conversion under way is left alone: its text may change again before it is confirmed.
    if ((event.nativeEvent as InputEvent).isComposing) onTextChange(event.target.value);
    else take(event.target.value);
  }

  function onKeyDown(event: KeyboardEvent<HTMLInputElement>) {
    // Enter during a conversion confirms the kana's kanji; it neither adds a tag nor saves.
    if (event.nativeEvent.isComposing || event.keyCode === 229) return;
    if (event.key === 'Enter' && text.trim() !== '') {
      // A tag is added instead of saving; with nothing typed, Enter saves as in any field.
      event.preventDefault();
      onTagsChange(withTag(tags, text));
      onTextChange('');
    } else if (event.key === 'Backspace' && text === '' && tags.length > 0) {
      event.preventDefault();
      onTagsChange(tags.slice(0, -1));
    }
  }

  return (
    <>
      {tags.length > 0 && (
        <ul className="mt-1 flex flex-wrap gap-1.5">
          {tags.map((tag) => (
            <li
              key={tag}
              className="flex max-w-full items-center gap-0.5 rounded-full bg-blue-50 py-0.5 pr-0.5 pl-2.5 text-xs text-blue-800"
            >
              <span className="truncate">{tag}</span>
              <button
                type="button"
                aria-label={`タグ「${tag}」を外す`}
                onClick={() => {
                  onTagsChange(tags.filter((kept) => kept !== tag));
                  // The chip took its button with it; typing goes on in the field.
                  document.getElementById(id)?.focus();
                }}
                className="rounded-full px-1.5 leading-5 text-blue-600 hover:bg-blue-100 hover:text-blue-900"
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <input
        id={id}
        type="text"
        autoComplete="off"
        list={`${id}-suggestions`}
        placeholder="例: 銀行（Enter か「、」で追加）"
        value={text}
        onChange={onChange}
        onCompositionEnd={(event) => take(event.currentTarget.value)}
        onKeyDown={onKeyDown}
        className={textFieldClass}
      />
      <datalist id={`${id}-suggestions`}>
        {offered.map((tag) => (
          <option key={tag} value={tag} />
        ))}
      </datalist>
    </>
  );
}
