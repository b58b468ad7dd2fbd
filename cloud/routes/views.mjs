// Live views inside conversations: their reads answered from the stand-in's
// fixed results, no snapshots, and their state documents per conversation
// and view.
import { readJson, sendError, sendJson } from '../lib.mjs';
import { TRACKER_RESULTS } from './artifacts.mjs';

/**
 * Applies a state write to a view's documents and answers it: a write
 * names the version it was made on, and an older one is a conflict; in an
 * "each" document the writer's entry is the member's own.
 */
export function writeState(res, list, params, body, m) {
  if (!Array.isArray(body.ops) || body.ops.length === 0 || body.ops.length > 20) return sendError(res, 400, 'BAD_REQUEST', 'ops: 1 to 20 operations');
  let doc = list.find((d) => d.scope === params.scope && d.docKey === params.docKey);
  if (!doc) {
    doc = { scope: params.scope, docKey: params.docKey, version: 0, entries: {} };
    list.push(doc);
  }
  if (typeof body.ifVersion === 'number' && body.ifVersion !== doc.version) return sendError(res, 409, 'version_conflict', `the document is at version ${doc.version}`);
  for (const op of body.ops) {
    const key = params.scope === 'each' ? m.id : op.entryKey;
    if (op.op === 'delete') delete doc.entries[key];
    else doc.entries[key] = { v: op.value, by: m.id, name: m.displayName ?? m.id, at: new Date().toISOString() };
  }
  doc.version++;
  sendJson(res, 200, { data: { version: doc.version } });
}

export function register(router, state) {
  // Results a test or a chat turn puts here answer a view; others read the tracker's.
  state.viewResults ??= new Map();
  const docs = new Map();
  const keyOf = (q) => `${q.get('conversationId')}/${q.get('viewId')}`;
  router.on('POST', '/v2/views/query', async (req, res) => {
    if (!state.requireMember(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (typeof body.conversationId !== 'string' || typeof body.viewId !== 'string') return sendError(res, 400, 'BAD_REQUEST', 'conversationId and viewId are required');
    sendJson(res, 200, { ok: true, results: state.viewResults.get(`${body.conversationId}/${body.viewId}`) ?? TRACKER_RESULTS });
  });
  router.on('GET', '/v2/views/snapshot', (req, res) => {
    if (state.requireMember(req, res)) sendError(res, 404, 'NOT_FOUND', 'no snapshot');
  });
  router.on('GET', '/v2/views/state', (req, res, { query }) => {
    if (state.requireMember(req, res)) sendJson(res, 200, { data: { documents: docs.get(keyOf(query)) ?? [] } });
  });
  router.on('POST', '/v2/views/state/:scope/:docKey', async (req, res, { params, query }) => {
    const m = state.requireMember(req, res);
    if (!m) return;
    const body = await readJson(req, res);
    if (!body) return;
    writeState(res, docs.get(keyOf(query)) ?? docs.set(keyOf(query), []).get(keyOf(query)), params, body, m);
  });
}
