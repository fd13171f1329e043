/** How a card shows an entry's address and times. */

/**
 * The address as something a browser may open: only http: and https:. Anything else
 * (javascript:, file:, data:, a text without a scheme) is shown as typed and never opened,
 * since a stored address may come from an imported file nobody checked.
 */
export function openableUrl(url: string | undefined): URL | null {
  if (!url) return null;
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
