// What the menubar window says about the inbox: the summary line, the rows
// it lists, who each row is from and when.
import { bucketOf, timeOf, type InboxItem } from './types';

export function sortForMenubar(items: InboxItem[]): InboxItem[] {
  return [...items].sort((a, b) => (Number(b.priorityRank) || 0) - (Number(a.priorityRank) || 0) || timeOf(b) - timeOf(a));
}

export interface MenubarSummary {
  total: number;
  actions: number;
  /** "{n} need you" or "{total} open". */
  head: string;
  /** "· {total} open" when there are more items than actions. */
  tail: string | null;
  rows: InboxItem[];
}

export function menubarSummary(items: InboxItem[]): MenubarSummary {
  const sorted = sortForMenubar(items);
  const actionItems = sorted.filter((i) => bucketOf(i) === 'action');
  const total = sorted.length;
  const actions = actionItems.length;
  return {
    total, actions,
    head: actions > 0 ? `${actions} need you` : `${total} open`,
    tail: actions > 0 && total > actions ? `· ${total} open` : null,
    rows: actionItems.slice(0, 3),
  };
}

export function actorLabel(item: InboxItem, memberId: string | null, agentName: (id: string) => string | null): string {
  const actor = item.actor;
  if (actor?.kind === 'system') return 'System';
  if (actor?.kind === 'human') {
    if (!actor.id || !memberId || actor.id === memberId) return 'You';
    return 'A teammate';
  }
  const agentId = actor?.agentId ?? null;
  const known = agentId ? agentName(agentId)?.trim() : null;
  if (known) return known;
  return agentId ? 'Agent' : '@wendral';
}

const WEEK_MS = 604_800_000;
// English is written here: the first Intl.RelativeTimeFormat of a page loads
// the locale's data, over 150 ms on the main thread, in the middle of the
// inbox's first render. Other locales use Intl, one formatter each.
const relFormats = new Map<string, Intl.RelativeTimeFormat>();
const dateFormats = new Map<string, Intl.DateTimeFormat>();
const relFormat = (locale: string) => {
  let f = relFormats.get(locale);
  if (!f) relFormats.set(locale, (f = new Intl.RelativeTimeFormat(locale, { numeric: 'always' })));
  return f;
};
const dateFormat = (locale: string) => {
  let f = dateFormats.get(locale);
  if (!f) dateFormats.set(locale, (f = new Intl.DateTimeFormat(locale, { month: 'short', day: 'numeric' })));
  return f;
};
const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const isEnglish = (locale: string) => locale === 'en' || locale.startsWith('en-');
const ago = (n: number, unit: 'minute' | 'hour' | 'day', locale: string) =>
  isEnglish(locale) ? `${n} ${unit}${n === 1 ? '' : 's'} ago` : relFormat(locale).format(-n, unit);

export function relativeTime(iso: string | null | undefined, now: number, locale = 'en'): string {
  const at = Date.parse(iso ?? '');
  if (Number.isNaN(at)) return '—';
  const age = now - at;
  if (age > WEEK_MS) {
    const d = new Date(at);
    return locale === 'en' || locale === 'en-US' ? `${MONTHS[d.getMonth()]} ${d.getDate()}` : dateFormat(locale).format(d);
  }
  if (age < 45_000) return 'Just now';
  if (age < 3_600_000) return ago(Math.max(1, Math.round(age / 60_000)), 'minute', locale);
  if (age < 86_400_000) return ago(Math.round(age / 3_600_000), 'hour', locale);
  return ago(Math.round(age / 86_400_000), 'day', locale);
}
