// The page's mirror of who is signed in. Tokens live in the core; this
// store keeps the member, the organisations and a few snapshots so the first
// screen can paint before the network answers.
import { gateway } from '../gateway/client';
import { api, authPath } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { queryClient, removeOrgScopedQueries } from '../gateway/queryClient';
import { emit, windowLabel } from '../ipc/core';
import { deletePersisted, getPersisted, setPersisted } from '../lib/appState';
import { log } from '../lib/log';
import { createStore } from '../lib/store';
import { toast } from '../lib/toast';
import { t } from '../lib/i18n';
import { clearViewSnapshots } from '../artifacts/viewSnapshots';

export interface Member {
  id: string;
  email?: string;
  displayName?: string;
  timezone?: string;
  locale?: string;
  createdAt?: string;
  [key: string]: unknown;
}
export interface Membership {
  id: string;
  name: string;
  [key: string]: unknown;
}
export interface MeAnswer {
  member: Member;
  session: { activeOrgId: string | null; [key: string]: unknown };
}
export interface SignInAnswer {
  token: string;
  refreshToken?: string | null;
  tokenExpiresAt?: string | null;
  member?: Member | null;
  activeOrgId?: string | null;
  memberships?: Membership[];
}

export interface SessionState {
  hasToken: boolean;
  tokenExpiresAt: string | null;
  member: Member | null;
  activeOrgId: string | null;
  memberships: Membership[];
}

const EMPTY: SessionState = { hasToken: false, tokenExpiresAt: null, member: null, activeOrgId: null, memberships: [] };
export const session = createStore<SessionState>({ ...EMPTY });

export const SESSION_CHANGED = 'wendral://session-changed';
export const ORG_CHANGED = 'wendral://org-changed';
export const REFRESH_WINDOW_MS = 1_800_000;

/** Injected so tests can move time. */
export const sessionClock = { now: () => Date.now() };

const flags = { sessionEnded: false, keychainWarned: false, snapshotsBlocked: false };
let refreshInFlight: Promise<boolean> | null = null;
let generation = 0;

/**
 * Counts the signed-in identities this page has seen: it moves when a session
 * ends and when another one begins, not when a token is renewed.
 */
export function sessionGeneration(): number {
  return generation;
}

// Stores of later features (conversations, inbox) register how they reset.
const orgResetters = new Set<() => void>();
export function onSessionReset(reset: () => void): () => void {
  orgResetters.add(reset);
  return () => orgResetters.delete(reset);
}
function resetFeatureStores(): void {
  for (const r of orgResetters) {
    try {
      r();
    } catch (e) {
      log.warn('session reset hook failed', e);
    }
  }
}

export function isSignedIn(s: SessionState = session.get()): boolean {
  return s.hasToken && s.member !== null;
}
export function activeMembership(s: SessionState = session.get()): Membership | null {
  return s.memberships.find((m) => m.id === s.activeOrgId) ?? null;
}

function origin(): string {
  return windowLabel() ?? 'unknown';
}

async function announce(event: string): Promise<void> {
  try {
    await emit(event, { origin: origin() });
  } catch (e) {
    log.debug(`could not emit ${event}`, e);
  }
}

function writeProfileSnapshot(): void {
  const s = session.get();
  if (flags.sessionEnded || flags.snapshotsBlocked) return;
  const member = s.member;
  if (!member || !('createdAt' in member) || s.memberships.length === 0) return;
  if (!s.memberships.some((m) => m.id === s.activeOrgId)) return;
  void setPersisted('auth.profileSnapshot', {
    me: {
      member,
      session: { sessionId: null, activeOrgId: s.activeOrgId, activeOrgTimezone: member.timezone ?? null, activeOrgLocale: member.locale ?? null, authMethod: 'bearer' },
    },
    orgs: s.memberships,
  });
}

export function setMe(me: MeAnswer): void {
  session.set({ member: me.member, activeOrgId: me.session?.activeOrgId ?? session.get().activeOrgId });
  writeProfileSnapshot();
}

export function setMemberships(list: Membership[]): void {
  session.set({ memberships: list });
  writeProfileSnapshot();
}

export async function setToken(token: string, member?: Member | null, expiresAt?: string | null, refreshToken?: string | null): Promise<void> {
  const before = session.get();
  const renewal = !flags.sessionEnded && before.hasToken && (!member || member.id === before.member?.id);
  flags.sessionEnded = false;
  flags.snapshotsBlocked = false;
  try {
    await gateway.persistAuth(token, refreshToken ?? null);
  } catch {
    await gateway.setAuth(token).catch((e) => log.warn('gateway_set_auth failed', e));
    if (!flags.keychainWarned) {
      flags.keychainWarned = true;
      log.warn('token store unavailable; bearer kept in memory only');
      toast('warning', t('auth.keychainWarning'));
    }
  }
  // Moved once the core holds the new token, so whatever was sent before it
  // counts as the earlier session's.
  if (!renewal) generation++;
  const previous = session.get().member;
  session.set({ hasToken: true, ...(member ? { member } : {}) });
  if (member && member.id !== previous?.id) void announce(SESSION_CHANGED);
  if (expiresAt) {
    session.set({ tokenExpiresAt: expiresAt });
    void setPersisted('auth.tokenExpiresAt', expiresAt);
  }
}

export async function tryRestore(): Promise<boolean> {
  let has: boolean;
  try {
    has = (await gateway.restoreAuth()) === true;
  } catch {
    has = false;
  }
  if (!has) {
    try {
      has = (await gateway.authStatus())?.hasToken === true;
    } catch {
      has = false;
    }
  }
  session.set({ hasToken: has });
  if (has) {
    flags.sessionEnded = false;
    flags.snapshotsBlocked = false;
    const expiry = await getPersisted<string>('auth.tokenExpiresAt');
    session.set({ tokenExpiresAt: typeof expiry === 'string' ? expiry : null });
  }
  return has;
}

function dropEverything(): void {
  resetFeatureStores();
  queryClient.clear();
  session.set({ ...EMPTY });
}

let clearing: Promise<void> | null = null;

/**
 * Signs out everywhere. Calls while one runs join it: a second teardown that
 * finished after the next sign-in would wipe the new session.
 */
export function clear(): Promise<void> {
  clearing ??= tearDown().finally(() => {
    clearing = null;
  });
  return clearing;
}

async function tearDown(): Promise<void> {
  generation++;
  flags.sessionEnded = true;
  flags.snapshotsBlocked = true;
  try {
    await gateway.clearAuth();
  } catch {
    await gateway.setAuth(null).catch(() => undefined);
  }
  await Promise.all([deletePersisted('auth.tokenExpiresAt'), deletePersisted('auth.profileSnapshot'), deletePersisted('shell.contentSnapshot'), clearViewSnapshots()]);
  dropEverything();
  void announce(SESSION_CHANGED);
}

/** Forgets the session in this page only. */
export function clearLocalMirror(): void {
  generation++;
  flags.sessionEnded = true;
  flags.snapshotsBlocked = true;
  dropEverything();
}

export async function handleUnauthorized(): Promise<void> {
  const s = session.get();
  if (s.hasToken || s.member) await clear();
}

export function needsRefresh(s: SessionState = session.get()): boolean {
  if (!s.hasToken || flags.sessionEnded || !s.tokenExpiresAt) return false;
  const at = Date.parse(s.tokenExpiresAt);
  if (Number.isNaN(at)) return false;
  return at - sessionClock.now() <= REFRESH_WINDOW_MS;
}

export function refreshWithToken(refreshToken: string): Promise<SignInAnswer> {
  return api.auth.post<SignInAnswer>(authPath('sessions'), { refreshToken }, { skipAuthRefresh: true });
}

/** Adopts the tokens (and member) of a sign-in answer. */
export async function adoptTokens(answer: SignInAnswer): Promise<void> {
  await setToken(answer.token, answer.member ?? null, answer.tokenExpiresAt ?? null, answer.refreshToken ?? null);
}

async function runRefresh(): Promise<boolean> {
  let stored: string | null;
  try {
    stored = await gateway.getRefreshToken();
  } catch (e) {
    log.warn('refresh-token read failed (transient — session kept)', e);
    return false;
  }
  if (!stored) {
    flags.sessionEnded = true;
    log.warn('no refresh token stored — session cannot be renewed');
    return false;
  }
  const attempt = async (token: string): Promise<'ok' | 'unauthorized' | 'transient'> => {
    try {
      await adoptTokens(await refreshWithToken(token));
      log.info('jwt refresh ok');
      return 'ok';
    } catch (e) {
      if (e instanceof ApiServerError && e.status === 401) return 'unauthorized';
      log.warn('jwt refresh failed (transient — session kept)', e);
      return 'transient';
    }
  };
  const first = await attempt(stored);
  if (first !== 'unauthorized') return first === 'ok';
  let again: string | null;
  try {
    again = await gateway.getRefreshToken();
  } catch (e) {
    log.warn('refresh-token re-read failed after 401 (session kept)', e);
    return false;
  }
  if (again && again !== stored) {
    log.info('refresh token was superseded mid-flight — retrying with the stored one');
    const second = await attempt(again);
    if (second !== 'unauthorized') return second === 'ok';
  }
  flags.sessionEnded = true;
  log.warn('jwt refresh 401 — session revoked');
  void clear();
  return false;
}

export function refreshSession(): Promise<boolean> {
  if (!refreshInFlight) {
    refreshInFlight = runRefresh().finally(() => {
      refreshInFlight = null;
    });
  }
  return refreshInFlight;
}

export async function refreshIfNeeded(): Promise<boolean> {
  return needsRefresh() ? refreshSession() : false;
}

export async function forceRefresh(): Promise<boolean> {
  if (!session.get().hasToken || flags.sessionEnded) return false;
  return refreshSession();
}

export async function fetchMeAndOrgs(): Promise<MeAnswer> {
  const [me, orgs] = await Promise.all([
    queryClient.fetchQuery({ queryKey: ['members', 'me'], queryFn: () => api.api.get<MeAnswer>('/v2/members/me'), staleTime: 0 }),
    queryClient.fetchQuery({ queryKey: ['members', 'me', 'orgs'], queryFn: () => api.api.get<Membership[]>('/v2/members/me/orgs'), staleTime: 0 }),
  ]);
  setMe(me);
  setMemberships(orgs ?? []);
  return me;
}

/** Drops the active organisation's data (switch, invitation, other window). */
export function dropOrgData(): void {
  resetFeatureStores();
  removeOrgScopedQueries();
}

export function sessionFlagsForTests() {
  return flags;
}
export function resetSessionForTests(): void {
  flags.sessionEnded = false;
  flags.keychainWarned = false;
  flags.snapshotsBlocked = false;
  refreshInFlight = null;
  session.set({ ...EMPTY });
  orgResetters.clear();
}
