// The live view of a space or of one of its threads: presence, live runs,
// entries and the digest, fed by the space or thread stream, with its
// resubscribe rule and coalesced refetches.
import { clock, type TimerHandle } from '../chat/clock';
import { createChannel, invoke } from '../ipc/core';
import { createStore, type Store } from '../lib/store';

export const RETRY_BASE_MS = 5_000;
export const RETRY_MAX_MS = 60_000;
export const RESET_AFTER_MS = 60_000;
export const PRESENCE_TTL_MS = 30_000;
export const REFETCH_COALESCE_MS = 250;
export const STALE_RUN_MS = 30_000;
export const LIVE_TEXT_CAP = 16_000;
export const SPACE_ENTRY_CAP = 200;
export const THREAD_ENTRY_CAP = 400;

/** The wait before resubscribing after `failures` ends in a row: 5 s doubling to at most 60 s. */
export const retryDelay = (failures: number): number => Math.min(RETRY_BASE_MS * 2 ** failures, RETRY_MAX_MS);

export interface Presence { agentId: string; threadId?: string; runId?: string; taskId?: string; phase?: string; label?: string; autonomyLevel?: string; at: number }
export interface Entry { id: string; threadSeq?: number | null; taskId?: string | null; threadId?: string | null; runId?: string | null; authorKind: 'human' | 'agent' | 'system'; authorId?: string | null; payload?: Record<string, unknown> | null; createdAt?: string; entryType?: string }
export interface LiveRun { runId: string; taskId?: string; agentId?: string; text: string; reasoning: string; status?: string; done: boolean; lifecycle?: string; lastFrameAt: number; seq: number }

export interface LiveViewState {
  presence: Record<string, Presence>;
  runs: Record<string, LiveRun>;
  entries: Entry[];
  digest: unknown;
  error: string | null;
}

export const emptyLiveView = (): LiveViewState => ({ presence: {}, runs: {}, entries: [], digest: null, error: null });

export interface StreamFrame { type: string; data?: Record<string, unknown> | null }

const TERMINAL = ['completed', 'failed', 'cancelled'];
const str = (v: unknown) => (typeof v === 'string' ? v : undefined);

export function readEntry(d: Record<string, unknown>): Entry | null {
  if (typeof d.id !== 'string' || d.id === '') return null;
  const kind = d.authorKind === 'human' || d.authorKind === 'agent' ? d.authorKind : 'system';
  return {
    id: d.id, threadSeq: typeof d.threadSeq === 'number' ? d.threadSeq : null, taskId: str(d.taskId) ?? null, threadId: str(d.threadId) ?? null, runId: str(d.runId) ?? null,
    authorKind: kind, authorId: str(d.authorId) ?? null, payload: (d.payload as Record<string, unknown>) ?? null, createdAt: str(d.createdAt), entryType: str(d.entryType),
  };
}

const dropUnfinished = (runs: Record<string, LiveRun>) => Object.fromEntries(Object.entries(runs).filter(([, r]) => r.done));

export interface ApplyResult { state: LiveViewState; refetch: boolean }

/** One frame's change to the view. `view` says which twin: the thread keeps 400 entries, the space 200 and takes digests. */
export function applyStreamFrame(s: LiveViewState, frame: StreamFrame, view: 'space' | 'thread', now: number): ApplyResult {
  const d = (frame.data ?? {}) as Record<string, unknown>;
  switch (frame.type) {
    case 'presence': {
      const agentId = str(d.agentId);
      if (!agentId) return { state: s, refetch: false };
      const p: Presence = { agentId, threadId: str(d.threadId), runId: str(d.runId), taskId: str(d.taskId), phase: str(d.phase), label: str(d.label), autonomyLevel: str(d.autonomyLevel), at: now };
      return { state: { ...s, presence: { ...s.presence, [agentId]: p } }, refetch: false };
    }
    case 'presence_snapshot': {
      const list = Array.isArray(d.presence) ? (d.presence as Array<Record<string, unknown>>) : [];
      const presence: Record<string, Presence> = {};
      for (const p of list) if (str(p.agentId)) presence[p.agentId as string] = { ...(p as unknown as Presence), at: now };
      return { state: { ...s, presence }, refetch: false };
    }
    case 'stream_delta': {
      const runId = str(d.runId);
      if (!runId) return { state: s, refetch: false };
      const prev = s.runs[runId] ?? { runId, taskId: str(d.taskId), agentId: str(d.agentId), text: '', reasoning: '', done: false, lastFrameAt: now, seq: -1 };
      if (prev.done) return { state: s, refetch: false };
      const seq = typeof d.seq === 'number' ? d.seq : prev.seq + 1;
      if (seq <= prev.seq) return { state: s, refetch: false };
      const f = (d.frame ?? {}) as Record<string, unknown>;
      const text = typeof d.text === 'string' ? d.text : '';
      const next: LiveRun = { ...prev, seq, lastFrameAt: now };
      const kind = str(f.kind) ?? 'text';
      if (kind === 'reasoning' || kind === 'thinking') next.reasoning = (prev.reasoning + text).slice(-LIVE_TEXT_CAP);
      else if (kind === 'status') next.status = str(f.status) ?? text;
      else if (kind === 'final') {
        next.text = (str(f.text) ?? prev.text + text).slice(-LIVE_TEXT_CAP);
        next.done = true;
      } else if (kind !== 'tool_start' && kind !== 'tool_finish' && kind !== 'sandbox') next.text = (prev.text + text).slice(-LIVE_TEXT_CAP);
      if (d.done === true) next.done = true;
      return { state: { ...s, runs: { ...s.runs, [runId]: next } }, refetch: false };
    }
    case 'run_lifecycle': {
      const runId = str(d.runId);
      const status = str(d.status);
      if (!runId) return { state: s, refetch: true };
      const prev = s.runs[runId];
      if (prev?.lifecycle && TERMINAL.includes(prev.lifecycle)) return { state: s, refetch: true };
      const base = prev ?? { runId, taskId: str(d.taskId), agentId: str(d.agentId), text: '', reasoning: '', done: false, lastFrameAt: now, seq: -1 };
      const run: LiveRun = { ...base, lifecycle: status, done: base.done || (!!status && TERMINAL.includes(status)), lastFrameAt: now };
      return { state: { ...s, runs: { ...s.runs, [runId]: run } }, refetch: true };
    }
    case 'reconnect':
      return { state: { ...s, runs: dropUnfinished(s.runs) }, refetch: true };
    case 'stream_error':
      return { state: { ...s, runs: dropUnfinished(s.runs), error: str(d.code) ?? 'stream_error' }, refetch: true };
    case 'digest':
      return view === 'space' ? { state: { ...s, digest: d }, refetch: false } : { state: s, refetch: false };
    case 'entry': {
      const entry = readEntry(d);
      if (!entry || s.entries.some((e) => e.id === entry.id)) return { state: s, refetch: false };
      const cap = view === 'space' ? SPACE_ENTRY_CAP : THREAD_ENTRY_CAP;
      const entries = [...s.entries, entry].slice(-cap);
      let runs = s.runs;
      if (entry.entryType === 'message' && entry.runId && runs[entry.runId]) runs = { ...runs, [entry.runId]: { ...runs[entry.runId], done: true } };
      const refetch = entry.entryType === 'state_change' || (view === 'thread' && (entry.entryType === 'approval_request' || entry.entryType === 'elicitation'));
      return { state: { ...s, entries, runs }, refetch };
    }
    default:
      return { state: s, refetch: false };
  }
}

/** Presence older than 30 s goes; in the space view, a quiet unfinished run whose task is no longer active goes after 30 s. */
export function expire(s: LiveViewState, now: number, taskActive: (taskId: string | undefined) => boolean): LiveViewState {
  const presence = Object.fromEntries(Object.entries(s.presence).filter(([, p]) => now - p.at < PRESENCE_TTL_MS));
  const runs = Object.fromEntries(Object.entries(s.runs).filter(([, r]) => r.done || taskActive(r.taskId) || now - r.lastFrameAt < STALE_RUN_MS));
  if (Object.keys(presence).length === Object.keys(s.presence).length && Object.keys(runs).length === Object.keys(s.runs).length) return s;
  return { ...s, presence, runs };
}

export interface LiveViewDeps {
  subscribe: (onFrame: (f: StreamFrame) => void) => { done: Promise<void>; unsubscribe: () => void };
  refetch: () => void;
}

/** Follows one space or thread: resubscribes after 5 s doubling to 60 s, reset after a connection of a minute or more. */
export function followLiveView(view: 'space' | 'thread', deps: LiveViewDeps): { store: Store<LiveViewState>; stop: () => void } {
  const store = createStore<LiveViewState>(emptyLiveView());
  let failures = 0;
  let stopped = false;
  let timer: TimerHandle | null = null;
  let refetchTimer: TimerHandle | null = null;
  let current: { unsubscribe: () => void } | null = null;
  // At most one refetch every 250 ms: asks while one is pending join it
  // (waiting for a quiet moment instead would starve a busy stream).
  const askRefetch = () => {
    if (refetchTimer) return;
    refetchTimer = clock.setTimeout(() => {
      refetchTimer = null;
      deps.refetch();
    }, REFETCH_COALESCE_MS);
  };
  const connect = () => {
    if (stopped) return;
    const startedAt = clock.now();
    const sub = deps.subscribe((frame) => {
      if (stopped) return;
      const out = applyStreamFrame(store.get(), frame, view, clock.now());
      if (out.state !== store.get()) store.set(out.state);
      if (out.refetch) askRefetch();
    });
    current = sub;
    sub.done.then(
      () => ended(null),
      (e: unknown) => ended(e instanceof Error ? e.message : typeof e === 'string' ? e : JSON.stringify(e)),
    );
    function ended(message: string | null) {
      if (stopped || current !== sub) return;
      current = null;
      if (message && /not found|InvalidCommand/.test(message)) {
        store.set({ error: 'command_unavailable' });
        return;
      }
      if (message) store.set({ error: message });
      if (clock.now() - startedAt >= RESET_AFTER_MS) failures = 0;
      const wait = retryDelay(failures);
      failures += 1;
      timer = clock.setTimeout(() => {
        timer = null;
        connect();
      }, wait);
    }
  };
  connect();
  return {
    store,
    stop: () => {
      stopped = true;
      clock.clearTimeout(timer);
      clock.clearTimeout(refetchTimer);
      current?.unsubscribe();
      current = null;
    },
  };
}

/** The core's subscription for a space (`space_stream_subscribe`) or a thread (`thread_stream_subscribe`). */
export function nativeLiveSubscribe(view: 'space' | 'thread', id: string) {
  return (onFrame: (f: StreamFrame) => void) => {
    const subId = crypto.randomUUID();
    let active = true;
    const channel = createChannel<StreamFrame>((f) => {
      if (active) onFrame(f);
    });
    const args = view === 'space' ? { spaceId: id, subId, onFrame: channel } : { threadId: id, subId, onFrame: channel };
    const done = invoke(view === 'space' ? 'space_stream_subscribe' : 'thread_stream_subscribe', args).then(() => undefined);
    return {
      done,
      unsubscribe: () => {
        if (!active) return;
        active = false;
        void invoke(view === 'space' ? 'space_stream_unsubscribe' : 'thread_stream_unsubscribe', { subId }).catch(() => undefined);
      },
    };
  };
}
