// Chat in the stand-in: assistant turns that stream a scripted answer with
// every kind of frame (reasoning, terminal commands, a run of tools, an
// approval gate that waits for the decision, the answer, final and done),
// the conversations and their thread entries, stop, confirm, memory-proposal
// decisions, the agents directory and agent prewarming.
// Turns are remembered per member so a reload, the history list and recovery
// after a cut stream all see them.
//
// Tests steer it through `state.chat`: `cutAfterTokens` (destroy the next
// turn's stream after that many answer tokens; the reply is still stored),
// `gateWaitMs` (how long a gate waits for its decision). A turn
// "/bench-paint <tokens> <extras>" streams a long answer for the page's paint
// benchmark, and the page posts what it measured to "/v2/dev/paint-figures"
// (kept in `state.paintFigures`). A turn "/bench-doc <artifact id>" answers
// that it opens the artifact (404 when there is none); the page's probe then
// opens it and posts its first-page figures the same way. A turn "/legal …"
// answers with cited legal sources.
import crypto from 'node:crypto';
import { readBody, sendError, sendJson, sendPage } from '../lib.mjs';
import { LEGAL_ANSWER, LEGAL_CITATIONS } from './legal.mjs';
import { makePdf } from '../documents/pdf.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const id = (prefix) => `${prefix}_${crypto.randomBytes(8).toString('hex')}`;
const words = (text) => text.match(/\S+\s*|\s+/g) || [];
const event = (kind, payload) => `data: ${JSON.stringify({ kind, data: { payload } })}\n\n`;

export const ANSWER = [
  'Here is where the quarter landed.\n\n',
  'Revenue grew in every region except the north, where two large orders moved into January. ',
  'Costs held steady: travel is down, while cloud spend rose with the new agents.\n\n',
  'I drafted a one-page summary for the board.',
];
export const CLOSING = ' It is exported to your files.';
/** The file an approved export leaves as its run's artifact. */
export const EXPORT_NAME = 'q4-board-summary.pdf';

/**
 * The benchmark answer: `tokens` words ("w0 ", "w1 ", ...) with `extras`
 * reasoning and tool frames spread evenly through it (reasoning lines and
 * tool calls in turn, a call being a start and a finish frame; every other
 * call a terminal command), as [event, payload] pairs of the turn stream.
 */
export function paintBenchEvents(tokens, extras) {
  const events = [];
  // A reasoning line and a call make three frames.
  const every = Math.max(1, Math.floor(tokens / Math.max(1, Math.ceil((extras * 2) / 3))));
  let added = 0;
  for (let i = 0; i < tokens; i++) {
    events.push(['agent-text', { text: `w${i} ` }]);
    if (i % every !== 0 || added >= extras) continue;
    const k = i / every;
    if (k % 2 === 0 || added + 2 > extras) {
      events.push(['agent-thinking', { text: `considering part ${k}. ` }]);
      added += 1;
    } else {
      events.push(['step-start', { callId: `c${k}`, toolName: k % 4 === 1 ? 'run_command' : 'search_docs', args: { q: k } }]);
      events.push(['step-finish', { callId: `c${k}`, result: { results: [k] } }]);
      added += 2;
    }
  }
  return events;
}

function bearer(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7) : null;
}

async function readJson(req) {
  const text = (await readBody(req, 4 * 1024 * 1024)).toString('utf8');
  const v = text ? JSON.parse(text) : {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error('not an object');
  return v;
}

export function register(router, state) {
  state.chat ??= { cutAfterTokens: null, gateWaitMs: 600_000 };
  state.conversations = new Map(); // id -> { id, memberId, title, preview, pinned, createdAt, updatedAt, threadId, entries, gates, streams }
  state.agents = [
    { id: 'agt_analyst', name: 'Analyst', displayName: 'Ada Analyst', slug: 'analyst', availability: 'idle' },
    { id: 'agt_writer', name: 'Writer', displayName: 'Wren Writer', slug: 'writer', availability: 'idle' },
  ];
  state.prewarmed = [];
  state.runArtifacts = new Map(); // "<runId>/<filename>" -> { memberId, contentType, data }

  const member = (req, res) => {
    const token = bearer(req);
    const m = token && state.memberForSession?.(token);
    if (!m) sendError(res, 401, 'UNAUTHORIZED', 'missing or unknown bearer token');
    return m || null;
  };
  const conversationOf = (m, cid, create = false) => {
    let c = state.conversations.get(cid);
    if (c && c.memberId !== m.id) return null;
    if (!c && create) {
      const now = new Date().toISOString();
      c = { id: cid, memberId: m.id, title: null, preview: null, pinned: false, createdAt: now, updatedAt: now, threadId: id('th'), entries: [], gates: new Map(), streams: new Set() };
      state.conversations.set(cid, c);
    }
    return c || null;
  };
  const addEntry = (c, entry) => {
    const e = { id: id('en'), type: 'message', channel: 'wendral_reply', runId: null, createdAt: new Date().toISOString(), ...entry };
    c.entries.push(e);
    c.updatedAt = e.createdAt;
    return e;
  };

  // "/bench N": N token events, each carrying the wall-clock time it was
  // written (ms, fractional), for end-to-end latency measurements.
  const benchTurn = async (req, res, n) => {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    for (let i = 0; i < n; i++) {
      res.write(event('agent-text', { text: `${i} ${performance.timeOrigin + performance.now()}` }));
      if (i % 50 === 49) await new Promise((r) => setImmediate(r));
    }
    res.write(event('done', {}));
    res.end();
  };

  const paintBenchTurn = async (res, tokens, extras) => {
    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    const events = paintBenchEvents(tokens, extras);
    // As fast as the connection takes them, yielding now and then.
    for (let i = 0; i < events.length; i++) {
      res.write(event(...events[i]));
      if (i % 50 === 49) await new Promise((r) => setImmediate(r));
    }
    const text = events.filter(([k]) => k === 'agent-text').map(([, p]) => p.text).join('');
    res.write(event('final', { text, usage: { inputTokens: 1, outputTokens: tokens, cacheReadTokens: 0, cacheCreationTokens: 0 }, model: 'stand-in', stoppedReason: 'end_turn' }));
    res.write(event('done', {}));
    res.end();
  };

  state.paintFigures = [];
  router.on('POST', '/v2/dev/paint-figures', async (req, res) => {
    if (!member(req, res)) return;
    try { state.paintFigures.push(await readJson(req)); } catch { return sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object'); }
    sendJson(res, 200, {});
  });

  const turn = async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    let body;
    try { body = await readJson(req); } catch { return sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object'); }
    if (typeof body.text !== 'string') return sendError(res, 400, 'VALIDATION_ERROR', 'text is required');
    const bench = /^\/bench (\d+)$/.exec(body.text);
    if (bench) return benchTurn(req, res, Math.min(Number(bench[1]), 100000));
    const paintBench = /^\/bench-paint (\d+) (\d+)$/.exec(body.text);
    if (paintBench) return paintBenchTurn(res, Math.min(Number(paintBench[1]), 100000), Math.min(Number(paintBench[2]), 10000));
    const docBench = /^\/bench-doc ([A-Za-z0-9_-]+)$/.exec(body.text);
    if (docBench) {
      if (!state.artifacts?.has(docBench[1])) return sendError(res, 404, 'NOT_FOUND', 'no such artifact');
      res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
      res.write(event('agent-text', { text: `Opening ${docBench[1]}.` }));
      res.write(event('done', {}));
      return res.end();
    }
    const cid = typeof body.conversationId === 'string' ? body.conversationId : `conv_space_${params.spaceId ?? 'x'}_${id('c')}`;
    const c = conversationOf(m, cid, true);
    if (!c) return sendError(res, 404, 'NOT_FOUND', 'no such conversation');
    c.title ??= body.text.slice(0, 60);
    c.preview = body.text.slice(0, 140);
    addEntry(c, { authorKind: 'human', authorId: m.id, channel: 'wendral_reply', payload: { text: body.text, conversationId: c.id } });

    res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
    let closed = false;
    const turn = { stop: () => { closed = true; res.end(); } };
    c.streams.add(turn);
    res.on('close', () => { closed = true; c.streams.delete(turn); });
    const pace = () => (state.streamDelayMs ? sleep(state.streamDelayMs) : Promise.resolve());
    const send = async (kind, payload) => {
      if (closed) return false;
      res.write(event(kind, payload));
      await pace();
      return !closed;
    };

    if (body.text.startsWith('/echo ')) {
      await send('agent-text', { text: body.text.slice(6) });
      await send('done', {});
      return res.end();
    }
    // "/legal …": a researched answer whose final frame cites decisions, a statute and a link.
    if (body.text.startsWith('/legal')) {
      const answer = LEGAL_ANSWER.join('');
      for (const t of LEGAL_ANSWER) await send('agent-text', { text: t });
      addEntry(c, { authorKind: 'agent', authorId: 'wendral', payload: { text: answer, conversationId: c.id, model: 'stand-in', citations: LEGAL_CITATIONS } });
      await send('final', { text: answer, usage: { inputTokens: 640, outputTokens: words(answer).length, cacheReadTokens: 0, cacheCreationTokens: 0 }, model: 'stand-in', stoppedReason: 'end_turn', citations: LEGAL_CITATIONS });
      await send('done', {});
      return res.end();
    }

    const requestId = id('rq');
    const full = ANSWER.join('') + CLOSING;
    const storeReply = (extra = {}) => addEntry(c, { authorKind: 'agent', authorId: 'wendral', payload: { text: full, conversationId: c.id, requestId, model: 'stand-in', ...extra } });
    let cutAt = state.chat.cutAfterTokens;
    state.chat.cutAfterTokens = null;
    let tokens = 0;
    const text = async (t) => {
      for (const w of words(t)) {
        if (cutAt !== null && tokens >= cutAt) {
          // The connection drops here; the service finishes the reply anyway.
          cutAt = null;
          storeReply();
          closed = true;
          res.destroy();
          return false;
        }
        tokens++;
        if (!(await send('agent-text', { text: w }))) return false;
      }
      return true;
    };

    if (!(await send('queued', { requestId }))) return;
    await send('accepted', { requestId });
    await send('plan', { intent: 'answer', threadId: c.threadId, plan: { operation: 'read', riskTier: 'low' } });
    for (const w of words('Looking at the reports folder and last quarter’s notes first.')) await send('agent-thinking', { text: w });
    await send('step-start', { callId: 'run_1', toolName: 'run_command', args: { command: 'ls reports' } });
    await send('step-finish', { callId: 'run_1', result: 'q3-summary.xlsx\nq4-figures.xlsx' });
    await send('step-start', { callId: 'run_2', toolName: 'run_command', args: { command: 'head -3 reports/q4-figures.xlsx' } });
    await send('step-finish', { callId: 'run_2', result: 'region,revenue\nnorth,1.2\nsouth,2.4' });
    await send('agent-thinking', { text: 'Now the tracker.' });
    await send('step-start', { callId: 'search_1', toolName: 'linear__search_issues', args: { query: 'Q4 report' }, serverSlug: 'linear', integrations: ['linear'] });
    await send('agent-thinking', { text: ' And the meeting notes.' });
    await send('step-start', { callId: 'read_1', toolName: 'read_notes', args: { title: 'Q4 planning' } });
    await send('step-finish', { callId: 'search_1', result: { results: [{ id: 'LIN-12' }, { id: 'LIN-19' }] } });
    await send('step-finish', { callId: 'read_1', result: { ok: true, pages: 2 } });
    if (!(await text(ANSWER.join('')))) return;

    const confirmId = id('cf');
    await send('step-start', { callId: 'export_1', toolName: 'docs.export', args: { title: 'Q4 board summary' } });
    await send('confirm', { confirmId, summary: 'Export the board summary as a document', toolName: 'docs.export' });
    const decision = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(null), state.chat.gateWaitMs);
      c.gates.set(confirmId, (approve) => { clearTimeout(timer); resolve(approve); });
      res.on('close', () => { clearTimeout(timer); resolve(undefined); });
    });
    c.gates.delete(confirmId);
    if (decision === undefined || closed) return;
    if (decision === null) {
      await send('step-finish', { callId: 'export_1', error: 'tool_gate_confirm_timeout:docs.export' });
    } else {
      await send('confirm_resolved', { confirmId, approved: decision, by: 'user' });
      await send('step-finish', decision ? { callId: 'export_1', result: { fileId: 'file_q4' } } : { callId: 'export_1', error: 'tool_gate_confirm_declined:docs.export' });
    }
    if (decision && !(await text(CLOSING))) return;
    const finalText = decision ? full : ANSWER.join('');
    if (decision) {
      // The export's run keeps the document as its artifact; the stored reply
      // names it among its attachments, under the run's storage key.
      const runId = id('run');
      const data = makePdf([[{ text: 'Q4 board summary', size: 20 }, 'Revenue grew in every region except the north.']], { title: 'Q4 board summary' });
      state.runArtifacts.set(`${runId}/${EXPORT_NAME}`, { memberId: m.id, contentType: 'application/pdf', data });
      const artifact = { kind: 'artifact', name: EXPORT_NAME, size: data.length, r2Key: `artifacts/org_wendral/${runId}/${EXPORT_NAME}`, mimeType: 'application/pdf' };
      addEntry(c, { authorKind: 'agent', authorId: 'wendral', runId, payload: { text: finalText, conversationId: c.id, requestId, model: 'stand-in', attachments: [artifact] } });
    } else {
      storeReply({ text: finalText });
    }
    await send('final', { text: finalText, usage: { inputTokens: 812, outputTokens: words(finalText).length, cacheReadTokens: 0, cacheCreationTokens: 0 }, model: 'stand-in', stoppedReason: 'end_turn' });
    await send('done', {});
    res.end();
  };
  router.on('POST', '/v2/assistant/turns', turn);
  router.on('POST', '/v2/spaces/:spaceId/asks', turn);

  router.on('POST', '/v2/assistant/turns/:conversationId/confirm', async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    let body;
    try { body = await readJson(req); } catch { return sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object'); }
    const c = conversationOf(m, params.conversationId);
    const resolve = c?.gates.get(body.confirmId);
    if (!resolve) return sendError(res, 404, 'CONFIRM_NOT_FOUND', 'this approval could no longer be found');
    resolve(body.approve === true);
    sendJson(res, 200, { data: { confirmId: body.confirmId, approved: body.approve === true } });
  });

  router.on('POST', '/v2/assistant/stop', async (req, res) => {
    const m = member(req, res);
    if (!m) return;
    let body = {};
    try { body = await readJson(req); } catch { /* an empty stop stops nothing */ }
    const c = typeof body.conversationId === 'string' ? conversationOf(m, body.conversationId) : null;
    for (const t of c?.streams ?? []) t.stop();
    sendJson(res, 200, { data: { stopped: c ? true : false } });
  });

  router.on('POST', '/v2/assistant/memory-proposals/:proposalId/decision', async (req, res, { params }) => {
    if (!member(req, res)) return;
    let body;
    try { body = await readJson(req); } catch { return sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object'); }
    if (body.decision !== 'save' && body.decision !== 'dismiss') return sendError(res, 422, 'VALIDATION_ERROR', 'decision must be save or dismiss');
    sendJson(res, 200, { data: { proposalId: params.proposalId, status: body.decision === 'save' ? 'saved' : 'dismissed' } });
  });

  const summaries = (m, q) => [...state.conversations.values()]
    .filter((c) => c.memberId === m.id && (!q || `${c.title ?? ''} ${c.preview ?? ''}`.toLowerCase().includes(q.toLowerCase())))
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : -1))
    .map(({ id: cid, title, preview, pinned, createdAt, updatedAt, entries }) => ({ id: cid, title, preview, pinned, createdAt, updatedAt, turnCount: entries.filter((e) => e.authorKind === 'human').length, orgId: 'org_wendral' }));

  router.on('GET', '/v2/conversations', (req, res, { query }) => {
    const m = member(req, res);
    if (!m) return;
    const limit = Math.max(1, Math.min(100, Number(query.get('limit')) || 20));
    const all = summaries(m, query.get('q'));
    sendJson(res, 200, { data: all.slice(0, limit), pagination: { hasMore: all.length > limit, nextCursor: null } });
  });
  router.on('GET', '/v2/conversations/count', (req, res) => {
    const m = member(req, res);
    if (!m) return;
    const count = summaries(m).length;
    sendJson(res, 200, { data: { count, cap: 250, atCap: count >= 250 } });
  });
  router.on('GET', '/v2/conversations/:id/messages', (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const c = conversationOf(m, params.id);
    if (!c) return sendError(res, 404, 'NOT_FOUND', 'no such conversation');
    sendJson(res, 200, { data: c.entries, pagination: { hasMore: false, nextCursor: null } });
  });
  router.on('PATCH', '/v2/conversations/:id', async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const c = conversationOf(m, params.id);
    if (!c) return sendError(res, 404, 'NOT_FOUND', 'no such conversation');
    try { c.pinned = (await readJson(req)).pinned === true; } catch { return sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object'); }
    res.writeHead(204).end();
  });
  router.on('DELETE', '/v2/conversations/:id', (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    if (!conversationOf(m, params.id)) return sendError(res, 404, 'NOT_FOUND', 'no such conversation');
    state.conversations.delete(params.id);
    res.writeHead(204).end();
  });

  router.on('GET', '/v2/threads/:id/entries', (req, res, { params, query }) => {
    const m = member(req, res);
    if (!m) return;
    const c = [...state.conversations.values()].find((x) => x.threadId === params.id && x.memberId === m.id);
    // Threads of spaces are spaceWork.mjs's.
    if (!c && state.threads?.has(params.id)) return state.spaceThreadEntries(req, res, params, query);
    if (!c) return sendError(res, 404, 'NOT_FOUND', 'no such thread');
    const limit = Math.max(1, Math.min(200, Number(query.get('limit')) || 50));
    sendJson(res, 200, { data: c.entries.slice(-limit), pagination: { hasMore: c.entries.length > limit, nextCursor: null } });
  });

  router.on('GET', '/v2/runs/:id', (req, res, { params }) => {
    if (!member(req, res)) return;
    const kept = state.spaceRuns?.get(params.id);
    sendJson(res, 200, { data: { run: kept ? (({ steps, ...run }) => run)(kept) : { id: params.id, status: 'completed' } } });
  });

  // A run's artifact, for the member whose turn made it; a width asks for a
  // scaled picture, which a document ignores.
  router.on('GET', '/v2/runs/:runId/artifacts/:filename/download', (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const a = state.runArtifacts.get(`${params.runId}/${params.filename}`);
    if (!a || a.memberId !== m.id) return sendError(res, 404, 'NOT_FOUND', 'no such artifact');
    res.writeHead(200, { 'content-type': a.contentType, 'content-length': a.data.length });
    res.end(a.data);
  });

  router.on('GET', '/v2/agents/directory', (req, res) => {
    if (!member(req, res)) return;
    sendJson(res, 200, { data: state.agents, pagination: { hasMore: false, nextCursor: null } });
  });

  // The organisation's members of a kind ("agent" or "human"), in pages; only
  // for members of that organisation.
  router.on('GET', '/v2/orgs/:orgId/members', (req, res, { params, query }) => {
    const m = member(req, res);
    if (!m) return;
    const account = state.accounts?.find((a) => a.member.id === m.id);
    if (!account?.memberships.some((o) => o.id === params.orgId)) return sendError(res, 403, 'FORBIDDEN', 'not a member of that organisation');
    // Humans come from members.mjs; `q` matches names and e-mail addresses.
    const rows = query.get('kind') === 'agent' ? state.agents : (state.humans ?? []);
    const q = (query.get('q') ?? '').trim().toLowerCase();
    sendPage(res, q ? rows.filter((r) => [r.displayName, r.name, r.email].some((t) => typeof t === 'string' && t.toLowerCase().includes(q))) : rows, query);
  });
  router.on('POST', '/v2/agents/:agentId/prewarm', (req, res, { params }) => {
    if (!member(req, res)) return;
    if (!state.agents.some((a) => a.id === params.agentId)) return sendError(res, 404, 'NOT_FOUND', 'no such agent');
    state.prewarmed.push(params.agentId);
    sendJson(res, 200, { data: { agentId: params.agentId, warming: true } });
  });
}
