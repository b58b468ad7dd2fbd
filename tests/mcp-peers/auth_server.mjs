// An MCP server that demands OAuth, with an authorization server of our own
// on the SDK's auth router (`mcpAuthRouter`) and a custom provider, for the
// native client's sign-in tests. Both listen on 127.0.0.1, ports chosen by
// the system; the first line printed is {"port": <MCP>, "asPort": <AS>}, then
// with --log one JSON line per request either of them receives.
//
//   node auth_server.mjs [options]
//     --expires-in N       access token lifetime in seconds (default 3600)
//     --no-rotate          refresh tokens stay valid after use (default: rotated)
//     --reject-refresh     every refresh grant is refused (invalid_grant)
//     --refresh-delay MS   refresh grants are answered after MS milliseconds
//     --no-registration    no registration endpoint
//     --no-s256            metadata without code_challenge_methods_supported
//     --foreign-as URL     the protected-resource document names URL as the AS
//     --no-prm             no protected-resource document (discovery falls back)
//     --decoy-as           the document lists a first AS that has no metadata
//                          (a path of the MCP server) before the real one
//     --prm-scopes a,b     scopes_supported of the protected-resource document
//     --hostile-callback   before redirecting, pokes the loopback callback:
//                          a silent connection, /callbacks, a wrong state,
//                          an error without state; their statuses are logged
//     --deny               the authorization ends with error=access_denied
//     --hold               authorization waits for GET /_peer/release (MCP port)
//     --iss good|bad       advertise RFC 9207 and send iss (right or wrong)
//
// Control (MCP port): GET /_peer/revoke invalidates every access token;
// GET /_peer/stats answers the counts of grants and registrations.
import http from 'node:http';
import net from 'node:net';
import { randomUUID } from 'node:crypto';
import express from 'express';
import { Server } from '@modelcontextprotocol/sdk/server/index.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { ListToolsRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { mcpAuthRouter, createOAuthMetadata } from '@modelcontextprotocol/sdk/server/auth/router.js';
import { InvalidGrantError, InvalidRequestError } from '@modelcontextprotocol/sdk/server/auth/errors.js';

const args = process.argv.slice(2);
const has = (name) => args.includes(name);
const opt = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : fallback;
};
const expiresIn = Number(opt('--expires-in', '3600'));
const rotate = !has('--no-rotate');
const refreshDelay = Number(opt('--refresh-delay', '0'));
const issMode = opt('--iss', '');
const prmScopes = opt('--prm-scopes', 'mcp:tools').split(',').filter(Boolean);
const logRequests = has('--log');

const stats = { codeGrants: 0, refreshGrants: 0, refusedRefreshes: 0, registrations: 0, authorizations: [], hostile: [] };
let releaseHold;
const held = new Promise((resolve) => (releaseHold = resolve));

const clients = new Map();
const codes = new Map();
const accessTokens = new Map();
const refreshTokens = new Map();

const clientsStore = {
  async getClient(id) {
    return clients.get(id);
  },
};
if (!has('--no-registration'))
  clientsStore.registerClient = async (client) => {
    stats.registrations++;
    clients.set(client.client_id, client);
    return client;
  };

function issue(clientId, scopes, resource) {
  const access = `at-${randomUUID()}`;
  const refresh = `rt-${randomUUID()}`;
  accessTokens.set(access, { clientId, scopes, resource, expiresAt: Date.now() + expiresIn * 1000 });
  refreshTokens.set(refresh, { clientId, scopes, resource });
  return { access_token: access, token_type: 'Bearer', expires_in: expiresIn, refresh_token: refresh, scope: scopes.join(' ') };
}

// Requests the hostile mode sends to the loopback callback before the real
// redirect: each must be answered without ending the sign-in.
async function pokeCallback(redirectUri, state) {
  const target = new URL(redirectUri);
  const silent = net.connect(Number(target.port), '127.0.0.1');
  await new Promise((r) => silent.once('connect', r));
  const get = (path) =>
    new Promise((resolve) => {
      http.get({ host: '127.0.0.1', port: target.port, path }, (res) => {
        res.resume();
        res.on('end', () => resolve(res.statusCode));
      }).on('error', () => resolve(0));
    });
  const s = encodeURIComponent(state);
  stats.hostile.push({ path: '/callbacks', status: await get(`/callbacks?code=forged&state=${s}`) });
  stats.hostile.push({ path: 'wrong state', status: await get('/callback?code=forged&state=not-this-one') });
  stats.hostile.push({ path: 'error without state', status: await get('/callback?error=access_denied') });
  return silent;
}

let asIssuer;
const provider = {
  clientsStore,
  async authorize(client, params, res) {
    stats.authorizations.push({ scopes: params.scopes ?? [], resource: params.resource?.href ?? null, state: params.state ?? null });
    if (!client.redirect_uris.includes(params.redirectUri)) throw new InvalidRequestError('Unregistered redirect_uri');
    if (has('--hold')) await held;
    const target = new URL(params.redirectUri);
    if (has('--deny')) {
      target.search = new URLSearchParams({ error: 'access_denied', error_description: 'the user said no', state: params.state }).toString();
      res.redirect(302, target.href);
      return;
    }
    let silent;
    if (has('--hostile-callback')) silent = await pokeCallback(params.redirectUri, params.state);
    const code = randomUUID();
    codes.set(code, { client, params });
    const q = new URLSearchParams({ code });
    if (params.state !== undefined) q.set('state', params.state);
    if (issMode) q.set('iss', issMode === 'good' ? asIssuer : 'http://127.0.0.1:1/not-the-issuer');
    target.search = q.toString();
    res.redirect(302, target.href);
    // The silent connection stays open until the browser had its answer.
    if (silent) setTimeout(() => silent.destroy(), 2000);
  },
  async challengeForAuthorizationCode(client, code) {
    const c = codes.get(code);
    if (!c) throw new InvalidGrantError('unknown authorization code');
    return c.params.codeChallenge;
  },
  async exchangeAuthorizationCode(client, code) {
    const c = codes.get(code);
    if (!c || c.client.client_id !== client.client_id) throw new InvalidGrantError('unknown authorization code');
    codes.delete(code);
    stats.codeGrants++;
    return issue(client.client_id, c.params.scopes ?? [], c.params.resource?.href);
  },
  async exchangeRefreshToken(client, refreshToken) {
    if (refreshDelay) await new Promise((r) => setTimeout(r, refreshDelay));
    const r = refreshTokens.get(refreshToken);
    if (has('--reject-refresh') || !r || r.clientId !== client.client_id) {
      stats.refusedRefreshes++;
      throw new InvalidGrantError('refresh token is not valid');
    }
    if (rotate) refreshTokens.delete(refreshToken);
    stats.refreshGrants++;
    const tokens = issue(client.client_id, r.scopes, r.resource);
    if (!rotate) {
      refreshTokens.delete(tokens.refresh_token);
      tokens.refresh_token = refreshToken;
    }
    return tokens;
  },
  async verifyAccessToken(token) {
    const t = accessTokens.get(token);
    if (!t || t.expiresAt < Date.now()) throw new Error('invalid token');
    return { token, clientId: t.clientId, scopes: t.scopes, expiresAt: Math.floor(t.expiresAt / 1000) };
  },
};

function logger(req, _res, next) {
  if (logRequests) {
    const url = new URL(req.originalUrl, 'http://127.0.0.1');
    process.stdout.write(
      JSON.stringify({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers }) + '\n',
    );
  }
  next();
}

async function listen(app) {
  const server = http.createServer(app);
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return server.address().port;
}

// ---- the authorization server ----
const asApp = express();
asApp.use(logger);
const asPort = await listen(asApp);
asIssuer = `http://127.0.0.1:${asPort}/`;
const issuerUrl = new URL(asIssuer);
const metadata = createOAuthMetadata({ provider, issuerUrl, scopesSupported: ['mcp:tools', 'mcp:admin', 'everything'] });
if (has('--no-s256')) delete metadata.code_challenge_methods_supported;
if (issMode) metadata.authorization_response_iss_parameter_supported = true;
asApp.get('/.well-known/oauth-authorization-server', (_req, res) => res.json(metadata));
asApp.use(
  mcpAuthRouter({
    provider,
    issuerUrl,
    scopesSupported: ['mcp:tools', 'mcp:admin', 'everything'],
    authorizationOptions: { rateLimit: false },
    tokenOptions: { rateLimit: false },
    clientRegistrationOptions: { rateLimit: false },
  }),
);

// ---- the MCP server ----
const mcpApp = express();
mcpApp.use(logger);
const mcpServer = http.createServer(mcpApp);
await new Promise((r) => mcpServer.listen(0, '127.0.0.1', r));
const port = mcpServer.address().port;
const resourceMetadataUrl = `http://127.0.0.1:${port}/.well-known/oauth-protected-resource/mcp`;

if (!has('--no-prm'))
  mcpApp.get('/.well-known/oauth-protected-resource/mcp', (_req, res) =>
    res.json({
      resource: `http://127.0.0.1:${port}/mcp`,
      authorization_servers: has('--decoy-as')
        ? [`http://127.0.0.1:${port}/nowhere`, asIssuer]
        : [opt('--foreign-as', asIssuer)],
      scopes_supported: prmScopes,
    }),
  );
mcpApp.get('/_peer/revoke', (_req, res) => {
  accessTokens.clear();
  res.json({ revoked: true });
});
mcpApp.get('/_peer/release', (_req, res) => {
  releaseHold();
  res.json({ released: true });
});
mcpApp.get('/_peer/stats', (_req, res) => res.json(stats));

const sessions = new Map();
mcpApp.all('/mcp', express.json(), async (req, res) => {
  const auth = req.headers.authorization ?? '';
  const token = auth.startsWith('Bearer ') ? auth.slice(7) : '';
  try {
    await provider.verifyAccessToken(token);
  } catch {
    res
      .status(401)
      .set('WWW-Authenticate', `Bearer error="invalid_token", resource_metadata="${resourceMetadataUrl}"`)
      .json({ error: 'invalid_token' });
    return;
  }
  const sid = req.headers['mcp-session-id'];
  let transport = sid ? sessions.get(sid) : undefined;
  if (!transport) {
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: true,
      onsessioninitialized: (id) => sessions.set(id, transport),
    });
    transport.onclose = () => transport.sessionId && sessions.delete(transport.sessionId);
    const server = new Server({ name: 'peer-oauth', version: '2.0.0' }, { capabilities: { tools: {} } });
    server.setRequestHandler(ListToolsRequestSchema, async () => ({
      tools: [{ name: 'whoami', inputSchema: { type: 'object' } }, { name: 'echo', inputSchema: { type: 'object' } }],
    }));
    await server.connect(transport);
  }
  await transport.handleRequest(req, res, req.body);
});

process.stdout.write(JSON.stringify({ port, asPort }) + '\n');
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
