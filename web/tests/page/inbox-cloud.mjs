// The inbox part of the page tests' fake cloud: a member's items, triage
// and gate decisions over them, with refusals a test can arrange.
const T0 = Date.parse('2026-07-01T10:00:00Z');

export function inboxItem(id, kind, extra = {}) {
  const n = Number(String(id).replace(/\D/g, '')) || 0;
  return {
    id, kind, state: 'unread', priorityRank: kind === 'approval' || kind === 'elicitation' ? 60 : 10,
    createdAt: new Date(Date.now() - (n + 1) * 60_000).toISOString(), title: `${kind} ${id}`, brief: `The brief of ${id}.`,
    actor: { kind: 'agent', agentId: 'ag_ledger' }, ...extra,
  };
}

export function installInbox(cloud, items = []) {
  const inbox = {
    items: new Map(items.map((i) => [i.id, { ...i }])),
    refuse: new Set(), // item ids whose triage answers 500
    calls: [], // "POST /v2/inbox/a/archive"
    decisions: [], // { gateId, decision, body }
    agents: [{ id: 'ag_ledger', displayName: 'Ledger' }, { id: 'ag_scout', displayName: 'Scout' }],
    executing: [],
    activeAgents: null, // null answers 404
    refusals: [], // { status, code } answered, in turn, by the next suggestion, merge, live-view or task-entry call
    orgSuggestions: [], // the organisation's pending trust suggestions; a decided one leaves the list
    bodies: [],
  };
  const ok = (data, extra = {}) => ({ status: 200, body: { data, ...extra } });
  const fail = (status, code, message = '') => ({ status, body: { error: { code, message, requestId: 'req_test' } } });
  const STATES = { seen: 'seen', dismiss: 'dismissed', archive: 'archived', snooze: 'snoozed' };
  cloud.on(({ host, method, path, body }) => {
    if (host !== 'api') return undefined;
    const url = new URL(path, 'http://x');
    const p = url.pathname;
    if (method === 'GET' && p === '/v2/members/me/inbox') {
      if (url.searchParams.get('includeExecuting') === 'true') return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null }, executing: inbox.executing } };
      const state = url.searchParams.get('state');
      const list = [...inbox.items.values()].filter((i) => (state ? i.state === state : i.state === 'unread' || i.state === 'seen'));
      return ok(list, { pagination: { hasMore: false, nextCursor: null } });
    }
    if (method === 'GET' && p === '/v2/members/me/inbox/counts') {
      const kept = [...inbox.items.values()].filter((i) => i.state === 'unread' || i.state === 'seen');
      const action = kept.filter((i) => i.kind === 'approval' || i.kind === 'elicitation' || i.priorityRank >= 80).length;
      return ok({ actionRequired: action, quickRead: kept.length - action });
    }
    if (method === 'GET' && p === '/v2/members/me/active-agents') return inbox.activeAgents ? ok({ agents: inbox.activeAgents }) : fail(404, 'NOT_FOUND');
    if (method === 'GET' && /^\/v2\/orgs\/[^/]+\/members$/.test(p)) return ok(inbox.agents, { pagination: { hasMore: false, nextCursor: null } });
    if (method === 'GET' && /^\/v2\/orgs\/[^/]+\/suggestions$/.test(p)) {
      return ok(url.searchParams.get('status') === 'pending' ? inbox.orgSuggestions : [], { pagination: { hasMore: false, nextCursor: null } });
    }
    const triage = /^\/v2\/inbox\/([^/]+)\/(seen|dismiss|archive|snooze|mute-source)$/.exec(p);
    if (method === 'POST' && triage) {
      const id = decodeURIComponent(triage[1]);
      inbox.calls.push(`POST ${p}`);
      if (inbox.refuse.has(id)) return fail(500, 'INTERNAL', 'refused');
      const item = inbox.items.get(id);
      if (!item) return fail(404, 'NOT_FOUND');
      if (triage[2] === 'mute-source') return ok({ muted: true });
      Object.assign(item, { state: STATES[triage[2]] }, triage[2] === 'snooze' ? { snoozedUntil: body?.snoozedUntil ?? null } : {});
      return ok({ item: { ...item } });
    }
    const gate = /^\/v2\/gates\/([^/]+)\/(accept|edit|respond|reject|answer)$/.exec(p);
    if (method === 'POST' && gate) {
      const gateId = decodeURIComponent(gate[1]);
      inbox.decisions.push({ gateId, decision: gate[2], body });
      const item = [...inbox.items.values()].find((i) => i.payload?.gateId === gateId);
      if (item) item.state = 'archived';
      return ok({ gateId, status: 'resolved' });
    }
    const sug = /^\/v2\/suggestions\/([^/]+)\/(approve|dismiss)$/.exec(p);
    const merge = /^\/v2\/inbox\/([^/]+)\/entity-merge(\/undo)?$/.exec(p);
    const asked = /^\/v2\/tasks\/([^/]+)\/entries$/.exec(p);
    if (method === 'POST' && (sug || merge || asked || p === '/v2/browse/live-view')) {
      inbox.calls.push(`POST ${p}`);
      inbox.bodies.push(body);
      const refusal = inbox.refusals.shift();
      if (refusal) return fail(refusal.status, refusal.code);
      if (p === '/v2/browse/live-view') return ok({ url: `http://127.0.0.1:9/live/${body.runId}` });
      if (sug) {
        inbox.orgSuggestions = inbox.orgSuggestions.filter((x) => x.id !== decodeURIComponent(sug[1]));
        const item = [...inbox.items.values()].find((i) => i.payload?.suggestion?.id === decodeURIComponent(sug[1]));
        if (item) item.state = 'archived';
      }
      return ok({});
    }
    return undefined;
  });
  return inbox;
}

export { T0 };
