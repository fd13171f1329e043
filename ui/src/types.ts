/** One extra text of an entry ("取引暗証番号"); a secret unless the user says otherwise. */
export interface EntryField {
  label: string;
  value: string;
  secret: boolean;
}

/** The generator's character sets, by the names a stored rule gives them. */
export type CharacterSetName = 'lower' | 'upper' | 'digits' | 'symbols';

/** The generator's starting points: 標準, 英数字のみ, 数字のみ（暗証番号）, 記号を指定. */
export type PasswordPreset = 'standard' | 'alphanumeric' | 'digits' | 'symbols';

/**
 * How the generator makes an entry's password when the site wants other than the default (a PIN
 * of 4 digits, letters and digits only, no `<` or `&`). A plain record, its keys in the order the
 * back end stores them; see passwordGenerator.ts for what each means.
 */
export interface PasswordRule {
  preset: PasswordPreset;
  length: number;
  /** In the full alphabet's order, none repeated. */
  sets: CharacterSetName[];
  /** What the symbols set stands for: printable ASCII symbols, each once. */
  symbols: string;
  excludeAmbiguous: boolean;
}

/**
 * An entry's values as they were before a save replaced them: what a site knows the user by
 * (account, password, URL) and the secret extra fields. Kept newest first, at most ten.
 */
export interface HistoryVersion {
  /** When these values were replaced; milliseconds since the epoch as a decimal text. */
  changedAt: string;
  account: string;
  password: string;
  url: string;
  /** The secret extra fields of that time; an empty list when there were none. */
  fields: EntryField[];
}

/**
 * One vault entry; the key order is the order the back end stores. An entry (a field, a version)
 * may also carry members a later version of the program stores and this one does not know: the
 * back end hands them over and takes them back, so every step that changes an entry spreads the
 * old one (`{ ...entry, title }`) rather than building it afresh, and they survive the save. They
 * are not named here: an index signature would take the names out of `keyof` and `Omit`. The four texts are always
 * there; the optional members are stored only when they hold something, and an entry from an
 * earlier vault has none of them.
 */
export interface PasswordItem {
  id: string;
  title: string;
  account: string;
  password: string;
  url?: string;
  /** The memo, several lines. */
  notes?: string;
  fields?: EntryField[];
  /** Milliseconds since the epoch as a decimal text, like `id`. */
  createdAt?: string;
  /** Changes whenever anything of the entry changes. */
  updatedAt?: string;
  /** Earlier versions, newest first (see entryHistory.ts). */
  history?: HistoryVersion[];
  /** Set on an entry in the trash: when it was deleted. */
  deletedAt?: string;
  /** Held only by the trash's carrier entry (see trashCarrier.ts): the deleted entries. */
  trash?: PasswordItem[];
  /**
   * How the title reads, in kana: 名前順 sorts by it, since a kanji title has no order of its
   * own. Search finds it too.
   */
  reading?: string;
  /** Listed first in every order; stored only when true. */
  favorite?: boolean;
  /**
   * The user's own groups (銀行, 通販, 行政), each a trimmed text, none repeated, in the order
   * given; the list can be narrowed to one. Stored only when there is one.
   */
  tags?: string[];
  /** The generator's rule for this entry; stored only when it is not the default. */
  passwordRule?: PasswordRule;
  /**
   * Taken out of the health check by the user (a site that allows only a 4-digit PIN): listed
   * there as excluded, in no other finding. Stored only when true.
   */
  excludedFromCheck?: boolean;
}

/** The password list's orders: as stored, by name (or reading), the entry changed last first. */
export type ListSort = 'vault' | 'name' | 'updated';

/** How the list draws its entries: a card each, or one compact row each. */
export type ListView = 'cards' | 'rows';

/** The user's settings, as kept in memory and stored in settings.json. */
export interface AppSettings {
  autoBackup: boolean;
  backupPath: string;
  backupRetentionCount: number;
  autoLock: boolean;
  autoLockMinutes: number;
  autoClearClipboard: boolean;
  clearClipboardSeconds: number;
  /**
   * Backup folders used before the one in force ('' the default one), newest first, whose
   * backups are still listed until the user takes them off the list.
   */
  previousBackupPaths: string[];
  /** The list's order as the user last chose it. */
  listSort: ListSort;
  /** The list's view as the user last chose it. */
  listView: ListView;
  /** The tag the list was last narrowed to; '' for every entry. */
  listTag: string;
  /** Keys written by another version of the program survive a round trip. */
  [extra: string]: unknown;
}
