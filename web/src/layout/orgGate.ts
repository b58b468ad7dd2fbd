// The organisation gate: whether the layout may render, must wait, sends the
// member to onboarding, or switches to the first membership.
import type { Membership } from '../session/session';

export type GateDecision = 'wait' | 'onboarding' | 'render' | 'switch';

export function orgGate(input: { memberships: Membership[] | undefined; memberKnown: boolean; switching: boolean; activeOrgId: string | null }): GateDecision {
  if (input.memberships === undefined) return 'wait';
  if (input.memberships.length === 0) return 'onboarding';
  if (!input.memberKnown || input.switching) return 'wait';
  if (input.activeOrgId !== null && input.memberships.some((m) => m.id === input.activeOrgId)) return 'render';
  return 'switch';
}
