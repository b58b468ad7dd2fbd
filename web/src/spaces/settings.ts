// A space's settings as the form edits them: the monthly budget's text rule,
// the record's outcome counts, and what one save sends.
import { api, apiPath, withQuery } from '../gateway/api';

export const BUDGET_ERROR = 'Enter a dollar amount of 0 or more, with up to two decimal places.';

/**
 * The monthly budget typed by the member: null when empty (the organisation's
 * limit applies), else dollars with at most two decimals; undefined when the
 * text is not such an amount.
 */
export function parseBudget(text: string): number | null | undefined {
  const t = text.trim().replace(/^\$\s*/, '').replace(/,(?=\d{3}(\D|$))/g, '');
  if (t === '') return text.trim() === '' ? null : undefined;
  if (!/^(\d+(\.\d{0,2})?|\.\d{1,2})$/.test(t)) return undefined;
  return Math.round(Number(t) * 100) / 100;
}

export const budgetText = (v: number | null | undefined) => (typeof v === 'number' && Number.isFinite(v) ? String(v) : '');

export interface SpaceSettings { purpose?: string | null; defaultAgentId?: string | null; monthlyBudgetUsd?: number | null }

export interface TaskOutcomes { completed: number; abandoned: number; gated: number; rejected: number; achieved: number; total: number; avgDurationMs: number | null }

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);

/** The outcome counts of the last 30 days, with anything missing or malformed as 0. */
export function readOutcomes(raw: unknown): TaskOutcomes {
  const o = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  const avg = o.avgDurationMs;
  return {
    completed: count(o.completed), abandoned: count(o.abandoned), gated: count(o.gated), rejected: count(o.rejected),
    achieved: count(o.achieved), total: count(o.total),
    avgDurationMs: typeof avg === 'number' && Number.isFinite(avg) && avg >= 0 ? avg : null,
  };
}

/** A duration as the outcomes show it: "45 s", "12 min", "2 h 5 min". */
export function durationLabel(ms: number | null): string {
  if (ms === null) return '—';
  const s = Math.round(ms / 1000);
  if (s < 60) return `${s} s`;
  const m = Math.round(s / 60);
  if (m < 60) return `${m} min`;
  return m % 60 ? `${Math.floor(m / 60)} h ${m % 60} min` : `${m / 60} h`;
}

export const outcomesKey = (spaceId: string) => ['spaces-v2', spaceId, 'task-outcomes'];
export const fetchOutcomes = async (spaceId: string) => readOutcomes(await api.api.get<unknown>(withQuery(apiPath('spaces', spaceId, 'task-outcomes'), { days: 30 })));
export const saveSpaceSettings = (spaceId: string, patch: SpaceSettings) => api.api.patch(apiPath('spaces', spaceId), patch);
export const deleteSpace = (spaceId: string) => api.api.delete(apiPath('spaces', spaceId));
