import type { EntryField, HistoryVersion, PasswordItem } from '../types';

/** How many earlier versions an entry keeps; a new one beyond this drops the oldest. */
export const HISTORY_LIMIT = 10;

const secretFields = (item: PasswordItem): EntryField[] =>
  (item.fields ?? []).filter((field) => field.secret);

/** What a version holds of an entry: the values a site knows the user by. */
export function versionOf(item: PasswordItem, changedAt: string): HistoryVersion {
  return {
    changedAt,
    account: item.account,
    password: item.password,
    url: item.url ?? '',
    fields: secretFields(item).map((field) => ({ ...field })),
  };
}

const versionKey = (version: Omit<HistoryVersion, 'changedAt'>) =>
  JSON.stringify([
    version.account,
    version.password,
    version.url,
    version.fields.map((field) => [field.label, field.value]),
  ]);

/** Whether a save from `before` to `after` replaces something a version keeps. */
export function changesVersion(before: PasswordItem, after: PasswordItem): boolean {
  return versionKey(versionOf(before, '')) !== versionKey(versionOf(after, ''));
}

/**
 * The entry `after` as it is to be stored when it replaces `before` at `time`: when a kept value
 * changed (or `force`, a restore that must keep today's values), `before`'s values become the
 * newest version of the history, which holds at most HISTORY_LIMIT. The history is `before`'s:
 * an editor's draft never brings its own. The member is left out when it is empty.
 */
export function withHistory(
  before: PasswordItem,
  after: PasswordItem,
  time: string,
  force = false,
): PasswordItem {
  const history = before.history ?? [];
  const kept =
    force || changesVersion(before, after)
      ? [versionOf(before, time), ...history].slice(0, HISTORY_LIMIT)
      : history;
  const { history: _drafted, ...rest } = after;
  void _drafted;
  return kept.length === 0 ? rest : { ...rest, history: kept };
}

/** The entry without its history ("履歴を削除"). */
export function withoutHistory(item: PasswordItem): PasswordItem {
  const { history: _dropped, ...rest } = item;
  void _dropped;
  return rest;
}
