// Cloud calls of My Files, document sets and the file actions.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import { TreeBuilder, type DocSet, type FilePermissions, type FileRow, type Revision, type SetFile, type TreeFolder } from './model';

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

/** A set's files as read under a filter, and the tree they make. */
export interface SetFiles {
  status: string;
  files: SetFile[];
  root: TreeFolder;
}

/**
 * Every file of a set: 500 a page, each further page asked for as soon as the
 * previous one came, which is then placed in the tree while the next is on
 * its way; `onPage` hears how many have come (a count, not a copy of the
 * growing list: copying it per page is quadratic in a set of 20,000).
 */
export async function fetchSetFiles(id: string, status: string, onPage?: (loaded: number) => void, builder = new TreeBuilder()): Promise<SetFiles> {
  const files: SetFile[] = [];
  const read = (cursor: string | null) => api.api.getList<SetFile>(withQuery(apiPath('collections', id, 'files'), { limit: 500, cursor, status: status === 'all' ? undefined : status }));
  let next: Promise<Page<SetFile>> | null = read(null);
  for (let i = 0; i < 1000 && next; i++) {
    const page: Page<SetFile> = await next;
    next = page.pagination.hasMore && page.pagination.nextCursor && i < 999 ? read(page.pagination.nextCursor) : null;
    // A later page's failure is heard once this one is placed, not as an unhandled rejection meanwhile.
    next?.catch(() => undefined);
    for (const item of page.items) files.push(item);
    onPage?.(files.length);
    await builder.add(page.items);
  }
  return { status, files, root: builder.finish() };
}

/**
 * A poll that read the same files keeps the tree it had (nothing is built or
 * drawn again); the fields are compared one by one, as flat as the answer.
 */
export function keepSameFiles(old: unknown, next: unknown): unknown {
  const a = old as SetFiles | undefined;
  const b = next as SetFiles;
  if (!a || a.files.length !== b.files.length) return b;
  for (let i = 0; i < a.files.length; i++) {
    const x = a.files[i] as unknown as Record<string, unknown>;
    const y = b.files[i] as unknown as Record<string, unknown>;
    const keys = Object.keys(x);
    if (keys.length !== Object.keys(y).length) return b;
    for (const k of keys) if (x[k] !== y[k]) return b;
  }
  return a;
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
  removeFromConversation: (conversationId: string, fileId: string) => api.api.delete(apiPath('conversations', conversationId, 'files', fileId)),
  rerun: (id: string, body: Record<string, unknown>) => api.api.post<{ runId?: string; rootFileId: string; baseVersion: number }>(apiPath('artifacts', id, 'rerun'), body),
  run: (runId: string) => api.api.get<{ run?: { status?: string }; status?: string }>(apiPath('runs', runId)),
  restore: (id: string, version: number, expectedHeadVersion: number) => api.api.post<{ version: number }>(apiPath('artifacts', id, 'restore'), { version, expectedHeadVersion }),
};
