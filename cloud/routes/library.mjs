// The member's library: My Files, document sets with their files, and the
// artifacts' refresh schedules, visibility and shared state.
import { readBody, sendError, sendJson } from '../lib.mjs';

async function json(req, res) {
  try {
    const text = (await readBody(req, 1024 * 1024)).toString('utf8');
    const v = text === '' ? {} : JSON.parse(text);
    if (v && typeof v === 'object' && !Array.isArray(v)) return v;
  } catch {}
  sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object');
  return null;
}

function seed() {
  const at = (d) => `2026-12-${String(d).padStart(2, '0')}T09:00:00Z`;
  const setFiles = [];
  const folders = ['Contracts/2025', 'Contracts/2026', 'Invoices', 'Board packs'];
  for (let i = 0; i < 64; i++) {
    const folder = folders[i % folders.length];
    setFiles.push({ fileId: `sf_${i + 1}`, name: `Document ${i + 1}.pdf`, relativePath: `${folder}/Document ${i + 1}.pdf`, mime: 'application/pdf', size: 40_000 + i * 1_300, pages: 1 + (i % 12), status: i === 5 ? 'failed' : i === 9 ? 'extracting' : 'ready', reason: i === 5 ? 'encrypted' : null });
  }
  return {
    files: [
      { file: { id: 'f_q3', rootFileId: 'f_q3', name: 'q3-revenue_report.pdf', contentType: 'application/pdf', version: 3, createdAt: at(1), source: 'agent_write' }, container: { type: 'conversation', conversationId: 'conv_1' }, copies: 2, rerunnable: true },
      { file: { id: 'f_plan', rootFileId: 'f_plan', name: 'hiring-plan.md', title: 'Hiring plan', contentType: 'text/markdown', version: 1, createdAt: at(2), source: 'upload' }, container: { type: 'human' } },
      { file: { id: 'f_deck', rootFileId: 'f_deck', name: 'board_deck.pptx', contentType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation', version: 1, createdAt: at(3), source: 'export' }, container: { type: 'human', producedInSpaceId: 'sp_finance' } },
    ],
    sets: [{ id: 'set_dd', name: 'Due diligence', scope: { type: 'personal' }, createdBy: 'm_ada', createdAt: at(4), canWrite: true, canShare: true,
      counts: { total: setFiles.length, ready: setFiles.length - 2, extracting: 1, uploading: 0, failed: 1, unsupported: 0, duplicates: 3 }, totalBytes: setFiles.reduce((n, f) => n + f.size, 0), progress: 'processing' }],
    setFiles: new Map([['set_dd', setFiles]]),
    artifacts: [
      { file: { id: 'art_sales', name: 'sales-dashboard.html', title: '', contentType: 'text/html', version: 4, createdAt: at(5), visibility: 'private', originRef: 'view_sales' }, container: { type: 'conversation', conversationId: 'conv_1' }, authorHumanId: 'm_ada', grantedVia: 'owner' },
      { file: { id: 'art_roadmap', name: 'roadmap.md', title: 'Roadmap', contentType: 'text/markdown', version: 1, createdAt: at(6), visibility: 'org' }, container: { type: 'org' }, authorHumanId: 'm_grace', grantedVia: 'org' },
    ],
    schedules: new Map(),
    state: new Map([['art_sales', [
      { scope: 'shared', docKey: 'votes', version: 2, entries: { a: { v: 'yes', by: 'm_ada', at: at(7) }, b: { v: 'no', by: 'm_grace', at: at(8) } } },
      { scope: 'each', docKey: 'answers', version: 1, entries: { m_grace: { v: { score: 4 }, by: 'm_grace', at: at(8) } } },
    ]]]),
  };
}

export function register(router, state) {
  const st = seed();
  state.library = st;
  const member = (req, res) => state.requireMember(req, res);
  const page = (res, items) => sendJson(res, 200, { data: items, pagination: { hasMore: false, nextCursor: null } });

  router.on('GET', '/v2/members/me/files', (req, res, { query }) => {
    if (!member(req, res)) return;
    const q = (query.get('q') || '').toLowerCase();
    page(res, st.files.filter((f) => !q || f.file.name.toLowerCase().includes(q) || (f.file.title ?? '').toLowerCase().includes(q)));
  });
  router.on('GET', '/v2/members/me/collections', (req, res) => { if (member(req, res)) page(res, st.sets); });
  router.on('GET', '/v2/collections/:id', (req, res, { params }) => {
    if (!member(req, res)) return;
    const s = st.sets.find((x) => x.id === params.id);
    return s ? sendJson(res, 200, { data: s }) : sendError(res, 404, 'collection_not_found', 'no such set');
  });
  router.on('GET', '/v2/collections/:id/files', (req, res, { params, query }) => {
    if (!member(req, res)) return;
    const status = query.get('status');
    page(res, (st.setFiles.get(params.id) ?? []).filter((f) => !status || f.status === status));
  });
  router.on('DELETE', '/v2/collections/:id', (req, res, { params }) => {
    if (!member(req, res)) return;
    const s = st.sets.find((x) => x.id === params.id);
    if (!s) return sendError(res, 404, 'collection_not_found', 'no such set');
    st.sets = st.sets.filter((x) => x !== s);
    sendJson(res, 200, { data: { files: s.counts.total, bytes: s.totalBytes } });
  });

  // The list and an artifact's record are artifacts.mjs's (it registers first).
  const known = (id) => st.artifacts.find((a) => a.file.id === id) || st.files.find((f) => f.file.id === id) || null;
  router.on('PATCH', '/v2/artifacts/:id/visibility', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await json(req, res);
    if (!body) return;
    const a = known(params.id);
    if (!a) return sendError(res, 404, 'NOT_FOUND', 'no such artifact');
    a.file.visibility = body.visibility === 'org' ? 'org' : 'private';
    sendJson(res, 200, { data: { visibility: a.file.visibility } });
  });
  router.on('PUT', '/v2/artifacts/:id/refresh-schedule', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await json(req, res);
    if (!body) return;
    const phrase = String(body.scheduleNl ?? '').trim();
    if (!/\d/.test(phrase)) return sendJson(res, 200, { data: { armed: false, clarifyingQuestion: 'At what time of day should it refresh?' } });
    st.schedules.set(params.id, { id: `rs_${params.id}`, scheduleText: phrase, scheduleNl: phrase, timezone: 'UTC', status: 'active', nextRunAt: new Date(Date.now() + 3_600_000).toISOString(), ownerHumanId: 'm_ada' });
    sendJson(res, 200, { data: { armed: true, clarifyingQuestion: null } });
  });
  router.on('PATCH', '/v2/artifacts/:id/refresh-schedule', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const body = await json(req, res);
    if (!body) return;
    const s = st.schedules.get(params.id);
    if (!s) return sendError(res, 404, 'NOT_FOUND', 'no schedule');
    if (body.status === 'active' || body.status === 'paused') s.status = body.status;
    if (typeof body.timezone === 'string') s.timezone = body.timezone;
    sendJson(res, 200, { data: s });
  });
  router.on('DELETE', '/v2/artifacts/:id/refresh-schedule', (req, res, { params }) => {
    if (!member(req, res)) return;
    st.schedules.delete(params.id);
    res.writeHead(204).end();
  });
  router.on('POST', '/v2/artifacts/:id/refresh-schedule/run-now', (req, res) => {
    if (!member(req, res)) return;
    sendJson(res, 200, { data: { outcome: { outcome: 'ok', code: null } } });
  });
  router.on('GET', '/v2/artifacts/:id/state', (req, res, { params }) => { if (member(req, res)) sendJson(res, 200, { data: { documents: st.state.get(params.id) ?? [] } }); });
  router.on('DELETE', '/v2/artifacts/:id/state/:scope/:docKey', (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const a = known(params.id);
    if (!a || a.authorHumanId !== m.id) return sendError(res, 403, 'FORBIDDEN', 'only the author resets shared state');
    const doc = (st.state.get(params.id) ?? []).find((d) => d.scope === params.scope && d.docKey === params.docKey);
    if (doc) doc.entries = {};
    res.writeHead(204).end();
  });
}
