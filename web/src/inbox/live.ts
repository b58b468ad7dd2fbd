// Live work beyond the conversation store: open gates of the inbox, steps
// of space jobs, runs the executing probe reports, and how these merge with
// the chat items into one list (a key or a working run listed once).
import { shorten, type LiveWorkItem } from '../chat/liveWork';
import type { ExecutingRun } from './api';
import { FINAL_JOB_STATES, type Job } from './jobs';
import { gateIdOf, isWaitingGate, type ExpiredCause, type InboxItem } from './types';

const startOf = (iso: string | null | undefined) => {
  const t = Date.parse(iso ?? '');
  return Number.isNaN(t) ? null : t;
};

// The live item of each inbox item, made once per item object: a busy inbox
// stream regathers on every batch, and most of its items are unchanged.
const gateItems = new WeakMap<InboxItem, LiveWorkItem>();

export function inboxGateItems(items: InboxItem[], expired: Record<string, ExpiredCause | undefined>): LiveWorkItem[] {
  const out: LiveWorkItem[] = [];
  for (const item of items) {
    if (!isWaitingGate(item, expired)) continue;
    let made = gateItems.get(item);
    if (!made) gateItems.set(item, (made = gateItem(item)));
    out.push(made);
  }
  return out;
}

function gateItem(item: InboxItem): LiveWorkItem {
  const gateId = gateIdOf(item)!;
  const answer = item.kind === 'elicitation';
  const p = item.payload ?? {};
  const spaceId = typeof p.spaceId === 'string' ? p.spaceId : undefined;
  const runId = typeof p.runId === 'string' ? p.runId : undefined;
  return {
    key: `gate:${gateId}`, source: 'inbox', state: 'waiting', ask: answer ? 'answer' : 'approval',
    agentId: item.actor?.agentId ?? null, agentName: item.actor?.name ?? undefined,
    what: shorten((answer ? p.question : p.summary) || item.title), spaceId, startedAt: startOf(item.createdAt), runId, gateId,
    target: spaceId && runId ? { kind: 'run', spaceId, runId } : { kind: 'inbox' },
  };
}

export function jobItems(jobsBySpace: Record<string, Job[] | undefined>, memberId: string | null): LiveWorkItem[] {
  const out: LiveWorkItem[] = [];
  for (const [spaceId, jobs] of Object.entries(jobsBySpace)) {
    for (const job of jobs ?? []) {
      if (FINAL_JOB_STATES.includes(job.state)) continue;
      let produced = false;
      for (const step of job.steps) {
        const agentId = step.assignee?.agentId ?? null;
        const agentName = step.assignee?.name ?? undefined;
        const target = step.runId ? { kind: 'run' as const, spaceId, runId: step.runId, jobId: job.id } : { kind: 'task' as const, spaceId, taskId: job.id };
        const gate = step.pendingGate;
        if ((step.status === 'waiting_approval' || step.status === 'waiting_answer') && gate?.gateId) {
          const mayDecide = gate.viewerCanDecide === true || (!gate.owner && gate.viewerCanDecide === undefined && !!memberId && job.askedBy?.memberId === memberId);
          if (!mayDecide) continue;
          const answer = step.status === 'waiting_answer';
          out.push({
            key: `gate:${gate.gateId}`, source: 'job', state: 'waiting', ask: answer ? 'answer' : 'approval', agentId, agentName,
            what: shorten((answer ? gate.question : gate.summary) || step.title), spaceId, startedAt: startOf(step.startedAt), runId: step.runId ?? undefined, gateId: gate.gateId, target,
          });
          produced = true;
        } else if (step.status === 'running' && step.runId) {
          out.push({ key: `job:${step.runId}`, source: 'job', state: 'working', agentId, agentName, what: shorten(step.title), spaceId, startedAt: startOf(step.startedAt), runId: step.runId, target });
          produced = true;
        }
      }
      if (!produced && (job.state === 'planning' || job.state === 'running')) {
        const first = job.steps.find((s) => s.assignee?.agentId);
        out.push({
          key: `job:${job.id}`, source: 'job', state: 'working', agentId: first?.assignee?.agentId ?? job.composedBy?.agentId ?? null,
          agentName: first?.assignee?.name ?? job.composedBy?.agentName, what: shorten(job.title), spaceId, startedAt: startOf(job.startedAt),
          target: { kind: 'task', spaceId, taskId: job.id },
        });
      }
    }
  }
  return out;
}

export function executingItems(runs: ExecutingRun[]): LiveWorkItem[] {
  return runs.filter((r) => r.agentId).map((r) => ({
    key: `run:${r.runId}`, source: 'background' as const, state: 'working' as const, agentId: r.agentId ?? null, what: null,
    startedAt: startOf(r.startedAt), runId: r.runId, target: { kind: 'agent' as const, agentId: r.agentId! },
  }));
}

const TERMINAL = ['completed', 'failed', 'cancelled'];

export interface RunOutcomes {
  outcome: Map<string, 'done' | 'failed'>;
  ended: Set<string>;
}

/** Outcomes by run: from run status reads, and from failure, timeout, delivery and report items. */
export function runOutcomes(statuses: Record<string, string | undefined>, items: InboxItem[]): RunOutcomes {
  const outcome = new Map<string, 'done' | 'failed'>();
  const ended = new Set<string>();
  for (const [runId, status] of Object.entries(statuses)) {
    if (!status || !TERMINAL.includes(status)) continue;
    ended.add(runId);
    if (status === 'completed') outcome.set(runId, 'done');
    else if (status === 'failed') outcome.set(runId, 'failed');
  }
  for (const item of items) {
    const runId = item.originRunId ?? (typeof item.payload?.runId === 'string' ? item.payload.runId : undefined);
    if (!runId) continue;
    if (item.kind === 'failure' || item.kind === 'timeout') outcome.set(runId, 'failed');
    else if ((item.kind === 'delivery' || item.kind === 'report') && outcome.get(runId) !== 'failed') outcome.set(runId, 'done');
  }
  return { outcome, ended };
}

export interface LiveInputs {
  /** Chat, hand-off and tracked background items of the conversation store, in its order. */
  chat: LiveWorkItem[];
  jobs: LiveWorkItem[];
  executing: LiveWorkItem[];
  inbox: LiveWorkItem[];
  inboxItems: InboxItem[];
  outcomes: RunOutcomes;
}

/** One list: chat and hand-offs, then jobs, executing runs and inbox gates, each key and working run once. */
export function mergeLiveWork(input: LiveInputs): LiveWorkItem[] {
  const out: LiveWorkItem[] = [];
  const keys = new Set<string>();
  const runs = new Set<string>();
  const add = (item: LiveWorkItem) => {
    if (keys.has(item.key)) return;
    if (item.state === 'working' && item.runId && runs.has(item.runId)) return;
    keys.add(item.key);
    if (item.runId) runs.add(item.runId);
    out.push(item);
  };
  let inboxRuns: Set<unknown> | null = null;
  const runHasInboxItem = (runId: string) => {
    if (!inboxRuns) {
      inboxRuns = new Set();
      for (const i of input.inboxItems) {
        if (i.originRunId) inboxRuns.add(i.originRunId);
        if (i.payload?.runId) inboxRuns.add(i.payload.runId);
      }
    }
    return inboxRuns.has(runId);
  };
  const gateOfRun = new Map(input.inbox.filter((i) => i.runId).map((i) => [i.runId!, i]));
  const over = (runId: string | undefined) => !!runId && (input.outcomes.outcome.has(runId) || input.outcomes.ended.has(runId));
  for (const item of input.chat) {
    if (item.source === 'handoff') {
      if (over(item.runId)) continue;
      const gate = item.runId ? gateOfRun.get(item.runId) : undefined;
      if (gate) {
        add({ ...gate, agentId: gate.agentId ?? item.agentId, conversationId: item.conversationId, whereHint: item.whereHint });
        continue;
      }
    }
    add(item);
  }
  input.jobs.forEach(add);
  for (const item of input.executing) {
    if (item.runId && (runHasInboxItem(item.runId) || over(item.runId))) continue;
    add(item);
  }
  input.inbox.forEach(add);
  return out;
}

/** The sidebar's live dots: per conversation and per space, waiting when any item waits. */
export function liveIndex(items: LiveWorkItem[]): { conversations: Record<string, 'working' | 'waiting'>; spaces: Record<string, 'working' | 'waiting'> } {
  const conversations: Record<string, 'working' | 'waiting'> = {};
  const spaces: Record<string, 'working' | 'waiting'> = {};
  for (const i of items) {
    const s = i.state === 'waiting' ? 'waiting' : 'working';
    if (i.conversationId && conversations[i.conversationId] !== 'waiting') conversations[i.conversationId] = s;
    if (i.spaceId && spaces[i.spaceId] !== 'waiting') spaces[i.spaceId] = s;
  }
  return { conversations, spaces };
}

/** The agents of live items, for the registry's "live-work" source. */
export function liveAgents(items: LiveWorkItem[]): Record<string, 'working' | 'waiting'> {
  const out: Record<string, 'working' | 'waiting'> = {};
  for (const i of items) {
    if (!i.agentId) continue;
    if (out[i.agentId] !== 'waiting') out[i.agentId] = i.state === 'waiting' ? 'waiting' : 'working';
  }
  return out;
}
