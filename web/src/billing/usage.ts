// Who used the organisation's metered spend (the humans who asked, the
// agents who executed) and where (its spaces), as the usage screen lists it.
import { formatLineMicros, formatMicros } from './money';

export interface UsageSlice {
  id?: string | null;
  name?: string | null;
  deleted?: boolean;
  calls?: number;
  spendUsdMicros?: number;
}

export type UsageLens = 'humans' | 'agents' | 'spaces';

export interface UsageRow {
  key: string;
  label: string;
  calls: number;
  spend: string;
  perCall: string;
  share: string;
}

const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : 0);

/** The label of a slice: its name, or what stands for work no member, agent or space can be named for. */
export function sliceLabel(lens: UsageLens, s: UsageSlice): string {
  const name = typeof s.name === 'string' ? s.name.trim() : '';
  if (lens === 'humans') return s.id ? (name || 'Unknown member') : 'Assistant & platform';
  if (lens === 'agents') return !s.id ? 'Platform & automation' : s.deleted || !name ? 'Deleted agent' : name;
  return !s.id ? 'Outside spaces' : name || 'Unavailable space';
}

/** Rows by spend (most first), each with its calls, average per call and share of the period's total. */
export function usageRows(lens: UsageLens, slices: UsageSlice[] | null | undefined, totalMicros: number): UsageRow[] {
  const total = num(totalMicros);
  return [...(slices ?? [])]
    .map((s, i) => ({ s, i, spend: num(s.spendUsdMicros), calls: Math.floor(num(s.calls)) }))
    .sort((a, b) => b.spend - a.spend || a.i - b.i)
    .map(({ s, i, spend, calls }) => ({
      key: `${s.id ?? '-'}:${i}`,
      label: sliceLabel(lens, s),
      calls,
      spend: formatMicros(spend),
      perCall: calls ? formatLineMicros(Math.round(spend / calls)) : '—',
      share: total ? `${Math.round((spend / total) * 100)}%` : '—',
    }));
}
