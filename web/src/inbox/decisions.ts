// Cards that decide something other than a gate: a suggested change of an
// agent's trust, and whether two entities are the same one. Each refusal of
// the cloud says what happened in the card's own words.
import { api, apiPath, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';

export interface TrustSuggestion {
  id: string;
  agentName?: string;
  from?: string;
  to?: string;
  evidence?: { failed?: number; rejected?: number; days?: number };
}

/** The suggestion a card carries, when it names one. */
export function suggestionOf(payload: Record<string, unknown> | undefined): TrustSuggestion | null {
  const s = payload?.suggestion as Partial<TrustSuggestion> | undefined;
  return s && typeof s.id === 'string' && s.id !== '' ? (s as TrustSuggestion) : null;
}

const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);

/** "{failed} failed runs · {rejected} rejected approvals · last {days} days". */
export function suggestionEvidence(s: Pick<TrustSuggestion, 'evidence'>): string | null {
  const e = s.evidence;
  if (!e) return null;
  return `${count(e.failed)} failed runs · ${count(e.rejected)} rejected approvals · last ${count(e.days) || 30} days`;
}

export function suggestionRefusal(e: unknown): string {
  if (e instanceof ApiServerError) {
    if (e.code === 'SUGGESTION_NOT_PENDING') return 'This suggestion was already decided';
    if (e.status === 403) return 'Only an organization owner or admin can decide this.';
  }
  return 'Could not update that item. Try again.';
}

export const approveSuggestion = (id: string) => api.api.post(apiPath('suggestions', id, 'approve'), {});
export const dismissSuggestion = (id: string, mutedUntil?: string) => api.api.post(apiPath('suggestions', id, 'dismiss'), mutedUntil ? { mutedUntil } : {});
export const pendingSuggestionsPath = (orgId: string, limit = 50) => withQuery(apiPath('orgs', orgId, 'suggestions'), { status: 'pending', limit });
export const orgSuggestionsKey = (orgId: string | null) => ['orgs', orgId, 'suggestions', 'pending'] as const;

/** The organisation's pending suggestions; only owners and admins may read them, so a 403 reads as none. */
export async function fetchPendingSuggestions(orgId: string): Promise<TrustSuggestion[]> {
  try {
    return (await api.api.getList<TrustSuggestion>(pendingSuggestionsPath(orgId))).items.filter((s) => typeof s?.id === 'string' && s.id !== '');
  } catch (e) {
    if (e instanceof ApiServerError && e.status === 403) return [];
    throw e;
  }
}

/** Adds the suggestion ids that inbox cards carry to `into`; items in `scanned` were looked at before and are skipped. */
export function collectCarried<T extends { payload?: Record<string, unknown> }>(items: Iterable<T>, into: Set<string>, scanned?: WeakSet<T>): Set<string> {
  for (const i of items) {
    if (scanned) {
      if (scanned.has(i)) continue;
      scanned.add(i);
    }
    const s = suggestionOf(i.payload);
    if (s) into.add(s.id);
  }
  return into;
}

/** Pending suggestions that no inbox card carries, so each is decided in one place. */
export const suggestionsOutsideDeck = (pending: readonly TrustSuggestion[], carried: ReadonlySet<string>) => pending.filter((s) => !carried.has(s.id));

export interface MergeCandidate {
  id: string;
  name: string;
  detail?: string;
}

export interface EntityMerge {
  entityKind?: string;
  candidates: MergeCandidate[];
}

/** The merge question a recommendation carries, when it carries one with two or more candidates. */
export function mergeOf(payload: Record<string, unknown> | undefined): EntityMerge | null {
  const m = payload?.merge as { entityKind?: unknown; candidates?: unknown } | undefined;
  if (!m || !Array.isArray(m.candidates)) return null;
  const candidates = m.candidates.filter((c): c is MergeCandidate => !!c && typeof c.id === 'string' && typeof c.name === 'string');
  return candidates.length >= 2 ? { entityKind: typeof m.entityKind === 'string' ? m.entityKind : undefined, candidates } : null;
}

export const mergeQuestion = (m: EntityMerge) => (m.entityKind === 'person' ? 'Are these the same person?' : 'Are these the same?');

export type MergeDecision = { decision: 'merge'; keepId: string; mergeIds: string[] } | { decision: 'separate' };

export const MERGE_REFUSALS: Record<string, string> = {
  ALREADY_DECIDED: 'Someone in this space already decided',
  ENTITY_CHANGED: 'This no longer applies — one of these changed',
  NOT_FOUND: 'This is no longer available',
  UNDO_EXPIRED: 'This merge can no longer be undone',
  MERGE_IN_PROGRESS: 'Still finishing the merge — try Undo again in a moment.',
};

export function mergeRefusal(e: unknown): string {
  if (e instanceof ApiServerError) {
    if (e.status === 403) return 'Only members of this space can decide this.';
    const known = MERGE_REFUSALS[e.code];
    if (known) return known;
    if (e.status === 404 || e.status === 410) return MERGE_REFUSALS.NOT_FOUND;
    if (e.status === 409) return MERGE_REFUSALS.ALREADY_DECIDED;
  }
  return 'Could not update that item. Try again.';
}

export const decideMerge = (itemId: string, d: MergeDecision) => api.api.post(apiPath('inbox', itemId, 'entity-merge'), d);
export const undoMerge = (itemId: string) => api.api.post(apiPath('inbox', itemId, 'entity-merge', 'undo'), {});
