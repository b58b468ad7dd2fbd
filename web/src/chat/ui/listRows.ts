// The rows of the message list (day headings, the "New" divider, the
// messages) and the matches of find-in-chat, kept apart from the screen so
// both can be checked without a browser.
import type { Message } from '../types';

export type ListRow =
  | { kind: 'day'; key: string; label: string }
  | { kind: 'new'; key: string }
  | { kind: 'message'; key: string; message: Message };

const DAY_MS = 86_400_000;

/** Local midnight of a moment, as a number that orders days. */
function dayStart(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** "Today", "Yesterday", else the date (the year only when it is not this one). */
export function dayLabel(ms: number, now: number, locale?: string): string {
  const today = dayStart(now);
  const day = dayStart(ms);
  if (day === today) return 'Today';
  // Days are not always 24 hours long (daylight saving): compare midnights.
  if (day === dayStart(today - DAY_MS / 2)) return 'Yesterday';
  const sameYear = new Date(ms).getFullYear() === new Date(now).getFullYear();
  return new Date(ms).toLocaleDateString(locale, sameYear
    ? { weekday: 'short', day: 'numeric', month: 'short' }
    : { day: 'numeric', month: 'short', year: 'numeric' });
}

/**
 * The list in order, a day heading before the first message of each day and
 * the "New" divider before the first message someone else wrote after the
 * one last seen. No divider when nothing was seen yet (a fresh conversation)
 * or the seen message is no longer in the list.
 */
export function listRows(messages: readonly Message[], opts: { lastSeenId: string | null; now: number; locale?: string }): ListRow[] {
  const rows: ListRow[] = [];
  const seenAt = opts.lastSeenId ? messages.findIndex((m) => m.id === opts.lastSeenId) : -1;
  let newAt = -1;
  if (seenAt >= 0) {
    for (let i = seenAt + 1; i < messages.length; i++) {
      if (messages[i].kind !== 'user') {
        newAt = i;
        break;
      }
    }
  }
  let lastDay: number | null = null;
  messages.forEach((m, i) => {
    const at = Date.parse(m.createdAt);
    const day = Number.isFinite(at) ? dayStart(at) : lastDay;
    if (day !== null && day !== lastDay) {
      rows.push({ kind: 'day', key: `day-${day}`, label: dayLabel(at, opts.now, opts.locale) });
      lastDay = day;
    }
    if (i === newAt) rows.push({ kind: 'new', key: 'new' });
    rows.push({ kind: 'message', key: m.id, message: m });
  });
  return rows;
}

/** Messages after `lastId` that someone else wrote: the "{count} new" of the jump button. */
export function countNewAfter(messages: readonly Message[], lastId: string | null): number {
  const at = lastId ? messages.findIndex((m) => m.id === lastId) : -1;
  if (at < 0) return 0;
  let n = 0;
  for (let i = at + 1; i < messages.length; i++) if (messages[i].kind !== 'user') n++;
  return n;
}

/** One occurrence: its message and which occurrence within that message it is. */
export interface FindMatch { messageId: string; nth: number }

/** The searchable text of a message: its text parts, or its text when it has none. */
export function searchableText(m: Message): string {
  const texts = m.parts.flatMap((p) => (p.type === 'text' ? [p.text] : []));
  return texts.length > 0 ? texts.join('\n') : m.text;
}

/**
 * Every occurrence of the query in the conversation, in reading order.
 * Case-insensitive; the query is taken literally (no pattern), blank finds
 * nothing, and occurrences do not overlap.
 */
export function findMatches(messages: readonly Message[], query: string, locale?: string): FindMatch[] {
  const needle = query.trim().toLocaleLowerCase(locale);
  if (!needle) return [];
  const out: FindMatch[] = [];
  for (const m of messages) {
    const hay = searchableText(m).toLocaleLowerCase(locale);
    let nth = 0;
    for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, at + needle.length)) out.push({ messageId: m.id, nth: nth++ });
  }
  return out;
}

/** The counter of the find bar. */
export function findLabel(current: number, total: number): string {
  return total === 0 ? 'No matches' : `${current + 1} of ${total}`;
}
