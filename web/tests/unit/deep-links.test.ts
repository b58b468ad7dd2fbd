import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { queryClient } from '../../src/gateway/queryClient';
import { resetAppStateForTests } from '../../src/lib/appState';
import { restoreStoredSession } from '../../src/session/boot';
import { createDeepLinkHandler, parseDeepLink } from '../../src/session/deepLinks';
import { resetSessionForTests, session } from '../../src/session/session';
import { cloudTable, installFakeIpc, storeTable } from './fakeIpc';

describe('session deep links', () => {
  it.each([
    ['wendral://verified?handoff=h1', { kind: 'handoff', token: 'h1' }],
    ['wendral-dev://auth/verified?handoff=h2', { kind: 'handoff', token: 'h2' }],
    ['wendral://verified', { kind: 'ignored', reason: 'deep-link verified missing handoff' }],
    ['wendral://invite?token=t1', { kind: 'invite', token: 't1' }],
    ['wendral://invite', { kind: 'ignored', reason: 'deep-link invite missing token' }],
    ['wendral://reset-password?token=r1', { kind: 'reset-password', token: 'r1' }],
    ['wendral://onboarding', { kind: 'onboarding' }],
    ['wendral://inbox', { kind: 'other', host: 'inbox' }],
    ['https://wendral.ai/verified?handoff=h1', { kind: 'ignored', reason: 'scheme' }],
    ['not a url', { kind: 'ignored', reason: 'unparseable' }],
  ])('%s', (text, action) => expect(parseDeepLink(text)).toEqual(action));

  it('the same link within 4 s is handled once; a reset link opens its screen', async () => {
    let now = 0;
    const navigate = vi.fn();
    const handle = createDeepLinkHandler({
      navigate, confirm: async () => false, gatewayReady: Promise.resolve(), bootFinished: Promise.resolve(), now: () => now,
    });
    await handle('wendral://reset-password?token=a%2Fb');
    now = 3_999;
    await handle('wendral://reset-password?token=a%2Fb');
    expect(navigate).toHaveBeenCalledTimes(1);
    expect(navigate).toHaveBeenCalledWith({ to: '/forgot-password/a%2Fb' });
    now = 4_000;
    await handle('wendral://reset-password?token=a%2Fb');
    expect(navigate).toHaveBeenCalledTimes(2);
  });

  it('an https link does nothing at all', async () => {
    const navigate = vi.fn();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const handle = createDeepLinkHandler({ navigate, confirm: async () => true, gatewayReady: Promise.resolve(), bootFinished: Promise.resolve() });
    await handle('https://wendral.ai/invite?token=x');
    expect(navigate).not.toHaveBeenCalled();
    expect(warn).not.toHaveBeenCalled();
    warn.mockRestore();
  });
});

describe('a hand-off link at launch', () => {
  const NOW = Date.parse('2026-03-01T12:00:00Z');
  const member = (id: string) => ({ id, email: `${id}@example.com`, displayName: id, createdAt: '2025-01-01T00:00:00Z' });
  const after = <T>(ms: number, value: () => T) => new Promise<T>((resolve, reject) => setTimeout(() => {
    try {
      resolve(value());
    } catch (e) {
      reject(e);
    }
  }, ms));
  let fake: ReturnType<typeof installFakeIpc> | undefined;

  beforeEach(() => {
    vi.useFakeTimers({ now: NOW });
    resetSessionForTests();
    resetAppStateForTests();
    queryClient.clear();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    vi.spyOn(console, 'info').mockImplementation(() => undefined);
  });
  afterEach(() => {
    fake?.uninstall();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  // The stored member is m1; the link signs in m2. Restoring takes 100 ms in
  // the token store, and (without a profile snapshot) 100 ms more to learn
  // who the tokens belong to. The hand-off is answered before or after that.
  it.each([
    [0, 'profile snapshot'],
    [0, 'members.me probe'],
    [300, 'profile snapshot'],
    [300, 'members.me probe'],
  ] as const)('answered after %i ms, member known from the %s: asks before replacing the stored member', async (answerMs, source) => {
    const data = new Map<string, unknown>();
    if (source === 'profile snapshot') {
      data.set('auth.profileSnapshot', { me: { member: member('m1'), session: { activeOrgId: 'o1' } }, orgs: [{ id: 'o1', name: 'Acme' }] });
    }
    let sealedRefresh: string | null = 'rt-m1';
    const routes: Record<string, (body: unknown) => unknown> = {
      'POST auth /v2/auth/sessions': () => ({ data: { token: 't-m2', refreshToken: 'rt-m2', member: member('m2'), activeOrgId: 'o2', memberships: [] } }),
      'GET api /v2/members/me': () => ({ data: { member: member('m1'), session: { activeOrgId: 'o1' } } }),
      'GET api /v2/members/me/orgs': () => ({ data: [{ id: 'o1', name: 'Acme' }] }),
    };
    const cloud = cloudTable(routes);
    fake = installFakeIpc({
      ...storeTable(data),
      auth_token_restore: () => after(100, () => sealedRefresh !== null),
      auth_status: () => ({ hasToken: sealedRefresh !== null }),
      auth_token_persist: (a) => void (sealedRefresh = (a as { refreshToken: string | null }).refreshToken),
      auth_token_clear: () => void (sealedRefresh = null),
      auth_refresh_token_get: () => sealedRefresh,
      gateway_set_auth: () => null,
      gateway_request: (a) => {
        const path = (a as { path: string }).path;
        return after(path === '/v2/auth/sessions' ? answerMs : 100, () => cloud(a));
      },
    });

    // The launch as the root view runs it: the gateway is ready at once, the
    // boot ends when the stored session is restored.
    const bootFinished = restoreStoredSession(queryClient).then(() => undefined);
    const navigate = vi.fn();
    const confirm = vi.fn(async () => false);
    const handle = createDeepLinkHandler({ navigate, confirm, gatewayReady: Promise.resolve(), bootFinished });
    const handled = handle('wendral://verified?handoff=h2');
    await vi.advanceTimersByTimeAsync(1_000);
    await handled;

    expect(confirm).toHaveBeenCalledTimes(1);
    const asked = (confirm.mock.calls[0] as unknown as [{ body: string }])[0];
    expect(asked.body).toContain('m1@example.com');
    expect(asked.body).toContain('m2@example.com');
    // Declined: the stored member and its tokens stay.
    expect(fake.named('auth_token_persist')).toHaveLength(0);
    expect(fake.named('auth_token_clear')).toHaveLength(0);
    expect(sealedRefresh).toBe('rt-m1');
    expect(session.get()).toMatchObject({ hasToken: true, member: { id: 'm1' } });
    expect(navigate).not.toHaveBeenCalled();
  });
});
