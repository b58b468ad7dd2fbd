// Money as the organisation screens show it: wallet amounts in micro-dollars,
// invoice and plan amounts in cents; and the usage periods.

const usd = (value: number, decimals: number) =>
  value.toLocaleString('en-US', { style: 'currency', currency: 'USD', minimumFractionDigits: decimals, maximumFractionDigits: decimals });

/** A balance or total in micro-dollars: "<$0.01" for a positive amount under a cent, else 2 decimals. */
export function formatMicros(micros: number): string {
  if (!Number.isFinite(micros) || micros === 0) return '$0.00';
  if (micros > 0 && micros < 10_000) return '<$0.01';
  return usd(micros / 1_000_000, 2);
}

/** A ledger line item: up to 4 decimals when it is under a cent. */
export function formatLineMicros(micros: number): string {
  if (!Number.isFinite(micros) || micros === 0) return '$0.00';
  if (Math.abs(micros) < 10_000) {
    const text = usd(micros / 1_000_000, 4);
    return text.replace(/(\.\d\d\d*?)0+$/, '$1');
  }
  return usd(micros / 1_000_000, 2);
}

/** A price or invoice amount in cents; whole dollars without decimals. */
export function formatCents(cents: number): string {
  if (!Number.isFinite(cents)) return '$0.00';
  return cents % 100 === 0 ? usd(cents / 100, 0) : usd(cents / 100, 2);
}

export type UsagePeriod = 'this-month' | 'last-month' | 'last-30' | 'last-90';

export const USAGE_PERIODS: Array<{ id: UsagePeriod; label: string }> = [
  { id: 'this-month', label: 'This month' },
  { id: 'last-month', label: 'Last month' },
  { id: 'last-30', label: 'Last 30 days' },
  { id: 'last-90', label: 'Last 90 days' },
];

const day = (d: Date) => d.toISOString().slice(0, 10);

/** The period's first and last day as YYYY-MM-DD, in UTC. */
export function periodRange(period: UsagePeriod, now: Date): { from: string; to: string } {
  const y = now.getUTCFullYear();
  const m = now.getUTCMonth();
  switch (period) {
    case 'this-month': return { from: day(new Date(Date.UTC(y, m, 1))), to: day(now) };
    case 'last-month': return { from: day(new Date(Date.UTC(y, m - 1, 1))), to: day(new Date(Date.UTC(y, m, 0))) };
    case 'last-30': return { from: day(new Date(now.getTime() - 2_505_600_000)), to: day(now) };
    case 'last-90': return { from: day(new Date(now.getTime() - 7_689_600_000)), to: day(now) };
  }
}

/** Share of input tokens served from the cache, 0-1; 0 when nothing was read. */
export function cacheShare(u: { cacheReadTokens?: number; cacheCreationTokens?: number; inputTokens?: number }): number {
  const read = u.cacheReadTokens ?? 0;
  const all = read + (u.cacheCreationTokens ?? 0) + (u.inputTokens ?? 0);
  return all > 0 ? read / all : 0;
}

/** A model's display name from its slug: dash-separated words, 8-digit dates dropped, known acronyms upper-cased. */
export function modelName(slug: string): string {
  const words = slug.split('-').filter((w) => w !== '' && !/^\d{8}$/.test(w));
  const out: string[] = [];
  for (const w of words) {
    const prev = out[out.length - 1];
    if (/^\d+$/.test(w) && prev !== undefined && /\d$/.test(prev)) {
      out[out.length - 1] = `${prev}.${w}`;
      continue;
    }
    if (w === 'gpt' || w === 'glm') out.push(w.toUpperCase());
    else if (/^\d/.test(w)) out.push(w);
    else out.push(w[0].toUpperCase() + w.slice(1));
  }
  return out.join(' ');
}
