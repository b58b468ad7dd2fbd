import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

const entry = (slug, displayName, over = {}) => ({
  id: `int_${slug}`, slug, displayName, tagline: `${displayName} for your team`, category: 'developer', status: 'available', authMechanism: 'oauth2', connections: [], ...over,
});
const CATALOGUE = [
  entry('notion', 'Notion', { category: 'productivity' }),
  entry('octo-git-sync', 'Octo Sync', { tagline: 'Repositories' }),
  entry('linear', 'Linear', { status: 'coming_soon', category: 'project_management', connections: [{ id: 'conn_l', status: 'active', displayLabel: 'Linear', externalAccountLabel: 'ada@example.com', createdAt: '2026-11-02T09:30:00Z' }] }),
  entry('mercury', 'Mercury', { category: 'finance', authMechanism: 'api_key', connectForm: { fields: [{ name: 'apiKey', label: 'API token', pattern: 'mercury_[a-z0-9]{6}' }], helpUrl: 'https://docs.example.com/keys' } }),
  entry('trello', 'Trello', { status: 'coming_soon', category: 'project_management' }),
  entry('custom-mcp', 'Custom MCP', { category: 'other' }),
];

async function integrationsClient({ colorScheme = 'light', connect = () => ({ authorizationUrl: 'https://idp.example.com/authorize?state=s1' }) } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.opened = [];
  client.keys = [];
  client.shell.overrides.set('deep_link_scheme', () => 'wendral');
  client.shell.overrides.set('open_external', (args) => { client.opened.push(args.url); return null; });
  const catalogue = structuredClone(CATALOGUE);
  client.cloud.on(({ method, path: p, body }) => {
    if (method === 'GET' && p.startsWith('/v2/integrations?')) return { status: 200, body: { data: catalogue, pagination: { hasMore: false, nextCursor: null } } };
    const one = /^\/v2\/integrations\/([^/?]+)$/.exec(p);
    if (method === 'GET' && one) return { status: 200, body: { data: catalogue.find((e) => e.slug === decodeURIComponent(one[1])) } };
    if (method === 'POST' && p === '/v2/members/me/integrations/connect') return { status: 200, body: { data: connect(body) } };
    if (method === 'POST' && p === '/v2/members/me/integrations/connect-key') {
      client.keys.push(body);
      if (body.apiKey === 'mercury_reject') return { status: 422, body: { error: { code: 'INTEGRATION_CREDENTIAL_REJECTED', message: 'rejected' } } };
      catalogue.find((e) => e.slug === 'mercury').connections.push({ id: 'conn_m', status: 'active', displayLabel: 'Mercury' });
      return { status: 200, body: { data: { ok: true } } };
    }
    return undefined;
  });
  return client;
}

const rowSlugs = (page) => page.locator('[data-slot="integration-row"]').evaluateAll((rows) => rows.map((r) => r.dataset.slug));

describe('integrations', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`the catalogue in ${colorScheme}: connected first, coming soon last, no local servers; the rail and search ("git" by slug)`, async () => {
      const client = await integrationsClient({ colorScheme });
      const page = await client.open('main', '/integrations');
      await waitForAccount(page, 'Ada', 'Acme');
      await page.getByRole('heading', { name: 'Integrations', level: 1 }).waitFor();
      await page.locator('[data-slot="integration-row"]').first().waitFor();
      assert.deepEqual(await rowSlugs(page), ['linear', 'notion', 'octo-git-sync', 'mercury', 'trello']);
      assert.equal(await page.title(), 'Integrations · Wendral');
      const rail = await page.getByRole('navigation', { name: 'Categories' }).getByRole('button').allInnerTexts();
      assert.deepEqual(rail.map((t) => t.replace(/\s+/g, ' ')), ['All 5', 'Connected 1', 'Developer 1', 'Finance 1', 'Productivity 1', 'Project management 2']);
      if (shots) await page.screenshot({ path: path.join(shots, `integrations-${colorScheme}.png`) });

      await page.getByRole('searchbox', { name: 'Search integrations' }).fill('git');
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="integration-row"]').length === 1);
      assert.deepEqual(await rowSlugs(page), ['octo-git-sync']);
      await page.getByRole('searchbox', { name: 'Search integrations' }).fill('zzz');
      await page.getByText('No matches').waitFor();
      await page.getByRole('button', { name: 'Clear search' }).click();
      await page.waitForFunction(() => document.querySelectorAll('[data-slot="integration-row"]').length === 5);

      await page.getByRole('button', { name: /^Project management/ }).click();
      await page.waitForFunction(() => location.search === '?category=project_management');
      assert.deepEqual(await rowSlugs(page), ['linear', 'trello']);
      await client.close();
    });
  }

  it('an API key: required, pattern, the provider refusing it, then saved', async () => {
    const client = await integrationsClient();
    const page = await client.open('main', '/integrations');
    await page.getByRole('button', { name: 'Connect Mercury' }).click();
    const dialog = page.getByRole('dialog', { name: 'Connect Mercury' });
    await dialog.getByText('Paste your key below. We check it with Mercury before saving it.').waitFor();
    assert.equal(await dialog.getByRole('link', { name: 'Where do I find this?' }).getAttribute('href'), 'https://docs.example.com/keys');
    const field = dialog.getByLabel('API token');
    const table = [
      ['', 'Enter your API token.'],
      ['sk_live_123', "That doesn't look like a valid API token."],
      ['mercury_reject', 'That key was rejected by the provider. Check you copied the whole key, then try again.'],
    ];
    for (const [value, error] of table) {
      await field.fill(value);
      await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
      await dialog.getByRole('alert').filter({ hasText: error }).waitFor();
    }
    assert.deepEqual(client.keys.map((k) => k.apiKey), ['mercury_reject'], 'only a value that passes the checks reaches the cloud');
    assert.equal(await field.inputValue(), 'mercury_reject', 'the form keeps its value after a refusal');
    if (shots) await page.screenshot({ path: path.join(shots, 'integrations-key-error-light.png') });
    await field.fill('mercury_abc123');
    await dialog.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByText('Integration connected.').waitFor();
    assert.deepEqual(client.keys.at(-1), { integrationSlug: 'mercury', orgId: 'org_1', apiKey: 'mercury_abc123' });
    await page.locator('[data-slot="integration-row"][data-slug="mercury"][data-state="connected"]').waitFor();
    await client.close();
  });

  it('OAuth opens only an https authorization address, with the deep link to come back to', async () => {
    const answers = [{ authorizationUrl: 'https://idp.example.com/authorize?state=s1' }, { authorizationUrl: 'http://idp.example.com/authorize' }];
    const sent = [];
    const client = await integrationsClient({ connect: (body) => { sent.push(body); return answers.shift(); } });
    const page = await client.open('main', '/integrations');
    await page.getByRole('button', { name: 'Connect Notion' }).click();
    for (let i = 0; i < 50 && client.opened.length === 0; i++) await page.waitForTimeout(20);
    assert.deepEqual(client.opened, ['https://idp.example.com/authorize?state=s1']);
    assert.deepEqual(sent[0], { integrationSlug: 'notion', orgId: 'org_1', redirectBackTo: 'wendral://integrations/connected' });
    await page.getByRole('button', { name: 'Connect Notion' }).click();
    await page.getByText('Couldn’t start the connection. Please try again.').waitFor();
    assert.equal(client.opened.length, 1, 'the http address was not opened');
    await client.close();
  });
});
