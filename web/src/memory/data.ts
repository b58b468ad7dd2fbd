// Cloud calls of the memory screens; every call carries the view's scope,
// space and agent.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import { session } from '../session/session';
import {
  viewQuery, type BatchCandidate, type ConnectionSettings, type ContentSource, type MemoryAnalytics, type MemoryItem, type MemoryView,
} from './model';

const memoryPath = (...segments: Array<string | number>) => apiPath('members', 'me', 'memory', ...segments);
const at = (v: MemoryView, path: string, params: Record<string, string | number | undefined | null> = {}) => withQuery(path, { ...viewQuery(v), ...params });

export const memoryKey = (v: MemoryView, ...rest: unknown[]) => ['members', 'me', 'memory', v.scope, v.spaceId, v.agentId, ...rest] as const;

export function fetchItems(v: MemoryView, query: string, keyword: boolean, cursor: string | null): Promise<Page<MemoryItem>> {
  const q = query.trim();
  return api.api.getList<MemoryItem>(at(v, memoryPath(), { limit: 30, cursor, query: q === '' ? undefined : q, searchMode: keyword && q !== '' ? 'keyword' : undefined }));
}

export const fetchAnalytics = (v: MemoryView) => api.api.get<MemoryAnalytics>(at(v, memoryPath('analytics')));
export const fetchCounts = (v: MemoryView) => api.api.get<{ total?: number; inferred?: number; corrections?: number }>(at(v, memoryPath('counts')));

export interface ItemDetail {
  provenance: Array<{ kind?: string | null; label?: string | null; at?: string | null; fileId?: string | null }>;
  versions: Array<{ version: number; content: string; at?: string | null }>;
  related: MemoryItem[];
}

const listOf = <T>(answer: unknown, key: string): T[] => (Array.isArray(answer) ? answer : ((answer as Record<string, unknown> | null)?.[key] as T[] | undefined) ?? []);

export async function fetchDetail(v: MemoryView, id: string): Promise<ItemDetail> {
  const [provenance, versions, related] = await Promise.all([
    api.api.get(at(v, memoryPath(id, 'provenance'))),
    api.api.get(at(v, memoryPath(id, 'versions'))),
    api.api.get(at(v, memoryPath(id, 'related'))),
  ]);
  return { provenance: listOf(provenance, 'steps'), versions: listOf(versions, 'versions'), related: listOf(related, 'items') };
}

export const correct = (v: MemoryView, id: string, correction: string) =>
  api.api.post<{ correctionId: string }>(at(v, memoryPath(id, 'correct')), correction.trim() === '' ? {} : { correction: correction.trim() });
export const undoCorrection = (v: MemoryView, correctionId: string) => api.api.post(at(v, memoryPath('corrections', correctionId, 'undo')), {});
export const forget = (v: MemoryView, id: string) => api.api.delete(at(v, memoryPath(id)));

/** Shares a member's memory with the organisation: the page's one call outside "/v2". */
export function shareWithOrg(memoryId: string) {
  const orgId = session.get().activeOrgId ?? '';
  return api.api.post(`/v1/orgs/${encodeURIComponent(orgId)}/memory-shares`, { memoryId, toScope: 'org' });
}

export const fetchInferred = async (v: MemoryView) => listOf<MemoryItem>(await api.api.get(at(v, memoryPath('inferred'))), 'items');
export const reviewInferred = (v: MemoryView, id: string, action: 'accept' | 'reject') => api.api.post(at(v, memoryPath('inferred', id, 'review')), { action });

export const searchBatch = (v: MemoryView, query: string) =>
  api.api.post<{ batchId: string; candidates: BatchCandidate[] }>(at(v, memoryPath('forget-batches', 'search')), { query: query.trim() });
export const applyBatch = (v: MemoryView, batchId: string, ids: string[]) => api.api.post(at(v, memoryPath('forget-batches', batchId, 'apply')), { ids });
export const undoBatch = (v: MemoryView, batchId: string, ids: string[]) => api.api.post(at(v, memoryPath('forget-batches', batchId, 'undo')), { ids });

export const fetchSources = async (v: MemoryView) => listOf<ContentSource>(await api.api.get(at(v, memoryPath('content-status'))), 'sources');
export const fetchConnection = async (v: MemoryView, connectionId: string) =>
  (await api.api.get<{ settings?: ConnectionSettings }>(at(v, memoryPath('connections', connectionId))))?.settings ?? {};
export const setIngestion = (v: MemoryView, connectionId: string, enabled: boolean) => api.api.put(at(v, memoryPath('connections', connectionId, 'ingestion')), { enabled });
export const setConnectionScope = (v: MemoryView, connectionId: string, scope: 'personal' | 'org') => api.api.put(at(v, memoryPath('connections', connectionId, 'scope')), { scope });
export const forgetContent = (v: MemoryView, connectionId: string, contentKey?: string) =>
  api.api.post(at(v, memoryPath('connections', connectionId, 'forget')), contentKey ? { contentKey } : {});
export const fetchFileText = async (v: MemoryView, fileId: string) => (await api.api.get<{ text?: string }>(at(v, memoryPath('file', fileId, 'text'))))?.text ?? '';

export interface Community {
  id: string;
  name: string;
  summary?: string | null;
  size?: number | null;
  memories?: MemoryItem[] | null;
}
export const fetchCommunities = async (v: MemoryView) => listOf<Community>(await api.api.get(at(v, memoryPath('communities'))), 'communities');
