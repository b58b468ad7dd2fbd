import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ensureDeviceId, isValidDeviceId } from '../../src/session/device';
import {
  clear, forceRefresh, handleUnauthorized, isSignedIn, needsRefresh, refreshIfNeeded, resetSessionForTests, session, sessionClock, sessionFlagsForTests,
  sessionGeneration, setToken, tryRestore,
} from '../../src/session/session';
import { handleInviteLink, inviteClock, redeemHandoff, redeemPendingInvite, signIn, signUp, FormError } from '../../src/session/auth';
import { onSessionChanged } from '../../src/session/crossWindow';
import { resetAppStateForTests } from '../../src/lib/appState';
import { clearHooks, installHooks } from '../../src/gateway/hooks';
import { queryClient } from '../../src/gateway/queryClient';
import { cloudTable, httpError, installFakeIpc, storeTable } from './fakeIpc';

const NOW = Date.parse('2026-03-01T12:00:00Z');
const inMinutes = (m: number) => new Date(NOW + m * 60_000).toISOString();
const member = (id: string, email = `${id}@example.com`) => ({ id, email, displayName: id, createdAt: '2025-01-01T00:00:00Z' });

let fake: ReturnType<typeof installFakeIpc>;
let data: Map<string, unknown>;
let refreshToken: string | null;
let routes: Record<string, (body: unknown) => unknown>;

function install(extra: Record<string, (a: unknown) => unknown> = {}, label = 'main') {
  fake = installFakeIpc(
    {
      ...storeTable(data),
      auth_token_persist: (a) => void (refreshToken = (a as { refreshToken: string | null }).refreshToken),
      auth_refresh_token_get: () => refreshToken,
      auth_token_clear: () => void (refreshToken = null),
      auth_token_restore: () => refreshToken !== null,
      auth_status: () => ({ hasToken: refreshToken !== null }),
      gateway_set_auth: () => null,
      device_id_elect: (a) => (a as { candidate: string }).candidate,
      gateway_request: cloudTable(routes),
      ...extra,
    },
    label,
  );
}

beforeEach(() => {
  data = new Map();
  refreshToken = 'rt-1';
  routes = {};
  resetSessionForTests();
  resetAppStateForTests();
  queryClient.clear();
  sessionClock.now = () => NOW;
  inviteClock.now = () => NOW;
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
  vi.spyOn(console, 'info').mockImplementation(() => undefined);
});
afterEach(() => {
  fake?.uninstall();
  clearHooks();
  vi.restoreAllMocks();
});

describe('device id', () => {
  it.each([
    ['dev_0123abc', true], ['a'.repeat(100), true], ['a'.repeat(101), false], ['has space', false], ['', false], [42, false], ['x/y', false],
  ])('isValidDeviceId(%j) = %s', (value, ok) => expect(isValidDeviceId(value)).toBe(ok));

  it('replaces an invalid stored id by a new dev_ id and stores it', async () => {
    install();
    data.set('device_id', 'has space');
    const id = await ensureDeviceId();
    expect(id).toMatch(/^dev_[0-9a-f]{32}$/);
    expect(data.get('device_id')).toBe(id);
  });

  it('takes the id the process elected first', async () => {
    install({ device_id_elect: () => 'dev_first' });
    data.set('device_id', 'dev_mine');
    expect(await ensureDeviceId()).toBe('dev_first');
    expect(data.get('device_id')).toBe('dev_first');
  });
});

describe('refresh', () => {
  const refreshAnswer = (rt: string) => ({ data: { token: `t-${rt}`, refreshToken: `${rt}-next`, tokenExpiresAt: inMinutes(60), member: member('m1') } });

  it.each([
    [29, true], [31, false], [-5, true],
  ])('a token expiring in %d minutes needs a refresh: %s', async (minutes, expected) => {
    install();
    session.set({ hasToken: true, tokenExpiresAt: inMinutes(minutes) });
    expect(needsRefresh()).toBe(expected);
  });

  it('an expiry that does not parse never triggers a refresh', () => {
    session.set({ hasToken: true, tokenExpiresAt: 'soon' });
    expect(needsRefresh()).toBe(false);
  });

  it('ten calls together with an expiring token make one refresh', async () => {
    routes['POST auth /v2/auth/sessions'] = () => refreshAnswer('rt-1');
    install();
    session.set({ hasToken: true, tokenExpiresAt: inMinutes(10), member: member('m1') });
    const results = await Promise.all(Array.from({ length: 10 }, () => refreshIfNeeded()));
    expect(results).toEqual(Array(10).fill(true));
    expect(fake.named('gateway_request')).toHaveLength(1);
    expect(fake.named('gateway_request')[0].args).toMatchObject({ body: { refreshToken: 'rt-1' } });
    expect(session.get().tokenExpiresAt).toBe(inMinutes(60));
    expect(data.get('auth.tokenExpiresAt')).toBe(inMinutes(60));
  });

  it('ten API calls together with an expiring token share one refresh, then all go out with the new token', async () => {
    routes['POST auth /v2/auth/sessions'] = () => refreshAnswer('rt-1');
    routes['GET api /v2/things'] = () => ({ data: 'ok' });
    install();
    installHooks({ beforeRequest: () => refreshIfNeeded(), refreshOn401: () => forceRefresh() });
    session.set({ hasToken: true, tokenExpiresAt: inMinutes(29), member: member('m1') });
    const { api } = await import('../../src/gateway/api');
    expect(await Promise.all(Array.from({ length: 10 }, () => api.api.get('/v2/things')))).toEqual(Array(10).fill('ok'));
    const paths = fake.named('gateway_request').map((c) => (c.args as { path: string }).path);
    expect(paths.filter((p) => p === '/v2/auth/sessions')).toHaveLength(1);
    expect(paths.filter((p) => p === '/v2/things')).toHaveLength(10);
    expect(paths.indexOf('/v2/auth/sessions')).toBe(0);
  });

  it('a refresh token superseded by the other window is retried once and keeps the session', async () => {
    routes['POST auth /v2/auth/sessions'] = (body) => {
      const rt = (body as { refreshToken: string }).refreshToken;
      if (rt === 'rt-1') {
        refreshToken = 'rt-2'; // the other window refreshed meanwhile
        throw httpError(401, { error: { code: 'AUTH_INVALID', message: 'used' } });
      }
      return refreshAnswer(rt);
    };
    install();
    session.set({ hasToken: true, tokenExpiresAt: inMinutes(1), member: member('m1') });
    expect(await forceRefresh()).toBe(true);
    expect(fake.named('gateway_request').map((c) => (c.args as { body: { refreshToken: string } }).body.refreshToken)).toEqual(['rt-1', 'rt-2']);
    expect(isSignedIn()).toBe(true);
  });

  it('a 401 on the only refresh token ends the session', async () => {
    routes['POST auth /v2/auth/sessions'] = () => {
      throw httpError(401, '');
    };
    install();
    session.set({ hasToken: true, tokenExpiresAt: inMinutes(1), member: member('m1') });
    expect(await forceRefresh()).toBe(false);
    await vi.waitFor(() => expect(session.get().hasToken).toBe(false));
    expect(fake.named('auth_token_clear')).toHaveLength(1);
    expect(await forceRefresh()).toBe(false);
  });

  it('a transient refresh failure keeps the session', async () => {
    routes['POST auth /v2/auth/sessions'] = () => {
      throw { kind: 'network', message: 'down' };
    };
    install();
    session.set({ hasToken: true, tokenExpiresAt: inMinutes(1), member: member('m1') });
    expect(await forceRefresh()).toBe(false);
    expect(fake.named('auth_token_clear')).toHaveLength(0);
    expect(isSignedIn()).toBe(true);
  });

  it('no stored refresh token marks the session ended without a call', async () => {
    refreshToken = null;
    install();
    session.set({ hasToken: true, tokenExpiresAt: inMinutes(1) });
    expect(await forceRefresh()).toBe(false);
    expect(sessionFlagsForTests().sessionEnded).toBe(true);
    expect(fake.named('gateway_request')).toHaveLength(0);
  });
});

describe('token store and restore', () => {
  it('a failing token store keeps the bearer in memory and warns once', async () => {
    install({ auth_token_persist: () => { throw { kind: 'unavailable', message: 'no keyring' }; } });
    await setToken('t1', member('m1'));
    await setToken('t2', member('m1'));
    expect(fake.named('gateway_set_auth').map((c) => c.args)).toEqual([{ token: 't1' }, { token: 't2' }]);
    expect(console.warn).toHaveBeenCalledTimes(1);
    expect(session.get().hasToken).toBe(true);
  });

  it('a new member announces the session change with this window as origin; the same member does not', async () => {
    install({}, 'menubar');
    const seen: unknown[] = [];
    await (globalThis as unknown as { __WENDRAL__: { listen: (e: string, h: (x: { payload: unknown }) => void) => Promise<unknown> } })
      .__WENDRAL__.listen('wendral://session-changed', (e) => seen.push(e.payload));
    await setToken('t1', member('m1'));
    await setToken('t1b', member('m1'));
    await vi.waitFor(() => expect(seen).toEqual([{ origin: 'menubar' }]));
    await setToken('t3', member('m3'));
    await vi.waitFor(() => expect(seen).toHaveLength(2));
  });

  it('tryRestore falls back to auth_status and loads the stored expiry', async () => {
    install({ auth_token_restore: () => { throw { kind: 'other', message: 'x' }; }, auth_status: () => ({ hasToken: true }) });
    data.set('auth.tokenExpiresAt', inMinutes(5));
    expect(await tryRestore()).toBe(true);
    expect(session.get().tokenExpiresAt).toBe(inMinutes(5));
  });

  it('clear wipes tokens, snapshots and the cache, even when the token store fails', async () => {
    install({ auth_token_clear: () => { throw { kind: 'other', message: 'disk' }; } });
    data.set('auth.profileSnapshot', {});
    data.set('shell.contentSnapshot', {});
    data.set('auth.tokenExpiresAt', 'x');
    queryClient.setQueryData(['members', 'me'], { a: 1 });
    session.set({ hasToken: true, member: member('m1') });
    await clear();
    expect(fake.named('gateway_set_auth').map((c) => c.args)).toEqual([{ token: null }]);
    expect([...data.keys()]).toEqual([]);
    expect(queryClient.getQueryData(['members', 'me'])).toBeUndefined();
    expect(isSignedIn()).toBe(false);
  });
});

describe('sign-in and sign-up', () => {
  it.each([
    [httpError(401, { error: { code: 'AUTH_INVALID', message: '' } }), 'The email or password you entered is incorrect.'],
    [httpError(403, { error: { code: 'EMAIL_UNVERIFIED', message: '' } }), 'Please verify your email before signing in. Check your inbox.'],
    [httpError(403, { error: { code: 'ACCOUNT_DEACTIVATED', message: '' } }), 'This account has been deactivated. Contact support if this is a mistake.'],
    [httpError(429, ''), 'Too many sign-in attempts. Please wait a few minutes and try again.'],
    [httpError(503, 'down'), 'Wendral is having trouble right now. Please try again in a moment.'],
    [httpError(400, ''), 'Something went wrong. Please try again.'],
    [{ kind: 'network', message: 'offline' }, 'Something went wrong. Please try again.'],
  ])('failure %# shows its text', async (failure, text) => {
    routes['POST auth /v2/auth/sessions'] = () => {
      throw failure;
    };
    install();
    const outcome = await signIn(' Ada@Example.com ', 'pw');
    expect(outcome).toMatchObject({ ok: false, message: text });
    expect(fake.named('gateway_request')[0].args).toMatchObject({ body: { email: 'ada@example.com', password: 'pw' } });
    expect(isSignedIn()).toBe(false);
  });

  it('an unverified e-mail leads to /check-email', async () => {
    routes['POST auth /v2/auth/sessions'] = () => {
      throw httpError(403, { error: { code: 'EMAIL_UNVERIFIED', message: '' } });
    };
    install();
    expect(await signIn('a@b.co', 'pw')).toMatchObject({ next: { to: '/check-email', search: { email: 'a@b.co' } } });
  });

  it('empty fields are refused before sending', async () => {
    install();
    await expect(signIn('  ', 'x')).rejects.toBeInstanceOf(FormError);
    await expect(signIn('a@b.co', '')).rejects.toThrow('This field is required.');
    expect(fake.named('gateway_request')).toHaveLength(0);
  });

  it('success adopts the session and goes to / or /onboarding', async () => {
    for (const [memberships, to] of [[[{ id: 'o1', name: 'Acme' }], '/'], [[], '/onboarding']] as const) {
      routes['POST auth /v2/auth/sessions'] = () => ({
        data: { token: 't', refreshToken: 'rt', tokenExpiresAt: inMinutes(60), member: member('m1'), activeOrgId: 'o1', memberships },
      });
      install();
      expect(await signIn('a@b.co', 'pw')).toEqual({ ok: true, next: { to } });
      expect(fake.named('auth_token_persist')[0].args).toEqual({ token: 't', refreshToken: 'rt' });
      expect(isSignedIn()).toBe(true);
      resetSessionForTests();
    }
  });

  it.each([
    [{ email: '', password: 'longenough', displayName: 'A' }, 'This field is required.'],
    [{ email: 'not-an-email', password: 'longenough', displayName: 'A' }, 'Please enter a valid email address.'],
    [{ email: 'a@b.co', password: 'longenough', displayName: '  ' }, 'This field is required.'],
    [{ email: 'a@b.co', password: 'short', displayName: 'A' }, 'Password must be at least 8 characters.'],
  ])('sign-up checks %#', async (input, text) => {
    install();
    await expect(signUp(input)).rejects.toThrow(text);
  });

  it.each([
    [httpError(403, { error: { code: 'WAITLIST_NOT_APPROVED', message: '' } }), "You're on the Wendral waitlist. We review new teams personally — we'll email you the moment your spot opens."],
    [httpError(403, { error: { code: 'WAITLIST_NOT_APPROVED', message: 'Soon!' } }), 'Soon!'],
    [httpError(409, ''), 'An account with this email already exists.'],
    [httpError(422, { error: { code: 'WEAK_PASSWORD', message: 'weak' } }), 'Password must be at least 8 characters.'],
    [httpError(422, { error: { code: 'OTHER', message: 'Name too long' } }), 'Name too long'],
    [httpError(429, ''), 'Too many signup attempts from this address. Please wait and try again.'],
  ])('sign-up failure %#', async (failure, text) => {
    routes['POST auth /v2/auth/registrations'] = () => {
      throw failure;
    };
    install();
    expect(await signUp({ email: 'a@b.co', password: 'longenough', displayName: 'A' })).toEqual({ ok: false, message: text });
  });
});

describe('links that change the session', () => {
  const handoffAnswer = (id: string) => ({ data: { token: `t-${id}`, refreshToken: `rt-${id}`, member: member(id), activeOrgId: 'o1', memberships: [] } });
  beforeEach(() => {
    routes['GET api /v2/members/me'] = () => ({ data: { member: member('m2'), session: { activeOrgId: 'o1' } } });
    routes['GET api /v2/members/me/orgs'] = () => ({ data: [{ id: 'o1', name: 'Acme' }] });
  });

  it('a hand-off for a different member asks first, naming both; declining keeps the current session', async () => {
    routes['POST auth /v2/auth/sessions'] = () => handoffAnswer('m2');
    install();
    session.set({ hasToken: true, member: member('m1', 'ada@example.com') });
    const confirm = vi.fn(async () => false);
    expect(await redeemHandoff('h1', confirm, Promise.resolve())).toEqual({ cancelled: true });
    const asked = (confirm.mock.calls[0] as unknown as [{ body: string }])[0];
    expect(asked.body).toContain('ada@example.com');
    expect(asked.body).toContain('m2@example.com');
    expect(fake.named('auth_token_persist')).toHaveLength(0);
    expect(fake.named('auth_token_clear')).toHaveLength(0);
    expect(session.get().member?.id).toBe('m1');
  });

  it('a confirmed hand-off replaces the member; the same member is not asked', async () => {
    routes['POST auth /v2/auth/sessions'] = () => handoffAnswer('m2');
    install();
    session.set({ hasToken: true, member: member('m1') });
    const outcome = await redeemHandoff('h1', async () => true, Promise.resolve());
    expect(outcome).toMatchObject({ next: { to: '/' }, message: { title: 'Email verified. You can now sign in.' } });
    expect(fake.named('auth_token_clear')).toHaveLength(1);
    expect(session.get().member?.id).toBe('m2');

    const confirm = vi.fn(async () => false);
    await redeemHandoff('h2', confirm, Promise.resolve());
    expect(confirm).not.toHaveBeenCalled();
  });

  describe('answers of the session a hand-off replaced', () => {
    // What the page sent as m1 comes back after m2 took over; its 401 is m1's.
    function heldRoute(path: string) {
      let fail!: () => void;
      routes[`GET api ${path}`] = () =>
        new Promise((_resolve, reject) => {
          fail = () => reject(httpError(401, { error: { code: 'AUTH_INVALID', message: 'expired' } }));
        });
      return () => fail();
    }
    beforeEach(() => {
      routes['POST auth /v2/auth/sessions'] = () => handoffAnswer('m2');
      install();
      installHooks({ unauthorized: handleUnauthorized, refreshOn401: forceRefresh, sessionGeneration });
    });

    it('a 401 sent before the switch arrives after it: no refresh, and m2 stays signed in', async () => {
      await setToken('t-m1', member('m1'), inMinutes(600), 'rt-m1');
      const { api } = await import('../../src/gateway/api');
      const fail = heldRoute('/v2/members/me/inbox');
      const inbox = api.api.get('/v2/members/me/inbox').catch((e: unknown) => e);
      await vi.waitFor(() => expect(fake.named('gateway_request')).toHaveLength(1));
      const outcome = await redeemHandoff('h1', async () => true, Promise.resolve());
      expect(outcome).toMatchObject({ next: { to: '/' } });
      fail();
      expect(await inbox).toMatchObject({ status: 401 });
      await new Promise((r) => setTimeout(r, 0));
      expect(fake.named('auth_refresh_token_get')).toHaveLength(0);
      expect(fake.named('auth_token_clear')).toHaveLength(1);
      expect([isSignedIn(), session.get().member?.id, refreshToken]).toEqual([true, 'm2', 'rt-m2']);
    });

    it('a 401 of the current session still ends it after a failed refresh', async () => {
      await setToken('t-m1', member('m1'), inMinutes(600), 'rt-m1');
      routes['POST auth /v2/auth/sessions'] = () => {
        throw httpError(401, { error: { code: 'AUTH_INVALID', message: 'revoked' } });
      };
      const { api } = await import('../../src/gateway/api');
      const fail = heldRoute('/v2/members/me/inbox');
      const inbox = api.api.get('/v2/members/me/inbox').catch((e: unknown) => e);
      await vi.waitFor(() => expect(fake.named('gateway_request')).toHaveLength(1));
      fail();
      expect(await inbox).toMatchObject({ status: 401 });
      await vi.waitFor(() => expect(isSignedIn()).toBe(false));
      expect(fake.named('auth_refresh_token_get').length).toBeGreaterThan(0);
    });

    it('sign-outs that overlap are one: the sign-in after it is kept', async () => {
      await setToken('t-m1', member('m1'), inMinutes(600), 'rt-m1');
      const first = clear();
      const second = handleUnauthorized();
      await Promise.all([first, second]);
      expect(fake.named('auth_token_clear')).toHaveLength(1);
      const generation = sessionGeneration();
      await setToken('t-m2', member('m2'), inMinutes(600), 'rt-m2');
      await new Promise((r) => setTimeout(r, 0));
      expect([isSignedIn(), session.get().member?.id, sessionGeneration()]).toEqual([true, 'm2', generation + 1]);
      // Renewing m2's token is the same session.
      await setToken('t-m2b', member('m2'), inMinutes(700), 'rt-m2b');
      expect(sessionGeneration()).toBe(generation + 1);
    });
  });

  it('an invitation while signed in is redeemed only after confirming, with the organisation named', async () => {
    routes['GET auth /v2/onboarding'] = () => ({ data: { pendingInvites: [{ token: 'inv1', orgName: 'Globex' }] } });
    routes['POST auth /v2/onboarding/invite-acceptances'] = () => ({ data: { orgId: 'o2' } });
    routes['POST auth /v2/auth/sessions'] = () => ({ data: { token: 't', refreshToken: 'rt', member: member('m2'), activeOrgId: 'o2' } });
    install();
    session.set({ hasToken: true, member: member('m2') });
    const decline = vi.fn(async () => false);
    expect(await handleInviteLink('inv1', decline)).toEqual({ cancelled: true });
    expect((decline.mock.calls[0] as unknown as [{ title: string }])[0].title).toBe('Join Globex?');
    expect(fake.named('gateway_request').some((c) => (c.args as { path: string }).path.includes('invite-acceptances'))).toBe(false);

    const outcome = await handleInviteLink('inv1', async () => true);
    expect(outcome).toMatchObject({ next: { to: '/' }, message: { title: 'Invitation accepted — welcome aboard.' } });
    const accept = fake.named('gateway_request').find((c) => (c.args as { path: string }).path.includes('invite-acceptances'));
    expect(accept?.args).toMatchObject({ body: { token: 'inv1' } });
  });

  it('an invitation while signed out is held; a 15-day-old one is deleted and not redeemed', async () => {
    install();
    expect(await handleInviteLink('inv1', async () => true)).toMatchObject({ next: { to: '/signup' } });
    expect(data.get('pendingInviteToken')).toEqual({ token: 'inv1', savedAt: NOW });
    inviteClock.now = () => NOW + 15 * 86_400_000;
    const confirm = vi.fn(async () => true);
    expect(await redeemPendingInvite(confirm)).toBeNull();
    expect(data.has('pendingInviteToken')).toBe(false);
    expect(confirm).not.toHaveBeenCalled();
  });
});

describe('cross-window', () => {
  it('another member signing in elsewhere empties this window and adopts the new member', async () => {
    routes['GET api /v2/members/me'] = () => ({ data: { member: member('m2'), session: { activeOrgId: 'o9' } } });
    routes['GET api /v2/members/me/orgs'] = () => ({ data: [{ id: 'o9', name: 'Nine' }] });
    install();
    session.set({ hasToken: true, member: member('m1'), activeOrgId: 'o1' });
    queryClient.setQueryData(['conversations', 'list'], [1]);
    await onSessionChanged();
    expect(session.get().member?.id).toBe('m2');
    expect(session.get().activeOrgId).toBe('o9');
    expect(queryClient.getQueryData(['conversations', 'list'])).toBeUndefined();
  });

  it('a sign-out elsewhere clears only the local mirror', async () => {
    refreshToken = null;
    install();
    session.set({ hasToken: true, member: member('m1') });
    await onSessionChanged();
    expect(isSignedIn()).toBe(false);
    expect(fake.named('auth_token_clear')).toHaveLength(0);
  });

  it('the request hooks refresh before calls', async () => {
    install();
    const before = vi.fn(async () => undefined);
    installHooks({ beforeRequest: before });
    routes['GET api /v2/x'] = () => ({ data: 1 });
    const { api } = await import('../../src/gateway/api');
    await api.api.get('/v2/x');
    expect(before).toHaveBeenCalledTimes(1);
  });
});
