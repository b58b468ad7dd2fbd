// An in-memory stand-in of the cloud API for page tests, answering the
// gateway_request calls of the mocked native layer.
import { randomUUID } from 'node:crypto';

export class FakeCloud {
  constructor() {
    this.accounts = new Map(); // email -> { password, member, memberships, activeOrgId }
    this.tokens = new Map(); // access token -> email
    this.refreshTokens = new Map(); // refresh token -> email
    this.spaces = new Map(); // space id -> full record
    this.handoffs = new Map(); // handoff token -> email
    this.requests = [];
    this.tokenLifetimeMs = 3_600_000;
    this.routes = [];
  }

  addAccount(email, password, { displayName = email.split('@')[0], orgs = [{ id: 'org_1', name: 'Acme' }] } = {}) {
    const member = { id: `mem_${this.accounts.size + 1}`, email, displayName, createdAt: '2025-05-01T10:00:00Z', timezone: 'UTC', locale: 'en' };
    this.accounts.set(email, { password, member, memberships: orgs, activeOrgId: orgs[0]?.id ?? null });
    return member;
  }

  issue(email) {
    const account = this.accounts.get(email);
    const token = `at_${randomUUID()}`;
    const refreshToken = `rt_${randomUUID()}`;
    this.tokens.set(token, email);
    this.refreshTokens.set(refreshToken, email);
    return {
      token, refreshToken, tokenExpiresAt: new Date(Date.now() + this.tokenLifetimeMs).toISOString(),
      member: account.member, activeOrgId: account.activeOrgId, memberships: account.memberships,
    };
  }

  /** Makes every access token stop working, as when they expire. */
  expireAccessTokens() {
    this.tokens.clear();
  }

  /** Extra routes: (method, path) => { status, body } or undefined to fall through. */
  on(handler) {
    this.routes.push(handler);
  }

  handle({ host, method, path, body, bearer }) {
    this.requests.push({ host, method, path, body, bearer });
    for (const r of this.routes) {
      const answer = r({ host, method, path, body, bearer });
      if (answer) return answer;
    }
    const ok = (data, extra = {}) => ({ status: 200, body: { data, ...extra } });
    const fail = (status, code, message = '') => ({ status, body: { error: { code, message, requestId: 'req_test' } } });
    if (path === '/health') return { status: 200, body: { ok: true }, text: true };
    const who = bearer ? this.tokens.get(bearer) : undefined;
    if (host === 'auth' && method === 'POST' && path === '/v2/auth/sessions') {
      if (body?.refreshToken !== undefined) {
        const email = this.refreshTokens.get(body.refreshToken);
        if (!email) return fail(401, 'AUTH_INVALID', 'refresh token revoked');
        this.refreshTokens.delete(body.refreshToken);
        return ok(this.issue(email));
      }
      if (body?.handoffToken !== undefined) {
        const email = this.handoffs.get(body.handoffToken);
        return email ? ok(this.issue(email)) : fail(401, 'TOKEN_INVALID', 'bad handoff');
      }
      if (body?.orgId !== undefined) {
        if (!who) return fail(401, 'AUTH_INVALID');
        const account = this.accounts.get(who);
        account.activeOrgId = body.orgId;
        return ok(this.issue(who));
      }
      const account = this.accounts.get(String(body?.email ?? ''));
      if (!account || account.password !== body?.password) return fail(401, 'AUTH_INVALID', 'invalid credentials');
      return ok(this.issue(body.email));
    }
    if (host === 'auth' && method === 'DELETE' && path === '/v2/auth/sessions/current') {
      if (bearer) this.tokens.delete(bearer);
      return { status: 204, body: '' , text: true };
    }
    if (host === 'auth' && method === 'POST' && path === '/v2/auth/registrations') return ok({ verificationEmailSent: true });
    if (host === 'auth' && method === 'POST' && path === '/v2/auth/password-resets') return ok(null);
    if (host === 'api' && path.startsWith('/v2/')) {
      if (!who) return fail(401, 'AUTH_INVALID', 'token expired');
      const account = this.accounts.get(who);
      if (method === 'GET' && path === '/v2/members/me') return ok({ member: account.member, session: { activeOrgId: account.activeOrgId } });
      if (method === 'GET' && path === '/v2/members/me/orgs') return ok(account.memberships);
      // An organisation's record: its settings (no masking mode means "off").
      const org = /^\/v2\/orgs\/([^/?]+)$/.exec(path);
      if (method === 'GET' && org) {
        const m = account.memberships.find((o) => o.id === decodeURIComponent(org[1]));
        return m ? ok({ settings: {}, ...m }) : fail(404, 'NOT_FOUND', 'no such organization');
      }
      const space = /^\/v2\/spaces\/([^/]+)\/full$/.exec(path);
      if (method === 'GET' && space) {
        const record = this.spaces.get(decodeURIComponent(space[1]));
        return record ? ok(record) : fail(404, 'NOT_FOUND', 'no such space');
      }
    }
    if (host === 'api' && path === '/models/caps') return { status: 200, body: { version: 2, models: [] } };
    return fail(404, 'NOT_FOUND', `no route for ${method} ${path}`);
  }
}
