// The saved-chats list in the query cache and the chat store's hooks into it:
// a sent turn updates the cached list at once, a closed stream refetches it.
import { queryClient } from '../gateway/queryClient';
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import { onSessionReset } from '../session/session';
import { devCloudSession } from '../config';
import { readEntry } from './history';
import { loadConversation } from './history';
import { resetChat, setListHooks } from './store';
import type { ThreadEntry } from './types';

export interface ConversationSummary {
  id: string;
  title?: string | null;
  preview?: string | null;
  pinned?: boolean;
  updatedAt?: string;
  createdAt?: string;
  turnCount?: number;
  unread?: boolean;
  orgId?: string;
}

export const conversationsKey = (params: Record<string, unknown>) => ['conversations', 'list', params];

export function fetchConversations(params: { q?: string; limit?: number; cursor?: string }): Promise<Page<ConversationSummary>> {
  return api.api.getList<ConversationSummary>(withQuery(apiPath('conversations'), params));
}

export async function fetchConversationEntries(id: string): Promise<ThreadEntry[]> {
  const out: ThreadEntry[] = [];
  let cursor: string | null = null;
  for (let page = 0; page < 50; page++) {
    const answer: Page<unknown> = await api.api.getList<unknown>(withQuery(apiPath('conversations', id, 'messages'), { limit: 200, cursor: cursor ?? undefined }));
    for (const raw of answer.items) {
      const e = readEntry(raw);
      if (e) out.push(e);
    }
    if (!answer.pagination.hasMore || !answer.pagination.nextCursor) break;
    cursor = answer.pagination.nextCursor;
  }
  return out;
}

export async function openConversation(id: string): Promise<void> {
  loadConversation(id, await fetchConversationEntries(id));
}

function updateCachedList(convId: string, text: string): void {
  const now = new Date().toISOString();
  for (const [key, data] of queryClient.getQueriesData<Page<ConversationSummary>>({ queryKey: ['conversations', 'list'] })) {
    if (!data || !Array.isArray(data.items)) continue;
    const params = (key[2] ?? {}) as { q?: string };
    if (params.q) continue;
    const existing = data.items.find((c) => c.id === convId);
    const entry: ConversationSummary = existing
      ? { ...existing, preview: text.slice(0, 140), updatedAt: now }
      : { id: convId, title: text.slice(0, 60), preview: text.slice(0, 140), updatedAt: now, createdAt: now };
    queryClient.setQueryData(key, { ...data, items: [entry, ...data.items.filter((c) => c.id !== convId)] });
  }
}

let installed = false;
export function installChatHooks(): void {
  if (installed) return;
  installed = true;
  // A conversation's files list is left out: it is read again when files
  // are delivered to it (followFileDeliveries), not after every turn.
  setListHooks(updateCachedList, () => void queryClient.invalidateQueries({
    queryKey: ['conversations'],
    predicate: (q) => !(q.queryKey.length === 3 && q.queryKey[2] === 'files'),
  }));
  onSessionReset(resetChat);
  // The paint and document benchmarks' probes, against a loopback stand-in only.
  if (devCloudSession()) {
    void import('./paintProbe').then((m) => m.installPaintProbe());
    void import('../viewers/docProbe').then((m) => m.installDocProbe());
  }
}
