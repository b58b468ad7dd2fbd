import { afterEach, describe, expect, it, vi } from 'vitest';
import { initGateway } from '../../src/gateway/status';
import { handleHostLink, linkSlack, parseHostLink, slackFailureToast, slackLink, type HostDeps } from '../../src/links/hosts';
import { createDeepLinkHandler } from '../../src/session/deepLinks';
import { installFakeIpc } from './fakeIpc';

const parse = (text: string) => parseHostLink(new URL(text));

describe('feature-host links', () => {
  it.each([
    ['wendral://artifact/f_1', { kind: 'artifact', fileId: 'f_1' }],
    ['wendral://artifact/', { kind: 'ignored', reason: null }],
    ['wendral://billing/credits?status=cancel', { kind: 'billing-credits', status: 'cancel' }],
    ['wendral://billing/other', { kind: 'ignored', reason: null }],
    ['wendral://slack/link?nonce=n1', { kind: 'slack-link', nonce: 'n1' }],
    ['wendral://slack/link?nonce=%20', { kind: 'ignored', reason: 'deep-link slack/link missing nonce' }],
    ['wendral://slack/link/x?nonce=n1', { kind: 'ignored', reason: null }],
    ['wendral://inbox', { kind: 'inbox' }],
    ['wendral://task/sp_1/tk_2', { kind: 'task', spaceId: 'sp_1', id: 'tk_2' }],
    ['wendral://task/sp_1', { kind: 'task', spaceId: 'sp_1', id: null }],
    ['wendral://thread/sp_1/bad%20id', { kind: 'thread', spaceId: 'sp_1', id: null }],
    ['wendral://task/bad%20id/x', { kind: 'ignored', reason: null }],
    [`wendral://task/${'s'.repeat(65)}/x`, { kind: 'ignored', reason: null }],
    ['wendral://unknown/x', { kind: 'ignored', reason: null }],
  ])('%s', (text, action) => expect(parse(text)).toEqual(action));

  function deps(overrides: Partial<HostDeps> = {}) {
    const calls = { navigate: [] as unknown[], toast: [] as unknown[], invalidate: [] as unknown[] };
    const d: HostDeps = {
      navigate: (n) => void calls.navigate.push(n),
      bootFinished: Promise.resolve(),
      signedIn: () => true,
      activeOrgId: () => 'org_1',
      toast: (...a) => void calls.toast.push(a),
      invalidate: (k) => void calls.invalidate.push(k),
      ...overrides,
    };
    return { d, calls };
  }

  it.each([
    ['wendral://task/sp_1/tk_2', { to: '/spaces/sp_1/tasks/tk_2' }],
    ['wendral://task/sp_1', { to: '/spaces/sp_1' }],
    ['wendral://thread/sp_1/th_3', { to: '/spaces/sp_1/threads/th_3' }],
    ['wendral://artifact/a%2Fb', { to: '/artifact/a%2Fb' }],
    ['wendral://inbox', { to: '/inbox' }],
    ['wendral://billing/credits?status=success', { to: '/settings/workspace/credits', replace: true }],
  ])('%s goes to %j', async (text, next) => {
    const { d, calls } = deps();
    await handleHostLink(parse(text), d);
    expect(calls.navigate).toEqual([next]);
  });

  it('a billing return refreshes the organisation\'s money and says how checkout ended', async () => {
    for (const [status, toast] of [['cancel', ['info', 'Checkout canceled.']], ['success', ['success', 'Credits added.']]] as const) {
      const { d, calls } = deps();
      await handleHostLink(parse(`wendral://billing/credits?status=${status}`), d);
      expect(calls.toast).toEqual([toast]);
      expect(calls.invalidate).toEqual([['orgs', 'org_1', 'billing'], ['orgs', 'org_1', 'wallet'], ['orgs', 'org_1', 'billing-info'], ['orgs', 'org_1', 'invoices']]);
    }
  });

  it('a Slack link asks first when signed in, and only says so when signed out', async () => {
    slackLink.set({ nonce: null });
    const out = deps({ signedIn: () => false });
    await handleHostLink(parse('wendral://slack/link?nonce=n1'), out.d);
    expect(slackLink.get().nonce).toBeNull();
    expect(out.calls.toast).toEqual([['error', 'Sign in to link Slack', 'Sign in to Wendral, then tap the button in Slack again.']]);
    const signed = deps();
    await handleHostLink(parse('wendral://slack/link?nonce=n1'), signed.d);
    expect(slackLink.get().nonce).toBe('n1');
    expect(signed.calls.toast).toEqual([]);
  });

  it.each([
    [401, 'Sign in to link Slack'], [410, 'Link expired'], [403, 'Link expired'], [500, "Couldn't link Slack"], [null, "Couldn't link Slack"],
  ])('a Slack link failing with %s shows "%s"', (status, title) => expect(slackFailureToast(status).title).toBe(title));
});

describe('Slack link request and the intake', () => {
  let fake: ReturnType<typeof installFakeIpc> | undefined;
  afterEach(() => fake?.uninstall());

  it('410 from the cloud reads "Link expired"; a team name comes back in the success text', async () => {
    let status = 410;
    fake = installFakeIpc({
      gateway_init: () => null,
      'plugin:log|log': () => null,
      gateway_request: (a) => {
        const { path, body } = a as { path: string; body: { nonce: string } };
        expect(path).toBe('/v2/slack/identity/link');
        if (status !== 200) throw { kind: 'http', status, body: JSON.stringify({ error: { code: 'GONE', message: 'expired' } }) };
        return { data: { teamId: 'T1', teamName: `Team ${body.nonce}` } };
      },
    });
    await initGateway('http://127.0.0.1:1', 'http://127.0.0.1:1');
    expect(await linkSlack('n1')).toEqual({ ok: false, title: 'Link expired', description: 'Tap the button in Slack again to get a fresh link.' });
    status = 200;
    expect(await linkSlack('n2')).toEqual({ ok: true, title: 'Slack linked', description: "You're linked to Team n2 — head back to Slack." });
  });

  it('an accepted link brings the window forward and reaches the feature hosts; https does neither', async () => {
    fake = installFakeIpc({ present_main_window: () => null, 'plugin:log|log': () => null });
    const seen: string[] = [];
    const handle = createDeepLinkHandler({
      navigate: vi.fn(), confirm: async () => true, gatewayReady: Promise.resolve(), bootFinished: Promise.resolve(),
      otherHost: async (url) => void seen.push(url.href),
    });
    await handle('https://wendral.ai/artifact/f_1');
    expect(fake.named('present_main_window')).toHaveLength(0);
    await handle('wendral://artifact/f_1');
    await handle('wendral://artifact/f_1');
    expect(seen).toEqual(['wendral://artifact/f_1']);
    expect(fake.named('present_main_window')).toHaveLength(1);
  });
});
