// The organisation's teams: the default "Everyone" team every human is on,
// teams created by owners and admins, and their members with lead or member
// roles.
import crypto from 'node:crypto';
import { readJson, sendError, sendJson, sendPage } from '../lib.mjs';

const SLUG = /^[a-z0-9-]{2,48}$/;

export function register(router, state) {
  state.teams = [
    { id: 'team_everyone', orgId: 'org_wendral', name: 'Everyone', slug: 'everyone', description: 'Every human in Wendral Labs.', isDefault: true, createdAt: '2026-01-05T09:00:00Z' },
    { id: 'team_research', orgId: 'org_wendral', name: 'Research', slug: 'research', description: 'Reading, analysis and write-ups.', isDefault: false, createdAt: '2026-04-14T09:00:00Z' },
  ];
  // Explicit rows; every human is also on the default team as a member.
  state.teamMembers = [
    { teamId: 'team_research', memberId: 'm_ada', role: 'lead' },
    { teamId: 'team_research', memberId: 'agt_analyst', role: 'member' },
  ];

  const inOrg = (req, res, orgId) => {
    const m = state.requireMember(req, res);
    if (!m) return null;
    const account = state.accounts.find((a) => a.member.id === m.id);
    if (!account?.memberships.some((o) => o.id === orgId)) return sendError(res, 403, 'FORBIDDEN', 'not a member of that organisation'), null;
    return m;
  };
  const team = (res, id) => {
    const t = state.teams.find((x) => x.id === id);
    if (!t) sendError(res, 404, 'NOT_FOUND', 'no such team');
    return t ?? null;
  };
  const someone = (id) => {
    const h = state.humans.find((x) => x.id === id);
    if (h) return { memberId: h.id, kind: 'human', displayName: h.displayName, email: h.email };
    const a = state.agents.find((x) => x.id === id);
    return a ? { memberId: a.id, kind: 'agent', displayName: a.displayName ?? a.name, email: null } : null;
  };
  const rowsOf = (t) => {
    const rows = state.teamMembers.filter((r) => r.teamId === t.id);
    if (!t.isDefault) return rows;
    const extra = state.humans.filter((h) => !rows.some((r) => r.memberId === h.id)).map((h) => ({ teamId: t.id, memberId: h.id, role: 'member' }));
    return [...rows, ...extra];
  };
  const shown = (t) => ({ ...t, memberCount: rowsOf(t).length });
  const slugTaken = (orgId, slug, except) => state.teams.some((x) => x.orgId === orgId && x.slug === slug && x !== except);
  const readDraft = (body, res, partial) => {
    const out = {};
    if (!partial || 'name' in body) {
      const name = typeof body.name === 'string' ? body.name.trim() : '';
      if (!name || name.length > 120) return sendError(res, 422, 'VALIDATION', 'a name of 1 to 120 characters is required'), null;
      out.name = name;
    }
    if (!partial || 'slug' in body) {
      const slug = typeof body.slug === 'string' ? body.slug.trim() : '';
      if (!SLUG.test(slug)) return sendError(res, 422, 'VALIDATION', 'the slug is 2 to 48 lowercase letters, digits or dashes'), null;
      out.slug = slug;
    }
    if ('description' in body) {
      if (body.description !== null && typeof body.description !== 'string') return sendError(res, 422, 'VALIDATION', 'the description is text or null'), null;
      out.description = body.description === null ? null : body.description.trim().slice(0, 500) || null;
    }
    return out;
  };

  router.on('GET', '/v2/orgs/:orgId/teams', (req, res, { params, query }) => {
    if (!inOrg(req, res, params.orgId)) return;
    sendPage(res, state.teams.filter((t) => t.orgId === params.orgId).map(shown), query);
  });
  router.on('POST', '/v2/orgs/:orgId/teams', async (req, res, { params }) => {
    if (!state.requireManager(req, res, params.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const draft = readDraft(body, res, false);
    if (!draft) return;
    if (slugTaken(params.orgId, draft.slug)) return sendError(res, 409, 'SLUG_TAKEN', 'that slug is taken');
    const t = { id: `team_${crypto.randomBytes(6).toString('hex')}`, orgId: params.orgId, description: null, ...draft, isDefault: false, createdAt: new Date().toISOString() };
    state.teams.push(t);
    sendJson(res, 201, { data: shown(t) });
  });
  router.on('GET', '/v2/orgs/:orgId/members/:memberId/teams', (req, res, { params, query }) => {
    if (!inOrg(req, res, params.orgId)) return;
    if (!someone(params.memberId)) return sendError(res, 404, 'NOT_FOUND', 'no such member');
    sendPage(res, state.teams.filter((t) => t.orgId === params.orgId && rowsOf(t).some((r) => r.memberId === params.memberId)).map(shown), query);
  });

  router.on('GET', '/v2/teams/:teamId', (req, res, { params }) => {
    const t = team(res, params.teamId);
    if (!t || !inOrg(req, res, t.orgId)) return;
    sendJson(res, 200, { data: shown(t) });
  });
  router.on('PATCH', '/v2/teams/:teamId', async (req, res, { params }) => {
    const t = team(res, params.teamId);
    if (!t || !state.requireManager(req, res, t.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const draft = readDraft(body, res, true);
    if (!draft) return;
    if (t.isDefault && draft.slug !== undefined && draft.slug !== t.slug) return sendError(res, 422, 'DEFAULT_TEAM', "the default team's slug cannot change");
    if (draft.slug !== undefined && slugTaken(t.orgId, draft.slug, t)) return sendError(res, 409, 'SLUG_TAKEN', 'that slug is taken');
    Object.assign(t, draft);
    sendJson(res, 200, { data: shown(t) });
  });
  router.on('DELETE', '/v2/teams/:teamId', (req, res, { params }) => {
    const t = team(res, params.teamId);
    if (!t || !state.requireManager(req, res, t.orgId)) return;
    if (t.isDefault) return sendError(res, 409, 'DEFAULT_TEAM', 'the default team cannot be deleted');
    state.teams = state.teams.filter((x) => x !== t);
    state.teamMembers = state.teamMembers.filter((r) => r.teamId !== t.id);
    res.writeHead(204);
    res.end();
  });

  router.on('GET', '/v2/teams/:teamId/members', (req, res, { params, query }) => {
    const t = team(res, params.teamId);
    if (!t || !inOrg(req, res, t.orgId)) return;
    sendPage(res, rowsOf(t).map((r) => ({ ...someone(r.memberId), role: r.role })).filter((r) => r.memberId), query);
  });
  router.on('POST', '/v2/teams/:teamId/members', async (req, res, { params }) => {
    const t = team(res, params.teamId);
    if (!t || !state.requireManager(req, res, t.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (!someone(body.memberId)) return sendError(res, 404, 'NOT_FOUND', 'no such member');
    const role = body.role ?? 'member';
    if (role !== 'lead' && role !== 'member') return sendError(res, 422, 'VALIDATION', 'role is lead or member');
    if (rowsOf(t).some((r) => r.memberId === body.memberId)) return sendError(res, 409, 'ALREADY_ON_TEAM', 'already on this team');
    state.teamMembers.push({ teamId: t.id, memberId: body.memberId, role });
    sendJson(res, 201, { data: { ...someone(body.memberId), role } });
  });
  router.on('PATCH', '/v2/teams/:teamId/members/:memberId', async (req, res, { params }) => {
    const t = team(res, params.teamId);
    if (!t || !state.requireManager(req, res, t.orgId)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (body.role !== 'lead' && body.role !== 'member') return sendError(res, 422, 'VALIDATION', 'role is lead or member');
    let row = state.teamMembers.find((r) => r.teamId === t.id && r.memberId === params.memberId);
    if (!row && rowsOf(t).some((r) => r.memberId === params.memberId)) state.teamMembers.push(row = { teamId: t.id, memberId: params.memberId, role: 'member' });
    if (!row) return sendError(res, 404, 'NOT_FOUND', 'not on this team');
    row.role = body.role;
    sendJson(res, 200, { data: { ...someone(row.memberId), role: row.role } });
  });
  router.on('DELETE', '/v2/teams/:teamId/members/:memberId', (req, res, { params }) => {
    const t = team(res, params.teamId);
    if (!t || !state.requireManager(req, res, t.orgId)) return;
    if (t.isDefault && state.humans.some((h) => h.id === params.memberId)) return sendError(res, 409, 'DEFAULT_TEAM', 'every human stays on the default team');
    const before = state.teamMembers.length;
    state.teamMembers = state.teamMembers.filter((r) => !(r.teamId === t.id && r.memberId === params.memberId));
    if (state.teamMembers.length === before) return sendError(res, 404, 'NOT_FOUND', 'not on this team');
    res.writeHead(204);
    res.end();
  });
}
