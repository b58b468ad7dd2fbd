// Live work gathered from the conversation store: the chat turns that are
// running or waiting on the member, the agents a chat handed work to, the
// background runs it tracks, and the work that finished while the member
// was elsewhere. The pill and its tray draw what this returns.
import type { BackgroundRun } from './store';
import type { Conversation, Message } from './types';

export type LiveState = 'working' | 'waiting' | 'done' | 'failed';
export type LiveTarget =
  | { kind: 'chat'; conversationId: string; messageId?: string }
  | { kind: 'agent'; agentId: string }
  | { kind: 'run'; spaceId: string; runId: string; jobId?: string }
  | { kind: 'task'; spaceId: string; taskId: string }
  | { kind: 'inbox' };

export interface LiveWorkItem {
  key: string;
  source: 'chat' | 'handoff' | 'background' | 'job' | 'inbox';
  state: LiveState;
  agentId: string | null;
  agentName?: string;
  what: string | null;
  ask?: 'answer' | 'approval';
  conversationId?: string;
  spaceId?: string;
  whereHint?: string | null;
  startedAt: number | null;
  runId?: string;
  gateId?: string;
  target: LiveTarget;
  finishedAt?: number;
}

export const HANDOFF_MAX_AGE_MS = 1_200_000;
export const FINISHED_MAX_AGE_MS = 1_800_000;
export const FINISHED_MAX = 8;

/** Whitespace collapsed, cut at `n` (at the last space when it lies past 60 %), trailing punctuation dropped, "…" added. */
export function shorten(text: string | null | undefined, n = 90): string | null {
  const s = (text ?? '').replace(/\s+/g, ' ').trim();
  if (!s) return null;
  if ([...s].length <= n) return s;
  let cut = [...s].slice(0, n).join('');
  const space = cut.lastIndexOf(' ');
  if (space > n * 0.6) cut = cut.slice(0, space);
  return `${cut.replace(/[\s,.;:–—-]+$/u, '')}…`;
}

function lastAssistant(messages: Message[]): number {
  for (let i = messages.length - 1; i >= 0; i--) if (messages[i].kind === 'assistant') return i;
  return -1;
}

const isActive = (c: Conversation) => c.turnState === 'streaming' || c.turnState === 'awaiting_confirm';
const userBefore = (messages: Message[], index: number) => {
  for (let i = index; i >= 0; i--) if (messages[i].kind === 'user') return messages[i];
  return undefined;
};

/** The agents a message handed work to: dispatch and mention calls that came back ok. */
function dispatchedAgents(m: Message): string[] {
  const ids: string[] = [];
  for (const p of m.parts) {
    if (p.type !== 'tool' || p.call.status !== 'complete') continue;
    const name = p.call.toolName.replace(/^mcp_call:/, '');
    if (name !== 'dispatch_agent' && name !== 'mention_agent') continue;
    const args = (p.call.args ?? {}) as Record<string, unknown>;
    const result = (p.call.result ?? {}) as Record<string, unknown>;
    if (result.ok === false) continue;
    const id = typeof args.agentId === 'string' ? args.agentId : typeof result.agentId === 'string' ? result.agentId : null;
    if (id && !ids.includes(id)) ids.push(id);
  }
  return ids;
}

/** A conversation's live items: its active turn, then the hand-offs still out. */
export function chatItems(c: Conversation, now: number): LiveWorkItem[] {
  const items: LiveWorkItem[] = [];
  const whereHint = shorten(c.messages.find((m) => m.kind === 'user')?.text, 48);
  if (isActive(c)) {
    const at = c.liveTurnId ? c.messages.findIndex((m) => m.id === c.liveTurnId) : -1;
    const index = at >= 0 ? at : lastAssistant(c.messages);
    const m = c.messages[index];
    if (m) {
      const agentId = m.working?.agentId ?? m.agentReply?.agentId ?? m.agentId ?? null;
      const waiting = c.turnState === 'awaiting_confirm' || !!c.pendingConfirm || (!!m.approval && !m.approval.resolved);
      const answer = !waiting && m.runStatus === 'waiting_on_human';
      items.push({
        key: `chat:${c.id}:${m.id}`, source: 'chat', state: waiting || answer ? 'waiting' : 'working',
        agentId, agentName: m.working?.agentName || undefined, what: shorten(userBefore(c.messages, index)?.text),
        ask: waiting ? 'approval' : answer ? 'answer' : undefined, conversationId: c.id, spaceId: c.spaceId, whereHint,
        startedAt: Date.parse(m.createdAt) || null, runId: m.runId,
        target: { kind: 'chat', conversationId: c.id, messageId: c.pendingConfirm?.messageId ?? m.id },
      });
    }
  }
  for (let i = c.messages.length - 1; i >= 0; i--) {
    const m = c.messages[i];
    if (m.kind !== 'assistant' || m.working || m.runStatus === 'agent_working') continue;
    const started = Date.parse(m.createdAt);
    if (!(now - started <= HANDOFF_MAX_AGE_MS)) continue;
    for (const agentId of dispatchedAgents(m)) {
      if (c.messages.slice(i + 1).some((later) => later.agentId === agentId)) continue;
      items.push({
        key: `handoff:${c.id}:${m.id}:${agentId}`, source: 'handoff', state: 'working', agentId, what: shorten(userBefore(c.messages, i)?.text),
        conversationId: c.id, spaceId: c.spaceId, whereHint, startedAt: started, runId: m.runId, target: { kind: 'chat', conversationId: c.id, messageId: m.id },
      });
    }
  }
  return items;
}

/** Every live item of the store, merged: a key or a run taken once. */
export function gatherLiveWork(conversations: Record<string, Conversation>, backgroundRuns: Record<string, BackgroundRun>, now: number): LiveWorkItem[] {
  const out: LiveWorkItem[] = [];
  const keys = new Set<string>();
  const runs = new Set<string>();
  const add = (item: LiveWorkItem) => {
    if (keys.has(item.key) || (item.state === 'working' && item.runId && runs.has(item.runId))) return;
    keys.add(item.key);
    if (item.runId) runs.add(item.runId);
    out.push(item);
  };
  for (const c of Object.values(conversations)) chatItems(c, now).forEach(add);
  for (const run of Object.values(backgroundRuns)) {
    if (run.phase !== 'tracking') continue;
    const c = conversations[run.convId];
    if (c && isActive(c)) continue;
    add({
      key: `run:${run.runId}`, source: 'background', state: 'working', agentId: run.agentId ?? null, what: null,
      conversationId: run.convId || undefined, startedAt: run.startedAt, runId: run.runId,
      target: run.convId ? { kind: 'chat', conversationId: run.convId, messageId: run.msgId } : { kind: 'agent', agentId: run.agentId ?? '' },
    });
  }
  return out;
}

/** Whether two gatherings hold the same items, field for field, in the same order. */
export function sameLiveWork(a: readonly LiveWorkItem[], b: readonly LiveWorkItem[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i] || JSON.stringify(x) === JSON.stringify(b[i]));
}

export interface FinishContext {
  now: number;
  conversations: Record<string, Conversation>;
  backgroundRuns: Record<string, BackgroundRun>;
  /** Whether the member is looking at where the item happened (window in front, its chat open). */
  lookingAt: (item: LiveWorkItem) => boolean;
  /** The turn of a message ended in error. */
  failed: (conversationId: string, messageId: string) => boolean;
  /** Outcomes known outside the conversation store (jobs, run status); undefined when it has no say. */
  outcome?: (item: LiveWorkItem) => { state: 'done' | 'failed'; target: LiveTarget } | null | undefined;
}

function outcomeOf(item: LiveWorkItem, ctx: FinishContext): { state: 'done' | 'failed'; target: LiveTarget } | null {
  if (item.source === 'inbox') return null;
  const known = ctx.outcome?.(item);
  if (known !== undefined) return known;
  const c = item.conversationId ? ctx.conversations[item.conversationId] : undefined;
  if (item.source === 'chat') {
    if (!c) return null;
    const messageId = item.key.split(':').slice(2).join(':');
    if (isActive(c) && (c.liveTurnId ?? c.messages[lastAssistant(c.messages)]?.id) === messageId) return null;
    return { state: ctx.failed(c.id, messageId) || c.turnState === 'error' ? 'failed' : 'done', target: item.target };
  }
  if (item.source === 'handoff') {
    if (!c || item.target.kind !== 'chat') return null;
    const from = c.messages.findIndex((m) => m.id === (item.target as { messageId?: string }).messageId);
    const reply = from >= 0 ? c.messages.slice(from + 1).find((m) => m.agentId === item.agentId) : undefined;
    return reply ? { state: 'done', target: { kind: 'chat', conversationId: c.id, messageId: reply.id } } : null;
  }
  const run = item.runId ? ctx.backgroundRuns[item.runId] : undefined;
  return run?.phase === 'done' ? { state: 'done', target: item.target } : null;
}

/**
 * The finished list after the live list moved from `before` to `after`:
 * items that stopped being live get an outcome (or vanish without one),
 * the ones the member is looking at are not added, then the earlier ones
 * younger than 30 minutes that are not live or finished again; at most 8.
 */
export function nextFinished(before: LiveWorkItem[], after: LiveWorkItem[], finished: LiveWorkItem[], ctx: FinishContext): LiveWorkItem[] {
  const liveNow = new Set(after.map((i) => i.key));
  const fresh: LiveWorkItem[] = [];
  for (const item of before) {
    if (liveNow.has(item.key)) continue;
    const outcome = outcomeOf(item, ctx);
    if (!outcome) continue;
    const done: LiveWorkItem = { ...item, state: outcome.state, target: outcome.target, ask: undefined, finishedAt: ctx.now };
    if (!ctx.lookingAt(done)) fresh.push(done);
  }
  const freshKeys = new Set(fresh.map((i) => i.key));
  const kept = finished.filter((i) => ctx.now - (i.finishedAt ?? 0) < FINISHED_MAX_AGE_MS && !liveNow.has(i.key) && !freshKeys.has(i.key));
  return [...fresh, ...kept].slice(0, FINISHED_MAX);
}

/** Live work by place, for the sidebars' dots: per conversation and per
 * space, "waiting" if any of its items waits, else "working". */
export interface LiveIndex { conversations: Record<string, 'working' | 'waiting'>; spaces: Record<string, 'working' | 'waiting'> }
export function liveIndex(live: LiveWorkItem[]): LiveIndex {
  const index: LiveIndex = { conversations: {}, spaces: {} };
  const mark = (into: Record<string, 'working' | 'waiting'>, id: string | undefined, waiting: boolean) => {
    if (id && (waiting || !into[id])) into[id] = waiting ? 'waiting' : 'working';
  };
  for (const item of live) {
    if (item.state !== 'working' && item.state !== 'waiting') continue;
    mark(index.conversations, item.conversationId, item.state === 'waiting');
    mark(index.spaces, item.spaceId, item.state === 'waiting');
  }
  return index;
}

export interface LiveSummary { state: LiveState; label: string; waitingCount: number; workingCount: number; startedAt: number | null }

/** The pill: its state, its text and the earliest start among working items; null when there is nothing to show. */
export function liveSummary(live: LiveWorkItem[], finished: LiveWorkItem[], agentLabel: (item: LiveWorkItem) => string): LiveSummary | null {
  const working = live.filter((i) => i.state !== 'waiting');
  const waiting = live.filter((i) => i.state === 'waiting');
  const done = finished.filter((i) => i.state === 'done');
  const failed = finished.filter((i) => i.state === 'failed');
  const state: LiveState | null = working.length ? 'working' : waiting.length ? 'waiting' : done.length ? 'done' : failed.length ? 'failed' : null;
  if (!state) return null;
  const starts = working.map((i) => i.startedAt).filter((t): t is number => t !== null);
  const startedAt = starts.length ? Math.min(...starts) : null;
  let label: string;
  if (live.length === 1) {
    const one = live[0];
    label = one.state === 'waiting' ? `${agentLabel(one)} needs you` : one.what ? `${agentLabel(one)} is working on ${one.what}` : `${agentLabel(one)} is working`;
  } else if (live.length > 1) {
    label = [working.length ? `${working.length} working` : '', waiting.length ? (waiting.length === 1 ? '1 needs you' : `${waiting.length} need you`) : ''].filter(Boolean).join(' · ');
  } else if (finished.length === 1) {
    const one = finished[0];
    label = one.state === 'done' ? `${agentLabel(one)} finished` : `${agentLabel(one)} couldn't finish`;
  } else {
    label = [done.length ? `${done.length} done` : '', failed.length ? `${failed.length} failed` : ''].filter(Boolean).join(' · ');
  }
  return { state, label, waitingCount: waiting.length, workingCount: working.length, startedAt };
}

const byStart = (a: LiveWorkItem, b: LiveWorkItem) => {
  if (a.startedAt === b.startedAt) return a.key < b.key ? -1 : a.key > b.key ? 1 : 0;
  if (a.startedAt === null) return 1;
  if (b.startedAt === null) return -1;
  return a.startedAt - b.startedAt;
};

/** The tray's groups in order: "Needs you" and "Working" oldest first, "Done" latest first. */
export function trayGroups(live: LiveWorkItem[], finished: LiveWorkItem[]): Array<{ title: 'Needs you' | 'Working' | 'Done'; items: LiveWorkItem[] }> {
  const groups = [
    { title: 'Needs you' as const, items: live.filter((i) => i.state === 'waiting').sort(byStart) },
    { title: 'Working' as const, items: live.filter((i) => i.state !== 'waiting').sort(byStart) },
    { title: 'Done' as const, items: [...finished].sort((a, b) => (b.finishedAt ?? 0) - (a.finishedAt ?? 0) || (a.key < b.key ? -1 : a.key > b.key ? 1 : 0)) },
  ];
  return groups.filter((g) => g.items.length > 0);
}
