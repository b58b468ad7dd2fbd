import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import {
  capabilitySummary, categoryRail, checkKeyField, chosenCategory, connectMode, detailSections, displayState, handleFromName,
  httpsUrl, listedEntries, pageOf, refreshSummary, watchCandidates, watchedThing, type CatalogueEntry,
} from '../../src/integrations/catalogue';
import { connectOAuth } from '../../src/integrations/data';
import {
  dropServer, localServers, refreshServers, serverForConnection, setServers, upsertServer, type LocalServer,
} from '../../src/integrations/localServers';
import { session } from '../../src/session/session';
import { httpError, installFakeIpc } from './fakeIpc';

const entry = (slug: string, over: Partial<CatalogueEntry> = {}): CatalogueEntry => ({
  id: `int_${slug}`, slug, displayName: slug.charAt(0).toUpperCase() + slug.slice(1), status: 'available', category: 'developer', connections: [], ...over,
});
const conn = (id: string, status: string) => ({ id, status });

describe('display state of an entry', () => {
  it.each([
    ['an active connection wins over coming soon', entry('a', { status: 'coming_soon', connections: [conn('c1', 'needs_reauth'), conn('c2', 'active')] }), 'connected'],
    ['only an expired connection', entry('a', { connections: [conn('c1', 'needs_reauth'), conn('c2', 'revoked')] }), 'needs_reauth'],
    ['coming soon without connections', entry('a', { status: 'coming_soon' }), 'coming_soon'],
    ['deprecated', entry('a', { status: 'deprecated' }), 'deprecated'],
    ['a revoked connection only', entry('a', { connections: [conn('c1', 'revoked')] }), 'available'],
  ])('%s', (_name, e, state) => expect(displayState(e)).toBe(state));
});

describe('catalogue search and order', () => {
  const all = [
    entry('notion', { displayName: 'Notion', tagline: 'Docs and wikis', category: 'productivity' }),
    entry('octo-git-bridge', { displayName: 'Octo Bridge', tagline: 'Repositories', status: 'coming_soon' }),
    entry('linear', { displayName: 'Linear', status: 'coming_soon', connections: [conn('c1', 'active')], category: 'project_management' }),
    entry('custom-mcp', { displayName: 'Custom MCP' }),
    entry('slack', { displayName: 'Slack', connections: [conn('c2', 'needs_reauth')], category: 'communication' }),
    entry('fancy', { displayName: 'Fancy', category: 'unknown_kind' }),
  ];

  it('"git" finds an entry by its slug when the name lacks it', () => {
    expect(listedEntries(all, 'all', 'git').map((e) => e.slug)).toEqual(['octo-git-bridge']);
    expect(listedEntries(all, 'all', 'WIKIS').map((e) => e.slug)).toEqual(['notion']);
  });

  it('connected and expired first (coming soon with an active connection among them), then available, then coming soon; no local servers', () => {
    expect(listedEntries(all, 'all', '').map((e) => e.slug)).toEqual(['linear', 'slack', 'notion', 'fancy', 'octo-git-bridge']);
  });

  it('the rail: All, Connected and Sign-in expired, then categories by name with Other last', () => {
    const listed = all.filter((e) => e.slug !== 'custom-mcp');
    expect(categoryRail(listed).map((r) => `${r.label} ${r.count}`)).toEqual([
      'All 5', 'Connected 1', 'Sign-in expired 1', 'Communication 1', 'Developer 1', 'Productivity 1', 'Project management 1', 'Other 1',
    ]);
    expect(categoryRail([entry('x')]).map((r) => r.id)).toEqual(['all', 'developer']);
  });

  it.each([
    ['developer', 'developer'],
    ['connected', 'connected'],
    ['finance', 'all'],
    [undefined, 'all'],
  ])('the address category %s reads as %s', (given, read) => {
    expect(chosenCategory(given, categoryRail(all))).toBe(read);
  });

  it('ten to a page, the page number kept within range', () => {
    const many = Array.from({ length: 23 }, (_, i) => i);
    expect(pageOf(many, 1).items).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(pageOf(many, 3)).toEqual({ items: [20, 21, 22], page: 3, pages: 3 });
    expect(pageOf(many, 9).page).toBe(3);
    expect(pageOf([], 1)).toEqual({ items: [], page: 1, pages: 1 });
  });
});

describe('connecting', () => {
  it.each([
    [{ authMechanism: 'oauth2' }, 'oauth'],
    [{ authMechanism: null }, 'oauth'],
    [{ authMechanism: 'api_key', connectForm: { fields: [{ name: 'apiKey' }] } }, 'key'],
    [{ authMechanism: 'api_key', connectForm: { fields: [] } }, 'none'],
  ])('%j connects by %s', (over, mode) => expect(connectMode(entry('x', over as Partial<CatalogueEntry>))).toBe(mode));

  it.each([
    // pattern, value, error
    [undefined, '', 'Enter your API key.'],
    [undefined, '   ', 'Enter your API key.'],
    ['sk_[a-z0-9]{6}', 'sk_abc123', null],
    ['sk_[a-z0-9]{6}', 'pk_abc123', "That doesn't look like a valid API key."],
    ['sk_[a-z0-9]{6}', 'sk_abc1234', "That doesn't look like a valid API key."],
    ['([unclosed', 'anything at all', null],
  ])('pattern %s, value %j', (pattern, value, error) => {
    expect(checkKeyField({ name: 'apiKey', label: 'API key', pattern }, value)).toBe(error);
  });

  it.each([
    ['https://auth.example.com/authorize?x=1', 'https://auth.example.com/authorize?x=1'],
    ['http://auth.example.com/authorize', null],
    ['javascript:alert(1)', null],
    ['not a url', null],
    [42, null],
  ])('only https leaves for the browser: %j', (given, kept) => expect(httpsUrl(given)).toBe(kept));

  it.each([
    ['Acme Sales — EU!', 'acme-sales-eu'],
    ['---Ops---', 'ops'],
    ['A'.repeat(39) + ' tail', 'a'.repeat(39)],
    ['x'.repeat(50), 'x'.repeat(40)],
  ])('handle of %j is %j', (name, handle) => expect(handleFromName(name)).toBe(handle));

  it('sections default to about, accounts and capabilities; unknown names are ignored', () => {
    expect(detailSections(entry('x'))).toEqual(['about', 'accounts', 'capabilities']);
    expect(detailSections(entry('x', { sections: ['credential', 'bogus', 'about'] }))).toEqual(['credential', 'about']);
  });
});

describe('texts of capabilities and watching', () => {
  it.each([
    [{ before: { tools: 2, resources: 1, prompts: 0 }, after: { tools: 2, resources: 1, prompts: 0 } }, 'Refreshed — nothing added or removed. 2 tools, 1 resource and 0 prompts.'],
    [{ before: { tools: 1 }, after: { tools: 3 }, added: { tools: 2 }, removed: { prompts: 1 } }, 'Refreshed — 2 tools added and 1 prompt removed. Now 3 tools, 0 resources and 0 prompts.'],
    [{ after: {} }, 'Refreshed — this connection exposes no tools, resources or prompts.'],
    [{ after: { tools: 1 } }, 'Refreshed — 1 tool, 0 resources and 0 prompts.'],
    [{ before: { tools: 1 }, after: { tools: 1 }, unreadable: ['resources', 'prompts'] }, 'Refreshed — nothing added or removed. 1 tool, 0 resources and 0 prompts. Couldn’t read resources and prompts this time, so those are unchanged.'],
  ])('%j', (answer, text) => expect(refreshSummary(answer as never)).toBe(text));

  it('summary counts', () => expect(capabilitySummary({ tools: 1, resources: 2, prompts: 1 })).toBe('1 tool, 2 resources and 1 prompt'));

  it.each([['google-workspace', 'mail'], ['atlassian-rovo', 'work items'], ['neon', 'query performance'], ['zapier', 'activity']])('%s: %s', (slug, what) =>
    expect(watchedThing(slug)).toBe(what));

  it('agents to watch, most autonomous first, ties in list order', () => {
    const agents = [{ id: 'a', autonomyLevel: 'advise' }, { id: 'b', autonomyLevel: 'autonomous' }, { id: 'c' }, { id: 'd', trust: 'execute' }, { id: 'e', autonomyLevel: 'advise' }];
    expect(watchCandidates(agents).map((a) => a.id)).toEqual(['b', 'd', 'a', 'e', 'c']);
  });
});

describe('the OAuth connect call', () => {
  let fake: ReturnType<typeof installFakeIpc>;
  let answer: unknown;
  beforeEach(() => {
    session.set({ activeOrgId: 'org_1', hasToken: true });
    fake = installFakeIpc({
      deep_link_scheme: () => 'wendral',
      open_external: () => null,
      gateway_request: (args) => {
        const { method, path } = args as { method: string; path: string };
        if (method === 'POST' && path === '/v2/members/me/integrations/connect') {
          if (answer instanceof Error) throw httpError(500, { error: { code: 'X', message: 'boom' } });
          return { data: answer };
        }
        return { data: [], pagination: { hasMore: false, nextCursor: null } };
      },
    });
  });
  afterEach(() => fake.uninstall());

  it.each([
    [{ authorizationUrl: 'https://idp.example.com/auth?state=s' }, 'browser', ['https://idp.example.com/auth?state=s']],
    [{ authorizationUrl: 'http://idp.example.com/auth' }, 'failed', []],
    [{ outcome: 'already_connected' }, 'done', []],
    [new Error('x'), 'failed', []],
  ])('answer %j', async (given, kind, opened) => {
    answer = given;
    const outcome = await connectOAuth('linear');
    expect(outcome.kind).toBe(kind);
    expect(fake.named('open_external').map((c) => (c.args as { url: string }).url)).toEqual(opened);
    const sent = fake.named('gateway_request').find((c) => (c.args as { path: string }).path.endsWith('/connect'));
    expect((sent?.args as { body: unknown }).body).toEqual({ integrationSlug: 'linear', orgId: 'org_1', redirectBackTo: 'wendral://integrations/connected' });
    if (kind === 'done') expect(outcome).toEqual({ kind: 'done', message: 'Already connected — no changes needed.' });
  });
});

describe('local servers store', () => {
  let fake: ReturnType<typeof installFakeIpc>;
  let listed: LocalServer[] | Error = [];
  const server = (id: string, over: Partial<LocalServer> = {}): LocalServer => ({ id, name: id, url: `http://127.0.0.1:1/${id}`, status: 'ready', ...over });
  beforeEach(() => {
    localServers.set({ servers: [], loaded: false, error: null });
    fake = installFakeIpc({
      local_mcp_list: () => {
        if (listed instanceof Error) throw listed.message === '' ? { kind: 'other' } : listed.message;
        return listed;
      },
    });
  });
  afterEach(() => fake.uninstall());

  it('starts empty; upsert replaces by id or appends; drop removes; lookup by connection id', () => {
    expect(localServers.get()).toEqual({ servers: [], loaded: false, error: null });
    setServers([server('a'), server('b', { connectionId: 'conn_b' })]);
    upsertServer(server('a', { status: 'online' }));
    upsertServer(server('c'));
    expect(localServers.get().servers.map((s) => `${s.id}:${s.status}`)).toEqual(['a:online', 'b:ready', 'c:ready']);
    dropServer('b');
    expect(localServers.get().servers.map((s) => s.id)).toEqual(['a', 'c']);
    setServers([server('x', { connectionId: 'conn_x' })]);
    expect(serverForConnection('conn_x')?.id).toBe('x');
    expect(serverForConnection('conn_missing')).toBeNull();
  });

  it.each([
    ['a list', [server('a')], { ids: ['a'], error: null }],
    ['the core\'s sentence', new Error('local mcp state lock poisoned'), { ids: [], error: 'local mcp state lock poisoned' }],
    ['a failure without a message', new Error(''), { ids: [], error: 'unavailable' }],
  ])('refresh with %s', async (_name, answer, expected) => {
    listed = answer as LocalServer[] | Error;
    await refreshServers();
    const s = localServers.get();
    expect({ ids: s.servers.map((x) => x.id), error: s.error }).toEqual(expected);
    expect(s.loaded).toBe(true);
  });
});

describe('the way back from the browser', () => {
  let fake: ReturnType<typeof installFakeIpc>;
  beforeEach(() => {
    fake = installFakeIpc({
      gateway_request: () => ({ data: [{ slug: 'notion', connections: [{ id: 'conn_n' }] }], pagination: { hasMore: false, nextCursor: null } }),
    });
  });
  afterEach(() => fake.uninstall());

  it.each([
    ['wendral://integrations/connected?connectionId=conn_n', { to: '/integrations', search: { app: 'notion', connectionId: 'conn_n' }, replace: true }, 1],
    ['wendral://integrations/connected?connectionId=conn_unknown', { to: '/integrations', search: {}, replace: true }, 1],
    ['wendral://integrations/connected', { to: '/integrations', search: {}, replace: true }, 0],
    ['wendral://integrations/reconnect?slug=slack', { to: '/integrations', search: { app: 'slack' }, replace: true }, 0],
    ['wendral://integrations/elsewhere', null, 0],
  ])('%s', async (link, next, reads) => {
    const { handleIntegrationsLink } = await import('../../src/integrations/deepLink');
    const went: unknown[] = [];
    const handled = await handleIntegrationsLink(new URL(link), { navigate: (n) => went.push(n), bootFinished: Promise.resolve() });
    expect(handled).toBe(next !== null);
    expect(went).toEqual(next ? [next] : []);
    expect(fake.named('gateway_request')).toHaveLength(reads);
  });
});
