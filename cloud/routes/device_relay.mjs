// Device connections and the device relay in the stand-in: registering a
// local server as a device connection (and revoking it), relay tickets, and
// the relay socket itself at /relay/connect. A test (or a person at
// scripts/start.sh) can send a request down a device's socket with
// POST /v2/test/relay/request and get the local server's answer back.
//
// Tests steer it through `state.relay`: `connections` (by id), `sockets`
// (by device id), `ticketError` (answer the ticket request with that status).
import crypto from 'node:crypto';
import { WebSocket, WebSocketServer } from 'ws';
import { readBody, sendError, sendJson } from '../lib.mjs';

const CONNECTIONS = '/v2/members/me/integrations/device-connections';

function bearer(req) {
  const h = req.headers.authorization || '';
  return h.startsWith('Bearer ') ? h.slice(7) : null;
}

async function readJson(req) {
  const text = (await readBody(req, 16 * 1024 * 1024)).toString('utf8');
  const v = text ? JSON.parse(text) : {};
  if (!v || typeof v !== 'object' || Array.isArray(v)) throw new Error('not an object');
  return v;
}

export function register(router, state) {
  state.relay ??= { connections: new Map(), tickets: new Map(), sockets: new Map(), ticketError: null };
  const r = state.relay;

  router.on('POST', CONNECTIONS, async (req, res) => {
    if (!bearer(req)) return sendError(res, 401, 'UNAUTHENTICATED', 'sign in first');
    const body = await readJson(req);
    if (body.slug !== 'custom-mcp') return sendError(res, 404, 'INTEGRATION_NOT_FOUND', 'no such catalog row');
    const token = String(body.relayToken || '');
    const m = /^dr1\.([A-Za-z0-9_-]+)\.([A-Za-z0-9_-]+)\.([A-Za-z0-9_-]{43})$/.exec(token);
    if (!m || m[2] !== body.deviceId) return sendError(res, 400, 'DEVICE_RELAY_TOKEN_INVALID', 'the relay token is malformed');
    if ((body.discoveredTools || []).length > 500) return sendError(res, 413, 'DEVICE_CATALOG_TOO_LARGE', 'too many tools');
    const connectionId = `dc_${crypto.randomBytes(8).toString('hex')}`;
    r.connections.set(connectionId, { connectionId, org: m[1], deviceId: body.deviceId, token, body });
    sendJson(res, 201, { data: { connectionId } });
  });

  router.on('DELETE', `${CONNECTIONS}/:id`, (req, res, { params }) => {
    if (!bearer(req)) return sendError(res, 401, 'UNAUTHENTICATED', 'sign in first');
    if (!r.connections.delete(params.id)) return sendError(res, 404, 'INTEGRATION_CONNECTION_NOT_FOUND', 'no such connection');
    res.writeHead(204).end();
  });

  router.on('POST', '/v2/members/me/device-relay/ticket', async (req, res, { server }) => {
    if (!bearer(req)) return sendError(res, 401, 'UNAUTHENTICATED', 'sign in first');
    if (r.ticketError) return sendError(res, r.ticketError, 'RELAY_UNAVAILABLE', 'the relay is not available');
    const body = await readJson(req);
    const ticket = crypto.randomBytes(16).toString('hex');
    r.tickets.set(ticket, { deviceId: String(body.deviceId || '') });
    sendJson(res, 200, { data: { ticket, relayUrl: `ws://127.0.0.1:${server.address().port}` } });
  });

  // A request sent down the device's relay socket; the answer collected.
  router.on('POST', '/v2/test/relay/request', async (req, res) => {
    const body = await readJson(req);
    const conn = r.connections.get(body.connectionId);
    const sock = conn && r.sockets.get(conn.deviceId);
    if (!sock || sock.ws.readyState !== WebSocket.OPEN) {
      return sendError(res, 404, 'NOT_CONNECTED', 'that connection has no relay socket');
    }
    const requestId = `rq_${crypto.randomBytes(6).toString('hex')}`;
    const answer = await new Promise((resolve) => {
      const parts = [];
      let head = null;
      sock.pending.set(requestId, (frame) => {
        if (frame.type === 'http_response') head = frame;
        else if (frame.type === 'http_body') parts.push(Buffer.from(frame.data, 'base64'));
        else if (frame.type === 'http_end' || frame.type === 'http_error') {
          sock.pending.delete(requestId);
          resolve(frame.type === 'http_error' ? { error: frame } : { status: head.status, headers: head.headers, body: Buffer.concat(parts).toString('utf8') });
        }
      });
      sock.ws.send(JSON.stringify({
        type: 'http_request', requestId, connectionId: body.connectionId, method: body.method || 'POST',
        path: body.path || '/mcp', headers: body.headers || [],
        body: body.body === undefined ? null : Buffer.from(String(body.body)).toString('base64'),
      }));
    });
    sendJson(res, 200, answer);
  });
}

// The relay socket: a ticket from the ticket route, used once.
export function attach(server, state) {
  const r = state.relay;
  const wss = new WebSocketServer({ noServer: true, maxPayload: 1 << 20 });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const t = url.searchParams.get('ticket');
    const issued = t && r.tickets.get(t);
    if (url.pathname !== '/relay/connect' || !issued || issued.deviceId !== url.searchParams.get('device')) {
      socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
      return;
    }
    r.tickets.delete(t);
    wss.handleUpgrade(req, socket, head, (ws) => {
      const entry = { ws, org: url.searchParams.get('org'), deviceId: issued.deviceId, pending: new Map(), hello: null };
      ws.on('message', (data) => {
        let frame;
        try { frame = JSON.parse(String(data)); } catch { return; }
        if (frame.type === 'hello') {
          entry.hello = frame;
          r.sockets.set(entry.deviceId, entry);
          const hosted = (frame.connections || [])
            .filter((c) => r.connections.get(c.connectionId)?.token === c.token)
            .map((c) => c.connectionId);
          ws.send(JSON.stringify({ type: 'hello_ack', hosted }));
        } else if (frame.type === 'ping') {
          ws.send(JSON.stringify({ type: 'pong' }));
        } else if (frame.requestId && entry.pending.has(frame.requestId)) {
          entry.pending.get(frame.requestId)(frame);
        }
      });
      // Requests still waiting when the socket ends are answered, not left hanging.
      ws.on('close', () => {
        if (r.sockets.get(entry.deviceId) === entry) r.sockets.delete(entry.deviceId);
        for (const [requestId, deliver] of entry.pending) {
          deliver({ type: 'http_error', requestId, code: 'relay_closed', message: 'the relay socket closed' });
        }
      });
    });
  });
}
