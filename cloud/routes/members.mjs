// The organisation's humans (listed through the members route of chat.mjs,
// which also lists its agents), their names, usernames and e-mail addresses,
// roles and suspensions, and invitations.
import crypto from 'node:crypto';
import { readJson, sendError, sendJson } from '../lib.mjs';

const ROLES = ['owner', 'admin', 'member'];

export function register(router, state) {
  state.humans = [
    { id: 'm_ada', kind: 'human', displayName: 'Ada Lovelace', email: 'ada@wendral.test', role: 'owner', status: 'active', joinedAt: '2026-01-05T09:00:00Z', lastActiveAt: '2026-12-16T08:00:00Z', spentThisMonthUsdMicros: 18_420_000 },
    { id: 'm_grace', kind: 'human', displayName: 'Grace Hopper', email: 'grace@wendral.test', role: 'admin', status: 'active', joinedAt: '2026-02-11T09:00:00Z', lastActiveAt: '2026-12-15T16:20:00Z', monthlyCapUsdMicros: 40_000_000, capEnforced: true, spentThisMonthUsdMicros: 7_050_000 },
    { id: 'm_alan', kind: 'human', displayName: 'Alan Turing', email: 'alan@wendral.test', role: 'member', status: 'suspended', joinedAt: '2026-03-02T09:00:00Z', lastActiveAt: null },
  ];
  state.invites = [
    { id: 'inv_link', kind: 'link', email: null, role: 'member', uses: 2, maxUses: 10, expiresAt: '2027-01-15T00:00:00Z' },
  ];

  const manager = (req, res, orgId) => {
    const m = state.requireMember(req, res);
    if (!m) return null;
    const account = state.accounts.find((a) => a.member.id === m.id);
    const membership = account?.memberships.find((o) => o.id === orgId);
    if (!membership) return sendError(res, 403, 'FORBIDDEN', 'not a member of that organisation'), null;
    if (membership.role !== 'owner' && membership.role !== 'admin') return sendError(res, 403, 'FORBIDDEN', 'owners and admins only'), null;
    return m;
  };
  // Organisation members of other route files (teams) use the same check.
  state.requireManager = manager;
  const human = (res, id) => {
    const h = state.humans.find((x) => x.id === id);
    if (!h) sendError(res, 404, 'NOT_FOUND', 'no such member');
    return h ?? null;
  };

  router.on('PATCH', '/v2/orgs/:orgId/members/:memberId/role', async (req, res, { params }) => {
    if (!manager(req, res, params.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const h = human(res, params.memberId);
    if (!h) return;
    if (!ROLES.includes(body.role)) return sendError(res, 422, 'VALIDATION', 'role is owner, admin or member');
    const owners = state.humans.filter((x) => x.role === 'owner' && x.status !== 'suspended');
    if (h.role === 'owner' && body.role !== 'owner' && owners.length === 1) return sendError(res, 409, 'LAST_OWNER', 'the organisation needs an owner');
    h.role = body.role;
    sendJson(res, 200, { data: h });
  });
  // A monthly spend cap: positive micro-dollars, or null for none (never enforced).
  router.on('PUT', '/v2/orgs/:orgId/members/:memberId/limit', async (req, res, { params }) => {
    if (!manager(req, res, params.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const h = human(res, params.memberId);
    if (!h) return;
    const cap = body.monthlyCapUsdMicros;
    if (cap !== null && (!Number.isSafeInteger(cap) || cap <= 0)) return sendError(res, 422, 'VALIDATION', 'the cap is a positive amount or null');
    if (typeof body.enforce !== 'boolean') return sendError(res, 422, 'VALIDATION', 'enforce must be true or false');
    Object.assign(h, { monthlyCapUsdMicros: cap, capEnforced: cap !== null && body.enforce });
    sendJson(res, 200, { data: h });
  });
  router.on('PATCH', '/v2/orgs/:orgId/members/:memberId', async (req, res, { params }) => {
    if (!manager(req, res, params.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const h = human(res, params.memberId);
    if (!h) return;
    const change = {};
    if ('displayName' in body) {
      const name = typeof body.displayName === 'string' ? body.displayName.trim() : '';
      if (!name || name.length > 120) return sendError(res, 422, 'VALIDATION', 'a name of 1 to 120 characters is required');
      change.displayName = name;
    }
    if ('username' in body) {
      const username = typeof body.username === 'string' ? body.username.trim() : '';
      if (!/^[A-Za-z0-9](?:[A-Za-z0-9._-]{0,28}[A-Za-z0-9])?$/.test(username)) return sendError(res, 422, 'VALIDATION', 'the username does not follow the rule');
      if (state.humans.some((x) => x !== h && x.username?.toLowerCase() === username.toLowerCase())) return sendError(res, 409, 'USERNAME_TAKEN', 'that username is taken');
      change.username = username;
    }
    if ('email' in body) {
      const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
      if (email.length > 254 || !/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) return sendError(res, 422, 'VALIDATION', 'a valid email is required');
      if (state.humans.some((x) => x !== h && x.email === email)) return sendError(res, 409, 'EMAIL_TAKEN', 'that email is in use');
      change.email = email;
    }
    if (!Object.keys(change).length) return sendError(res, 422, 'VALIDATION', 'nothing to change');
    Object.assign(h, change);
    sendJson(res, 200, { data: h });
  });
  for (const [action, status] of [['suspend', 'suspended'], ['unsuspend', 'active']]) {
    router.on('POST', `/v2/orgs/:orgId/members/:memberId/${action}`, (req, res, { params }) => {
      const me = manager(req, res, params.orgId);
      if (!me) return;
      const h = human(res, params.memberId);
      if (!h) return;
      if (h.id === me.id) return sendError(res, 409, 'SELF', 'you cannot suspend yourself');
      h.status = status;
      sendJson(res, 200, { data: h });
    });
  }

  router.on('GET', '/v2/orgs/:orgId/invites', (req, res, { params }) => {
    if (!manager(req, res, params.orgId)) return;
    sendJson(res, 200, { data: state.invites.slice(0, 100).map(({ url, ...rest }) => rest), pagination: { hasMore: false, nextCursor: null } });
  });
  router.on('POST', '/v2/orgs/:orgId/invites', async (req, res, { params }) => {
    if (!manager(req, res, params.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (body.role !== 'admin' && body.role !== 'member') return sendError(res, 422, 'VALIDATION', 'role is admin or member');
    const invite = { id: `inv_${crypto.randomBytes(6).toString('hex')}`, kind: body.kind, role: body.role, uses: 0, expiresAt: new Date(Date.now() + 14 * 86_400_000).toISOString() };
    if (body.kind === 'email') {
      const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
      if (!/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(email)) return sendError(res, 422, 'VALIDATION', 'a valid email is required');
      if (state.humans.some((h) => h.email === email)) return sendError(res, 409, 'ALREADY_MEMBER', 'already a member');
      Object.assign(invite, { email, maxUses: 1 });
    } else if (body.kind === 'link') {
      if (body.maxUses !== null && !(Number.isSafeInteger(body.maxUses) && body.maxUses > 0)) return sendError(res, 422, 'VALIDATION', 'maxUses is a positive whole number or null');
      Object.assign(invite, { email: null, maxUses: body.maxUses, url: `http://${req.headers.host}/join/${crypto.randomBytes(16).toString('base64url')}` });
    } else {
      return sendError(res, 422, 'VALIDATION', 'kind is email or link');
    }
    state.invites.push(invite);
    sendJson(res, 201, { data: { invite } });
  });
  router.on('DELETE', '/v2/orgs/:orgId/invites/:inviteId', (req, res, { params }) => {
    if (!manager(req, res, params.orgId)) return;
    const before = state.invites.length;
    state.invites = state.invites.filter((i) => i.id !== params.inviteId);
    if (state.invites.length === before) return sendError(res, 404, 'NOT_FOUND', 'no such invitation');
    res.writeHead(204);
    res.end();
  });
}
