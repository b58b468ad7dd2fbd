// The inbox's cloud calls. Every id and key goes into the path through the
// path builder, which encodes each segment once.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import type { InboxItem } from './types';

export type TriageAction = 'seen' | 'dismiss' | 'archive' | 'snooze';

export interface InboxListQuery {
  state?: string;
  kind?: string;
  action?: string;
  sort?: 'priority' | 'recency';
  cursor?: string | null;
  limit?: number;
}

export const INBOX_ROOT_KEY = ['members', 'me', 'human-inbox'] as const;
export const inboxListKey = (orgId: string | null, scope = 'all') => [...INBOX_ROOT_KEY, orgId, scope];
export const INBOX_COUNTS_KEY = [...INBOX_ROOT_KEY, 'counts'];

export function fetchInbox(query: InboxListQuery = {}): Promise<Page<InboxItem>> {
  return api.api.getList<InboxItem>(withQuery(apiPath('members', 'me', 'inbox'), { ...query }));
}

export interface ExecutingRun {
  kind: 'in_progress';
  runId: string;
  agentId?: string | null;
  taskId?: string | null;
  startedAt: string;
  liveStreamUrl?: string;
}

/** Runs in progress from the inbox's executing probe; entries that are not in progress, or lack a run or a start, are dropped. */
export async function fetchExecuting(): Promise<ExecutingRun[]> {
  const raw = await api.api.getRaw<{ executing?: unknown }>(withQuery(apiPath('members', 'me', 'inbox'), { includeExecuting: 'true', limit: 1 }));
  const list = Array.isArray(raw?.executing) ? raw.executing : [];
  return list.filter((e): e is ExecutingRun => {
    const r = e as Partial<ExecutingRun> | null;
    return !!r && r.kind === 'in_progress' && typeof r.runId === 'string' && r.runId !== '' && typeof r.startedAt === 'string' && r.startedAt !== '';
  });
}

export async function triageCall(id: string, action: TriageAction, snoozedUntil?: string): Promise<InboxItem | null> {
  const body = action === 'snooze' && snoozedUntil ? { snoozedUntil } : {};
  const answer = await api.api.post<{ item?: InboxItem } | InboxItem | null>(apiPath('inbox', id, action), body);
  if (answer && typeof answer === 'object' && 'item' in answer) return answer.item ?? null;
  return (answer as InboxItem | null) ?? null;
}

export const muteSource = (id: string) => api.api.post(apiPath('inbox', id, 'mute-source'), {});
export const fetchMutes = () => api.api.get<{ mutes?: Array<{ key: string; label?: string }> }>(apiPath('members', 'me', 'inbox', 'mutes'));
/** The source key is one path segment: encoded once, so a colon travels as %3A. */
export const unmuteSource = (key: string) => api.api.delete(apiPath('members', 'me', 'inbox', 'mutes', key));

export type GateDecision = { kind: 'accept' } | { kind: 'edit'; args: Record<string, unknown> } | { kind: 'respond'; text: string } | { kind: 'reject'; feedback?: string } | { kind: 'answer'; answer: string };

export function decideGate(gateId: string, d: GateDecision): Promise<unknown> {
  switch (d.kind) {
    case 'accept': return api.api.post(apiPath('gates', gateId, 'accept'), {});
    case 'edit': return api.api.post(apiPath('gates', gateId, 'edit'), { args: d.args });
    case 'respond': return api.api.post(apiPath('gates', gateId, 'respond'), { text: d.text });
    case 'reject': return api.api.post(apiPath('gates', gateId, 'reject'), d.feedback ? { feedback: d.feedback } : {});
    case 'answer': return api.api.post(apiPath('gates', gateId, 'answer'), { answer: d.answer });
  }
}

/** A gate's live browser session: the address to open it at. */
export async function openLiveView(runId: string): Promise<string> {
  const answer = await api.api.post<{ url?: string } | null>(apiPath('browse', 'live-view'), { runId });
  if (!answer?.url) throw new Error('no live view address');
  return answer.url;
}

/** Asks the agent of an expired gate's task to ask again, in the task's conversation. */
export const askAgain = (taskId: string, agentId: string | null | undefined, text: string) =>
  api.api.post(apiPath('tasks', taskId, 'entries'), { text, mentions: agentId ? [agentId] : [] });
