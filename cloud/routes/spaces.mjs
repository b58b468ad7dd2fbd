// Spaces in the stand-in: the member's spaces with channels, members,
// entries and jobs, creation (a taken address answers 409), and a feed per
// space that the space stream replays and follows. Tests post live activity
// with state.pushSpace(spaceId, type, data); state.failChannelCreate makes
// adding a channel fail.
import { EventEmitter } from 'node:events';
import { readBody, sendError, sendJson, sendPage } from '../lib.mjs';

const minutesAgo = (n) => new Date(Date.now() - n * 60_000).toISOString();
let seq = 0;
const id = (p) => `${p}_${Date.now().toString(36)}${(seq++).toString(36)}`;

function seed() {
  const launch = {
    id: 'sp_launch', name: 'Launch Room', slug: 'launch-room', purpose: 'Everything for the autumn launch.', visibility: 'private', role: 'owner', orgId: 'org_wendral',
    updatedAt: minutesAgo(6), defaultAgentId: 'ag_ledger', monthlyBudgetUsd: 250,
    outcomes: { completed: 9, abandoned: 1, gated: 2, rejected: 1, achieved: 8, total: 13, avgDurationMs: 7 * 60_000 },
    channels: [{ id: 'ch_general', name: 'general' }, { id: 'ch_press', name: 'press' }],
    members: [{ id: 'm_ada', kind: 'human', displayName: 'Ada Lovelace', role: 'owner' }, { id: 'ag_ledger', kind: 'agent', displayName: 'Ledger', role: 'member' }, { id: 'ag_scout', kind: 'agent', displayName: 'Scout', role: 'member' }],
    entries: [
      { id: 'en_l1', channelId: 'ch_general', authorKind: 'human', authorId: 'm_ada', entryType: 'message', payload: { text: 'Kick-off: we ship on the 14th.' }, createdAt: minutesAgo(50) },
      { id: 'en_l2', channelId: 'ch_general', authorKind: 'agent', authorId: 'ag_scout', entryType: 'message', payload: { text: 'I pulled the competitor pricing into the launch sheet.' }, createdAt: minutesAgo(30) },
    ],
    jobs: [{
      id: 'job_brief', kind: 'plan', title: 'Press brief', state: 'running', channelId: 'ch_general', askedBy: { memberId: 'm_ada', name: 'Ada Lovelace' }, composedBy: { kind: 'agent', agentId: 'ag_ledger', agentName: 'Ledger' }, startedAt: minutesAgo(20),
      steps: [
        { index: 1, title: 'Collect the launch facts', assignee: { agentId: 'ag_scout', name: 'Scout' }, status: 'done', runId: 'run_facts' },
        { index: 2, title: 'Draft the press brief', assignee: { agentId: 'ag_ledger', name: 'Ledger' }, status: 'running', runId: 'run_draft', startedAt: minutesAgo(5), lastActivity: { toolName: 'docs.write', at: minutesAgo(1) } },
        { index: 3, title: 'Send it to the press list', assignee: { agentId: 'ag_ledger', name: 'Ledger' }, status: 'pending', dependsOn: [2] },
      ],
    }],
  };
  const research = { id: 'sp_research', name: 'Market Research', slug: 'market-research', visibility: 'org', role: 'member', orgId: 'org_wendral', updatedAt: minutesAgo(300), channels: [{ id: 'ch_r_general', name: 'general' }], members: [], entries: [], jobs: [] };
  return [launch, research];
}

async function readJson(req) {
  try {
    const text = (await readBody(req, 1024 * 1024)).toString('utf8');
    return text ? JSON.parse(text) : {};
  } catch {
    return {};
  }
}

export function register(router, state) {
  state.spaces = new Map(seed().map((s) => [s.id, s]));
  state.spaceFeeds = new Map(); // space id -> { events, bus }
  state.failChannelCreate = false;
  const feedOf = (spaceId) => {
    if (!state.spaceFeeds.has(spaceId)) state.spaceFeeds.set(spaceId, { events: [], bus: new EventEmitter() });
    return state.spaceFeeds.get(spaceId);
  };
  state.spaceFeedOf = feedOf;
  state.pushSpace = (spaceId, type, data) => {
    const feed = feedOf(spaceId);
    const e = { id: `sp-${feed.events.length + 1}`, data: { type, data } };
    feed.events.push(e);
    feed.bus.emit('event', e);
    if (type === 'entry') state.spaces.get(spaceId)?.entries.push(data);
  };
  // A live room for a newcomer: Ledger at work on the brief, Scout waiting for an OK.
  state.pushSpace('sp_launch', 'presence_snapshot', { presence: [
    { agentId: 'ag_ledger', phase: 'generating', label: 'Drafting the press brief', taskId: 'job_brief', runId: 'run_draft' },
    { agentId: 'ag_scout', phase: 'waiting_for_approval', label: 'Waiting for an OK on the venue', taskId: 'task_venue' },
  ] });

  const member = (req, res) => state.requireMember(req, res);
  const page = (list) => ({ data: list, pagination: { hasMore: false, nextCursor: null } });
  const summary = ({ entries, jobs, members, channels, outcomes, ...s }) => s;
  const space = (req, res, spaceId) => {
    if (!member(req, res)) return null;
    const s = state.spaces.get(spaceId);
    if (!s) sendError(res, 404, 'NOT_FOUND', 'no such space');
    return s || null;
  };

  router.on('GET', '/v2/members/me/spaces', (req, res, { query }) => {
    if (!member(req, res)) return;
    const q = (query.get('q') || '').toLowerCase();
    sendPage(res, [...state.spaces.values()].filter((s) => !q || s.name.toLowerCase().includes(q) || s.slug.includes(q)).map(summary), query);
  });
  router.on('GET', '/v2/members/me/spaces/unread', (req, res) => {
    if (!member(req, res)) return;
    sendJson(res, 200, { data: { sp_launch: 2 } });
  });
  router.on('POST', '/v2/orgs/:orgId/spaces', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req);
    if (typeof body.name !== 'string' || !/^[a-z0-9](?:[a-z0-9-]{0,46}[a-z0-9])$/.test(String(body.slug))) return sendError(res, 400, 'BAD_REQUEST', 'a name and a valid slug are needed');
    if ([...state.spaces.values()].some((s) => s.slug === body.slug)) return sendError(res, 409, 'SLUG_TAKEN', 'that address is taken');
    const s = { id: id('sp'), name: body.name, slug: body.slug, purpose: body.purpose ?? '', visibility: body.visibility === 'org' ? 'org' : 'private', role: 'owner', orgId: params.orgId, updatedAt: new Date().toISOString(), channels: [], members: [], entries: [], jobs: [] };
    state.spaces.set(s.id, s);
    sendJson(res, 201, { data: summary(s) });
  });
  router.on('POST', '/v2/spaces/:id/channels', async (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s) return;
    if (state.failChannelCreate) return sendError(res, 500, 'INTERNAL', 'channel store unavailable');
    const body = await readJson(req);
    const c = { id: id('ch'), name: String(body.name || 'general') };
    s.channels.push(c);
    sendJson(res, 201, { data: c });
  });
  const ROLES = ['owner', 'admin', 'member', 'viewer'];
  const manager = (s, res) => {
    if (s.role === 'owner' || s.role === 'admin') return true;
    sendError(res, 403, 'FORBIDDEN', 'only owners and admins manage members');
    return false;
  };
  router.on('GET', '/v2/spaces/:id/members', (req, res, { params, query }) => {
    const s = space(req, res, params.id);
    if (s) sendPage(res, s.members, query);
  });
  router.on('POST', '/v2/spaces/:id/members', async (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s || !manager(s, res)) return;
    const body = await readJson(req);
    if (typeof body.memberId !== 'string' || body.memberId === '') return sendError(res, 400, 'BAD_REQUEST', 'memberId is needed');
    if (s.members.some((m) => m.id === body.memberId)) return sendError(res, 409, 'CONFLICT', 'already a member');
    const known = (state.agents ?? []).find((a) => a.id === body.memberId);
    s.members.push({ id: body.memberId, kind: body.kind === 'agent' ? 'agent' : 'human', displayName: known?.displayName ?? known?.name, role: 'member' });
    sendJson(res, 201, { data: { memberId: body.memberId } });
  });
  const memberOf = (s, memberId, res) => {
    const m = s.members.find((x) => x.id === memberId);
    if (!m) sendError(res, 404, 'NOT_FOUND', 'no such member');
    else if (m.role === 'owner') sendError(res, 403, 'FORBIDDEN', 'the owner keeps the space');
    return m && m.role !== 'owner' ? m : null;
  };
  // A channel renamed or archived by an owner or admin of its space; the last channel stays.
  const channelOf = (req, res, channelId) => {
    if (!member(req, res)) return null;
    const s = [...state.spaces.values()].find((x) => x.channels.some((c) => c.id === channelId));
    if (!s) return sendError(res, 404, 'NOT_FOUND', 'no such channel'), null;
    return manager(s, res) ? { s, c: s.channels.find((c) => c.id === channelId) } : null;
  };
  router.on('PATCH', '/v2/channels/:id', async (req, res, { params }) => {
    const found = channelOf(req, res, params.id);
    if (!found) return;
    const body = await readJson(req);
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!/^[a-z0-9][a-z0-9-]{0,47}$/.test(name)) return sendError(res, 400, 'BAD_REQUEST', 'a channel name is lowercase letters, digits and hyphens');
    found.c.name = name;
    sendJson(res, 200, { data: found.c });
  });
  router.on('DELETE', '/v2/channels/:id', (req, res, { params }) => {
    const found = channelOf(req, res, params.id);
    if (!found) return;
    if (found.s.channels.length === 1) return sendError(res, 409, 'LAST_CHANNEL', 'a space keeps one channel');
    found.s.channels = found.s.channels.filter((c) => c !== found.c);
    res.writeHead(204).end();
  });
  // The members' connections a space may use, and the grants that allow them (owners and admins change them).
  const connections = [
    { id: 'conn_github', displayLabel: 'GitHub', provider: 'github', externalAccountLabel: 'ada-l', memberName: 'Ada Lovelace', status: 'active' },
    { id: 'conn_linear', displayLabel: 'Linear', provider: 'linear', externalAccountLabel: 'grace@wendral.test', memberName: 'Grace Hopper', status: 'active' },
  ];
  state.integrationGrants = new Map(); // space id -> [{ id, connectionId }]
  const grantsOf = (s) => state.integrationGrants.get(s.id) ?? state.integrationGrants.set(s.id, []).get(s.id);
  router.on('GET', '/v2/spaces/:id/members/integrations', (req, res, { params, query }) => {
    const s = space(req, res, params.id);
    if (s) sendPage(res, connections, query);
  });
  router.on('GET', '/v2/spaces/:id/integration-grants', (req, res, { params, query }) => {
    const s = space(req, res, params.id);
    if (s) sendPage(res, grantsOf(s), query);
  });
  router.on('POST', '/v2/spaces/:id/integration-grants', async (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s || !manager(s, res)) return;
    const body = await readJson(req);
    if (!connections.some((c) => c.id === body.connectionId)) return sendError(res, 404, 'NOT_FOUND', 'no such connection among the members');
    const grants = grantsOf(s);
    if (grants.some((g) => g.connectionId === body.connectionId)) return sendError(res, 409, 'CONFLICT', 'already allowed');
    const g = { id: id('grant'), connectionId: body.connectionId };
    grants.push(g);
    sendJson(res, 201, { data: g });
  });
  router.on('DELETE', '/v2/spaces/:id/integration-grants/:grantId', (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s || !manager(s, res)) return;
    const grants = grantsOf(s);
    if (!grants.some((g) => g.id === params.grantId)) return sendError(res, 404, 'NOT_FOUND', 'no such grant');
    state.integrationGrants.set(s.id, grants.filter((g) => g.id !== params.grantId));
    res.writeHead(204).end();
  });
  router.on('PATCH', '/v2/spaces/:id/members/:memberId', async (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s || !manager(s, res)) return;
    const m = memberOf(s, params.memberId, res);
    if (!m) return;
    const body = await readJson(req);
    if (!ROLES.includes(body.role) || body.role === 'owner') return sendError(res, 400, 'BAD_REQUEST', 'role must be admin, member or viewer');
    m.role = body.role;
    sendJson(res, 200, { data: m });
  });
  router.on('DELETE', '/v2/spaces/:id/members/:memberId', (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s || !manager(s, res)) return;
    const m = memberOf(s, params.memberId, res);
    if (!m) return;
    s.members = s.members.filter((x) => x !== m);
    res.writeHead(204).end();
  });
  router.on('PATCH', '/v2/spaces/:id', async (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s || !manager(s, res)) return;
    const body = await readJson(req);
    const budget = body.monthlyBudgetUsd;
    if (budget !== undefined && budget !== null && !(typeof budget === 'number' && budget >= 0 && Math.round(budget * 100) === budget * 100)) return sendError(res, 400, 'BAD_REQUEST', 'monthlyBudgetUsd must be dollars of 0 or more with up to two decimals');
    if (typeof body.purpose === 'string') s.purpose = body.purpose;
    if (body.defaultAgentId !== undefined) s.defaultAgentId = body.defaultAgentId || null;
    if (budget !== undefined) s.monthlyBudgetUsd = budget;
    s.updatedAt = new Date().toISOString();
    sendJson(res, 200, { data: summary(s) });
  });
  router.on('DELETE', '/v2/spaces/:id', (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (!s) return;
    if (s.role !== 'owner') return sendError(res, 403, 'FORBIDDEN', 'only the owner deletes a space');
    state.spaces.delete(s.id);
    res.writeHead(204).end();
  });
  router.on('GET', '/v2/spaces/:id/task-outcomes', (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (s) sendJson(res, 200, { data: s.outcomes ?? { completed: 0, abandoned: 0, gated: 0, rejected: 0, achieved: 0, total: 0, avgDurationMs: null } });
  });
  router.on('GET', '/v2/spaces/:id/full', (req, res, { params }) => {
    const s = space(req, res, params.id);
    if (s) sendJson(res, 200, { data: { ...summary(s), channels: s.channels, members: s.members } });
  });
  router.on('GET', '/v2/spaces/:id/entries', (req, res, { params, query }) => {
    const s = space(req, res, params.id);
    if (!s) return;
    const channelId = query.get('channelId');
    sendJson(res, 200, page(s.entries.filter((e) => !channelId || e.channelId === channelId)));
  });
  router.on('GET', '/v2/spaces/:id/jobs', (req, res, { params, query }) => {
    const s = space(req, res, params.id);
    if (!s) return;
    const channelId = query.get('channelId');
    sendJson(res, 200, page(s.jobs.filter((j) => !channelId || j.channelId === channelId)));
  });
}
