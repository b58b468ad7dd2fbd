// The roster: agents and skills of the organisation: the list, one agent with its
// autonomy, attached skills, shares, runs and inbox, creation with the
// handle rule, and skills with versions and their bundle limits.
// Its file sorts after chat.mjs, so "/v2/agents/directory" stays that module's route.
import crypto from 'node:crypto';
import { readBody, sendError, sendJson } from '../lib.mjs';

const HANDLE = /^[a-z0-9](?:[a-z0-9-]{0,46}[a-z0-9])?$/;
const id = (p) => `${p}_${crypto.randomBytes(6).toString('hex')}`;

async function json(req, res) {
  try {
    const text = (await readBody(req, 8 * 1024 * 1024)).toString('utf8');
    const v = text === '' ? {} : JSON.parse(text);
    if (v && typeof v === 'object' && !Array.isArray(v)) return v;
  } catch {}
  sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object');
  return null;
}

function seed() {
  const agent = (aid, name, handle, roleTitle, autonomyLevel, over = {}) => ({
    id: aid, name, handle, roleTitle, autonomyLevel, avatarUrl: null, pronouns: null, instructions: '', model: null, computeTier: 'basic',
    personality: { archetype: 'analyst', voice: 'friendly', proactivity: 'suggest', verbosity: 'concise', technicalDepth: 'standard', formality: 'neutral' },
    stats: { completedRuns: 12, finishedRuns: 14 }, ...over,
  });
  return {
    list: [
      agent('agt_rhea', 'Rhea', 'rhea', 'Revenue analyst', 'execute', { instructions: 'Close the books on the first working day of the month.' }),
      agent('agt_otto', 'Otto', 'otto', 'Ops watcher', 'advise'),
      agent('agt_mira', 'Mira', 'mira', 'Research', 'autonomous', { computeTier: 'dev' }),
    ],
    autonomy: new Map([['agt_rhea', { level: 'execute', overrides: { send_email: 'gate' } }]]),
    skills: new Map([['agt_rhea', [{ skillId: 'sk_close', version: 'latest', enabled: true, position: 0 }]]]),
    shares: new Map(),
    catalogue: [
      { id: 'sk_close', name: 'Month-end close', slug: 'month-end-close', description: 'Steps for closing the books.', status: 'active', updatedAt: '2026-11-30T09:00:00Z' },
      { id: 'sk_brief', name: 'Weekly brief', slug: 'weekly-brief', description: 'How we write the Monday brief.', status: 'draft', updatedAt: '2026-12-02T09:00:00Z' },
    ],
    versions: new Map([['sk_close', [{ id: 'skv_1', version: 1, publishedAt: '2026-11-30T09:00:00Z', size: 1800, instructions: '# Month-end close\n\n1. Reconcile the bank accounts.', files: [{ path: 'checklist.md', content: '- [ ] bank\n- [ ] payroll' }] }]]]),
    runs: [{ id: 'run_1', trigger: 'schedule', status: 'completed', startedAt: '2026-12-01T08:00:00Z', durationMs: 84_000, costUsd: 0.42 }],
    models: [{ id: 'claude-sonnet', displayName: 'Claude Sonnet', provider: 'Anthropic', contextTokens: 200_000 }, { id: 'long-ctx', displayName: 'Long context', provider: 'Anthropic', contextTokens: 1_000_000 }],
    compute: [{ id: 'standard-2', name: 'Standard', vcpu: 2, memoryGb: 4, diskGb: 20 }, { id: 'large-8', name: 'Large', vcpu: 8, memoryGb: 32, diskGb: 100 }],
  };
}

/** An e-mail thread of an agent's inbox: an HTML invoice with a remote picture and the plain-text reply. */
export const INVOICE_THREAD = {
  messages: [
    { id: 'msg_1', from: 'billing@northwind.example', role: 'external', text: 'Please find attached invoice 1042.', sentAt: '2026-12-01T10:00:00Z', hasOriginal: true },
    { id: 'msg_2', from: 'ada@acme.example', role: 'human', text: 'Thanks, forwarding to the agent.', sentAt: '2026-12-01T10:05:00Z', hasOriginal: true },
  ],
  originals: {
    msg_1: {
      html: '<h2>Invoice 1042</h2><p>Amount due: <b>€ 4,200.00</b> by 15 December.</p><img alt="Northwind logo" src="https://track.northwind.example/logo.png?u=ada" width="120" height="40"><p><a href="https://northwind.example/pay/1042">Pay online</a></p><script>document.title = "ran"</script>',
      text: 'Invoice 1042. Amount due: € 4,200.00 by 15 December.',
    },
    msg_2: { html: null, text: 'Thanks — forwarding to the agent.\n<Ada & team> "Acme"' },
  },
};

export function register(router, state) {
  const st = seed();
  state.orgAgents = st;
  const member = (req, res) => state.requireMember(req, res);
  const page = (res, items) => sendJson(res, 200, { data: items, pagination: { hasMore: false, nextCursor: null } });
  const agentOf = (aid) => st.list.find((a) => a.id === aid) || null;
  const withAgent = (fn) => async (req, res, ctx) => {
    if (!member(req, res)) return;
    const a = agentOf(ctx.params.id);
    if (!a) return sendError(res, 404, 'NOT_FOUND', 'no such agent');
    await fn(req, res, ctx, a);
  };

  router.on('GET', '/v2/orgs/:orgId/agents', (req, res, { query }) => {
    if (!member(req, res)) return;
    const q = (query.get('q') || '').toLowerCase();
    page(res, st.list.filter((a) => !q || a.name.toLowerCase().includes(q) || a.handle.includes(q)));
  });
  router.on('POST', '/v2/orgs/:orgId/agents', async (req, res) => {
    if (!member(req, res)) return;
    const body = await json(req, res);
    if (!body) return;
    if (typeof body.name !== 'string' || body.name.trim() === '') return sendError(res, 400, 'VALIDATION_FAILED', 'name is required');
    if (typeof body.handle !== 'string' || !HANDLE.test(body.handle)) return sendError(res, 400, 'VALIDATION_FAILED', 'handle is not valid');
    if (st.list.some((a) => a.handle === body.handle)) return sendError(res, 409, 'HANDLE_TAKEN', 'That handle is already taken in this organization.');
    const a = { id: id('agt'), name: body.name.trim(), handle: body.handle, roleTitle: body.title ?? null, autonomyLevel: body.autonomyLevel ?? 'advise', model: body.model ?? null, computeTier: body.computeTier ?? 'basic', pronouns: body.pronouns ?? null, instructions: body.purpose ?? '', personality: { voice: body.voice ?? 'professional' }, stats: { completedRuns: 0, finishedRuns: 0 } };
    st.list.push(a);
    sendJson(res, 201, { data: { agent: a } });
  });
  router.on('GET', '/v2/agents/:id', withAgent((req, res, ctx, a) => sendJson(res, 200, { data: { agent: a } })));
  router.on('PATCH', '/v2/agents/:id', withAgent(async (req, res, ctx, a) => {
    const body = await json(req, res);
    if (!body) return;
    if ('handle' in body && body.handle !== a.handle) return sendError(res, 400, 'VALIDATION_FAILED', 'the handle is fixed');
    const { personality, ...rest } = body;
    Object.assign(a, rest);
    if (personality) a.personality = { ...a.personality, ...personality };
    sendJson(res, 200, { data: { agent: a } });
  }));
  router.on('DELETE', '/v2/agents/:id', withAgent((req, res, ctx, a) => { st.list = st.list.filter((x) => x !== a); res.writeHead(204).end(); }));
  router.on('GET', '/v2/agents/:id/autonomy', withAgent((req, res, ctx, a) => sendJson(res, 200, { data: st.autonomy.get(a.id) ?? { level: a.autonomyLevel, overrides: {} } })));
  router.on('PATCH', '/v2/agents/:id/autonomy', withAgent(async (req, res, ctx, a) => {
    const body = await json(req, res);
    if (!body) return;
    if (!['observe', 'advise', 'execute', 'autonomous'].includes(body.level)) return sendError(res, 400, 'VALIDATION_FAILED', 'unknown level');
    const saved = { level: body.level, overrides: body.overrides ?? {} };
    st.autonomy.set(a.id, saved);
    a.autonomyLevel = body.level;
    sendJson(res, 200, { data: saved });
  }));
  router.on('GET', '/v2/agents/:id/skills', withAgent((req, res, ctx, a) => sendJson(res, 200, { data: (st.skills.get(a.id) ?? []).map((s) => ({ ...s, name: st.catalogue.find((c) => c.id === s.skillId)?.name })) })));
  router.on('PUT', '/v2/agents/:id/skills/:skillId', withAgent(async (req, res, ctx, a) => {
    const body = await json(req, res);
    if (!body) return;
    const list = (st.skills.get(a.id) ?? []).filter((s) => s.skillId !== ctx.params.skillId);
    list.push({ skillId: ctx.params.skillId, version: body.version ?? 'latest', enabled: body.enabled !== false, position: Number(body.position) || 0 });
    st.skills.set(a.id, list);
    sendJson(res, 200, { data: { ok: true } });
  }));
  router.on('DELETE', '/v2/agents/:id/skills/:skillId', withAgent((req, res, ctx, a) => {
    st.skills.set(a.id, (st.skills.get(a.id) ?? []).filter((s) => s.skillId !== ctx.params.skillId));
    res.writeHead(204).end();
  }));
  router.on('GET', '/v2/agents/:id/shares', withAgent((req, res, ctx, a) => sendJson(res, 200, { data: st.shares.get(a.id) ?? [] })));
  router.on('PUT', '/v2/agents/:id/shares', withAgent(async (req, res, ctx, a) => {
    const body = await json(req, res);
    if (!body) return;
    st.shares.set(a.id, Array.isArray(body.shares) ? body.shares : []);
    sendJson(res, 200, { data: st.shares.get(a.id) });
  }));
  router.on('GET', '/v2/agents/:id/runs', withAgent((req, res) => page(res, st.runs)));
  router.on('GET', '/v2/agents/:id/inbox', withAgent((req, res) => page(res, [{ id: 'th_1', subject: 'Invoice 1042', channel: 'email', lastAt: '2026-12-01T10:00:00Z', preview: 'Please find attached…' }])));
  router.on('GET', '/v2/agents/:id/inbox/:threadId/messages', withAgent((req, res, ctx) => (
    ctx.params.threadId === 'th_1' ? page(res, INVOICE_THREAD.messages) : sendError(res, 404, 'NOT_FOUND', 'no such thread'))));
  router.on('GET', '/v2/agents/:id/inbox/messages/:messageId/original', withAgent((req, res, ctx) => {
    const original = INVOICE_THREAD.originals[ctx.params.messageId];
    if (!original) return sendError(res, 404, 'NOT_FOUND', 'no original for this message');
    sendJson(res, 200, { data: original });
  }));
  router.on('POST', '/v2/agents/:id/prewarm', withAgent((req, res) => sendJson(res, 200, { data: { ok: true } })));
  router.on('GET', '/v2/models', (req, res) => { if (member(req, res)) page(res, st.models); });
  router.on('GET', '/v2/compute/instances', (req, res) => { if (member(req, res)) page(res, st.compute); });

  router.on('GET', '/v2/orgs/:orgId/skills', (req, res) => { if (member(req, res)) page(res, st.catalogue); });
  router.on('POST', '/v2/orgs/:orgId/skills', async (req, res) => {
    if (!member(req, res)) return;
    const body = await json(req, res);
    if (!body) return;
    if (typeof body.slug !== 'string' || !HANDLE.test(body.slug)) return sendError(res, 400, 'VALIDATION_FAILED', 'slug is not valid');
    if (st.catalogue.some((s) => s.slug === body.slug)) return sendError(res, 409, 'SLUG_TAKEN', 'slug taken');
    const s = { id: id('sk'), name: String(body.name ?? ''), slug: body.slug, description: String(body.description ?? ''), status: 'draft', updatedAt: new Date().toISOString() };
    st.catalogue.push(s);
    st.versions.set(s.id, typeof body.instructions === 'string' && body.instructions !== '' ? [{ id: id('skv'), version: 1, publishedAt: s.updatedAt, size: Buffer.byteLength(body.instructions), instructions: body.instructions, files: [] }] : []);
    sendJson(res, 201, { data: { skill: s } });
  });
  const skillOf = (sid) => st.catalogue.find((s) => s.id === sid) || null;
  router.on('GET', '/v2/skills/:id', (req, res, { params }) => {
    if (!member(req, res)) return;
    const s = skillOf(params.id);
    return s ? sendJson(res, 200, { data: { skill: s } }) : sendError(res, 404, 'NOT_FOUND', 'no such skill');
  });
  router.on('DELETE', '/v2/skills/:id', (req, res, { params }) => {
    if (!member(req, res)) return;
    const s = skillOf(params.id);
    if (!s) return sendError(res, 404, 'NOT_FOUND', 'no such skill');
    s.status = 'archived';
    res.writeHead(204).end();
  });
  router.on('GET', '/v2/skills/:id/versions', (req, res, { params }) => { if (member(req, res)) page(res, st.versions.get(params.id) ?? []); });
  router.on('POST', '/v2/skills/:id/versions', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const s = skillOf(params.id);
    if (!s) return sendError(res, 404, 'NOT_FOUND', 'no such skill');
    if (s.status === 'archived') return sendError(res, 409, 'SKILL_ARCHIVED', 'the skill is archived');
    const body = await json(req, res);
    if (!body) return;
    const files = Array.isArray(body.files) ? body.files : [];
    if (files.length > 20) return sendError(res, 422, 'SKILL_TOO_MANY_FILES', 'too many files', { max: 20 });
    const total = files.reduce((n, f) => n + Buffer.byteLength(String(f.content ?? '')), 0);
    if (total > 4_194_304) return sendError(res, 422, 'SKILL_FILES_TOO_LARGE', 'files too large', { max: 4_194_304 });
    if (files.some((f) => String(f.path).split('/').pop().toLowerCase() === 'skill.md')) return sendError(res, 422, 'SKILL_RESERVED_PATH', 'SKILL.md is reserved');
    const list = st.versions.get(s.id) ?? [];
    const v = { id: id('skv'), version: list.length + 1, publishedAt: new Date().toISOString(), size: total + Buffer.byteLength(String(body.instructions ?? '')), instructions: String(body.instructions ?? ''), files };
    list.push(v);
    st.versions.set(s.id, list);
    s.status = 'active';
    s.updatedAt = v.publishedAt;
    sendJson(res, 201, { data: { version: v } });
  });
}
