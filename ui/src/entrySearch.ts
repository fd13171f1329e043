import type { PasswordItem } from './types';

/**
 * The search form of a text: compatibility-normalised (NFKC: full-width Latin
 * and digits become ASCII, half-width katakana full width with their voicing
 * marks joined), katakana turned into hiragana, then lower case. Japanese is
 * typed in whichever width and script the input method happened to be in, so
 * "ＬＩＮＥ", "ｱﾏｿﾞﾝ" and "アマゾン" must all find "line" and "あまぞん".
 */
export function foldForSearch(text: string): string {
  return text
    .normalize('NFKC')
    .replace(/[\u30a1-\u30f6\u30fd\u30fe]/g, (kana) =>
      String.fromCharCode(kana.charCodeAt(0) - 0x60),
    )
    .toLowerCase();
}

/** Title and account as lower case and folded: made once per entry, not once per keystroke. */
let searchForms = new WeakMap<PasswordItem, string[]>();

/**
 * Lets go of every entry's search forms at once (on lock). They would go with
 * their entries anyway, but only once nothing else holds an entry.
 */
export function forgetSearchForms(): void {
  searchForms = new WeakMap();
}

function formsOf(item: PasswordItem): string[] {
  let forms = searchForms.get(item);
  if (!forms) {
    const { title, account } = item;
    forms = [
      title.toLowerCase(),
      account.toLowerCase(),
      foldForSearch(title),
      foldForSearch(account),
    ];
    searchForms.set(item, forms);
  }
  return forms;
}

/**
 * Entries whose title or account contains the search text, ignoring case
 * (the full Unicode mapping, so "ＧＩＴ" finds "ｇｉｔ"), or contains it once
 * both are folded (see foldForSearch). The text is not trimmed: searching for
 * a blank is a search for a blank. The password is never searched, so typing
 * it here reveals nothing.
 */
export function filterEntries(items: PasswordItem[], search: string): PasswordItem[] {
  if (search === '') return items;
  const lower = search.toLowerCase();
  const folded = foldForSearch(search);
  return items.filter((item) => {
    const [title, account, foldedTitle, foldedAccount] = formsOf(item);
    return (
      title.includes(lower) ||
      account.includes(lower) ||
      foldedTitle.includes(folded) ||
      foldedAccount.includes(folded)
    );
  });
}

let collator: Intl.Collator | undefined;

/**
 * By title in Japanese dictionary order (kana by the gojūon, whatever their
 * script), then by account; entries that compare equal keep their vault order.
 */
export function sortByName(items: PasswordItem[]): PasswordItem[] {
  collator ??= new Intl.Collator('ja');
  const { compare } = collator;
  return [...items].sort((a, b) => compare(a.title, b.title) || compare(a.account, b.account));
}
