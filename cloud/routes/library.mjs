// The member's library: My Files and document sets with their files.
import { sendError, sendJson } from '../lib.mjs';
import { putArtifact } from './artifacts.mjs';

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
    const rows = st.files.filter((f) => !q || f.file.name.toLowerCase().includes(q) || (f.file.title ?? '').toLowerCase().includes(q));
    page(res, rows.map((f) => ({ ...f, file: { ...f.file, visibility: state.artifacts.get(f.file.id)?.visibility ?? 'private' } })));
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

  // Each file is also an artifact, answered for by the artifacts routes.
  for (const f of st.files) putArtifact(state, { ...f.file, content: '', container: f.container, listed: false });
}
