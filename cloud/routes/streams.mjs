// Scripted event streams: agent timelines, run replays, thread, space and
// inbox streams (the inbox one follows the feed of inbox.mjs), and gate
// decisions (chat turns are in chat.mjs). Pacing comes from
// state.streamDelayMs (0 in tests) so the client shows text arriving live.
import { readBody, sendError, sendJson } from '../lib.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function bearer(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7) : null;
}

// A bearer token of a signed-in session (the auth routes keep them).
function requireMember(req, res, state) {
  const token = bearer(req);
  const member = token && state.memberForSession(token);
  if (!member) {
    sendError(res, 401, 'UNAUTHORIZED', 'missing or unknown bearer token');
    return null;
  }
  return member;
}

function openStream(res) {
  res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache', connection: 'keep-alive' });
}

function writeEvent(res, { id, event, data }) {
  let s = '';
  if (id !== undefined) s += `id: ${id}\n`;
  if (event) s += `event: ${event}\n`;
  s += `data: ${typeof data === 'string' ? data : JSON.stringify(data)}\n\n`;
  res.write(s);
}


async function streamEvents(req, res, state, events) {
  openStream(res);
  let closed = false;
  req.on('close', () => { closed = true; });
  for (const e of events) {
    if (closed) return;
    writeEvent(res, e);
    if (state.streamDelayMs) await sleep(state.streamDelayMs);
  }
  res.end();
}

// A feed of {events, bus} as a stream: what came after the last event id,
// then live events, with keepalive comments until the client leaves.
function followFeed(req, res, state, feed, eventName) {
  openStream(res);
  const after = String(req.headers['last-event-id'] || '');
  const from = after ? feed.events.findIndex((e) => e.id === after) + 1 : 0;
  const onEvent = (e) => writeEvent(res, { id: e.id, event: eventName(e), data: e.data });
  feed.events.slice(from).forEach(onEvent);
  feed.bus.on('event', onEvent);
  const t = setInterval(() => res.write(': keepalive\n\n'), state.keepaliveMs || 15000);
  req.on('close', () => {
    clearInterval(t);
    feed.bus.off('event', onEvent);
  });
}

// Keeps a stream open with comments until the client leaves.
function holdOpen(req, res, state) {
  const t = setInterval(() => res.write(': keepalive\n\n'), state.keepaliveMs || 15000);
  req.on('close', () => clearInterval(t));
}

export function register(router, state) {
  state.streamDelayMs ??= 25;
  state.gates = new Map();

  router.on('GET', '/v2/agents/:agentId/inbox/:threadId/stream', async (req, res, { params }) => {
    if (!requireMember(req, res, state)) return;
    const { agentId, threadId } = params;
    const after = Number(req.headers['last-event-id'] || 0);
    const events = [
      { type: 'run_lifecycle', data: { runId: 'run_1', agentId, status: 'running', data: { startedAt: '2026-12-15T10:00:00Z' } } },
      { type: 'stream_delta', data: { threadId, runId: 'run_1', seq: 1, text: 'Working on it', frame: { kind: 'text' } } },
      { type: 'entry', data: { id: 'en_1', threadId, runId: 'run_1', authorKind: 'agent', authorId: agentId, entryType: 'message', payload: { text: 'Done: the report is attached.' }, createdAt: '2026-12-15T10:00:05Z' } },
    ];
    openStream(res);
    for (let i = after; i < events.length; i++) {
      writeEvent(res, { id: String(i + 1), event: events[i].type === 'entry' ? 'entry' : events[i].type, data: events[i] });
      if (state.streamDelayMs) await sleep(state.streamDelayMs);
    }
    holdOpen(req, res, state);
  });

  router.on('GET', '/v2/runs/:runId/stream-replay', async (req, res, { params }) => {
    if (!requireMember(req, res, state)) return;
    const runId = params.runId;
    await streamEvents(req, res, state, [
      { event: 'run_lifecycle', data: { type: 'run_lifecycle', data: { runId, status: 'running' } } },
      { event: 'stream_delta', data: { type: 'stream_delta', data: { threadId: 'th_1', runId, seq: 1, text: '', frame: { kind: 'tool_start', toolName: 'sheets.read', toolUseId: 'tu_1' } } } },
      { event: 'stream_delta', data: { type: 'stream_delta', data: { threadId: 'th_1', runId, seq: 2, text: '', frame: { kind: 'tool_finish', toolUseId: 'tu_1', status: 'ok', durationMs: 120 } } } },
      { event: 'entry', data: { type: 'entry', data: { id: 'en_9', authorKind: 'agent', authorId: 'ag_1', entryType: 'message', payload: { text: 'Replay finished.' }, createdAt: '2026-12-15T10:00:00Z' } } },
      { event: 'run_lifecycle', data: { type: 'run_lifecycle', data: { runId, status: 'completed' } } },
    ]);
  });

  const live = (kind) => async (req, res, { params }) => {
    if (!requireMember(req, res, state)) return;
    openStream(res);
    const id = params.id;
    writeEvent(res, { id: `${kind}-1`, data: { type: `${kind}.updated`, data: { id, at: new Date().toISOString() } } });
    holdOpen(req, res, state);
  };
  // A space thread's stream follows its feed in spaceWork.mjs; other threads hold a stub.
  const threadStub = live('thread');
  router.on('GET', '/v2/threads/:id/stream', (req, res, ctx) => {
    if (!state.threads?.has(ctx.params.id)) return threadStub(req, res, ctx);
    if (!requireMember(req, res, state)) return;
    followFeed(req, res, state, state.threadFeedOf(ctx.params.id), (e) => e.data.type);
  });
  // A space's stream follows the feed of spaces.mjs: what came after the
  // last event id, then live events.
  router.on('GET', '/v2/spaces/:id/stream', (req, res, { params }) => {
    if (!requireMember(req, res, state)) return;
    if (!state.spaces?.has(params.id)) return sendError(res, 404, 'NOT_FOUND', 'no such space');
    followFeed(req, res, state, state.spaceFeedOf(params.id), (e) => e.data.type);
  });

  router.on('GET', '/v2/members/me/inbox/stream', async (req, res) => {
    if (!requireMember(req, res, state)) return;
    // The inbox routes' feed.
    followFeed(req, res, state, state.inboxFeed, () => 'inbox');
  });

  router.on('POST', '/v2/gates/:gateId/:decision', async (req, res, { params }) => {
    if (!requireMember(req, res, state)) return;
    const { gateId, decision } = params;
    if (!['accept', 'reject', 'edit', 'respond', 'answer'].includes(decision)) return sendError(res, 400, 'BAD_REQUEST', 'unknown decision');
    let body = {};
    try {
      body = JSON.parse((await readBody(req, 1024 * 1024)).toString('utf8') || '{}');
    } catch {}
    if (state.gates.has(gateId)) return sendError(res, 409, 'GATE_RESOLVED', 'this gate was already decided', { gateId });
    state.gates.set(gateId, decision);
    state.onGateDecision?.(gateId, decision, body);
    sendJson(res, 200, { gateId, decision, status: 'resolved' });
  });
}
