// A space's work: its conversations (threads) with their entries, composing
// a task from the composer and reading the receipt, tasks with their steps,
// runs and their tool steps, the private assistant's turns and the space's
// pinned windows. Calls, cache keys and the rules the screens share.
import { api, apiPath, fetchAllPages, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { readEntry, type Entry } from './stream';

export interface Thread { id: string; title?: string | null; channelId?: string | null; spaceId?: string | null; taskId?: string | null; updatedAt?: string | null; entryCount?: number }
export interface Task {
  id: string;
  title?: string | null;
  kind?: string | null;
  status?: string | null;
  threadId?: string | null;
  channelId?: string | null;
  assignee?: { agentId: string; name?: string | null } | null;
  scheduleText?: string | null;
  nextRunAt?: string | null;
  currentRunId?: string | null;
  updatedAt?: string | null;
  scheduledTaskId?: string | null;
  selectedAutonomyLevel?: string | null;
}
export interface TaskStep { index: number; title: string; status: string; runId?: string | null; assignee?: { agentId?: string; name?: string } | null }

export const threadKey = (threadId: string) => ['threads', threadId];
export const threadEntriesKey = (threadId: string) => ['threads', threadId, 'entries'];
export const threadGatesKey = (threadId: string) => ['threads', threadId, 'gates'];
export const spaceThreadsKey = (spaceId: string) => ['spaces-v2', spaceId, 'threads'];
export const spaceTasksKey = (spaceId: string) => ['spaces-v2', spaceId, 'tasks'];
export const taskKey = (taskId: string) => ['tasks', taskId];
export const runKey = (runId: string) => ['runs', runId];
export const runDetailKey = (runId: string) => ['runs', runId, 'detail'];
export const pinsKey = (spaceId: string) => ['spaces-v2', spaceId, 'artifact-pins'];

export const fetchThread = (threadId: string) => api.api.get<Thread>(apiPath('threads', threadId));
export const fetchSpaceThreads = (spaceId: string) =>
  fetchAllPages((cursor) => api.api.getList<Thread>(withQuery(apiPath('spaces', spaceId, 'threads'), { limit: 50, cursor })), { label: 'threads' });
export const fetchSpaceTasks = (spaceId: string) => api.api.getList<Task>(withQuery(apiPath('spaces', spaceId, 'tasks'), { limit: 50 })).then((p) => p.items);

export const THREAD_PAGE = 100;

/** Every entry of a thread after `afterSeq`, in pages of 100, kept in sequence order. */
export async function fetchThreadEntries(threadId: string, afterSeq?: number): Promise<Entry[]> {
  const out: Entry[] = [];
  let after = afterSeq;
  for (let page = 0; page < 50; page++) {
    const list = await api.api.getList<Record<string, unknown>>(withQuery(apiPath('threads', threadId, 'entries'), { afterSeq: after, limit: THREAD_PAGE }));
    const entries = list.items.map(readEntry).filter((e): e is Entry => e !== null);
    out.push(...entries);
    const last = entries.at(-1)?.threadSeq;
    if (entries.length < THREAD_PAGE || typeof last !== 'number') break;
    after = last;
  }
  return out;
}

/** History and live entries as one feed: by id once, history first, live entries after in arrival order. */
export function mergeFeed(history: readonly Entry[], live: readonly Entry[]): Entry[] {
  const seen = new Set<string>();
  const out: Entry[] = [];
  for (const e of [...history, ...live]) {
    if (seen.has(e.id)) continue;
    seen.add(e.id);
    out.push(e);
  }
  return out;
}

export function entryText(e: Entry): string {
  const p = e.payload ?? {};
  if (typeof p.text === 'string') return p.text;
  if (typeof p.summary === 'string') return p.summary;
  if (typeof p.question === 'string') return p.question;
  return e.entryType === 'state_change' ? 'Updated the task' : '';
}

// ---- composing ---------------------------------------------------------------

export const TASK_TAGS = ['one_shot', 'scheduled', 'conditional', 'webhook', 'workflow'] as const;
export type TaskTag = (typeof TASK_TAGS)[number];
export type NeedsSetup =
  | { kind: 'null_assignee' }
  | { kind: 'no_agents' }
  | { kind: 'membership'; agentId: string; agentName: string }
  | { kind: 'clarification'; question: string };

export interface ComposeReceipt {
  threadId: string;
  entryId: string;
  taskId: string;
  tag: TaskTag;
  dispatched: boolean;
  actionKind: 'single_run' | 'workflow';
  spec: { triggerKind: 'now' | 'scheduled' | 'event' | 'condition'; stepCount?: number; confidence: number; scheduleText?: string; clarifyingQuestion?: string };
  assignee: { agentId: string; name: string; source?: string } | null;
  nextRunAt: string | null;
  needsSetupReason: NeedsSetup | null;
}

const s = (v: unknown) => (typeof v === 'string' ? v : undefined);

function readNeeds(raw: unknown): NeedsSetup | null {
  const r = raw as Record<string, unknown> | null;
  if (!r || typeof r !== 'object') return null;
  if (r.kind === 'null_assignee' || r.kind === 'no_agents') return { kind: r.kind };
  if (r.kind === 'membership' && s(r.agentId)) return { kind: 'membership', agentId: r.agentId as string, agentName: s(r.agentName) ?? 'this agent' };
  if (r.kind === 'clarification') return { kind: 'clarification', question: s(r.question) ?? '' };
  return null;
}

/** The compose answer as the receipt reads it: unknown tags are one-shot, a missing trigger is "now", confidence 0. */
export function readReceipt(raw: unknown): ComposeReceipt | null {
  const r = raw as Record<string, unknown> | null;
  if (!r || typeof r !== 'object' || !s(r.taskId)) return null;
  const tagText = s(r.taskKind) ?? s(r.tag);
  const tag = (TASK_TAGS as readonly string[]).includes(tagText ?? '') ? (tagText as TaskTag) : 'one_shot';
  const spec = (r.spec ?? {}) as Record<string, unknown>;
  const trigger = ['now', 'scheduled', 'event', 'condition'].includes(String(spec.triggerKind)) ? (spec.triggerKind as ComposeReceipt['spec']['triggerKind']) : 'now';
  const a = r.assignee as Record<string, unknown> | null | undefined;
  return {
    threadId: s(r.threadId) ?? '', entryId: s(r.entryId) ?? '', taskId: r.taskId as string, tag, dispatched: r.dispatched === true,
    actionKind: r.actionKind === 'workflow' ? 'workflow' : 'single_run',
    spec: {
      triggerKind: trigger, stepCount: typeof spec.stepCount === 'number' ? spec.stepCount : undefined, confidence: typeof spec.confidence === 'number' ? spec.confidence : 0,
      scheduleText: s(spec.scheduleText), clarifyingQuestion: s(spec.clarifyingQuestion),
    },
    assignee: a && s(a.agentId) ? { agentId: a.agentId as string, name: s(a.name) ?? 'Agent', source: s(a.source) } : null,
    nextRunAt: s(r.nextRunAt) ?? null,
    needsSetupReason: readNeeds(r.needsSetupReason),
  };
}

const KIND_LABELS: Record<TaskTag, string> = { one_shot: 'One-shot', scheduled: 'Scheduled', conditional: 'Conditional', webhook: 'On event', workflow: 'Workflow' };

export function taskKindLabel(r: Pick<ComposeReceipt, 'tag' | 'spec'>): string {
  if (r.tag === 'workflow' && r.spec.stepCount) return `Workflow · ${r.spec.stepCount} steps`;
  return KIND_LABELS[r.tag];
}

/** What the receipt says of the new task's state. */
export function receiptStatus(r: ComposeReceipt, cancelled: boolean): 'Working' | 'Needs you' | 'Standing by' | 'Cancelled' {
  if (cancelled) return 'Cancelled';
  if (r.needsSetupReason) return 'Needs you';
  return r.dispatched ? 'Working' : 'Standing by';
}

export interface PostInput { text: string; mentions?: string[] }

export const postThreadEntry = (threadId: string, input: PostInput) =>
  api.api.post<Record<string, unknown>>(apiPath('threads', threadId, 'entries'), { text: input.text, mentions: input.mentions?.length ? input.mentions : undefined });

export async function composeTask(spaceId: string, input: PostInput & { threadId?: string; channelId?: string }): Promise<ComposeReceipt> {
  const raw = await api.api.post<unknown>(apiPath('spaces', spaceId, 'compose'), {
    text: input.text, mentions: input.mentions?.length ? input.mentions : undefined, threadId: input.threadId, channelId: input.channelId,
  });
  const receipt = readReceipt(raw);
  if (!receipt) throw new Error('the compose answer names no task');
  return receipt;
}

export const assignTask = (taskId: string, agentId: string) => api.api.post(apiPath('tasks', taskId, 'assign'), { agentId });
export const resolveMembership = (taskId: string, agentId: string) => api.api.post(apiPath('tasks', taskId, 'resolve-membership'), { agentId });
export const answerClarification = (taskId: string, answer: string) => api.api.post(apiPath('tasks', taskId, 'answer-clarification'), { answer });
export const stopTask = (taskId: string) => api.api.post(apiPath('tasks', taskId, 'stop'), {});
export const deleteTask = (taskId: string) => api.api.delete(apiPath('tasks', taskId));
export const resumeWorkflow = (taskId: string) => api.api.post<Task>(apiPath('tasks', taskId, 'workflow', 'resume'), {});

// A workflow that stopped on its own before its last step (it failed, was
// paused or stopped early) can pick up where it stopped. One that runs,
// waits on someone, was cancelled by a member, or finished is not offered it.
const STALLED_WORKFLOW = ['failed', 'paused', 'stopped', 'stopped_early', 'interrupted'];
const FINISHED_STEP = ['done', 'skipped'];
/** The step a stalled workflow picks up at (its first unfinished one), or null when it cannot be resumed. */
export function resumePoint(task: Pick<Task, 'kind' | 'status'>, steps: readonly TaskStep[]): TaskStep | null {
  if (task.kind !== 'workflow' || !STALLED_WORKFLOW.includes(task.status ?? '')) return null;
  return [...steps].sort((a, b) => a.index - b.index).find((s) => !FINISHED_STEP.includes(s.status)) ?? null;
}

// ---- runs --------------------------------------------------------------------

export interface Run { id: string; status?: string | null; agentId?: string | null; agentName?: string | null; startedBy?: { memberId?: string; name?: string } | null; trigger?: string | null; taskId?: string | null; startedAt?: string | null; endedAt?: string | null }
export interface RunToolStep { id: string; toolName: string; status?: string | null; startedAt?: string | null; durationMs?: number | null; summary?: string | null; leg?: number }
export interface RunDetail { steps: RunToolStep[]; legs: number }

/** A run as the cloud answers it, bare or under "run". */
export async function fetchRun(runId: string): Promise<Run> {
  const raw = await api.api.get<Run & { run?: Run }>(apiPath('runs', runId));
  const run = raw?.run ?? raw;
  return { ...run, id: typeof run?.id === 'string' ? run.id : runId };
}
export async function fetchRunDetail(runId: string): Promise<RunDetail> {
  const raw = await api.api.get<{ steps?: unknown; legs?: unknown }>(apiPath('runs', runId, 'detail'));
  const steps = (Array.isArray(raw?.steps) ? raw.steps : []).filter((x): x is RunToolStep => !!x && typeof (x as RunToolStep).toolName === 'string').map((x, n) => ({ ...x, id: String(x.id ?? n) }));
  const legs = typeof raw?.legs === 'number' ? raw.legs : new Set(steps.map((x) => x.leg ?? 0)).size;
  return { steps, legs };
}
export const runControl = (runId: string, what: 'stop' | 'pause' | 'resume') => api.api.post(apiPath('runs', runId, what), {});

export const RUN_TRIGGERS: Record<string, string> = {
  delegation: 'Delegation', event: 'Event', manual: 'Manual', wendral_box: '@Wendral box', opportunity: 'Opportunity', schedule: 'Schedule', signal: 'Signal', email: 'Email (webhook)',
};
export const runTriggerLabel = (trigger: string | null | undefined) => RUN_TRIGGERS[trigger ?? ''] ?? 'Unknown';

export const TERMINAL_RUN = ['completed', 'failed', 'cancelled'];

/** The question before stopping a run: none for one's own, else who started it when known. */
export function stopRunQuestion(run: Pick<Run, 'startedBy'>, agent: string, memberId: string | null): string | null {
  const by = run.startedBy;
  if (!by || (by.memberId && by.memberId === memberId)) return null;
  return by.name ? `Stop ${agent}’s run started by ${by.name}?` : `Stop ${agent}’s run? Someone else started it.`;
}

// ---- the private assistant ---------------------------------------------------

export interface AssistantTurn { turnId: string; text: string; status: 'running' | 'completed' | 'cut_short' | 'failed' }

export async function askPrivately(spaceId: string, threadId: string, text: string, mentions: string[] = []): Promise<AssistantTurn> {
  const raw = await api.api.post<Record<string, unknown>>(apiPath('chat', 'turns'), { spaceId, text, mentions, threadId });
  const status = ['running', 'completed', 'cut_short', 'failed'].includes(String(raw?.status)) ? (raw.status as AssistantTurn['status']) : 'completed';
  return { turnId: s(raw?.turnId) ?? '', text: s(raw?.text) ?? '', status };
}

export const SHARED = 'Shared to the thread';
export const ALREADY_SHARED = 'Already shared to the thread';
export const CUT_SHORT = 'This answer was cut short, so it cannot be shared.';
export const NOT_FINISHED = 'Wendral has not finished answering yet.';
export const SHARE_FAILED = 'Could not share to the thread. Try again.';

/** Shares a finished private answer into the thread; answers the toast's text and whether it counts as shared. */
export async function shareToThread(threadId: string, turn: AssistantTurn): Promise<{ ok: boolean; message: string }> {
  if (turn.status === 'cut_short') return { ok: false, message: CUT_SHORT };
  if (turn.status === 'running') return { ok: false, message: NOT_FINISHED };
  try {
    await api.api.post(apiPath('threads', threadId, 'wendral', 'share'), { turnId: turn.turnId });
    return { ok: true, message: SHARED };
  } catch (e) {
    const code = e instanceof ApiServerError ? e.code : '';
    if (code === 'ALREADY_SHARED') return { ok: true, message: ALREADY_SHARED };
    if (code === 'TURN_CUT_SHORT') return { ok: false, message: CUT_SHORT };
    if (code === 'TURN_NOT_FINISHED') return { ok: false, message: NOT_FINISHED };
    return { ok: false, message: SHARE_FAILED };
  }
}

// ---- space windows (pins) ----------------------------------------------------

export interface Pin { id: string; kind: 'artifact' | 'channel'; fileId?: string | null; channelId?: string | null; title: string; url?: string | null }
export interface PinCandidate { kind: 'artifact' | 'channel'; id: string; title: string }

export const PIN_CANDIDATES_SHOWN = 20;

export const fetchPins = (spaceId: string) => api.api.getList<Pin>(apiPath('spaces', spaceId, 'artifact-pins')).then((p) => p.items);
export const fetchSpaceArtifacts = (spaceId: string, q: string) =>
  api.api.getList<{ id: string; title?: string | null; name?: string | null }>(withQuery(apiPath('spaces', spaceId, 'artifacts'), { q: q || undefined, limit: PIN_CANDIDATES_SHOWN + 1 }));
export const pinWindow = (spaceId: string, c: PinCandidate) =>
  api.api.post<Pin>(apiPath('spaces', spaceId, 'artifact-pins'), c.kind === 'artifact' ? { fileId: c.id } : { channelId: c.id });
export const unpinWindow = (spaceId: string, pinId: string) => api.api.delete(apiPath('spaces', spaceId, 'artifact-pins', pinId));

/**
 * The pin picker's rows: the space's artifacts and channels whose title holds
 * the query, those already pinned left out, at most 20; `more` when the
 * artifacts were cut.
 */
export function pinCandidates(
  artifacts: ReadonlyArray<{ id: string; title?: string | null; name?: string | null }>,
  channels: ReadonlyArray<{ id: string; name: string }>,
  pins: readonly Pin[],
  query: string,
): { rows: PinCandidate[]; more: boolean } {
  const q = query.trim().toLowerCase();
  const pinned = new Set(pins.map((p) => `${p.kind}:${p.kind === 'artifact' ? p.fileId : p.channelId}`));
  const all: PinCandidate[] = [
    ...channels.map((c) => ({ kind: 'channel' as const, id: c.id, title: `#${c.name}` })),
    ...artifacts.map((a) => ({ kind: 'artifact' as const, id: a.id, title: (a.title || a.name || 'Untitled').trim() })),
  ].filter((c) => !pinned.has(`${c.kind}:${c.id}`) && (!q || c.title.toLowerCase().includes(q)));
  return { rows: all.slice(0, PIN_CANDIDATES_SHOWN), more: artifacts.length > PIN_CANDIDATES_SHOWN || all.length > PIN_CANDIDATES_SHOWN };
}

/**
 * Where a pin opens inside the page, and the link a member copies: an
 * artifact's deep link, else the https address the cloud gives the pin (none
 * for a channel without one).
 */
export function pinTarget(spaceId: string, pin: Pin, scheme: string): { to: string; params: Record<string, string>; url: string | null } {
  const web = typeof pin.url === 'string' && /^https:\/\//.test(pin.url) ? pin.url : null;
  if (pin.kind === 'artifact' && pin.fileId) return { to: '/spaces/$id/artifact/$fileId', params: { id: spaceId, fileId: pin.fileId }, url: `${scheme}://artifact/${encodeURIComponent(pin.fileId)}` };
  return { to: '/spaces/$id/channels/$channelId', params: { id: spaceId, channelId: pin.channelId ?? '' }, url: web };
}

// ---- the read marker ---------------------------------------------------------

/** The newest activity of a feed, in epoch milliseconds (0 when none is dated). */
export function latestActivity(entries: readonly Pick<Entry, 'createdAt'>[]): number {
  let newest = 0;
  for (const e of entries) {
    const at = Date.parse(e.createdAt ?? '');
    if (!Number.isNaN(at) && at > newest) newest = at;
  }
  return newest;
}

export const markSpaceRead = (spaceId: string, lastReadAtMs: number) => api.api.post(apiPath('spaces', spaceId, 'read'), { lastReadAtMs });

// A task's schedule and autonomy, as the task screen changes them.
export const AUTONOMY_LEVELS = ['observe', 'draft', 'guarded', 'autonomous'] as const;
export const AUTONOMY_LABELS: Record<string, string> = { observe: 'Observe', draft: 'Draft', guarded: 'Guarded', autonomous: 'Autonomous' };
export interface Occurrence { at: string; status?: string | null }
export const occurrencesKey = (taskId: string) => ['tasks', taskId, 'occurrences'];
export const fetchOccurrences = async (taskId: string): Promise<Occurrence[]> =>
  (await api.api.getList<Occurrence>(apiPath('tasks', taskId, 'occurrences'))).items.filter((o) => typeof o?.at === 'string' && !Number.isNaN(Date.parse(o.at)));
export const setSchedule = (taskId: string, scheduleNl: string) => api.api.patch<Task>(apiPath('tasks', taskId, 'schedule'), { scheduleNl });
export const setAutonomy = (taskId: string, selectedAutonomyLevel: string) => api.api.patch<Task>(apiPath('tasks', taskId), { selectedAutonomyLevel });
export const runScheduledNow = (scheduledTaskId: string) => api.api.post(apiPath('scheduled-tasks', scheduledTaskId, 'run-now'), {});
/** Tasks that run on a schedule or a condition have a schedule section. */
export const isScheduled = (t: Pick<Task, 'kind' | 'scheduleText'>) => t.kind === 'scheduled' || t.kind === 'conditional' || !!t.scheduleText;

// The automation that starts a conditional task (a check on a schedule) or an
// event task, found in the space's lists by the task it starts.
export type AutomationKind = 'scheduled-tasks' | 'event-tasks';
export interface Automation { id: string; taskId: string; enabled?: boolean; conditionText?: string | null; eventText?: string | null; scheduleText?: string | null }
export const automationKindOf = (task: Pick<Task, 'kind'>): AutomationKind | null => (task.kind === 'conditional' ? 'scheduled-tasks' : task.kind === 'webhook' ? 'event-tasks' : null);
export const automationsKey = (spaceId: string, kind: AutomationKind) => ['spaces-v2', spaceId, kind];
export const fetchAutomations = async (spaceId: string, kind: AutomationKind): Promise<Automation[]> =>
  (await api.api.getList<Automation>(apiPath('spaces', spaceId, kind))).items.filter((a) => typeof a?.id === 'string' && typeof a?.taskId === 'string');
/** The words a member changes: a conditional task's condition, an event task's event. */
export const setAutomationWords = (kind: AutomationKind, id: string, text: string) =>
  kind === 'scheduled-tasks' ? api.api.patch<Automation>(apiPath('scheduled-tasks', id, 'condition'), { conditionNl: text }) : api.api.patch<Automation>(apiPath('event-tasks', id), { eventNl: text });
export const setAutomationEnabled = (kind: AutomationKind, id: string, enabled: boolean) => api.api.patch<Automation>(apiPath(kind, id), { enabled });
export const removeAutomation = (kind: AutomationKind, id: string) => api.api.delete(apiPath(kind, id));

/** When a future run is due: "in 5 min", "in 3 hours", "in 2 days", a date past a week; "now" once it is due. */
export function untilLabel(iso: string | null | undefined, now: number): string | null {
  const at = Date.parse(iso ?? '');
  if (Number.isNaN(at)) return null;
  const left = at - now;
  if (left < 60_000) return 'now';
  if (left < 3_600_000) return `in ${Math.round(left / 60_000)} min`;
  if (left < 86_400_000) {
    const h = Math.round(left / 3_600_000);
    return `in ${h} ${h === 1 ? 'hour' : 'hours'}`;
  }
  if (left < 7 * 86_400_000) {
    const d = Math.round(left / 86_400_000);
    return `in ${d} ${d === 1 ? 'day' : 'days'}`;
  }
  return `on ${new Date(at).toLocaleDateString('en', { month: 'short', day: 'numeric' })}`;
}

export interface ThreadFile { id: string; name: string; at: string | null }
/** The files a conversation's entries attached or delivered, each once, the latest first. */
export function threadFiles(entries: readonly Pick<Entry, 'payload' | 'createdAt'>[]): ThreadFile[] {
  const seen = new Map<string, ThreadFile>();
  for (const e of entries) {
    const p = (e.payload ?? {}) as Record<string, unknown>;
    for (const key of ['attachments', 'files']) {
      const list = p[key];
      if (!Array.isArray(list)) continue;
      for (const f of list as Array<Record<string, unknown> | null>) {
        const id = typeof f?.fileId === 'string' ? f.fileId : typeof f?.id === 'string' ? f.id : null;
        const name = typeof f?.name === 'string' ? f.name : typeof f?.title === 'string' ? f.title : null;
        if (id && name) seen.set(id, { id, name, at: e.createdAt ?? null });
      }
    }
  }
  return [...seen.values()].sort((a, b) => (Date.parse(b.at ?? '') || 0) - (Date.parse(a.at ?? '') || 0));
}
