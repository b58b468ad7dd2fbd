// Space jobs as the job cards and the live-work gathering read them.
export const JOB_STATES = ['planning', 'queued', 'running', 'waiting_approval', 'waiting_answer', 'done', 'failed', 'cancelled', 'stopped_early', 'not_run'] as const;
export const STEP_STATES = ['pending', 'running', 'waiting_approval', 'waiting_answer', 'done', 'failed', 'cancelled', 'stopped_early', 'skipped', 'not_run'] as const;
export type JobState = (typeof JOB_STATES)[number];
export type StepState = (typeof STEP_STATES)[number];
export const FINAL_JOB_STATES: JobState[] = ['done', 'failed', 'cancelled', 'stopped_early', 'not_run'];

export interface JobGate { gateId: string; viewerCanDecide?: boolean; owner?: string | null; summary?: string; question?: string; kind?: string }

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
  lastActivity?: { toolName: string; at: string } | null;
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
