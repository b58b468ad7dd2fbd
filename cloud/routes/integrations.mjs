// The integrations catalogue and the member's connections: connect by OAuth
// (an authorization address that a test finishes through
// `state.integrations.finishAuthorization`) or by API key, rename, refresh
// capabilities, watching and disconnect.
import crypto from 'node:crypto';
import { readJson, sendError, sendJson } from '../lib.mjs';

const oauth = (slug, displayName, category, tagline, over = {}) => ({
  id: `int_${slug}`, slug, displayName, category, tagline, status: 'available', authMechanism: 'oauth2', connectForm: null,
  needsInstall: false, installUrl: null, connections: [], capabilities: { tools: 4, resources: 1, prompts: 0 }, mcpVersion: '2025-06-18', ...over,
});
const keyed = (slug, displayName, category, tagline, fields, over = {}) =>
  oauth(slug, displayName, category, tagline, { authMechanism: 'api_key', connectForm: { fields, helpUrl: `https://docs.example.com/${slug}/keys` }, ...over });

function seed() {
  const at = '2026-11-02T09:30:00Z';
  return [
    oauth('github', 'GitHub', 'developer', 'Repositories, issues and pull requests', {
      syncedAt: at,
      tools: [
        { name: 'list_issues', title: 'List issues', description: 'Issues of a repository, newest first.', annotations: { readOnlyHint: true } },
        { name: 'create_issue', title: 'Create issue', description: 'Opens an issue with a title and body.' },
        { name: 'get_pull_request', title: 'Get pull request', description: 'One pull request with its checks.', annotations: { readOnlyHint: true } },
        { name: 'merge_pull_request', description: 'Merges a pull request that passed its checks.' },
      ],
      resources: [{ uri: 'repo://wendral/client/README.md', name: 'README.md', description: 'The repository’s front page.' }],
      prompts: [],
      connections: [{ id: 'conn_github', status: 'active', displayLabel: 'GitHub', externalAccountLabel: 'ada-l', handle: 'github', createdAt: at }],
    }),
    oauth('linear', 'Linear', 'project_management', 'Issues and cycles', {
      status: 'coming_soon', connections: [{ id: 'conn_linear', status: 'active', displayLabel: 'Linear', externalAccountLabel: 'ada@wendral.test', handle: 'linear', createdAt: at }],
    }),
    oauth('slack', 'Slack', 'communication', 'Channels and direct messages', {
      connections: [{ id: 'conn_slack', status: 'needs_reauth', displayLabel: 'Slack', externalAccountLabel: 'Wendral Labs', handle: 'slack', createdAt: at }],
    }),
    oauth('notion', 'Notion', 'productivity', 'Docs, wikis and databases'),
    oauth('google-workspace', 'Google Workspace', 'productivity', 'Mail, calendar and drive'),
    oauth('granola', 'Granola', 'meetings', 'Meeting notes'),
    oauth('hubspot', 'HubSpot', 'crm', 'Contacts, deals and pipelines'),
    keyed('mercury', 'Mercury', 'finance', 'Business banking', [{ name: 'apiKey', label: 'API token', pattern: 'secret-token:mercury_[A-Za-z0-9]{8,}', secret: true }]),
    keyed('datadog', 'Datadog', 'monitoring', 'Metrics, logs and monitors', [
      { name: 'apiKey', label: 'API key', pattern: '[a-f0-9]{32}', secret: true },
      { name: 'site', label: 'Site', placeholder: 'datadoghq.eu', secret: false },
    ]),
    keyed('neon', 'Neon', 'developer', 'Serverless Postgres', [{ name: 'apiKey', label: 'API key', pattern: '([broken', secret: true }]),
    oauth('trello', 'Trello', 'project_management', 'Boards and cards', { status: 'coming_soon' }),
    oauth('fireflies', 'Fireflies', 'meetings', 'Call transcripts', { status: 'deprecated' }),
    oauth('cloudflare', 'Cloudflare', 'monitoring', 'Zones, workers and analytics'),
    oauth('custom-mcp', 'Custom MCP', 'other', 'Your own MCP servers'),
  ];
}


export function register(router, state) {
  const st = {
    catalogue: seed(),
    pending: new Map(), // state -> { slug, redirectBackTo }
    opened: [],
    watches: new Map(), // connection id -> watch
    rejectKeys: new Set(['rejected-key']),
  };
  state.integrations = st;
  const entryOf = (slug) => st.catalogue.find((e) => e.slug === slug) || null;
  const connectionOf = (id) => {
    for (const e of st.catalogue) {
      const c = e.connections.find((x) => x.id === id);
      if (c) return { entry: e, connection: c };
    }
    return null;
  };
  const view = (e) => ({ ...e, connections: e.connections.map((c) => ({ ...c, watch: st.watches.get(c.id) ?? null })) });
  const newConnection = (e, label) => {
    const c = { id: `conn_${crypto.randomBytes(6).toString('hex')}`, status: 'active', displayLabel: e.displayName, externalAccountLabel: label, handle: e.slug, createdAt: new Date().toISOString() };
    e.connections = e.connections.filter((x) => x.status !== 'needs_reauth');
    e.connections.push(c);
    return c;
  };
  /** Finishes a browser sign-in as the provider would; answers the new connection. */
  st.finishAuthorization = (stateToken) => {
    const p = st.pending.get(stateToken);
    if (!p) return null;
    st.pending.delete(stateToken);
    return newConnection(entryOf(p.slug), 'ada@wendral.test');
  };

  router.on('GET', '/v2/integrations', (req, res, { query }) => {
    if (!state.requireMember(req, res)) return;
    const limit = Math.min(Number(query.get('limit')) || 100, 100);
    const start = Number(query.get('cursor') || 0);
    const items = st.catalogue.slice(start, start + limit).map(view);
    const next = start + limit < st.catalogue.length ? String(start + limit) : null;
    sendJson(res, 200, { data: items, pagination: { hasMore: next !== null, nextCursor: next } });
  });
  router.on('GET', '/v2/integrations/:slug', (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    const e = entryOf(params.slug);
    if (!e) return sendError(res, 404, 'NOT_FOUND', 'no such integration');
    sendJson(res, 200, { data: view(e) });
  });
  router.on('POST', '/v2/members/me/integrations/connect', async (req, res) => {
    if (!state.requireMember(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const e = entryOf(body.integrationSlug);
    if (!e || e.authMechanism === 'api_key') return sendError(res, 404, 'NOT_FOUND', 'no such integration');
    if (typeof body.redirectBackTo !== 'string' || !/^[a-z][a-z0-9+.-]*:\/\/integrations\/connected$/.test(body.redirectBackTo))
      return sendError(res, 400, 'VALIDATION_FAILED', 'redirectBackTo must be the client deep link');
    if (e.connections.some((c) => c.status === 'active') && e.slug !== 'github') return sendJson(res, 200, { data: { outcome: 'already_connected' } });
    const token = crypto.randomBytes(12).toString('hex');
    st.pending.set(token, { slug: e.slug, redirectBackTo: body.redirectBackTo });
    const authorizationUrl = `https://connect.wendral.test/oauth/${encodeURIComponent(e.slug)}/authorize?state=${token}`;
    sendJson(res, 200, { data: { authorizationUrl, outcome: 'redirect' } });
  });
  router.on('POST', '/v2/members/me/integrations/connect-key', async (req, res) => {
    if (!state.requireMember(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const e = entryOf(body.integrationSlug);
    if (!e || e.authMechanism !== 'api_key') return sendError(res, 404, 'NOT_FOUND', 'no such integration');
    for (const f of e.connectForm.fields) if (typeof body[f.name] !== 'string' || body[f.name].trim() === '') return sendError(res, 400, 'VALIDATION_FAILED', `${f.name} is required`);
    if (st.rejectKeys.has(body.apiKey)) return sendError(res, 422, 'INTEGRATION_CREDENTIAL_REJECTED', 'the provider rejected the key');
    sendJson(res, 200, { data: { connection: newConnection(e, `key …${String(body.apiKey).slice(-4)}`) } });
  });
  router.on('PATCH', '/v2/members/me/integrations/:id', async (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    const found = connectionOf(params.id);
    if (!found) return sendError(res, 404, 'NOT_FOUND', 'no such connection');
    if (typeof body.handle === 'string') {
      const taken = st.catalogue.some((e) => e.connections.some((c) => c.id !== params.id && c.handle === body.handle));
      if (taken) return sendError(res, 409, 'HANDLE_TAKEN', 'handle in use');
      found.connection.handle = body.handle;
    }
    if (typeof body.displayLabel === 'string') found.connection.displayLabel = body.displayLabel;
    sendJson(res, 200, { data: { connection: found.connection } });
  });
  router.on('POST', '/v2/members/me/integrations/:id/refresh-capabilities', (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    const found = connectionOf(params.id);
    if (!found) return sendError(res, 404, 'NOT_FOUND', 'no such connection');
    const before = { ...found.entry.capabilities };
    const after = { ...before, tools: before.tools + 1 };
    found.entry.capabilities = after;
    sendJson(res, 200, { data: { before, after, added: { tools: 1 }, removed: {} } });
  });
  router.on('PUT', '/v2/members/me/integrations/:id/watch', async (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (!connectionOf(params.id)) return sendError(res, 404, 'NOT_FOUND', 'no such connection');
    const agent = (state.orgAgents?.list ?? []).find((a) => a.id === body.agentId);
    const watch = { agentId: body.agentId ?? null, agentName: agent?.name ?? null, enabled: body.enabled === true, lastCheckedAt: null };
    st.watches.set(params.id, watch);
    sendJson(res, 200, { data: { watch } });
  });
  // No connected integration of the stand-in ships an app view for its tools.
  router.on('GET', '/v2/members/me/integrations/:id/app-view', (req, res) => {
    if (!state.requireMember(req, res)) return;
    sendJson(res, 200, { data: { appView: null } });
  });
  router.on('DELETE', '/v2/members/me/integrations/:id', (req, res, { params }) => {
    if (!state.requireMember(req, res)) return;
    const found = connectionOf(params.id);
    if (!found) return sendError(res, 404, 'NOT_FOUND', 'no such connection');
    found.entry.connections = found.entry.connections.filter((c) => c.id !== params.id);
    res.writeHead(204).end();
  });
}
