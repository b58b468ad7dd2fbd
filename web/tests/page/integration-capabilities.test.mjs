import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

const TOOLS = Array.from({ length: 23 }, (_, i) => ({
  name: `tool_${String(i + 1).padStart(2, '0')}`, title: i === 0 ? 'List issues' : `Tool ${i + 1}`, description: i === 0 ? 'Issues of a repository, newest first.' : '',
  annotations: { readOnlyHint: i === 0 },
}));
const GITHUB = {
  id: 'int_github', slug: 'github', displayName: 'GitHub', tagline: 'Repositories', category: 'developer', status: 'available', authMechanism: 'oauth2',
  connections: [{ id: 'conn_gh', status: 'active', displayLabel: 'GitHub', externalAccountLabel: 'ada-l', createdAt: '2026-11-02T09:30:00Z' }],
  syncedAt: '2026-12-01T09:30:00Z', mcpVersion: '2025-06-18',
  tools: TOOLS, resources: [{ uri: 'repo://wendral/client/README.md', name: 'README.md' }], prompts: [],
};

async function capabilitiesClient({ colorScheme = 'light', connected = true } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const github = { ...GITHUB, connections: connected ? GITHUB.connections : [] };
  client.cloud.on(({ method, path: p }) => {
    if (method === 'GET' && p.startsWith('/v2/integrations?')) return { status: 200, body: { data: [github], pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'GET' && p === '/v2/integrations/github') return { status: 200, body: { data: github } };
    return undefined;
  });
  return client;
}

describe('integration capabilities', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`a connected integration lists its tools a page at a time, searched, and its resources by address (${colorScheme})`, async () => {
      const client = await capabilitiesClient({ colorScheme });
      const page = await client.open('main', '/integrations?app=github');
      await waitForAccount(page, 'Ada', 'Acme');
      const browser = page.getByRole('region', { name: 'Capabilities' });
      await browser.locator('[data-slot="capability-row"]').first().waitFor();
      assert.match(await browser.locator('h3 + span').textContent(), /^Synced .+ · MCP 2025-06-18$/);
      assert.deepEqual(await browser.getByRole('tab').allTextContents(), ['Tools 23', 'Resources 1', 'Prompts 0']);
      const range = browser.locator('[data-slot="capability-range"]');
      assert.equal(await range.textContent(), '1–10 of 23');
      const first = browser.locator('[data-slot="capability-row"]').first();
      assert.equal(await first.locator('[data-slot="badge"]').textContent(), 'Read-only');
      assert.equal(await first.locator('code').textContent(), 'tool_01');
      if (shots) await page.screenshot({ path: path.join(shots, `integration-capabilities-${colorScheme}.png`), fullPage: true });
      await browser.getByRole('button', { name: 'Next' }).click();
      await browser.getByRole('button', { name: 'Next' }).click();
      assert.equal(await range.textContent(), '21–23 of 23');
      assert.equal(await browser.getByRole('button', { name: 'Next' }).isDisabled(), true);
      // A search starts again at its first page.
      await browser.getByRole('searchbox', { name: 'Search tools' }).fill('tool_1');
      assert.equal(await range.textContent(), '1–10 of 10');
      await browser.getByRole('searchbox', { name: 'Search tools' }).fill('newest');
      assert.deepEqual(await browser.locator('[data-slot="capability-row"] p.font-medium').allTextContents(), ['List issuesRead-only']);

      await browser.getByRole('tab', { name: 'Resources 1' }).click();
      const resource = browser.locator('[data-slot="capability-row"]', { hasText: 'README.md' });
      assert.equal(await resource.locator('code').textContent(), 'repo://wendral/client/README.md');
      assert.match(await resource.innerText(), /Resource address/);
      await browser.getByRole('tab', { name: 'Prompts 0' }).click();
      await browser.getByText('No prompts.').waitFor();
      await client.close();
    });
  }

  it('an integration with no connected account shows no capabilities', async () => {
    const client = await capabilitiesClient({ connected: false });
    const page = await client.open('main', '/integrations?app=github');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('No accounts connected yet.').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Capabilities' }).count(), 0);
    await client.close();
  });
});
