// Onboarding's calls and texts: the onboarding state, creating the first
// organisation, the plan's promo codes and subscription, and credit codes.
import { api, apiPath, onboardingPath, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { queryClient } from '../gateway/queryClient';
import { switchOrganization } from '../session/auth';
import { adoptTokens, type SignInAnswer } from '../session/session';
import { formatCents } from './money';

export interface PendingInvite {
  id: string;
  token?: string;
  orgName?: string | null;
  org?: { name?: string | null } | null;
  role?: string | null;
}

export interface OnboardingState {
  pendingInvites?: PendingInvite[];
  /** An organisation created earlier whose set-up was not finished. */
  provisionalOrg?: { id: string; name?: string | null } | null;
}

export const onboardingKey = ['onboarding'];

export const readOnboarding = () => api.auth.get<OnboardingState>(onboardingPath());

export const WAITLIST = "You're on the Wendral waitlist. We review new teams personally — we'll email you the moment your spot opens.";

/** The text of a failed organisation creation. */
export function createFailure(e: unknown): string {
  if (e instanceof ApiServerError) {
    if (e.code === 'WAITLIST_NOT_APPROVED') return WAITLIST;
    if (e.status === 409) return 'That URL is taken. Try another.';
    if (e.status === 422 && e.message.trim()) return e.message.trim();
  }
  return 'Could not create your organization. Please try again.';
}

const systemZone = () => Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
const systemLocale = () => (typeof navigator !== 'undefined' && navigator.language) || 'en';

/**
 * Creates the organisation, adopts a session the answer carries, and switches
 * to it; answers the new organisation's id.
 */
export async function createOrganization(name: string): Promise<string> {
  const answer = await api.api.post<{ id?: string; org?: { id?: string }; session?: SignInAnswer | null }>(apiPath('orgs'), {
    name: name.trim(), defaultTimezone: systemZone(), defaultLocale: systemLocale(),
  });
  const id = answer?.org?.id ?? answer?.id;
  if (typeof id !== 'string' || id === '') throw new Error('the new organisation has no id');
  if (answer?.session) await adoptTokens(answer.session);
  await switchOrganization(id);
  void queryClient.invalidateQueries({ queryKey: onboardingKey });
  return id;
}

export interface Promo {
  code: string;
  percentOff?: number | null;
  amountOffCents?: number | null;
  duration?: 'forever' | 'repeating' | 'once' | string;
  durationInMonths?: number | null;
}

/** "{percent}% off" or "{amount} off", then how long it lasts. */
export function promoDiscount(p: Promo): string {
  const off = typeof p.percentOff === 'number' && p.percentOff > 0 ? `${p.percentOff}% off` : `${formatCents(p.amountOffCents ?? 0)} off`;
  if (p.duration === 'forever') return `${off} forever`;
  if (p.duration === 'repeating' && typeof p.durationInMonths === 'number' && p.durationInMonths > 0) return `${off} for ${p.durationInMonths} months`;
  return `${off} first invoice`;
}

/** The monthly total in cents for seats at a price, after a promo code. */
export function planTotalCents(seatPriceCents: number, seats: number, promo: Promo | null): number {
  const base = Math.max(0, seatPriceCents) * Math.max(1, seats);
  if (!promo) return base;
  if (typeof promo.percentOff === 'number' && promo.percentOff > 0) return Math.max(0, Math.round(base * (1 - Math.min(100, promo.percentOff) / 100)));
  return Math.max(0, base - Math.max(0, promo.amountOffCents ?? 0));
}

export const PROMO_INVALID = 'That promo code isn’t valid. Check it and try again.';

export async function checkPromo(org: string, code: string): Promise<Promo | null> {
  try {
    const p = await api.api.get<Promo | null>(withQuery(apiPath('orgs', org, 'billing', 'promo-code'), { code: code.trim() }));
    return p && typeof p.code === 'string' ? p : null;
  } catch (e) {
    if (e instanceof ApiServerError && (e.status === 404 || e.status === 422)) return null;
    throw e;
  }
}

/** The text of a failed subscription start: the provider's own message, a declined card, or the generic text. */
export function subscriptionFailure(e: unknown): string {
  if (e instanceof ApiServerError && e.code === 'PAYMENT_FAILED') return 'Your card was declined. Check the details or try a different card.';
  if (e instanceof ProviderError) return e.message;
  return 'Couldn’t start your subscription. Please try again.';
}

/** A failure the payment provider reported itself; its message is shown as it is. */
export class ProviderError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ProviderError';
  }
}

/** Credit codes: a four-letter product prefix and three groups of four. */
export const CREDIT_CODE_FORMAT = 'WNDR-XXXX-XXXX-XXXX';

export const redeemCode = (org: string, code: string) => api.api.post(apiPath('orgs', org, 'wallet', 'redeem-code'), { code: code.trim().toUpperCase() });
