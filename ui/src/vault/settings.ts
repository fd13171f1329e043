import type { AppSettings, ListSort, ListView } from '../types';

/** Defaults in the order in which the keys are written to settings.json. */
export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  autoBackup: true,
  backupPath: '',
  backupRetentionCount: 5,
  autoLock: true,
  autoLockMinutes: 5,
  autoClearClipboard: true,
  clearClipboardSeconds: 30,
  previousBackupPaths: Object.freeze([]) as unknown as string[],
  listSort: 'vault',
  listView: 'cards',
  listTag: '',
});

/** The list's orders a stored `listSort` may name. */
export const LIST_SORTS: readonly ListSort[] = ['vault', 'name', 'updated'];

/** The list's views a stored `listView` may name. */
export const LIST_VIEWS: readonly ListView[] = ['cards', 'rows'];

/** Per key that names one of a few choices: the choices; any other text is the default. */
const CHOICES: Record<string, readonly string[]> = { listSort: LIST_SORTS, listView: LIST_VIEWS };

/**
 * Lock when the desktop locks or the machine sleeps. Not among the defaults
 * above, so that a settings file stays exactly as it was until the user
 * changes this: absent means on.
 */
export const LOCK_WITH_DESKTOP_KEY = 'lockOnDesktopLock';

/**
 * Set once the user has read which clipboard managers may keep copies; absent until then, so
 * the notice comes once, at the first copy it applies to.
 */
export const CLIPBOARD_MANAGER_NOTICE_KEY = 'clipboardManagerNoticeSeen';

/** Said once after the unlock when the settings file could not be used. */
export const SETTINGS_UNREADABLE_NOTICE =
  '設定ファイルを読み込めなかったため、既定の設定で動作しています。' +
  '設定を保存するまで、設定ファイルは変更せず、古いバックアップも削除しません。';

/** The window event by which the shell says that the desktop locked or the machine sleeps. */
export const DESKTOP_LOCKED_EVENT = 'kuredora:desktop-locked';

const KNOWN_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof typeof DEFAULT_SETTINGS)[];

/**
 * The folders listed after a change of the backup folder: the one left goes first, the one now
 * in force and any listed before are taken out, so each is listed once.
 */
export function withPreviousFolder(
  previous: readonly string[],
  left: string,
  current: string,
): string[] {
  return [left, ...previous].filter(
    (folder, index, all) => folder !== current && all.indexOf(folder) === index,
  );
}

/** The backup generations the settings screen accepts. */
export const MIN_RETENTION = 1;
export const MAX_RETENTION = 20;

/** The idle times and clearing delays the settings screen offers. */
export const LOCK_MINUTES: readonly [number, string][] = [
  [1, '1分'],
  [5, '5分'],
  [15, '15分'],
  [30, '30分'],
];
export const CLEAR_SECONDS: readonly [number, string][] = [
  [15, '15秒'],
  [30, '30秒'],
  [60, '60秒（1分）'],
];

/** Per numeric key: whether a stored whole number is usable as it is, and the closest that is. */
const NUMERIC_RULES: Record<string, { usable(n: number): boolean; nearest(n: number): number }> = {
  // The back end takes any count from 0 up; 0 keeps no backup at all.
  backupRetentionCount: {
    usable: (n) => Number.isSafeInteger(n) && n >= 0,
    nearest: (n) => Math.min(MAX_RETENTION, Math.max(MIN_RETENTION, Math.round(n))),
  },
  autoLockMinutes: {
    usable: (n) => Number.isSafeInteger(n) && n > 0,
    nearest: (n) => nearestOption(LOCK_MINUTES, n),
  },
  clearClipboardSeconds: {
    usable: (n) => Number.isSafeInteger(n) && n > 0,
    nearest: (n) => nearestOption(CLEAR_SECONDS, n),
  },
};

function nearestOption(options: readonly [number, string][], n: number): number {
  let best = options[0][0];
  for (const [option] of options) {
    if (Math.abs(option - n) < Math.abs(best - n)) best = option;
  }
  return best;
}

function hasKnownType(key: string, value: unknown): boolean {
  if (Object.hasOwn(CHOICES, key)) return CHOICES[key].includes(value as string);
  const expected = typeof DEFAULT_SETTINGS[key];
  if (Array.isArray(DEFAULT_SETTINGS[key])) {
    return Array.isArray(value) && value.every((item) => typeof item === 'string');
  }
  if (expected === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === expected;
}

/**
 * A stored number the program cannot use as it is (2.5 generations, a
 * negative idle time) becomes the nearest value the settings screen offers:
 * the back end refuses a count that is not a whole number, so keeping it would
 * make every save fail.
 */
function usableValue(key: string, value: unknown): unknown {
  const rule = NUMERIC_RULES[key];
  if (!rule || typeof value !== 'number' || rule.usable(value)) return value;
  return rule.nearest(value);
}

/**
 * Lays a stored settings text over the defaults, key by key. Unknown keys are
 * kept so that they go back into the next save. A known key holding a value of
 * the wrong kind (say a hand-edited "autoLockMinutes": "five") keeps its
 * default: a broken file must never silently switch the automatic lock off.
 * A byte-order mark and white space around the text are ignored: editors on
 * Windows put the mark before a file saved as UTF-8, and JSON.parse refuses it.
 * Throws when the text is not a JSON object, so the caller can tell that the
 * file's settings are unknown.
 */
export function mergeStoredSettings(text: string): AppSettings {
  // trim() counts U+FEFF as white space, so this also drops the mark.
  const json = text.trim();
  if (json === '' || json === '{}') return { ...DEFAULT_SETTINGS };
  const parsed: unknown = JSON.parse(json);
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new TypeError('settings.json does not hold a JSON object');
  }
  const merged: AppSettings = { ...DEFAULT_SETTINGS };
  for (const [key, value] of Object.entries(parsed)) {
    if (key in DEFAULT_SETTINGS && !hasKnownType(key, value)) continue;
    merged[key] = usableValue(key, value);
  }
  return merged;
}

/** Compact JSON with the known keys first, in table order, then any others. */
export function serializeSettings(settings: AppSettings): string {
  const ordered: Record<string, unknown> = {};
  for (const key of KNOWN_KEYS) {
    if (key in settings) ordered[key] = settings[key];
  }
  for (const [key, value] of Object.entries(settings)) {
    if (!(key in ordered)) ordered[key] = value;
  }
  return JSON.stringify(ordered);
}
