import type { AppSettings } from '../types';

/** Defaults in the order in which the keys are written to settings.json. */
export const DEFAULT_SETTINGS: Readonly<AppSettings> = Object.freeze({
  autoBackup: true,
  backupPath: '',
  backupRetentionCount: 5,
  autoLock: true,
  autoLockMinutes: 5,
  autoClearClipboard: true,
  clearClipboardSeconds: 30,
});

const KNOWN_KEYS = Object.keys(DEFAULT_SETTINGS) as (keyof typeof DEFAULT_SETTINGS)[];

function hasKnownType(key: string, value: unknown): boolean {
  const expected = typeof DEFAULT_SETTINGS[key];
  if (expected === 'number') return typeof value === 'number' && Number.isFinite(value);
  return typeof value === expected;
}

/**
 * Lays a stored settings text over the defaults, key by key. Unknown keys are
 * kept so that they go back into the next save. A known key holding a value of
 * the wrong kind (say a hand-edited "autoLockMinutes": "five") keeps its
 * default: a broken file must never silently switch the automatic lock off.
 * Throws when the text is not a JSON object, so the caller can log it.
 */
export function mergeStoredSettings(text: string): AppSettings {
  if (text === '' || text === '{}') return { ...DEFAULT_SETTINGS };
  const parsed: unknown = JSON.parse(text);
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new TypeError('settings.json does not hold a JSON object');
  }
  const merged: AppSettings = { ...DEFAULT_SETTINGS };
  for (const [key, value] of Object.entries(parsed)) {
    if (key in DEFAULT_SETTINGS && !hasKnownType(key, value)) continue;
    merged[key] = value;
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
