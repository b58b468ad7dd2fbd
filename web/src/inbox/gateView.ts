// What a gate card says beside its buttons: the action it would run, the
// decision history of the tool, how long it has waited, the brief's editable
// arguments, and the receipt of a gate once it is decided.
import type { InboxPayload } from './types';

export type GateState = 'pending' | 'accepted' | 'edited' | 'responded' | 'rejected' | 'expired';

/** Who decided: the viewer, a named person, or the agent's own policy. */
export type Decider = { kind: 'you' } | { kind: 'person'; name: string } | { kind: 'auto' } | null;

export interface ReceiptInput {
  state: GateState | 'dangling' | string;
  by?: Decider;
  /** The paused work did not go on (a job step or run that never ran). */
  notRun?: boolean;
}

/** The receipt line of a decided gate; null while it is still pending. */
export function receiptText({ state, by = null, notRun = false }: ReceiptInput): string | null {
  if (state === 'expired') return 'Not run — expired before a decision';
  if (state === 'dangling') return 'Not run — no longer available';
  if (state === 'rejected') {
    if (notRun) return by?.kind === 'you' ? 'Not run — you declined' : by?.kind === 'person' ? `Not run — ${by.name} declined` : 'Not run — declined';
    return by?.kind === 'you' ? 'Declined by you' : by?.kind === 'person' ? `Declined by ${by.name}` : 'Declined';
  }
  if (state === 'edited') return 'Approved with edits';
  if (state === 'responded') return 'Approved with a note';
  if (state === 'accepted') {
    if (by?.kind === 'auto') return 'Approved automatically';
    return by?.kind === 'you' ? 'Approved by you' : by?.kind === 'person' ? `Approved by ${by.name}` : 'Approved';
  }
  return null;
}

/** Reads who decided from a gate record: `decidedBy` {kind, memberId, name} or `autoApproved`. */
export function deciderOf(gate: { autoApproved?: unknown; decidedBy?: unknown } | null | undefined, memberId: string | null): Decider {
  if (!gate) return null;
  if (gate.autoApproved === true) return { kind: 'auto' };
  const d = gate.decidedBy as { kind?: unknown; memberId?: unknown; name?: unknown } | null | undefined;
  if (!d || typeof d !== 'object') return null;
  if (d.kind === 'auto' || d.kind === 'policy') return { kind: 'auto' };
  if (memberId && d.memberId === memberId) return { kind: 'you' };
  return typeof d.name === 'string' && d.name.trim() ? { kind: 'person', name: d.name.trim() } : null;
}

export interface GateAction {
  label: 'Shell command' | 'Run code';
  text: string;
  sandbox: boolean;
}

/** The action a gate would run: a shell command, or code (SQL included); marked when it runs in the sandbox. */
export function gateAction(p: InboxPayload): GateAction | null {
  const sandbox = p.sandbox === true;
  if (typeof p.command === 'string' && p.command.trim()) return { label: 'Shell command', text: p.command, sandbox };
  for (const key of ['code', 'sql'] as const) {
    const v = p[key];
    if (typeof v === 'string' && v.trim()) return { label: 'Run code', text: v, sandbox };
  }
  return null;
}

export interface GateHistory {
  approved: number;
  edited: number;
  rejected: number;
  days: number;
}

/** The context line of a tool's past decisions and the lean the cloud gives. */
export function gateContext(p: InboxPayload): { lean: 'Leans approve' | 'Caution' | null; history: string | null } {
  const lean = p.lean === 'approve' ? 'Leans approve' : p.lean === 'caution' ? 'Caution' : null;
  const h = p.history as Partial<GateHistory> | undefined;
  if (!h || typeof h !== 'object') return { lean, history: null };
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
  const days = n(h.days) || 30;
  const [approved, edited, rejected] = [n(h.approved), n(h.edited), n(h.rejected)];
  const history = approved + edited + rejected === 0
    ? `First time — 0 approved · 0 rejected · last ${days} days`
    : `${approved} approved · ${edited} edited · ${rejected} rejected · last ${days} days`;
  return { lean, history };
}

/** "Waited 5 min" / "Waited 3 h" / "Waited 2 d" since the gate was asked. */
export function waitedLabel(since: string | undefined, now: number): string | null {
  const at = Date.parse(since ?? '');
  if (Number.isNaN(at)) return null;
  const min = Math.max(0, Math.floor((now - at) / 60_000));
  if (min < 60) return `Waited ${Math.max(1, min)} min`;
  if (min < 1440) return `Waited ${Math.floor(min / 60)} h`;
  return `Waited ${Math.floor(min / 1440)} d`;
}

/**
 * The parts of a gate's arguments the member can rewrite on the card: the
 * prose of a reply (`body`, else `text`) and its recipients (`to`).
 */
export interface BriefDraft {
  proseKey: 'body' | 'text' | null;
  prose: string;
  recipients: string[] | null;
}

export function briefOf(args: Record<string, unknown> | undefined): BriefDraft {
  const a = args ?? {};
  const proseKey = typeof a.body === 'string' ? 'body' : typeof a.text === 'string' ? 'text' : null;
  const recipients = Array.isArray(a.to) && a.to.every((r) => typeof r === 'string') ? (a.to as string[]) : null;
  return { proseKey, prose: proseKey ? String(a[proseKey]) : '', recipients };
}

/** The arguments rebuilt from the draft; null when the member changed nothing. */
export function editedArgs(args: Record<string, unknown> | undefined, draft: BriefDraft): Record<string, unknown> | null {
  const before = briefOf(args);
  const proseChanged = draft.proseKey !== null && draft.prose !== before.prose;
  const recipientsChanged = draft.recipients !== null && before.recipients !== null && draft.recipients.join('\n') !== before.recipients.join('\n');
  if (!proseChanged && !recipientsChanged) return null;
  const next: Record<string, unknown> = { ...(args ?? {}) };
  if (proseChanged && draft.proseKey) next[draft.proseKey] = draft.prose;
  if (recipientsChanged) next.to = draft.recipients;
  return next;
}

/** The receipt the viewer's own decision leaves on a card; an approved run resumes. */
export function ownDecisionReceipt(approve: boolean): { text: string; resuming?: boolean } {
  return approve ? { text: receiptText({ state: 'accepted', by: { kind: 'you' } })!, resuming: true } : { text: receiptText({ state: 'rejected', by: { kind: 'you' } })! };
}
