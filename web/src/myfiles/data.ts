// Cloud calls of My Files, document sets and the file actions.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import type { DocSet, FilePermissions, FileRow, Revision, SetFile } from './model';

export const filesKey = (q: string) => ['members', 'me', 'files', q] as const;
export const setsKey = (scope: string) => ['collections', 'list', scope] as const;
export const setKey = (id: string) => ['collections', id] as const;
export const setFilesKey = (id: string, status: string) => ['collections', id, 'files', status] as const;
export const permissionsKey = (id: string) => ['artifacts', id, 'permissions'] as const;

export function fetchFilesPage(q: string, cursor: string | null): Promise<Page<FileRow>> {
  const query = q.trim();
  return api.api.getList<FileRow>(withQuery(apiPath('members', 'me', 'files'), { q: query === '' ? undefined : query, limit: 30, cursor }));
}

export function fetchSetsPage(spaceId: string | null, cursor: string | null): Promise<Page<DocSet>> {
  const path = spaceId ? apiPath('spaces', spaceId, 'collections') : apiPath('members', 'me', 'collections');
  return api.api.getList<DocSet>(withQuery(path, { limit: 25, cursor }));
}

export async function fetchSet(id: string): Promise<DocSet> {
  const answer = await api.api.get<DocSet | { collection: DocSet }>(apiPath('collections', id));
  return (answer as { collection?: DocSet }).collection ?? (answer as DocSet);
}

/**
 * Every file of a set: 500 a page, each further page at once; `onPage` hears
 * how many have come (a count, not a copy of the growing list: copying it per
 * page is quadratic in a set of 20,000).
 */
export async function fetchSetFiles(id: string, status: string, onPage?: (loaded: number) => void): Promise<SetFile[]> {
  const all: SetFile[] = [];
  let cursor: string | null = null;
  for (let i = 0; i < 1000; i++) {
    const page: Page<SetFile> = await api.api.getList<SetFile>(withQuery(apiPath('collections', id, 'files'), { limit: 500, cursor, status: status === 'all' ? undefined : status }));
    for (const item of page.items) all.push(item);
    onPage?.(all.length);
    if (!page.pagination.hasMore || !page.pagination.nextCursor) break;
    cursor = page.pagination.nextCursor;
  }
  return all;
}

export async function fetchPermissions(id: string): Promise<FilePermissions> {
  const answer = await api.api.get<{ permissions?: FilePermissions; artifact?: { permissions?: FilePermissions } }>(apiPath('artifacts', id));
  return answer?.permissions ?? answer?.artifact?.permissions ?? {};
}

export function fetchRevisions(id: string, limit?: number): Promise<Page<Revision>> {
  return api.api.getList<Revision>(withQuery(apiPath('artifacts', id, 'revisions'), { limit }));
}

export const setActions = {
  share: (id: string, spaceId: string) => api.api.post(apiPath('collections', id, 'share'), { spaceId }),
  unshare: (id: string) => api.api.post(apiPath('collections', id, 'unshare')),
  remove: (id: string) => api.api.deleteJson<{ files: number; bytes: number }>(apiPath('collections', id)),
  removeFile: (id: string, fileId: string) => api.api.delete(apiPath('collections', id, 'files', fileId)),
  retryFile: (id: string, fileId: string) => api.api.post(apiPath('collections', id, 'files', fileId, 'retry')),
};

export const fileActions = {
  shareWithSpace: (id: string, spaceId: string) => api.api.post(apiPath('artifacts', id, 'share'), { spaceId }),
  visibility: (id: string, visibility: 'org' | 'private') => api.api.patch(apiPath('artifacts', id, 'visibility'), { visibility }),
  promote: (conversationId: string, fileId: string) => api.api.post(apiPath('conversations', conversationId, 'files', fileId, 'promote'), {}),
  rerun: (id: string, body: Record<string, unknown>) => api.api.post<{ runId?: string; rootFileId: string; baseVersion: number }>(apiPath('artifacts', id, 'rerun'), body),
  run: (runId: string) => api.api.get<{ run?: { status?: string }; status?: string }>(apiPath('runs', runId)),
  restore: (id: string, version: number, expectedHeadVersion: number) => api.api.post<{ version: number }>(apiPath('artifacts', id, 'restore'), { version, expectedHeadVersion }),
};
