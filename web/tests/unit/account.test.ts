import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { changePassword, listSessions, OrgSwitchNotAppliedError, revokeOtherSessions, revokeSession, switchOrganization } from '../../src/session/auth';
import { completeClaudeSignIn, expiresSoon } from '../../src/session/claude';
import { resetSessionForTests, session } from '../../src/session/session';
import { resetAppStateForTests } from '../../src/lib/appState';
import { queryClient } from '../../src/gateway/queryClient';
import { cloudTable, httpError, installFakeIpc, storeTable } from './fakeIpc';

let fake: ReturnType<typeof installFakeIpc>;
let routes: Record<string, (body: unknown) => unknown>;
function install(extra: Record<string, (a: unknown) => unknown> = {}) {
  fake = installFakeIpc({ ...storeTable(new Map()), auth_token_persist: () => null, gateway_request: cloudTable(routes), ...extra });
}
beforeEach(() => {
  routes = {};
  resetSessionForTests();
  resetAppStateForTests();
  queryClient.clear();
});
afterEach(() => fake?.uninstall());

describe('password change', () => {
  it.each([
    [['', 'newpassword', 'newpassword'], 'Please fill in all password fields.'],
    [['old', 'short', 'short'], 'New password must be at least 8 characters.'],
    [['old', 'x'.repeat(129), 'x'.repeat(129)], 'New password must be at most 128 characters.'],
    [['old', 'newpassword', 'newpasswort'], 'New password and confirmation do not match.'],
    [['samesame1', 'samesame1', 'samesame1'], 'New password must be different from your current password.'],
  ])('refuses %j before sending', async (args, text) => {
    install();
    await expect(changePassword(...(args as [string, string, string]))).rejects.toThrow(text);
    expect(fake.named('gateway_request')).toHaveLength(0);
  });

  it.each([
    [{ data: { revoked: 0 } }, ['Password updated.']],
    [{ data: { revoked: 1 } }, ['Password updated.', '1 other session was signed out.']],
    [{ data: { revoked: 3 } }, ['Password updated.', '3 other sessions were signed out.']],
  ])('success %j', async (answer, messages) => {
    routes['PATCH auth /v2/auth/password'] = () => answer;
    install();
    expect(await changePassword('oldpassword', 'newpassword', 'newpassword')).toEqual({ ok: true, messages });
  });

  it.each([
    ['PASSWORD_INCORRECT', 'Current password is incorrect.'],
    ['PASSWORD_NOT_SET', 'No password is set. Use the password-reset flow to create one.'],
    ['PASSWORD_UNCHANGED', 'New password must be different from your current password.'],
    ['OTHER', 'server words'],
  ])('a 422 with %s', async (code, text) => {
    routes['PATCH auth /v2/auth/password'] = () => {
      throw httpError(422, { error: { code, message: 'server words' } });
    };
    install();
    expect(await changePassword('oldpassword', 'newpassword', 'newpassword')).toEqual({ ok: false, message: text });
  });
});

describe('organisation switch', () => {
  it('drops the organisation’s data and fails when the cloud lands elsewhere', async () => {
    let landed = 'o1';
    routes['POST auth /v2/auth/sessions'] = () => ({ data: { token: 't', refreshToken: 'r', activeOrgId: 'o2', memberships: [{ id: 'o1', name: 'A' }, { id: 'o2', name: 'B' }] } });
    routes['GET api /v2/members/me'] = () => ({ data: { member: { id: 'm1' }, session: { activeOrgId: landed } } });
    routes['GET api /v2/members/me/orgs'] = () => ({ data: [{ id: 'o1', name: 'A' }, { id: 'o2', name: 'B' }] });
    install({ 'plugin:event|emit': () => null });
    session.set({ hasToken: true, member: { id: 'm1' }, activeOrgId: 'o1' });
    queryClient.setQueryData(['spaces', 'list'], [1]);
    landed = 'o2';
    await switchOrganization('o2');
    expect(session.get().activeOrgId).toBe('o2');
    expect(queryClient.getQueryData(['spaces', 'list'])).toBeUndefined();

    landed = 'o1';
    const error = await switchOrganization('o2').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(OrgSwitchNotAppliedError);
    expect((error as Error).message).toBe('org switch did not apply: asked for o2, landed on o1');
  });
});

describe('Claude sign-in for an agent', () => {
  it('stores the exchanged token with its expiry; a blank code sends nothing', async () => {
    const put = vi.fn(() => ({ data: null }));
    routes['PUT api /v2/agents/a%2F1/claude'] = put;
    install({ claude_auth_complete: () => ({ access_token: 'sk-x', expires_at: 1_800_000_000, refresh_token: 'r', scopes: [] }) });
    expect(await completeClaudeSignIn('a/1', '   ')).toEqual({ ok: false });
    expect(fake.named('claude_auth_complete')).toHaveLength(0);
    expect(await completeClaudeSignIn('a/1', ' code#state ')).toEqual({ ok: true });
    expect(fake.named('claude_auth_complete')[0].args).toEqual({ code: 'code#state' });
    expect(put).toHaveBeenCalledWith({ token: 'sk-x', expiresAt: '2027-01-15T08:00:00.000Z' });
  });

  it('a failed exchange shows the core’s sentence', async () => {
    install({ claude_auth_complete: () => { throw 'that code is from a different sign-in — start again'; } });
    expect(await completeClaudeSignIn('a1', 'c')).toEqual({ ok: false, message: 'that code is from a different sign-in — start again' });
  });

  it.each([
    [{ connected: true, expiresAt: '2026-01-20T00:00:00Z' }, true],
    [{ connected: true, expiresAt: '2026-03-01T00:00:00Z' }, false],
    [{ connected: false, expiresAt: '2026-01-02T00:00:00Z' }, false],
    [{ connected: true, expiresAt: null }, false],
  ])('expires soon %j → %s', (state, soon) => expect(expiresSoon(state, Date.parse('2026-01-01T00:00:00Z'))).toBe(soon));
});

describe('sessions of this account', () => {
  it('lists, revokes one by its encoded id, and revokes the others', async () => {
    routes['GET auth /v2/auth/sessions'] = () => ({ data: { sessions: [{ id: 's 1', current: true }] } });
    routes['DELETE auth /v2/auth/sessions/s%201'] = () => '';
    routes['DELETE auth /v2/auth/sessions/others'] = () => ({ data: { revoked: 2 } });
    install();
    expect(await listSessions()).toEqual([{ id: 's 1', current: true }]);
    await revokeSession('s 1');
    expect(await revokeOtherSessions()).toEqual({ revoked: 2 });
    expect(fake.named('gateway_request').map((c) => (c.args as { path: string }).path)).toEqual([
      '/v2/auth/sessions', '/v2/auth/sessions/s%201', '/v2/auth/sessions/others',
    ]);
  });
});
