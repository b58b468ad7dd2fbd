// Space jobs as the job cards and the live-work gathering read them.
export const JOB_STATES = ['planning', 'queued', 'running', 'waiting_approval', 'waiting_answer', 'done', 'failed', 'cancelled', 'stopped_early', 'not_run'] as const;
export const STEP_STATES = ['pending', 'running', 'waiting_approval', 'waiting_answer', 'done', 'failed', 'cancelled', 'stopped_early', 'skipped', 'not_run'] as const;
export type JobState = (typeof JOB_STATES)[number];
export type StepState = (typeof STEP_STATES)[number];
export const FINAL_JOB_STATES: JobState[] = ['done', 'failed', 'cancelled', 'stopped_early', 'not_run'];

export interface JobGate {
  gateId: string;
  viewerCanDecide?: boolean;
  owner?: string | null;
  summary?: string;
  question?: string;
  kind?: string;
  command?: string | null;
  expiresAt?: string | null;
  /** For a decided gate: its server state and who decided. */
  state?: string;
  decidedBy?: { kind?: string; memberId?: string; name?: string } | null;
  autoApproved?: boolean;
}

export interface JobStep {
  index: number;
  title: string;
  assignee?: { agentId?: string; name?: string } | null;
  status: StepState;
  dependsOn?: number[];
  runId?: string | null;
  startedAt?: string | null;
  endedAt?: string | null;
  pendingGate?: JobGate | null;
  lastGate?: JobGate | null;
  files?: Array<{ id?: string; name: string }>;
  lastActivity?: { toolName: string; at: string; command?: string | null } | null;
  stale?: boolean;
  waitingForSlot?: { ahead?: number } | boolean | null;
}

export interface Job {
  id: string;
  kind: 'plan' | 'run';
  title: string;
  askedBy?: { memberId?: string; name?: string } | null;
  composedBy?: { kind: 'agent'; agentId: string; agentName?: string } | null;
  state: JobState;
  startedAt?: string | null;
  endedAt?: string | null;
  threadId?: string | null;
  channelId?: string | null;
  steps: JobStep[];
}

/** Unknown job states read as running, unknown step states as pending. */
export function readJob(raw: unknown): Job | null {
  const j = raw as Partial<Job> | null;
  if (!j || typeof j.id !== 'string') return null;
  const state = (JOB_STATES as readonly string[]).includes(String(j.state)) ? (j.state as JobState) : 'running';
  const steps = (Array.isArray(j.steps) ? j.steps : []).map((s, n) => ({
    ...s,
    index: Number(s?.index) || n + 1,
    title: String(s?.title ?? ''),
    status: (STEP_STATES as readonly string[]).includes(String(s?.status)) ? s.status : 'pending',
  })) as JobStep[];
  return { ...(j as Job), kind: j.kind === 'plan' ? 'plan' : 'run', title: String(j.title ?? ''), state, steps };
}

export const jobsKey = (spaceId: string) => ['spaces-v2', spaceId, 'jobs'];
/** Refetched every 5 s while any job is unfinished, else every minute. */
export const jobsPollMs = (jobs: Job[] | undefined) => (jobs?.some((j) => !FINAL_JOB_STATES.includes(j.state)) ? 5_000 : 60_000);

/** "Running {command}" while a step runs a command, else "Using {tool}"; nothing when it is not running. */
export function stepActivity(step: Pick<JobStep, 'status' | 'lastActivity'>): string | null {
  const a = step.lastActivity;
  if (step.status !== 'running' || !a) return null;
  if (a.command) return `Running ${a.command}`;
  return a.toolName ? `Using ${a.toolName}` : null;
}

/** "Waiting for a free slot", with "· {n} ahead" when the queue is known. */
export function stepSlot(step: Pick<JobStep, 'waitingForSlot'>): string | null {
  const w = step.waitingForSlot;
  if (!w) return null;
  const ahead = typeof w === 'object' && Number.isFinite(w.ahead) && (w.ahead as number) > 0 ? Math.floor(w.ahead as number) : 0;
  return ahead ? `Waiting for a free slot · ${ahead} ahead` : 'Waiting for a free slot';
}

/** The agents the steps are assigned to, each once, in step order. */
export function jobTeam(job: Pick<Job, 'steps'>): string[] {
  const names: string[] = [];
  for (const s of job.steps) {
    const n = s.assignee?.name?.trim();
    if (n && !names.includes(n)) names.push(n);
  }
  return names;
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

export function elapsedLabel(ms: number): string {
  const min = Math.max(0, Math.floor(ms / 60_000));
  if (min < 1) return 'under a minute';
  if (min < 60) return `${min} min`;
  const h = Math.floor(min / 60);
  return min % 60 ? `${h} h ${min % 60} min` : `${h} h`;
}

/** The folded card's line: "{steps} · {agents} · {elapsed}". */
export function jobFold(job: Pick<Job, 'steps' | 'startedAt' | 'endedAt'>, now: number): string {
  const parts = [plural(job.steps.length, 'step', 'steps'), plural(jobTeam(job).length, 'agent', 'agents')];
  const start = Date.parse(job.startedAt ?? '');
  if (!Number.isNaN(start)) {
    const end = Date.parse(job.endedAt ?? '');
    parts.push(elapsedLabel((Number.isNaN(end) ? now : end) - start));
  }
  return parts.join(' · ');
}

const LIVE_STEPS: StepState[] = ['running', 'waiting_approval', 'waiting_answer'];
/** The runs a job's stop ends: those of its steps still running or waiting. */
export function stoppableRuns(job: Pick<Job, 'steps' | 'state'>): string[] {
  if (FINAL_JOB_STATES.includes(job.state)) return [];
  return job.steps.filter((s) => LIVE_STEPS.includes(s.status) && s.runId).map((s) => s.runId as string);
}
