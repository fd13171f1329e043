import type { ListSort, PasswordItem } from './types';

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

/**
 * What a search looks at: title, its reading, account, address, memo, tags, every extra field's
 * label and the value of a field that is not secret. A secret value is never searched, like the
 * password: typing it into the search field must not tell whether it is right.
 */
function searchedTexts(item: PasswordItem): string[] {
  const texts = [item.title, item.account];
  if (item.reading) texts.push(item.reading);
  if (item.url) texts.push(item.url);
  if (item.notes) texts.push(item.notes);
  if (item.tags) texts.push(...item.tags);
  for (const field of item.fields ?? []) {
    if (field.label !== '') texts.push(field.label);
    if (!field.secret && field.value !== '') texts.push(field.value);
  }
  return texts;
}

/**
 * The searched texts as lower case and folded, each form joined into one text (with a separator
 * nobody can type into the search field): made once per entry, not once per keystroke, and
 * looked through with two `includes` rather than two per text.
 */
let searchForms = new WeakMap<PasswordItem, [string, string]>();

/** What 名前順 sorts an entry by, kept the same way: worked out once per entry. */
let nameKeys = new WeakMap<PasswordItem, string>();

/**
 * Lets go of every entry's search forms and sort keys at once (on lock). They would go with
 * their entries anyway, but only once nothing else holds an entry.
 */
export function forgetSearchForms(): void {
  searchForms = new WeakMap();
  nameKeys = new WeakMap();
}

const SEPARATOR = '\u0000';

function formsOf(item: PasswordItem): [string, string] {
  let forms = searchForms.get(item);
  if (!forms) {
    const texts = searchedTexts(item);
    forms = [
      texts.map((text) => text.toLowerCase()).join(SEPARATOR),
      texts.map(foldForSearch).join(SEPARATOR),
    ];
    searchForms.set(item, forms);
  }
  return forms;
}

/**
 * Makes the searched forms of the entries a slice at a time between other work, so that the
 * first keystroke in a large vault does not make them all at once. Returns a way to stop.
 */
export function prepareSearchForms(items: PasswordItem[], slice = 1000): () => void {
  let next = 0;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const step = () => {
    const end = Math.min(items.length, next + slice);
    for (; next < end; next += 1) formsOf(items[next]);
    if (next < items.length) timer = setTimeout(step, 0);
  };
  timer = setTimeout(step, 0);
  return () => clearTimeout(timer);
}

/**
 * Entries whose searched texts (see searchedTexts) contain the search text, ignoring case
 * (the full Unicode mapping, so "ＧＩＴ" finds "ｇｉｔ"), or contain it once
 * both are folded (see foldForSearch). The text is not trimmed: searching for
 * a blank is a search for a blank. The password is never searched, so typing
 * it here reveals nothing.
 */
export function filterEntries(items: PasswordItem[], search: string): PasswordItem[] {
  if (search === '') return items;
  const lower = search.toLowerCase();
  const folded = foldForSearch(search);
  // A text holding the separator could match across two texts; none typed into the field does.
  if (lower.includes(SEPARATOR) || folded.includes(SEPARATOR)) return [];
  return items.filter((item) => {
    const [lowerForm, foldedForm] = formsOf(item);
    return lowerForm.includes(lower) || foldedForm.includes(folded);
  });
}

/**
 * A search that remembers what it found for the same list: a text typed on from the last one
 * (in both its forms) can only find fewer entries, so only the last ones found are looked at
 * again, and a text searched a moment ago (Backspace) is found at once. A new list forgets all.
 */
export function createSearch(): (items: PasswordItem[], search: string) => PasswordItem[] {
  let list: PasswordItem[] | null = null;
  const found = new Map<string, PasswordItem[]>();
  let last = '';
  return (items, search) => {
    if (items !== list) {
      list = items;
      found.clear();
      last = '';
    }
    let result = found.get(search);
    if (result === undefined) {
      const narrows =
        last !== '' &&
        search.toLowerCase().startsWith(last.toLowerCase()) &&
        foldForSearch(search).startsWith(foldForSearch(last));
      result = filterEntries((narrows && found.get(last)) || items, search);
      // A few dozen texts: what one search typed and taken back holds.
      if (found.size >= 64) found.clear();
      found.set(search, result);
    }
    last = search;
    return result;
  };
}

let collator: Intl.Collator | undefined;

/**
 * The reading where the user gave one, else the title. A reading of blanks is none: it would
 * put the entry before every other.
 */
function nameKeyOf(item: PasswordItem): string {
  let key = nameKeys.get(item);
  if (key === undefined) {
    key = item.reading?.trim() || item.title;
    nameKeys.set(item, key);
  }
  return key;
}

/**
 * By reading, or title where there is none, in Japanese dictionary order (kana by the gojūon,
 * whatever their script: 楽天 read らくてん comes after 三井住友 read みついすみとも), then by
 * title and account; entries that compare equal keep their vault order.
 */
export function sortByName(items: PasswordItem[]): PasswordItem[] {
  collator ??= new Intl.Collator('ja');
  const { compare } = collator;
  return [...items].sort(
    (a, b) =>
      compare(nameKeyOf(a), nameKeyOf(b)) ||
      compare(a.title, b.title) ||
      compare(a.account, b.account),
  );
}

/** The stored update time as a number; entries without one sort after those with one. */
function updateTime(item: PasswordItem): number {
  const time = item.updatedAt && /^\d+$/.test(item.updatedAt) ? Number(item.updatedAt) : NaN;
  return Number.isFinite(time) ? time : -1;
}

/**
 * The entry changed last first. Entries without a time (from an earlier vault) follow, in
 * their vault order; the sort is stable, so equal times keep that order too.
 */
export function sortByUpdate(items: PasswordItem[]): PasswordItem[] {
  const times = new Map(items.map((item) => [item, updateTime(item)]));
  return [...items].sort((a, b) => times.get(b)! - times.get(a)!);
}

const ORDERS: Record<ListSort, (items: PasswordItem[]) => PasswordItem[]> = {
  vault: (items) => items,
  name: sortByName,
  updated: sortByUpdate,
};

/**
 * The list in the chosen order, favourites first: they are the entries the user wants at
 * hand, whichever order he reads the rest in. Each group keeps the chosen order.
 */
export function orderEntries(items: PasswordItem[], order: ListSort): PasswordItem[] {
  const sorted = (ORDERS[order] ?? ORDERS.vault)(items);
  if (!sorted.some((item) => item.favorite === true)) return sorted;
  return [
    ...sorted.filter((item) => item.favorite === true),
    ...sorted.filter((item) => item.favorite !== true),
  ];
}
