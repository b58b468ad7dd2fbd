// The local stand-in for the wendral cloud: speaks the cloud's HTTP API on
// 127.0.0.1 only, so the client and its tests run without the real service.
// Routes live in routes/*.mjs; each module exports `register(router, state)`
// and imports its helpers from here (never from the entry script, whose
// top-level await would deadlock the import cycle).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

export class Router {
  constructor() { this.routes = []; }
  // pattern: "/v2/things/:id" — segments starting with ":" capture (decoded).
  on(method, pattern, handler) {
    const parts = pattern.split('/');
    this.routes.push({ method, parts, handler });
  }
  match(method, pathname) {
    const segs = pathname.split('/');
    for (const r of this.routes) {
      if (r.method !== method && r.method !== '*') continue;
      if (r.parts.length !== segs.length) continue;
      const params = {};
      let ok = true;
      for (let i = 0; i < segs.length; i++) {
        const p = r.parts[i];
        if (p.startsWith(':')) {
          try { params[p.slice(1)] = decodeURIComponent(segs[i]); } catch { ok = false; break; }
        } else if (p !== segs[i]) { ok = false; break; }
      }
      if (ok) return { handler: r.handler, params };
    }
    return null;
  }
}

export function sendJson(res, status, body, headers = {}) {
  const text = body === undefined ? '' : JSON.stringify(body);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(text), ...headers });
  res.end(text);
}

// The cloud's failure body: {"error": {"code", "message", "data"}}.
/** One page of a list: `limit` rows (at most 100) after the index the cursor names. */
export function sendPage(res, rows, query) {
  const limit = Math.max(1, Math.min(100, Number(query.get('limit')) || 50));
  const from = Math.max(0, Number(query.get('cursor')) || 0);
  const more = from + limit < rows.length;
  sendJson(res, 200, { data: rows.slice(from, from + limit), pagination: { hasMore: more, nextCursor: more ? String(from + limit) : null } });
}

export function sendError(res, status, code, message, data = null) {
  sendJson(res, status, { error: { code, message, data } });
}

export async function readBody(req, limit = 64 * 1024 * 1024) {
  const chunks = [];
  let size = 0;
  for await (const c of req) {
    size += c.length;
    if (size > limit) throw new Error('body too large');
    chunks.push(c);
  }
  const body = Buffer.concat(chunks);
  // Tests that set state.keepBodies check what reached the cloud, bodies included.
  if (req.logEntry) req.logEntry.body = body;
  return body;
}

// The request's JSON object body, or null after answering 400.
export async function readJson(req, res) {
  try {
    const text = (await readBody(req, 1024 * 1024)).toString('utf8');
    const v = text ? JSON.parse(text) : {};
    if (v && typeof v === 'object' && !Array.isArray(v)) return v;
  } catch {}
  sendError(res, 400, 'BAD_REQUEST', 'the body must be a JSON object');
  return null;
}

export async function createCloud({ port = 0 } = {}) {
  const router = new Router();
  const state = { log: [] };
  router.on('GET', '/healthz', (req, res) => sendJson(res, 200, { ok: true }));
  const dir = path.join(here, 'routes');
  const modules = [];
  for (const f of fs.readdirSync(dir).filter((n) => n.endsWith('.mjs')).sort()) {
    const mod = await import(pathToFileURL(path.join(dir, f)).href);
    mod.register(router, state);
    modules.push(mod);
  }
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    // `at`: when the request arrived, on this process's performance clock.
    const entry = { method: req.method, path: url.pathname, headers: req.headers, status: null, at: performance.now() };
    state.log.push(entry);
    if (state.keepBodies) req.logEntry = entry;
    // The answer's status, for tests that check what the client was told.
    res.on('finish', () => { entry.status = res.statusCode; });
    const m = router.match(req.method, url.pathname);
    if (!m) return sendError(res, 404, 'NOT_FOUND', `no route for ${req.method} ${url.pathname}`);
    try {
      await m.handler(req, res, { params: m.params, query: url.searchParams, url, state, server });
    } catch (e) {
      if (!res.headersSent) sendError(res, 500, 'INTERNAL', String(e && e.message || e));
      else res.destroy();
    }
  });
  // Modules that speak more than HTTP requests (the relay's WebSocket).
  for (const mod of modules) mod.attach?.(server, state);
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { server, router, state, port: server.address().port };
}

