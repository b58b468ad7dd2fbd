// Sign-in, sign-up, verification, password reset and change, sign-out,
// organisation switch and invitations. Each flow answers where the page
// should go next; the screens do the navigating.
import { api, authPath, onboardingPath, withQuery } from '../gateway/api';
import { gateway } from '../gateway/client';
import { ApiServerError } from '../gateway/errors';
import { queryClient } from '../gateway/queryClient';
import { deletePersisted, getPersisted, setPersisted } from '../lib/appState';
import { t } from '../lib/i18n';
import { log } from '../lib/log';
import {
  adoptTokens, clear, dropOrgData, fetchMeAndOrgs, isSignedIn, ORG_CHANGED, session, setMemberships,
  type Member, type Membership, type SignInAnswer,
} from './session';
import { emit, windowLabel } from '../ipc/core';

export class FormError extends Error {
  readonly field?: string;
  constructor(message: string, field?: string) {
    super(message);
    this.name = 'FormError';
    this.field = field;
  }
}

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const normaliseEmail = (email: string) => email.trim().toLowerCase();

export type Next = { to: string; search?: Record<string, unknown> };

async function adoptSignIn(answer: SignInAnswer): Promise<Next> {
  await adoptTokens(answer);
  const memberships = answer.memberships ?? [];
  session.set({ activeOrgId: answer.activeOrgId ?? null });
  setMemberships(memberships);
  queryClient.setQueryData(['members', 'me', 'orgs'], memberships);
  return memberships.length === 0 ? { to: '/onboarding' } : { to: '/' };
}

export type SignInOutcome = { ok: true; next: Next } | { ok: false; message: string; kind: 'error' | 'warning'; next?: Next };

export async function signIn(emailInput: string, password: string): Promise<SignInOutcome> {
  const email = normaliseEmail(emailInput);
  if (email === '') throw new FormError(t('common.required'), 'email');
  if (password === '') throw new FormError(t('common.required'), 'password');
  try {
    const answer = await api.auth.post<SignInAnswer>(authPath('sessions'), { email, password }, { skipAuthRefresh: true });
    return { ok: true, next: await adoptSignIn(answer) };
  } catch (e) {
    return { ok: false, kind: 'error', ...signInFailure(e, email) };
  }
}

function signInFailure(e: unknown, email: string): { message: string; kind?: 'warning'; next?: Next } {
  if (!(e instanceof ApiServerError)) return { message: t('auth.signin.generic') };
  if (e.code === 'EMAIL_UNVERIFIED') return { message: t('auth.signin.unverified'), kind: 'warning', next: { to: '/check-email', search: { email } } };
  if (e.status === 401 || e.code === 'AUTH_INVALID') return { message: t('auth.signin.invalid') };
  if (e.code === 'ACCOUNT_DEACTIVATED') return { message: t('auth.signin.deactivated') };
  if (e.status === 429) return { message: t('auth.signin.rateLimited') };
  if (e.status >= 500) return { message: t('auth.signin.server') };
  return { message: t('auth.signin.generic') };
}

export interface SignUpInput {
  email: string;
  password: string;
  displayName: string;
}

export const INVITE_FRESH_MS = 1_209_600_000;
export const inviteClock = { now: () => Date.now() };

/** The stored invitation when it is fresh; a stale or malformed one is deleted. */
export async function readPendingInvite(): Promise<string | null> {
  const stored = await getPersisted<{ token?: unknown; savedAt?: unknown }>('pendingInviteToken');
  if (!stored || typeof stored !== 'object') return null;
  if (typeof stored.savedAt !== 'number' || inviteClock.now() - stored.savedAt > INVITE_FRESH_MS) {
    await deletePersisted('pendingInviteToken');
    return null;
  }
  return typeof stored.token === 'string' && stored.token !== '' ? stored.token : null;
}

export type SignUpOutcome = { ok: true; next: Next; warning?: { title: string; hint: string } } | { ok: false; message: string };

export async function signUp(input: SignUpInput): Promise<SignUpOutcome> {
  const email = normaliseEmail(input.email);
  if (email === '') throw new FormError(t('common.required'), 'email');
  if (!EMAIL.test(email)) throw new FormError(t('auth.signup.invalidEmail'), 'email');
  if (input.displayName.trim() === '') throw new FormError(t('common.required'), 'displayName');
  if (input.password.length < 8) throw new FormError(t('auth.signup.shortPassword'), 'password');
  const body: Record<string, unknown> = {
    email,
    password: input.password,
    displayName: input.displayName.trim(),
    timezone: Intl.DateTimeFormat().resolvedOptions().timeZone,
    locale: navigator.language,
  };
  const invite = await readPendingInvite();
  if (invite) body.inviteToken = invite;
  try {
    const answer = await api.auth.post<{ verificationEmailSent?: boolean }>(authPath('registrations'), body, { skipAuthRefresh: true });
    const next = { to: '/check-email', search: { email } };
    if (answer?.verificationEmailSent === false) {
      return { ok: true, next, warning: { title: t('auth.signup.noVerificationEmail'), hint: t('auth.signup.noVerificationEmailHint') } };
    }
    return { ok: true, next };
  } catch (e) {
    return { ok: false, message: signUpFailure(e) };
  }
}

function signUpFailure(e: unknown): string {
  if (!(e instanceof ApiServerError)) return t('auth.signin.generic');
  if (e.status === 403 && e.code === 'WAITLIST_NOT_APPROVED') return e.message.trim() !== '' ? e.message : t('auth.signup.waitlist');
  if (e.status === 409 || e.code === 'CONFLICT') return t('auth.signup.exists');
  if (e.status === 422) return e.code === 'WEAK_PASSWORD' ? t('auth.signup.shortPassword') : e.message || t('auth.signin.generic');
  if (e.status === 429) return t('auth.signup.rateLimited');
  if (e.status >= 500) return t('auth.signin.server');
  return t('auth.signin.generic');
}

export async function verificationStatus(email: string): Promise<boolean> {
  const answer = await api.auth.get<{ verified?: boolean }>(withQuery(authPath('email-verifications', 'status'), { email }));
  return answer?.verified === true;
}

export async function resendVerification(email: string): Promise<void> {
  await api.auth.post(authPath('email-verifications'), { email: normaliseEmail(email) });
}

export async function requestPasswordReset(emailInput: string): Promise<{ ok: boolean; message?: string }> {
  const email = normaliseEmail(emailInput);
  if (email === '') throw new FormError(t('common.required'), 'email');
  try {
    await api.auth.post(authPath('password-resets'), { email }, { skipAuthRefresh: true });
    return { ok: true };
  } catch (e) {
    if (e instanceof ApiServerError && e.status === 429) return { ok: false, message: t('auth.reset.rateLimited') };
    if (e instanceof ApiServerError && e.status >= 500) return { ok: false, message: e.message || t('auth.signin.server') };
    return { ok: false, message: t('auth.signin.generic') };
  }
}

export type ResetOutcome = { ok: true } | { ok: false; expired?: boolean; message: string };

export async function applyPasswordReset(token: string, password: string, confirmation: string): Promise<ResetOutcome> {
  if (password.length < 8) throw new FormError(t('auth.signup.shortPassword'), 'password');
  if (password !== confirmation) throw new FormError(t('auth.reset.mismatch'), 'confirm');
  try {
    await api.auth.patch(authPath('password-resets', token), { newPassword: password });
    return { ok: true };
  } catch (e) {
    if (!(e instanceof ApiServerError)) return { ok: false, message: t('auth.signin.generic') };
    if (e.code === 'TOKEN_INVALID' || e.code === 'NOT_FOUND') return { ok: false, expired: true, message: t('auth.reset.expired') };
    if (e.code === 'WEAK_PASSWORD' || e.status === 422) return { ok: false, message: t('auth.signup.shortPassword') };
    if (e.status === 429) return { ok: false, message: t('auth.reset.rateLimited') };
    return { ok: false, message: t('auth.signin.generic') };
  }
}

export async function signOut(): Promise<Next> {
  try {
    await api.auth.delete(authPath('sessions', 'current'));
  } catch (e) {
    log.debug('logout call failed', e);
  }
  await clear();
  return { to: '/signin' };
}

export class OrgSwitchNotAppliedError extends Error {
  constructor(asked: string, landed: string | null) {
    super(`org switch did not apply: asked for ${asked}, landed on ${landed ?? 'none'}`);
    this.name = 'OrgSwitchNotAppliedError';
  }
}

async function announceOrgChanged(): Promise<void> {
  try {
    await emit(ORG_CHANGED, { origin: windowLabel() ?? 'unknown' });
  } catch (e) {
    log.debug('could not emit org change', e);
  }
}

export async function switchOrganization(orgId: string): Promise<void> {
  const answer = await api.auth.post<SignInAnswer>(authPath('sessions'), { orgId });
  await adoptTokens(answer);
  const memberships = answer.memberships ?? session.get().memberships;
  session.set({ activeOrgId: answer.activeOrgId ?? orgId });
  setMemberships(memberships);
  queryClient.setQueryData(['members', 'me', 'orgs'], memberships);
  dropOrgData();
  await announceOrgChanged();
  const me = await fetchMeAndOrgs();
  const landed = me?.session?.activeOrgId ?? null;
  if (landed !== orgId) throw new OrgSwitchNotAppliedError(orgId, landed);
}

// ---- links that change who is signed in ----------------------------------

/** Asks the person before a link changes the session; answers true to go on. */
export type Confirm = (request: { title: string; body: string; confirm: string }) => Promise<boolean>;

function describeMember(m: Member | null | undefined): string {
  if (!m) return 'another account';
  return (typeof m.email === 'string' && m.email) || (typeof m.displayName === 'string' && m.displayName) || m.id;
}

export type LinkOutcome = { next: Next; message?: { kind: 'success' | 'error' | 'info'; title: string; description?: string } } | { cancelled: true };

/**
 * A verification hand-off. When another member is signed in on this device,
 * nobody is replaced silently: the person confirms first, seeing both accounts.
 * A link that opened the application is answered while the stored session may
 * still be loading, so who is signed in is judged only once `sessionRestored`
 * has settled.
 */
export async function redeemHandoff(handoffToken: string, confirm: Confirm, sessionRestored: Promise<unknown>): Promise<LinkOutcome> {
  let answer: SignInAnswer;
  try {
    answer = await api.auth.post<SignInAnswer>(authPath('sessions'), { handoffToken }, { skipAuthRefresh: true });
  } catch (e) {
    log.warn('handoff redeem failed', e);
    return { next: { to: '/signin' }, message: { kind: 'error', title: t('auth.handoff.failed') } };
  }
  await sessionRestored.catch(() => undefined);
  const current = session.get().member;
  if (current && answer.member && current.id !== answer.member.id) {
    const args = { current: describeMember(current), next: describeMember(answer.member) };
    const ok = await confirm({ title: t('auth.handoff.confirmTitle'), body: t('auth.handoff.confirmBody', args), confirm: t('auth.handoff.confirm', args) });
    // Declining leaves the current session as it is; the new session's tokens
    // were never stored.
    if (!ok) return { cancelled: true };
    log.info('handoff adopts a different identity — tearing down the prior session');
    await clear();
  }
  try {
    await adoptTokens(answer);
    session.set({ activeOrgId: answer.activeOrgId ?? null });
    await fetchMeAndOrgs();
  } catch (e) {
    log.warn('handoff redeem failed', e);
    return { next: { to: '/signin' }, message: { kind: 'error', title: t('auth.handoff.failed') } };
  }
  const none = session.get().memberships.length === 0;
  return { next: { to: none ? '/onboarding' : '/' }, message: { kind: 'success', title: t('auth.signin.verified') } };
}

interface InvitePreview {
  orgName?: string | null;
}

/** The organisation an invitation leads to, when the cloud can tell. */
async function previewInvite(token: string): Promise<InvitePreview> {
  try {
    const state = await api.auth.get<{ pendingInvites?: Array<{ token?: string; orgName?: string; org?: { name?: string } }> }>(onboardingPath());
    const match = state?.pendingInvites?.find((i) => i.token === token);
    return { orgName: match?.orgName ?? match?.org?.name ?? null };
  } catch {
    return {};
  }
}

/**
 * An invitation link. Signed out: held for after sign-in. Signed in: redeemed
 * only once the person confirms, with the organisation's name shown.
 */
export async function handleInviteLink(token: string, confirm: Confirm): Promise<LinkOutcome> {
  if (!isSignedIn()) {
    await setPersisted('pendingInviteToken', { token, savedAt: inviteClock.now() });
    return { next: { to: '/signup' }, message: { kind: 'info', title: t('auth.invite.holdTitle'), description: t('auth.invite.holdBody') } };
  }
  return confirmAndRedeem(token, confirm);
}

async function confirmAndRedeem(token: string, confirm: Confirm): Promise<LinkOutcome> {
  const { orgName } = await previewInvite(token);
  const org = orgName ?? '';
  const ok = await confirm({
    title: org ? t('auth.invite.confirmTitle', { org }) : t('auth.invite.confirmTitleUnknown'),
    body: t('auth.invite.confirmBody', { org: org || 'this organization' }),
    confirm: org ? t('auth.invite.confirm', { org }) : t('common.continue'),
  });
  if (!ok) return { cancelled: true };
  return redeemInvite({ token });
}

/** A pending invitation stored before sign-in: confirmed, then redeemed. */
export async function redeemPendingInvite(confirm: Confirm): Promise<LinkOutcome | null> {
  const token = await readPendingInvite();
  if (!token) return null;
  const outcome = await confirmAndRedeem(token, confirm);
  if ('cancelled' in outcome) await deletePersisted('pendingInviteToken');
  return outcome;
}

export async function redeemInvite(body: { token: string } | { inviteId: string }): Promise<LinkOutcome> {
  try {
    const accepted = await api.auth.post<{ orgId: string }>(onboardingPath('invite-acceptances'), body);
    const answer = await api.auth.post<SignInAnswer>(authPath('sessions'), { orgId: accepted.orgId });
    await adoptTokens(answer);
    session.set({ activeOrgId: answer.activeOrgId ?? accepted.orgId });
    if (answer.memberships) setMemberships(answer.memberships as Membership[]);
    dropOrgData();
    await announceOrgChanged();
    await fetchMeAndOrgs();
    void queryClient.invalidateQueries({ queryKey: ['onboarding'] });
    await deletePersisted('pendingInviteToken');
    return { next: { to: '/' }, message: { kind: 'success', title: t('auth.invite.accepted') } };
  } catch (e) {
    await deletePersisted('pendingInviteToken');
    log.warn('invite redeem failed', e);
    const text = e instanceof ApiServerError && e.message.trim() !== '' ? e.message : t('auth.invite.failed');
    return { next: { to: '/' }, message: { kind: 'error', title: text } };
  }
}

// ---- password change (settings) ------------------------------------------

export const PASSWORD_MAX = 128;

export type ChangePasswordOutcome = { ok: true; messages: string[] } | { ok: false; message: string };

export async function changePassword(current: string, next: string, confirmation: string): Promise<ChangePasswordOutcome> {
  if (current === '' || next === '' || confirmation === '') throw new FormError(t('auth.password.fillAll'));
  if (next.length < 8) throw new FormError(t('auth.password.tooShort'), 'newPassword');
  if (next.length > PASSWORD_MAX) throw new FormError(t('auth.password.tooLong', { max: PASSWORD_MAX }), 'newPassword');
  if (next !== confirmation) throw new FormError(t('auth.password.mismatch'), 'confirm');
  if (next === current) throw new FormError(t('auth.password.unchanged'), 'newPassword');
  try {
    const answer = await api.auth.patch<{ revoked?: number }>(authPath('password'), { currentPassword: current, newPassword: next });
    const messages = [t('auth.password.updated')];
    const revoked = typeof answer?.revoked === 'number' ? answer.revoked : 0;
    if (revoked > 0) messages.push(t('auth.password.revoked', { count: revoked }));
    void queryClient.invalidateQueries({ queryKey: ['auth', 'sessions'] });
    return { ok: true, messages };
  } catch (e) {
    if (e instanceof ApiServerError && e.status === 422) {
      const byCode: Record<string, string> = {
        PASSWORD_INCORRECT: t('auth.password.incorrect'),
        PASSWORD_NOT_SET: t('auth.password.notSet'),
        PASSWORD_UNCHANGED: t('auth.password.unchanged'),
      };
      return { ok: false, message: byCode[e.code] ?? (e.message.trim() !== '' ? e.message : t('auth.password.failed')) };
    }
    return { ok: false, message: t('auth.password.failed') };
  }
}

// ---- sessions of this account (settings) ---------------------------------

export interface AuthSession {
  id: string;
  current: boolean;
  [key: string]: unknown;
}

export async function listSessions(): Promise<AuthSession[]> {
  const answer = await api.auth.get<{ sessions?: AuthSession[] }>(authPath('sessions'));
  return answer?.sessions ?? [];
}

export async function revokeSession(id: string): Promise<void> {
  await api.auth.delete(authPath('sessions', id));
  void queryClient.invalidateQueries({ queryKey: ['auth', 'sessions'] });
}

/** Signs every other device out; straight through the gateway object, as the cloud answers it. */
export async function revokeOtherSessions(): Promise<unknown> {
  const answer = await gateway.DELETE<{ data?: unknown }>('auth', authPath('sessions', 'others'));
  void queryClient.invalidateQueries({ queryKey: ['auth', 'sessions'] });
  return answer?.data;
}

export async function verifyEmail(token: string): Promise<void> {
  await api.auth.post(authPath('email-verifications'), { token }, { skipAuthRefresh: true });
}
