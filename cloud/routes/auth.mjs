// Sign-in, token refresh, sessions and the member record, with one test
// account. The account can be changed with --account-email and
// --account-password on the stand-in's command line.
import crypto from 'node:crypto';
import { readJson, sendError, sendJson } from '../lib.mjs';

const DEFAULT_EMAIL = 'ada@wendral.test';
const DEFAULT_PASSWORD = 'wendral-stand-in-password';

function flag(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : null;
}

const token = (prefix) => `${prefix}_${crypto.randomBytes(24).toString('base64url')}`;
const digest = (s) => crypto.createHash('sha256').update(String(s)).digest();
// Compares fixed-length digests so the time taken says nothing about the text.
const sameSecret = (a, b) => crypto.timingSafeEqual(digest(a), digest(b));

export function bearer(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7) : null;
}

export function register(router, state) {
  state.accounts = [{
    email: flag('--account-email') || DEFAULT_EMAIL,
    password: flag('--account-password') || DEFAULT_PASSWORD,
    member: { id: 'm_ada', email: flag('--account-email') || DEFAULT_EMAIL, name: 'Ada Lovelace', displayName: 'Ada Lovelace', avatarUrl: null, createdAt: '2026-01-05T09:00:00Z', timezone: 'UTC', locale: 'en' },
    memberships: [{ id: 'org_wendral', name: 'Wendral Labs', role: 'owner' }],
    activeOrgId: 'org_wendral',
  }];
  state.sessions = new Map(); // access token -> session
  state.accessTtlMs = 60 * 60 * 1000;

  const issue = (member, userAgent, sessionId = token('ses')) => {
    const s = {
      id: sessionId, memberId: member.id, accessToken: token('at'), refreshToken: token('rt'),
      createdAt: new Date().toISOString(), expiresAt: Date.now() + state.accessTtlMs, userAgent: userAgent || '',
    };
    state.sessions.set(s.accessToken, s);
    return s;
  };
  const memberById = (id) => state.accounts.find((a) => a.member.id === id)?.member || null;
  const sessionOf = (req) => {
    const t = bearer(req);
    const s = t && state.sessions.get(t);
    return s && s.expiresAt > Date.now() ? s : null;
  };
  // The member of a signed-in bearer token, for route modules that check
  // sessions (the stream routes still take any bearer token).
  state.memberForSession = (t) => {
    const s = state.sessions.get(t);
    return s && s.expiresAt > Date.now() ? memberById(s.memberId) : null;
  };
  state.requireMember = (req, res) => {
    const s = sessionOf(req);
    const m = s && memberById(s.memberId);
    if (!m) sendError(res, 401, 'UNAUTHORIZED', 'missing or unknown bearer token');
    return m || null;
  };
  const answer = (s) => ({
    accessToken: s.accessToken, refreshToken: s.refreshToken, expiresIn: Math.floor(state.accessTtlMs / 1000),
    sessionId: s.id, member: memberById(s.memberId),
  });

  router.on('POST', '/v2/auth/sign-in', async (req, res) => {
    const body = await readJson(req, res);
    if (!body) return;
    const { email, password } = body;
    if (typeof email !== 'string' || typeof password !== 'string')
      return sendError(res, 400, 'BAD_REQUEST', 'email and password are required');
    const account = state.accounts.find((a) => a.email.toLowerCase() === email.trim().toLowerCase());
    // Same answer for an unknown e-mail and a wrong password.
    if (!account || !sameSecret(account.password, password))
      return sendError(res, 401, 'INVALID_CREDENTIALS', 'the e-mail or the password is wrong');
    sendJson(res, 200, answer(issue(account.member, req.headers['user-agent'])));
  });

  router.on('POST', '/v2/auth/refresh', async (req, res) => {
    const body = await readJson(req, res);
    if (!body) return;
    const old = typeof body.refreshToken === 'string'
      ? [...state.sessions.values()].find((s) => sameSecret(s.refreshToken, body.refreshToken)) : null;
    if (!old) return sendError(res, 401, 'INVALID_REFRESH_TOKEN', 'unknown or used refresh token');
    // Rotation: the old pair stops working.
    state.sessions.delete(old.accessToken);
    sendJson(res, 200, answer(issue(memberById(old.memberId), old.userAgent, old.id)));
  });

  router.on('POST', '/v2/auth/sign-out', (req, res) => {
    const s = sessionOf(req);
    if (s) state.sessions.delete(s.accessToken);
    res.writeHead(204);
    res.end();
  });

  // The page's session shape: {data: {...}} envelopes on the sessions
  // resource, the member with the session's organisation.
  const accountOf = (member) => state.accounts.find((a) => a.member.id === member.id);
  const pageSession = (s) => {
    const account = accountOf(memberById(s.memberId));
    return {
      token: s.accessToken, refreshToken: s.refreshToken, tokenExpiresAt: new Date(s.expiresAt).toISOString(),
      member: account.member, activeOrgId: s.activeOrgId ?? account.activeOrgId, memberships: account.memberships,
    };
  };
  router.on('GET', '/health', (req, res) => sendJson(res, 200, { ok: true }));
  router.on('POST', '/v2/auth/sessions', async (req, res) => {
    const body = await readJson(req, res);
    if (!body) return;
    if (body.refreshToken !== undefined) {
      const old = typeof body.refreshToken === 'string'
        ? [...state.sessions.values()].find((x) => sameSecret(x.refreshToken, body.refreshToken)) : null;
      if (!old) return sendError(res, 401, 'AUTH_INVALID', 'unknown or used refresh token');
      state.sessions.delete(old.accessToken);
      const next = issue(memberById(old.memberId), old.userAgent, old.id);
      next.activeOrgId = old.activeOrgId;
      return sendJson(res, 200, { data: pageSession(next) });
    }
    if (body.orgId !== undefined) {
      const cur = sessionOf(req);
      if (!cur) return sendError(res, 401, 'AUTH_INVALID', 'missing or unknown bearer token');
      const account = accountOf(memberById(cur.memberId));
      if (!account.memberships.some((m) => m.id === body.orgId)) return sendError(res, 403, 'FORBIDDEN', 'not a member of that organisation');
      const next = issue(account.member, cur.userAgent);
      next.activeOrgId = body.orgId;
      return sendJson(res, 200, { data: pageSession(next) });
    }
    const { email, password } = body;
    if (typeof email !== 'string' || typeof password !== 'string')
      return sendError(res, 400, 'BAD_REQUEST', 'email and password are required');
    const account = state.accounts.find((a) => a.email.toLowerCase() === email.trim().toLowerCase());
    if (!account || !sameSecret(account.password, password))
      return sendError(res, 401, 'AUTH_INVALID', 'the e-mail or the password is wrong');
    sendJson(res, 200, { data: pageSession(issue(account.member, req.headers['user-agent'])) });
  });
  // The sessions of the caller's account; literal paths come before ":id",
  // since the first matching route answers.
  const sessionsOf = (me) => [...state.sessions.values()].filter((s) => s.memberId === me.memberId && s.expiresAt > Date.now());
  router.on('GET', '/v2/auth/sessions', (req, res) => {
    const me = sessionOf(req);
    if (!me) return sendError(res, 401, 'AUTH_INVALID', 'missing or unknown bearer token');
    const sessions = sessionsOf(me).map((s) => ({
      id: s.id, createdAt: s.createdAt, lastActiveAt: s.lastActiveAt ?? s.createdAt, userAgent: s.userAgent, current: s.id === me.id,
    }));
    sendJson(res, 200, { data: { sessions } });
  });
  router.on('DELETE', '/v2/auth/sessions/current', (req, res) => {
    const cur = sessionOf(req);
    if (cur) state.sessions.delete(cur.accessToken);
    res.writeHead(204);
    res.end();
  });
  router.on('DELETE', '/v2/auth/sessions/others', (req, res) => {
    const me = sessionOf(req);
    if (!me) return sendError(res, 401, 'AUTH_INVALID', 'missing or unknown bearer token');
    const others = sessionsOf(me).filter((s) => s.id !== me.id);
    for (const s of others) state.sessions.delete(s.accessToken);
    sendJson(res, 200, { data: { revoked: others.length } });
  });
  router.on('DELETE', '/v2/auth/sessions/:id', (req, res, { params }) => {
    const me = sessionOf(req);
    if (!me) return sendError(res, 401, 'AUTH_INVALID', 'missing or unknown bearer token');
    const victim = sessionsOf(me).find((s) => s.id === params.id);
    if (!victim) return sendError(res, 404, 'NOT_FOUND', 'no such session');
    state.sessions.delete(victim.accessToken);
    res.writeHead(204);
    res.end();
  });
  // A new password signs every other device out.
  router.on('PATCH', '/v2/auth/password', async (req, res) => {
    const me = sessionOf(req);
    if (!me) return sendError(res, 401, 'AUTH_INVALID', 'missing or unknown bearer token');
    const body = await readJson(req, res);
    if (!body) return;
    const { currentPassword, newPassword } = body;
    if (typeof currentPassword !== 'string' || typeof newPassword !== 'string' || newPassword.length < 8)
      return sendError(res, 400, 'BAD_REQUEST', 'currentPassword and a newPassword of 8 characters or more are required');
    const account = accountOf(memberById(me.memberId));
    if (!sameSecret(account.password, currentPassword)) return sendError(res, 422, 'PASSWORD_INCORRECT', 'the current password is wrong');
    if (sameSecret(account.password, newPassword)) return sendError(res, 422, 'PASSWORD_UNCHANGED', 'the new password is the current one');
    account.password = newPassword;
    const others = sessionsOf(me).filter((s) => s.id !== me.id);
    for (const s of others) state.sessions.delete(s.accessToken);
    sendJson(res, 200, { data: { revoked: others.length } });
  });


  router.on('GET', '/v2/members/me', (req, res) => {
    const cur = sessionOf(req);
    const m = state.requireMember(req, res);
    if (m) sendJson(res, 200, { data: { member: m, session: { activeOrgId: cur.activeOrgId ?? accountOf(m).activeOrgId } } });
  });
  router.on('GET', '/v2/members/me/orgs', (req, res) => {
    const m = state.requireMember(req, res);
    if (m) sendJson(res, 200, { data: accountOf(m).memberships });
  });
  router.on('GET', '/models/caps', (req, res) => sendJson(res, 200, { version: 2, models: [] }));

  router.on('PATCH', '/v2/members/me', async (req, res) => {
    const m = state.requireMember(req, res);
    if (!m) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (body.name !== undefined) {
      if (typeof body.name !== 'string' || !body.name.trim()) return sendError(res, 422, 'INVALID', 'name must be a non-empty text');
      m.name = body.name.trim();
    }
    sendJson(res, 200, m);
  });
}
