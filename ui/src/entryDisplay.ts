/** How a card shows an entry's address, its times and characters that do not show. */

/**
 * Characters that change how a text reads without being seen: the bidirectional controls (an
 * override turns 「moc.knab-ekaf」 into 「fake-bank.com」 on screen), zero-width and other
 * invisible characters (a space inside an account that nobody sees), and fillers that draw as
 * blanks. The list and the editor show each one as a visible marker; the stored text is kept.
 */
const HIDDEN_CHARACTERS =
  '\u00AD\u061C\u115F\u1160\u180E\u200B-\u200F\u202A-\u202E\u2060-\u2064\u2066-\u2069\u3164\uFEFF\uFFA0';
const HIDDEN_CHARACTER = new RegExp(`[${HIDDEN_CHARACTERS}]`, 'u');
const HIDDEN_RUNS = new RegExp(`([${HIDDEN_CHARACTERS}])`, 'u');

/** What a marker says, as its tooltip and to a screen reader. */
export const HIDDEN_CHARACTER_NOTE = '見えない文字が含まれています';

export function hasHiddenCharacters(text: string | undefined): boolean {
  return text !== undefined && HIDDEN_CHARACTER.test(text);
}

/** A hidden character as its marker names it: ⟨U+202E⟩. */
export function hiddenCharacterName(character: string): string {
  const code = character.codePointAt(0)!.toString(16).toUpperCase().padStart(4, '0');
  return `⟨U+${code}⟩`;
}

/**
 * The text cut at its hidden characters: the visible runs at even places, a hidden character at
 * each odd one. Null when it has none, which is nearly always.
 */
export function hiddenCharacterParts(text: string): string[] | null {
  if (!HIDDEN_CHARACTER.test(text)) return null;
  return text.split(HIDDEN_RUNS);
}

/** The text with each hidden character replaced by its marker, for labels and tooltips. */
export function visibleForm(text: string): string {
  const parts = hiddenCharacterParts(text);
  if (parts === null) return text;
  return parts.map((part, index) => (index % 2 === 1 ? hiddenCharacterName(part) : part)).join('');
}

/**
 * The address as something a browser may open: only http: and https:. Anything else
 * (javascript:, file:, data:, a text without a scheme) is shown as typed and never opened,
 * since a stored address may come from an imported file nobody checked.
 */
export function openableUrl(url: string | undefined): URL | null {
  // A control that reorders or hides characters makes an address read as another one.
  if (!url || HIDDEN_CHARACTER.test(url)) return null;
  let parsed: URL;
  try {
    parsed = new URL(url.trim());
  } catch {
    return null;
  }
  return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed : null;
}

let timeFormat: Intl.DateTimeFormat | undefined;

/**
 * A stored time (milliseconds since the epoch as decimal text) as "2026/12/16 20:05" in the
 * local time zone; null when the entry has none or it is not a time.
 */
export function formatEntryTime(stamp: string | undefined): string | null {
  if (!stamp || !/^\d+$/.test(stamp)) return null;
  const time = new Date(Number(stamp));
  if (Number.isNaN(time.getTime())) return null;
  timeFormat ??= new Intl.DateTimeFormat('ja-JP', {
    year: 'numeric',
    month: '2-digit',
    day: '2-digit',
    hour: '2-digit',
    minute: '2-digit',
  });
  return timeFormat.format(time);
}
