// The member's own usage stats on the profile: the overview figures, the
// year's activity as a grid of days in the member's time zone, and tokens
// by model.
import { api, apiPath, withQuery } from '../gateway/api';

export interface MemberStats {
  lifetimeTokens?: number;
  peakTokens?: { tokens?: number; date?: string | null } | null;
  longestChat?: { tokens?: number; title?: string | null } | null;
  currentStreakDays?: number;
  longestStreakDays?: number;
  activeSince?: string | null;
  days?: Array<{ date: string; tokens: number }>;
  models?: Array<{ model: string; tokens: number }>;
}

export type HeatmapView = 'daily' | 'weekly' | 'cumulative';
export const HEATMAP_VIEWS: Array<{ id: HeatmapView; label: string }> = [
  { id: 'daily', label: 'Daily' },
  { id: 'weekly', label: 'Weekly' },
  { id: 'cumulative', label: 'Cumulative' },
];

export interface HeatCell {
  date: string;
  value: number;
  /** 0 for none, then 1-4 by the share of the grid's highest value. */
  level: 0 | 1 | 2 | 3 | 4;
  tip: string;
}

export const statsKey = (tz: string) => ['members', 'me', 'stats', tz];

export function readStats(tz: string): Promise<MemberStats> {
  return api.api.get<MemberStats>(withQuery(apiPath('members', 'me', 'stats'), { tz }));
}

export const dayCount = (n: number) => `${n} ${n === 1 ? 'day' : 'days'}`;

const compact = new Intl.NumberFormat('en-US', { notation: 'compact', maximumFractionDigits: 1 });
const count = new Intl.NumberFormat('en-US');
export const compactTokens = (n: number) => compact.format(Number.isFinite(n) ? n : 0);

/** Today's date in a time zone, as YYYY-MM-DD. */
export function todayIn(tz: string, now: Date = new Date()): string {
  try {
    return new Intl.DateTimeFormat('en-CA', { timeZone: tz, year: 'numeric', month: '2-digit', day: '2-digit' }).format(now);
  } catch {
    return now.toISOString().slice(0, 10);
  }
}

const DAY_MS = 86_400_000;
const utc = (d: string) => Date.parse(`${d}T00:00:00Z`);
const iso = (ms: number) => new Date(ms).toISOString().slice(0, 10);

// One formatter for the grid's few hundred dates (toLocaleDateString builds one per call).
const dayFormat = new Intl.DateTimeFormat('en-US', { timeZone: 'UTC', month: 'short', day: 'numeric', year: 'numeric' });

/** A calendar date as the tooltips write it ("Dec 16, 2026"). */
export function dayText(date: string): string {
  const ms = utc(date);
  return Number.isNaN(ms) ? date : dayFormat.format(ms);
}

function levelOf(value: number, max: number): HeatCell['level'] {
  if (!(value > 0) || !(max > 0)) return 0;
  return Math.min(4, Math.max(1, Math.ceil((value / max) * 4))) as HeatCell['level'];
}

/**
 * The past year as weeks of days (Sunday first), ending on `today`: each cell
 * holds the day's tokens, its week's total, or the running total since the
 * grid's first day, by the view.
 */
export function heatmap(days: MemberStats['days'], today: string, view: HeatmapView): HeatCell[][] {
  const byDay = new Map<string, number>();
  for (const d of days ?? []) if (typeof d?.date === 'string' && Number.isFinite(d.tokens) && d.tokens > 0) byDay.set(d.date, (byDay.get(d.date) ?? 0) + d.tokens);
  const end = utc(today);
  const yearAgo = end - 364 * DAY_MS;
  const start = yearAgo - new Date(yearAgo).getUTCDay() * DAY_MS;
  const weeks: Array<Array<{ date: string; own: number }>> = [];
  for (let t = start; t <= end; t += DAY_MS) {
    const date = iso(t);
    if (new Date(t).getUTCDay() === 0) weeks.push([]);
    weeks[weeks.length - 1].push({ date, own: byDay.get(date) ?? 0 });
  }
  let running = 0;
  const valued = weeks.map((week) => {
    const total = week.reduce((sum, c) => sum + c.own, 0);
    return week.map((c) => {
      running += c.own;
      return { date: c.date, own: c.own, value: view === 'daily' ? c.own : view === 'weekly' ? total : running };
    });
  });
  const max = Math.max(0, ...valued.flat().map((c) => c.value));
  return valued.map((week) => week.map((c) => ({
    date: c.date,
    value: c.value,
    level: levelOf(c.value, max),
    tip: c.value > 0 ? `${count.format(c.value)} tokens on ${dayText(c.date)}` : `No activity on ${dayText(c.date)}`,
  })));
}

/** Whether the stats hold any activity at all. */
export const hasActivity = (s: MemberStats | undefined) =>
  (s?.lifetimeTokens ?? 0) > 0 || (s?.days ?? []).some((d) => d.tokens > 0) || (s?.models ?? []).some((m) => m.tokens > 0);
