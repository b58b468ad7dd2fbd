// Deciding a gate from its card: which decision the commit bar sends, and
// what each refusal of the cloud means for the card.
import { ApiServerError } from '../gateway/errors';
import { decideGate, type GateDecision } from './api';
import { markExpired, removeItem } from './store';
import type { InboxItem } from './types';

/** Edited arguments make it "edit"; else a note makes it "respond"; else "accept". */
export function chooseDecision(original: Record<string, unknown> | undefined, edited: Record<string, unknown> | null, note: string): GateDecision {
  if (edited && JSON.stringify(edited) !== JSON.stringify(original ?? {})) return { kind: 'edit', args: edited };
  const text = note.trim();
  if (text) return { kind: 'respond', text };
  return { kind: 'accept' };
}

export const DECISION_TOASTS: Record<GateDecision['kind'], string> = { accept: 'Approved', edit: 'Approved', respond: 'Sent', answer: 'Sent', reject: 'Rejected' };

export type DecisionOutcome = { ok: true; toast: string } | { ok: false; removed?: boolean; expired?: boolean; message: string | null };

function alreadyResolved(e: ApiServerError): boolean {
  const d = e.details as Record<string, unknown> | null | undefined;
  const text = JSON.stringify(d ?? '') + e.code + e.message;
  return /already[ _-]?(resolved|decided)|GATE_RESOLVED/i.test(text);
}

/** Sends the decision; the card goes away on success or when someone decided first. */
export async function decide(item: InboxItem, d: GateDecision): Promise<DecisionOutcome> {
  const gateId = item.payload?.gateId;
  if (!gateId) return { ok: false, message: 'Could not record your decision. Try again.' };
  try {
    await decideGate(gateId, d);
    removeItem(item.id);
    return { ok: true, toast: DECISION_TOASTS[d.kind] };
  } catch (e) {
    if (e instanceof ApiServerError && e.status === 409) {
      if (alreadyResolved(e)) {
        removeItem(item.id);
        return { ok: false, removed: true, message: null };
      }
      markExpired(item.id, 'conflict409');
      return { ok: false, expired: true, message: null };
    }
    if (e instanceof ApiServerError && e.code === 'edit_not_supported_for_gate_kind') {
      return { ok: false, message: 'This request has no tool call to edit. Approve it, add a note, or reject it instead.' };
    }
    return { ok: false, message: 'Could not record your decision. Try again.' };
  }
}
