// MCP servers for the native client's tests, built on the SDK's own server
// classes. One kind per process: `node server.mjs <kind> [--tools N]`.
// Listens on 127.0.0.1, port chosen by the system, and prints
// `{"port": N}` as its first line; with --log it prints one JSON line per
// HTTP request it receives ({"method", "path", "query", "headers", "body"}).
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { SSEServerTransport } from '@modelcontextprotocol/sdk/server/sse.js';
import { ListToolsRequestSchema, CallToolRequestSchema, isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';

const args = process.argv.slice(2);
const kind = args[0] ?? 'streamable';
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const toolCount = Number(opt('--tools', '3'));
const logRequests = args.includes('--log');

const KINDS = new Set([
  'streamable', 'streamable-sse', 'legacy', 'both', 'paging', 'endless-cursor', 'silent-init',
  'auth-401', 'auth-401-bare', 'scope-403', 'echo', 'large', 'tools-error', 'no-info',
]);
if (!KINDS.has(kind)) {
  console.error(`unknown kind ${kind}`);
  process.exit(2);
}

function makeTools(n, prefix = 'tool') {
  return Array.from({ length: n }, (_, i) => ({
    name: `${prefix}_${i}`,
    title: `Tool ${i}`,
    description: `Does thing number ${i}`,
    inputSchema: {
      type: 'object',
      properties: { query: { type: 'string', description: 'what to look for' }, limit: { type: 'integer' } },
      required: ['query'],
    },
    annotations: { title: `Tool ${i}`, readOnlyHint: i % 2 === 0, openWorldHint: false },
  }));
}

// The listing each kind serves.
function listTools(cursor) {
  if (kind === 'paging') {
    const pages = { '': [makeTools(2, 'first'), 'p2'], p2: [makeTools(1, 'second'), 'p3'], p3: [[], undefined] };
    const [tools, next] = pages[cursor ?? ''] ?? [[], undefined];
    return next ? { tools, nextCursor: next } : { tools };
  }
  if (kind === 'endless-cursor') {
    const n = Number(cursor ?? '0');
    return { tools: makeTools(1, `page${n}`), nextCursor: String(n + 1) };
  }
  if (kind === 'large') return { tools: makeTools(toolCount) };
  if (kind === 'echo') return { tools: [{ name: 'echo', inputSchema: { type: 'object' } }] };
  return { tools: makeTools(toolCount) };
}

function makeServer() {
  const info = kind === 'no-info' ? { name: '', version: '' } : { name: `peer-${kind}`, version: '1.2.3' };
  const server = new Server(info, { capabilities: { tools: {} } });
  server.setRequestHandler(ListToolsRequestSchema, async (req) => {
    if (kind === 'tools-error') throw new Error('listing is broken here');
    return listTools(req.params?.cursor);
  });
  server.setRequestHandler(CallToolRequestSchema, async (req) => ({
    content: [{ type: 'text', text: JSON.stringify(req.params.arguments ?? {}) }],
  }));
  return server;
}

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return Buffer.concat(chunks).toString('utf8');
}

function logLine(req, url, body) {
  if (!logRequests) return;
  const query = Object.fromEntries(url.searchParams.entries());
  process.stdout.write(
    JSON.stringify({ method: req.method, path: url.pathname, query, headers: req.headers, body }) + '\n',
  );
}

const streamable = new Map();
const legacy = new Map();

async function handleStreamable(req, res, bodyText) {
  const sid = req.headers['mcp-session-id'];
  let body;
  if (req.method === 'POST') {
    try {
      body = JSON.parse(bodyText);
    } catch {
      res.writeHead(400).end('bad json');
      return;
    }
  }
  let transport = sid ? streamable.get(sid) : undefined;
  if (!transport) {
    if (req.method === 'POST' && isInitializeRequest(body)) {
      if (kind === 'silent-init') return; // accepts the request and never answers
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: kind !== 'streamable-sse',
        onsessioninitialized: (id) => streamable.set(id, transport),
      });
      transport.onclose = () => transport.sessionId && streamable.delete(transport.sessionId);
      await makeServer().connect(transport);
    } else {
      res.writeHead(sid ? 404 : 400, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ jsonrpc: '2.0', error: { code: -32000, message: 'no session' }, id: null }));
      return;
    }
  }
  await transport.handleRequest(req, res, body);
}

async function handleLegacy(req, res, url, bodyText) {
  if (req.method === 'GET') {
    const transport = new SSEServerTransport('/messages', res);
    legacy.set(transport.sessionId, transport);
    res.on('close', () => legacy.delete(transport.sessionId));
    await makeServer().connect(transport);
    return;
  }
  const transport = legacy.get(url.searchParams.get('sessionId'));
  if (!transport) {
    res.writeHead(404).end('unknown session');
    return;
  }
  await transport.handlePostMessage(req, res, JSON.parse(bodyText));
}

const httpServer = http.createServer(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const bodyText = req.method === 'POST' ? await readBody(req) : '';
  logLine(req, url, bodyText);
  try {
    if (kind === 'auth-401' || kind === 'auth-401-bare') {
      const headers = { 'content-type': 'application/json' };
      if (kind === 'auth-401')
        headers['www-authenticate'] =
          `Bearer error="invalid_token", resource_metadata="http://127.0.0.1:${port}/.well-known/oauth-protected-resource/mcp"`;
      res.writeHead(401, headers).end(JSON.stringify({ error: 'invalid_token' }));
      return;
    }
    if (kind === 'scope-403') {
      res
        .writeHead(403, { 'www-authenticate': 'Bearer error="insufficient_scope", scope="mcp:admin"' })
        .end('{"error":"insufficient_scope"}');
      return;
    }
    if (kind === 'legacy') {
      // Legacy only: the event stream and its POSTs live under /mcp and
      // /messages; a streamable POST to /mcp is not found.
      if ((url.pathname === '/mcp' || url.pathname === '/sse') && req.method === 'GET')
        return await handleLegacy(req, res, url, bodyText);
      if (url.pathname === '/messages') return await handleLegacy(req, res, url, bodyText);
      res.writeHead(404).end('not found');
      return;
    }
    if (kind === 'both' && (url.pathname === '/sse' || url.pathname === '/messages'))
      return await handleLegacy(req, res, url, bodyText);
    if (url.pathname === '/mcp' || kind === 'echo') return await handleStreamable(req, res, bodyText);
    res.writeHead(404).end('not found');
  } catch (e) {
    if (!res.headersSent) res.writeHead(500).end(String(e));
  }
});

let port = 0;
httpServer.listen(0, '127.0.0.1', () => {
  port = httpServer.address().port;
  process.stdout.write(JSON.stringify({ port }) + '\n');
});
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
