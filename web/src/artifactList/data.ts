// Cloud calls of the artifacts list: the pages, a card's detail, visibility,
// the refresh schedule, and resetting shared state.
import { api, apiPath, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { invoke } from '../ipc/core';
import { TABS, type ArtifactSummary, type ResetResult, type StateDocument, type StateSummary, type Tab } from './model';

export interface ArtifactsPage {
  artifacts: ArtifactSummary[];
  hasMore: boolean;
  nextCursor: string | null;
}

export const artifactsKey = (tab: Tab, q: string) => ['artifacts', 'list', tab, q] as const;
export const detailKey = (id: string) => ['artifacts', id, 'detail'] as const;

export async function fetchArtifactsPage(tab: Tab, q: string, cursor: string | null): Promise<ArtifactsPage> {
  const params = TABS.find((t) => t.value === tab)?.params ?? {};
  const answer = await api.api.getRaw<{ data?: ArtifactsPage } & Partial<ArtifactsPage>>(withQuery(apiPath('artifacts'), { q: q === '' ? undefined : q, ...params, limit: 24, cursor }));
  const page = answer?.data ?? answer;
  return { artifacts: page?.artifacts ?? [], hasMore: page?.hasMore === true, nextCursor: page?.nextCursor ?? null };
}

export interface RefreshSchedule {
  id: string;
  scheduleText?: string | null;
  scheduleNl?: string | null;
  timezone?: string | null;
  status: 'active' | 'paused';
  nextRunAt?: string | null;
  ownerHumanId?: string | null;
}

export interface ArtifactDetail {
  content?: string;
  refreshSchedule?: RefreshSchedule | null;
  snapshot?: { lastAttemptAt?: string | null; lastOutcome?: string | null } | null;
  state?: StateSummary | null;
  authorHumanId?: string | null;
}

export async function fetchDetail(id: string): Promise<ArtifactDetail> {
  const answer = await api.api.get<ArtifactDetail | { artifact: ArtifactDetail }>(withQuery(apiPath('artifacts', id), { content: 1 }));
  return (answer as { artifact?: ArtifactDetail }).artifact ?? (answer as ArtifactDetail);
}

export const setVisibility = (id: string, visibility: 'private' | 'org') => api.api.patch(apiPath('artifacts', id, 'visibility'), { visibility });

export const schedule = {
  set: (id: string, scheduleNl: string) => api.api.put<{ armed: boolean; clarifyingQuestion?: string | null }>(apiPath('artifacts', id, 'refresh-schedule'), { scheduleNl }),
  patch: (id: string, patch: { timezone?: string; status?: 'active' | 'paused' }) => api.api.patch(apiPath('artifacts', id, 'refresh-schedule'), patch),
  stop: (id: string) => api.api.delete(apiPath('artifacts', id, 'refresh-schedule')),
  runNow: (id: string) => api.api.post<{ outcome?: { outcome?: string; code?: string } }>(apiPath('artifacts', id, 'refresh-schedule', 'run-now'), {}),
};

export async function fetchState(id: string): Promise<StateDocument[]> {
  const answer = await api.api.get<{ documents?: StateDocument[] } | StateDocument[]>(apiPath('artifacts', id, 'state'));
  return Array.isArray(answer) ? answer : (answer?.documents ?? []);
}

/** Resets every shared and each-scope document with entries, all at once. */
export async function resetAll(id: string, docs: StateDocument[]): Promise<ResetResult[]> {
  return Promise.all(docs.map((d) => api.api.delete(apiPath('artifacts', id, 'state', d.scope, d.docKey)).then(
    (): ResetResult => ({ ok: true }),
    (e): ResetResult => ({ ok: false, status: e instanceof ApiServerError ? e.status : null }),
  )));
}

export const saveText = (filename: string, text: string) => invoke<boolean>('save_text_file', { suggestedName: filename, contents: text });
