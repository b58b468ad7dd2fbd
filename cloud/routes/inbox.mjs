// The member's inbox in the stand-in: seeded items (approvals, a question,
// reports and quick reads), triage, mutes, the executing-runs probe, its
// agents in the organisation's directory, and a feed that the inbox stream
// replays and follows.
// Tests push items with state.pushInbox(item) and see decisions in
// state.gateDecisions.
import { EventEmitter } from 'node:events';
import { readBody, sendError, sendJson } from '../lib.mjs';

const minutesAgo = (n) => new Date(Date.now() - n * 60_000).toISOString();

function seed() {
  return [
    { id: 'in_refund', kind: 'approval', priorityRank: 90, state: 'unread', createdAt: minutesAgo(4), title: 'Refund order #1042', brief: 'The customer was charged twice for the same order.',
      actor: { kind: 'agent', agentId: 'ag_ledger' }, liveness: 'live', payload: { gateId: 'gate_refund', summary: 'Refund $184.20 to card ending 4242', command: 'stripe refunds create --charge ch_1042 --amount 18420', taskTitle: 'Billing follow-ups' } },
    { id: 'in_region', kind: 'elicitation', priorityRank: 70, state: 'unread', createdAt: minutesAgo(12), title: 'Which region first?',
      actor: { kind: 'agent', agentId: 'ag_scout' }, liveness: 'live', payload: { gateId: 'gate_region', question: 'Should the market scan start with EMEA or APAC?' } },
    { id: 'in_failed', kind: 'failure', priorityRank: 85, state: 'seen', createdAt: minutesAgo(40), title: 'Nightly import failed', brief: 'The warehouse rejected 3 rows with a schema mismatch.', actor: { kind: 'agent', agentId: 'ag_ledger' } },
    { id: 'in_digest', kind: 'digest', priorityRank: 20, state: 'unread', createdAt: minutesAgo(90), title: 'Your morning digest', brief: 'Two reports landed and one task finished.', actor: { kind: 'system' } },
    { id: 'in_report', kind: 'report', priorityRank: 30, state: 'unread', createdAt: minutesAgo(150), title: 'Weekly churn report', brief: 'Churn fell to 2.1 % this week.', actor: { kind: 'agent', agentId: 'ag_scout' } },
    { id: 'in_mention', kind: 'mention', priorityRank: 10, state: 'seen', createdAt: minutesAgo(300), title: 'Grace mentioned you in #launch', actor: { kind: 'human', id: 'm_grace' } },
    { id: 'in_mail', kind: 'approval', priorityRank: 88, state: 'unread', createdAt: minutesAgo(25), title: 'Send the launch note', brief: 'Ledger drafted the note to the launch list.',
      actor: { kind: 'agent', agentId: 'ag_ledger' }, liveness: 'live', payload: { gateId: 'gate_mail', summary: 'E-mail the launch note to 3 people', lean: 'approve', history: { approved: 12, edited: 2, rejected: 1, days: 30 },
        args: { to: ['ada@wendral.test', 'grace@wendral.test', 'press@wendral.test'], subject: 'Launch', body: 'We launch on Monday at nine.' }, expiresAt: new Date(Date.now() + 3 * 3_600_000).toISOString(), runId: 'run_mail', liveBrowser: true } },
    { id: 'in_trust', kind: 'suggestion', priorityRank: 82, state: 'unread', createdAt: minutesAgo(60), title: 'Give Scout less autonomy', brief: 'Scout’s runs failed often this month.',
      actor: { kind: 'system' }, payload: { suggestion: { id: 'sug_scout', agentName: 'Scout', from: 'autonomous', to: 'guarded', evidence: { failed: 4, rejected: 2, days: 30 } } } },
    { id: 'in_merge', kind: 'recommendation', priorityRank: 81, state: 'unread', createdAt: minutesAgo(70), title: 'Two contacts look alike', brief: 'Both came from the CRM sync.',
      actor: { kind: 'system' }, payload: { merge: { entityKind: 'person', candidates: [{ id: 'ent_ada1', name: 'Ada Lovelace', detail: 'ada@wendral.test' }, { id: 'ent_ada2', name: 'A. Lovelace', detail: 'CRM contact' }] } } },
    { id: 'in_old', kind: 'update', priorityRank: 5, state: 'archived', createdAt: minutesAgo(2000), title: 'Calendar synced', autoArchived: true, actor: { kind: 'system' } },
  ];
}

const TRIAGE_STATES = { seen: 'seen', dismiss: 'dismissed', archive: 'archived', snooze: 'snoozed' };

async function readJson(req) {
  const text = (await readBody(req, 1024 * 1024)).toString('utf8');
  try {
    const v = text ? JSON.parse(text) : {};
    return v && typeof v === 'object' ? v : {};
  } catch {
    return {};
  }
}

export function register(router, state) {
  state.inbox = new Map(seed().map((i) => [i.id, i]));
  state.inboxMutes = new Map();
  state.inboxExecuting = [{ kind: 'in_progress', runId: 'run_scan', agentId: 'ag_scout', taskId: 'task_scan', startedAt: minutesAgo(3), liveStreamUrl: '' }];
  // The agents the inbox and the spaces speak of join the organisation's directory.
  state.agents ??= [];
  state.agents.push(
    { id: 'ag_ledger', kind: 'agent', displayName: 'Ledger', name: 'ledger', avatarUrl: null },
    { id: 'ag_scout', kind: 'agent', displayName: 'Scout', name: 'scout', avatarUrl: null },
  );
  // The inbox stream's feed: every event with its id, and a bus for live ones.
  state.inboxFeed = { events: [], bus: new EventEmitter() };
  const publish = (type, item) => {
    const e = { id: `ib-${state.inboxFeed.events.length + 1}`, data: { type, item } };
    state.inboxFeed.events.push(e);
    state.inboxFeed.bus.emit('event', e);
  };
  state.pushInbox = (item) => {
    const known = state.inbox.has(item.id);
    state.inbox.set(item.id, { ...item });
    publish(known ? 'inbox.updated' : 'inbox.created', { ...item });
  };
  state.gateDecisions = [];
  // Deciding a gate files its inbox card.
  state.onGateDecision = (gateId, decision, body) => {
    state.gateDecisions.push({ gateId, decision, body });
    for (const item of state.inbox.values()) {
      if (item.payload?.gateId !== gateId) continue;
      item.state = 'archived';
      publish('inbox.updated', { ...item });
    }
  };

  const member = (req, res) => state.requireMember(req, res);
  const page = (list) => ({ data: list, pagination: { hasMore: false, nextCursor: null } });

  router.on('GET', '/v2/members/me/inbox', (req, res, { query }) => {
    if (!member(req, res)) return;
    const st = query.get('state');
    const kind = query.get('kind');
    let list = [...state.inbox.values()].filter((i) => (st ? i.state === st : i.state === 'unread' || i.state === 'seen'));
    if (kind) list = list.filter((i) => i.kind === kind);
    if (query.get('sort') === 'recency') list.sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt));
    else list.sort((a, b) => (b.priorityRank ?? 0) - (a.priorityRank ?? 0) || Date.parse(b.createdAt) - Date.parse(a.createdAt));
    const limit = Math.max(1, Math.min(200, Number(query.get('limit')) || 100));
    const body = page(list.slice(0, limit));
    if (query.get('includeExecuting') === 'true') body.executing = state.inboxExecuting;
    sendJson(res, 200, body);
  });

  router.on('GET', '/v2/members/me/active-agents', (req, res) => {
    if (!member(req, res)) return;
    sendJson(res, 200, { data: { agents: state.inboxExecuting.map((r) => ({ agentId: r.agentId })) } });
  });

  // Trust suggestions and entity merges are decided once; a second decision is refused as the cloud does.
  // The organisation's pending suggestions are those the inbox carries and one that no card carries; a
  // dismissal with mutedUntil hides one until then without deciding it.
  state.suggestionDecisions = new Map(); // suggestion id -> approve | dismiss
  state.suggestionMutes = new Map(); // suggestion id -> muted until (ms)
  state.orgSuggestions = [{ id: 'sug_ledger', agentId: 'ag_ledger', agentName: 'Ledger', from: 'guarded', to: 'autonomous', evidence: { failed: 0, rejected: 0, days: 30 } }];
  const suggestionItem = (id) => [...state.inbox.values()].find((i) => i.payload?.suggestion?.id === id);
  const suggestions = () => [...[...state.inbox.values()].map((i) => i.payload?.suggestion).filter(Boolean), ...state.orgSuggestions];
  router.on('GET', '/v2/orgs/:orgId/suggestions', (req, res, { query }) => {
    if (!member(req, res)) return;
    const now = Date.now();
    const pending = suggestions().filter((s) => !state.suggestionDecisions.has(s.id) && !((state.suggestionMutes.get(s.id) ?? 0) > now));
    const list = query.get('status') === 'pending' ? pending : [];
    const limit = Math.max(1, Math.min(100, Number(query.get('limit')) || 50));
    sendJson(res, 200, { data: list.slice(0, limit), pagination: { hasMore: list.length > limit, nextCursor: null } });
  });
  router.on('POST', '/v2/suggestions/:id/:action', async (req, res, { params }) => {
    if (!member(req, res)) return;
    if (params.action !== 'approve' && params.action !== 'dismiss') return sendError(res, 400, 'BAD_REQUEST', 'unknown suggestion action');
    const item = suggestionItem(params.id);
    if (!item && !state.orgSuggestions.some((s) => s.id === params.id)) return sendError(res, 404, 'NOT_FOUND', 'no such suggestion');
    if (state.suggestionDecisions.has(params.id)) return sendError(res, 409, 'SUGGESTION_NOT_PENDING', 'already decided');
    const body = await readJson(req);
    const until = params.action === 'dismiss' && typeof body.mutedUntil === 'string' ? Date.parse(body.mutedUntil) : NaN;
    if (params.action === 'dismiss' && body.mutedUntil !== undefined && !(until > Date.now())) return sendError(res, 400, 'BAD_REQUEST', 'mutedUntil must be a time to come');
    if (Number.isFinite(until)) state.suggestionMutes.set(params.id, until);
    else state.suggestionDecisions.set(params.id, params.action);
    if (item) {
      item.state = 'archived';
      publish('inbox.updated', { ...item });
    }
    sendJson(res, 200, { data: { id: params.id, status: params.action === 'approve' ? 'applied' : Number.isFinite(until) ? 'muted' : 'dismissed' } });
  });
  state.mergeDecisions = new Map(); // inbox item id -> { decision, keepId?, undone }
  router.on('POST', '/v2/inbox/:id/entity-merge', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const item = state.inbox.get(params.id);
    if (!item?.payload?.merge) return sendError(res, 404, 'NOT_FOUND', 'no such merge');
    const body = await readJson(req);
    const prior = state.mergeDecisions.get(params.id);
    if (prior && !prior.undone) return sendError(res, 409, 'ALREADY_DECIDED', 'already decided');
    const ids = item.payload.merge.candidates.map((c) => c.id);
    if (body.decision === 'merge' && !ids.includes(body.keepId)) return sendError(res, 409, 'ENTITY_CHANGED', 'the kept entity is not one of these');
    if (body.decision !== 'merge' && body.decision !== 'separate') return sendError(res, 400, 'BAD_REQUEST', 'decision is merge or separate');
    state.mergeDecisions.set(params.id, { decision: body.decision, keepId: body.keepId ?? null, undone: false });
    sendJson(res, 200, { data: { decision: body.decision } });
  });
  router.on('POST', '/v2/inbox/:id/entity-merge/undo', (req, res, { params }) => {
    if (!member(req, res)) return;
    const d = state.mergeDecisions.get(params.id);
    if (!d || d.undone) return sendError(res, 409, 'UNDO_EXPIRED', 'nothing to undo');
    d.undone = true;
    sendJson(res, 200, { data: { undone: true } });
  });
  // A gate's live browser session opens at a loopback address of the stand-in.
  router.on('POST', '/v2/browse/live-view', async (req, res, { server }) => {
    if (!member(req, res)) return;
    const body = await readJson(req);
    if (typeof body.runId !== 'string' || body.runId === '') return sendError(res, 400, 'BAD_REQUEST', 'runId is required');
    if (!state.liveBrowserRuns?.has(body.runId)) return sendError(res, 404, 'NOT_FOUND', 'no live browser for that run');
    sendJson(res, 200, { data: { url: `http://127.0.0.1:${server.address().port}/live-view/${encodeURIComponent(body.runId)}` } });
  });
  state.liveBrowserRuns = new Set(['run_mail']);

  router.on('POST', '/v2/inbox/:id/:action', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const item = state.inbox.get(params.id);
    if (!item) return sendError(res, 404, 'NOT_FOUND', 'no such inbox item');
    const body = await readJson(req);
    if (params.action === 'mute-source') {
      const key = `${item.actor?.kind ?? 'system'}:${item.actor?.agentId ?? item.actor?.id ?? 'wendral'}`;
      state.inboxMutes.set(key, { key, label: item.title });
      return sendJson(res, 200, { data: { key } });
    }
    if (params.action === 'approve') {
      item.state = 'archived';
      return sendJson(res, 200, { data: { item } });
    }
    const next = TRIAGE_STATES[params.action];
    if (!next) return sendError(res, 400, 'BAD_REQUEST', 'unknown inbox action');
    item.state = next;
    if (next === 'seen') item.seenAt ??= new Date().toISOString();
    if (next === 'archived') item.archivedAt = new Date().toISOString();
    if (next === 'snoozed') item.snoozedUntil = typeof body.snoozedUntil === 'string' ? body.snoozedUntil : null;
    sendJson(res, 200, { data: { item } });
  });

  router.on('GET', '/v2/members/me/inbox/mutes', (req, res) => {
    if (!member(req, res)) return;
    sendJson(res, 200, { data: { mutes: [...state.inboxMutes.values()] } });
  });
  router.on('DELETE', '/v2/members/me/inbox/mutes/:key', (req, res, { params }) => {
    if (!member(req, res)) return;
    if (!state.inboxMutes.delete(params.key)) return sendError(res, 404, 'NOT_FOUND', 'no such mute');
    res.writeHead(204).end();
  });

  // The rail's counts follow the items.
  Object.defineProperty(state, 'inboxCounts', {
    configurable: true,
    get() {
      const kept = [...state.inbox.values()].filter((i) => i.state === 'unread' || i.state === 'seen');
      const action = kept.filter((i) => i.kind === 'approval' || i.kind === 'elicitation' || (i.priorityRank ?? 0) >= 80).length;
      return { actionRequired: action, quickRead: kept.length - action };
    },
    set() {},
  });
}
