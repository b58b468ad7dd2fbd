import { describe, expect, it, vi } from 'vitest';
import { createDeepLinkHandler, parseDeepLink } from '../../src/session/deepLinks';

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
