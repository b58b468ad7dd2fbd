// Inbox items as the screens read them, and the rules that sort them into
// what needs the member and what is a quick read.
export type InboxItemState = 'unread' | 'seen' | 'dismissed' | 'archived' | 'snoozed';
export type GateLiveness = 'live' | 'lapsed' | 'dangling' | 'not_a_decision';
export type ExpiredCause = 'conflict409' | 'lapsed' | 'dangling';

export interface InboxActor {
  kind?: 'human' | 'system' | 'agent' | string;
  agentId?: string | null;
  id?: string | null;
  name?: string | null;
}

export interface InboxPayload {
  gateId?: string;
  gateKind?: string;
  question?: string;
  summary?: string;
  command?: string;
  args?: Record<string, unknown>;
  runId?: string;
  spaceId?: string;
  taskId?: string;
  taskTitle?: string;
  owner?: string | null;
  viewerCanDecide?: boolean;
  expiresAt?: string;
  [key: string]: unknown;
}

export interface InboxItem {
  id: string;
  kind: string;
  priorityRank?: number;
  state: InboxItemState | string;
  createdAt?: string;
  updatedAt?: string;
  seenAt?: string | null;
  archivedAt?: string | null;
  snoozedUntil?: string | null;
  title?: string;
  brief?: string;
  actor?: InboxActor;
  payload?: InboxPayload;
  liveness?: GateLiveness | string;
  autoArchived?: boolean;
  originRunId?: string;
}

export type Bucket = 'action' | 'quick';

/** Approvals, questions and anything ranked 80 or more need the member; the rest are quick reads. */
export function bucketOf(item: Pick<InboxItem, 'kind' | 'priorityRank'>): Bucket {
  if (item.kind === 'approval' || item.kind === 'elicitation') return 'action';
  return (Number(item.priorityRank) || 0) >= 80 ? 'action' : 'quick';
}

export const isKept = (state: unknown): boolean => state === 'unread' || state === 'seen';

export const isGateKind = (kind: string): boolean => kind === 'approval' || kind === 'elicitation';

export function gateIdOf(item: InboxItem): string | null {
  const id = item.payload?.gateId;
  return typeof id === 'string' && id !== '' ? id : null;
}

/** A gate still open on the member: a kept approval or question with a gate id. */
export function isOpenGate(item: InboxItem): boolean {
  return isGateKind(item.kind) && isKept(item.state) && gateIdOf(item) !== null;
}

/** An open gate that is not expired, lapsed or dangling: its agent is waiting on the member. */
export function isWaitingGate(item: InboxItem, expired: Record<string, ExpiredCause | undefined>): boolean {
  return isOpenGate(item) && !expired[item.id] && item.liveness !== 'lapsed' && item.liveness !== 'dangling';
}

// Parsed once per item object: sorting a long inbox compares each many times.
const times = new WeakMap<InboxItem, number>();
export const timeOf = (item: InboxItem): number => {
  let t = times.get(item);
  if (t === undefined) {
    t = Date.parse(item.createdAt ?? '');
    if (Number.isNaN(t)) t = 0;
    times.set(item, t);
  }
  return t;
};

/** Why a gate card can no longer be decided: a refused decision, else the liveness the cloud reports. */
export function expiredCauseOf(item: InboxItem, refused: ExpiredCause | undefined): ExpiredCause | undefined {
  if (refused) return refused;
  if (!isGateKind(item.kind)) return undefined;
  return item.liveness === 'lapsed' ? 'lapsed' : item.liveness === 'dangling' ? 'dangling' : undefined;
}
