// The member's memory: items by scope with their source trail, versions and
// related items, corrections with undo, inferred items to review, batch
// forgetting, the connected sources' content with each connection's
// settings, themes, and sharing a memory with the organisation.
import { readJson, sendError, sendJson } from '../lib.mjs';

function seed() {
  const at = (d) => `2026-12-${String(d).padStart(2, '0')}T09:00:00Z`;
  const item = (id, content, scope, d, over = {}) => ({ id, content, scope, tier: 'core', createdAt: at(d), updatedAt: at(d), useCount: d, ...over });
  return {
    items: [
      item('mem_1', 'Ada prefers short answers with the numbers first.', 'personal', 2, { source: { kind: 'conversation', label: 'Quarter review' } }),
      item('mem_2', 'The finance team closes the books on the third working day.', 'org', 3, { tier: 'working' }),
      item('mem_3', 'Invoices over 10,000 EUR need a second approver.', 'org', 4),
      item('mem_4', 'Ada reviews the pipeline every Monday morning.', 'personal', 5, { tier: 'working' }),
      item('mem_5', 'The Berlin office is closed on 24 December.', 'personal', 6, { tier: 'archive' }),
    ],
    inferred: [{ id: 'inf_1', content: 'Ada works in the Europe/London time zone.', scope: 'personal' }],
    provenance: new Map([['mem_1', [{ kind: 'conversation', label: 'Quarter review', at: at(2) }, { kind: 'correction', at: at(4) }]]]),
    versions: new Map([['mem_1', [{ version: 1, content: 'Ada prefers short answers.', at: at(2) }, { version: 2, content: 'Ada prefers short answers with the numbers first.', at: at(4) }]]]),
    related: new Map([['mem_1', ['mem_4']]]),
    sources: [
      { connectionId: 'conn_drive', name: 'Google Drive', provider: 'google-drive', lastSyncedAt: at(9), contents: [{ key: 'doc:plan', title: 'Hiring plan 2027', items: 3 }, { key: 'doc:okr', title: 'OKRs Q1', items: 2 }] },
      { connectionId: 'conn_slack', name: 'Slack', provider: 'slack', lastSyncedAt: at(10), contents: [] },
    ],
    connections: new Map([['conn_drive', { ingestion: { enabled: true }, scope: 'personal' }], ['conn_slack', { ingestion: { enabled: false }, scope: 'org' }]]),
    communities: [
      { id: 'com_1', name: 'How Ada works', summary: 'Habits and preferences', memoryIds: ['mem_1', 'mem_4'] },
      { id: 'com_2', name: 'Finance rules', summary: 'Approvals and closing', memoryIds: ['mem_2', 'mem_3'] },
    ],
    corrections: new Map(),
    batches: new Map(),
    forgotten: new Map(),
    shares: [],
  };
}

export function register(router, state) {
  const st = seed();
  state.memory = st;
  let next = 1;
  const member = (req, res) => state.requireMember(req, res);
  const scoped = (query) => {
    const scope = query.get('scope') || 'personal';
    return st.items.filter((i) => i.scope === scope);
  };
  const find = (res, id) => {
    const it = st.items.find((i) => i.id === id);
    if (!it) sendError(res, 404, 'NOT_FOUND', 'no such memory');
    return it ?? null;
  };
  const forgetIds = (ids) => {
    for (const id of ids) {
      const it = st.items.find((i) => i.id === id);
      if (!it) continue;
      st.forgotten.set(id, it);
      st.items = st.items.filter((i) => i !== it);
    }
  };

  router.on('GET', '/v2/members/me/memory', (req, res, { query }) => {
    if (!member(req, res)) return;
    const q = (query.get('query') || '').toLowerCase();
    const words = q.split(/\s+/).filter(Boolean);
    const keyword = query.get('searchMode') === 'keyword';
    const rows = scoped(query).filter((i) => {
      const text = i.content.toLowerCase();
      return words.length === 0 || (keyword ? words.every((w) => text.split(/\W+/).includes(w)) : words.some((w) => text.includes(w)));
    });
    sendJson(res, 200, { data: rows, pagination: { hasMore: false, nextCursor: null } });
  });
  router.on('GET', '/v2/members/me/memory/analytics', (req, res, { query }) => {
    if (!member(req, res)) return;
    const rows = scoped(query);
    const growth = rows.map((i) => i.createdAt).sort().map((date, n) => ({ date, count: n + 1 }));
    sendJson(res, 200, { data: { known: rows.length, useful: rows.filter((i) => i.useCount > 2).length, recurring: rows.length ? rows.reduce((n, i) => n + i.useCount, 0) / rows.length : 0, selfFixed: st.corrections.size, growth } });
  });
  router.on('GET', '/v2/members/me/memory/counts', (req, res, { query }) => {
    if (member(req, res)) sendJson(res, 200, { data: { total: scoped(query).length, inferred: st.inferred.length, corrections: st.corrections.size } });
  });
  router.on('GET', '/v2/members/me/memory/settings', (req, res) => { if (member(req, res)) sendJson(res, 200, { data: { enabled: true } }); });
  router.on('GET', '/v2/members/me/memory/corrections', (req, res) => { if (member(req, res)) sendJson(res, 200, { data: [...st.corrections.values()] }); });
  router.on('GET', '/v2/members/me/memory/inferred', (req, res, { query }) => {
    if (member(req, res)) sendJson(res, 200, { data: { items: (query.get('scope') || 'personal') === 'personal' ? st.inferred : [] } });
  });
  router.on('POST', '/v2/members/me/memory/inferred/:id/review', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (body.action !== 'accept' && body.action !== 'reject') return sendError(res, 400, 'BAD_REQUEST', 'action is "accept" or "reject"');
    const it = st.inferred.find((i) => i.id === params.id);
    if (!it) return sendError(res, 404, 'NOT_FOUND', 'no such inferred memory');
    st.inferred = st.inferred.filter((i) => i !== it);
    if (body.action === 'accept') st.items.push({ ...it, id: `mem_${it.id}`, tier: 'working', createdAt: new Date().toISOString(), updatedAt: new Date().toISOString(), useCount: 0 });
    sendJson(res, 200, { data: { ok: true } });
  });
  router.on('GET', '/v2/members/me/memory/content-status', (req, res) => {
    if (!member(req, res)) return;
    sendJson(res, 200, { data: { sources: st.sources.map((s) => ({ ...s, items: (s.contents ?? []).reduce((n, c) => n + c.items, 0) })) } });
  });
  router.on('GET', '/v2/members/me/memory/communities', (req, res) => {
    if (!member(req, res)) return;
    const communities = st.communities.map((c) => {
      const memories = c.memoryIds.map((id) => st.items.find((i) => i.id === id)).filter(Boolean);
      return { id: c.id, name: c.name, summary: c.summary, size: memories.length, memories };
    });
    sendJson(res, 200, { data: { communities } });
  });
  router.on('GET', '/v2/members/me/memory/connections/:connectionId', (req, res, { params }) => {
    if (!member(req, res)) return;
    const settings = st.connections.get(params.connectionId);
    return settings ? sendJson(res, 200, { data: { settings } }) : sendError(res, 404, 'NOT_FOUND', 'no such connection');
  });
  router.on('PUT', '/v2/members/me/memory/connections/:connectionId/ingestion', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const settings = st.connections.get(params.connectionId);
    if (!settings) return sendError(res, 404, 'NOT_FOUND', 'no such connection');
    if (typeof body.enabled !== 'boolean') return sendError(res, 400, 'BAD_REQUEST', 'enabled is a boolean');
    settings.ingestion = { enabled: body.enabled };
    sendJson(res, 200, { data: { settings } });
  });
  router.on('PUT', '/v2/members/me/memory/connections/:connectionId/scope', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const settings = st.connections.get(params.connectionId);
    if (!settings) return sendError(res, 404, 'NOT_FOUND', 'no such connection');
    if (body.scope !== 'personal' && body.scope !== 'org') return sendError(res, 400, 'BAD_REQUEST', 'scope is "personal" or "org"');
    settings.scope = body.scope;
    sendJson(res, 200, { data: { settings } });
  });
  router.on('POST', '/v2/members/me/memory/connections/:connectionId/forget', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const source = st.sources.find((s) => s.connectionId === params.connectionId);
    if (!source) return sendError(res, 404, 'NOT_FOUND', 'no such connection');
    source.contents = body.contentKey ? source.contents.filter((c) => c.key !== body.contentKey) : [];
    sendJson(res, 200, { data: { ok: true } });
  });
  router.on('POST', '/v2/members/me/memory/forget-batches/search', async (req, res, { query }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const words = String(body.query ?? '').toLowerCase().split(/\s+/).filter(Boolean);
    if (words.length === 0) return sendError(res, 400, 'BAD_REQUEST', 'query is required');
    const candidates = scoped(query).map((i) => {
      const text = i.content.toLowerCase();
      return { id: i.id, content: i.content, score: words.filter((w) => text.includes(w)).length / words.length };
    }).filter((c) => c.score > 0);
    const batchId = `fb_${next++}`;
    st.batches.set(batchId, candidates.map((c) => c.id));
    sendJson(res, 200, { data: { batchId, candidates } });
  });
  router.on('POST', '/v2/members/me/memory/forget-batches/:id/apply', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const offered = st.batches.get(params.id);
    if (!offered) return sendError(res, 404, 'NOT_FOUND', 'no such batch');
    const ids = Array.isArray(body.ids) ? body.ids.filter((id) => offered.includes(id)) : [];
    forgetIds(ids);
    sendJson(res, 200, { data: { forgotten: ids.length } });
  });
  router.on('POST', '/v2/members/me/memory/forget-batches/:id/undo', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (!st.batches.has(params.id)) return sendError(res, 404, 'NOT_FOUND', 'no such batch');
    for (const id of Array.isArray(body.ids) ? body.ids : []) {
      const it = st.forgotten.get(id);
      if (it) { st.items.push(it); st.forgotten.delete(id); }
    }
    sendJson(res, 200, { data: { ok: true } });
  });
  router.on('POST', '/v2/members/me/memory/corrections/:id/undo', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const c = st.corrections.get(params.id);
    if (!c) return sendError(res, 404, 'NOT_FOUND', 'no such correction');
    const it = st.items.find((i) => i.id === c.memoryId);
    if (it) it.content = c.before;
    st.corrections.delete(params.id);
    sendJson(res, 200, { data: { ok: true } });
  });
  router.on('GET', '/v2/members/me/memory/file/:id/text', (req, res, { params }) => {
    if (member(req, res)) sendJson(res, 200, { data: { text: `Text of ${params.id}` } });
  });
  router.on('GET', '/v2/members/me/memory/:id/provenance', (req, res, { params }) => {
    if (member(req, res) && find(res, params.id)) sendJson(res, 200, { data: { steps: st.provenance.get(params.id) ?? [] } });
  });
  router.on('GET', '/v2/members/me/memory/:id/versions', (req, res, { params }) => {
    if (member(req, res) && find(res, params.id)) sendJson(res, 200, { data: { versions: st.versions.get(params.id) ?? [] } });
  });
  router.on('GET', '/v2/members/me/memory/:id/related', (req, res, { params }) => {
    if (!member(req, res) || !find(res, params.id)) return;
    const items = (st.related.get(params.id) ?? []).map((id) => st.items.find((i) => i.id === id)).filter(Boolean);
    sendJson(res, 200, { data: { items } });
  });
  // A correction with the right text replaces the content; without it the memory is dropped to the archive tier.
  router.on('POST', '/v2/members/me/memory/:id/correct', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const it = find(res, params.id);
    if (!it) return;
    const correctionId = `cor_${next++}`;
    st.corrections.set(correctionId, { id: correctionId, memoryId: it.id, before: it.content });
    if (typeof body.correction === 'string' && body.correction.trim() !== '') it.content = body.correction.trim();
    else it.tier = 'archive';
    it.updatedAt = new Date().toISOString();
    sendJson(res, 200, { data: { correctionId } });
  });
  router.on('DELETE', '/v2/members/me/memory/:id', (req, res, { params }) => {
    if (!member(req, res) || !find(res, params.id)) return;
    forgetIds([params.id]);
    res.writeHead(204).end();
  });
  // The one memory call outside "/v2": a member's own memory, shared with their organisation.
  router.on('POST', '/v1/orgs/:orgId/memory-shares', async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const body = await readJson(req, res);
    if (!body) return;
    const it = st.items.find((i) => i.id === body.memoryId);
    if (!it) return sendError(res, 404, 'NOT_FOUND', 'no such memory');
    if (it.scope !== 'personal' || body.toScope !== 'org') return sendError(res, 400, 'BAD_REQUEST', 'only a personal memory is shared, to "org"');
    st.shares.push({ orgId: params.orgId, memoryId: it.id, by: m.id });
    st.items.push({ ...it, id: `${it.id}_org`, scope: 'org' });
    sendJson(res, 201, { data: { shared: true } });
  });
}
