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

const VIEW_ORIGIN = 'http://wendral-artifact.localhost';
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36';
// A view that starts its session and shows what the host sent it.
const BOARD = `<!DOCTYPE html><html><body style="font-family:sans-serif;color:#888"><h3>Issue board</h3><p id="say">waiting</p><script>
const send = (m) => window.parent.postMessage(Object.assign({ jsonrpc: '2.0' }, m), '*');
window.addEventListener('message', (e) => {
  if (e.data.id === 1) { document.getElementById('say').textContent = 'tool ' + e.data.result.hostContext.toolInfo.tool.name; send({ method: 'ui/notifications/initialized' }); }
  else if (e.data.method === 'ui/notifications/tool-input') document.getElementById('say').textContent += ', input ' + JSON.stringify(e.data.params.arguments);
});
send({ id: 1, method: 'ui/initialize', params: {} });
</script></body></html>`;

async function capabilitiesClient({ colorScheme = 'light', connected = true, apps = false } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme, ...(apps ? { userAgent: WINDOWS_UA } : {}) });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const github = { ...GITHUB, connections: connected ? GITHUB.connections : [] };
  if (apps) {
    github.tools = TOOLS.map((t, i) => (i === 0 ? { ...t, _meta: { ui: { resourceUri: 'ui://github/board' } } } : t));
    github.resources = [...GITHUB.resources, { uri: 'ui://github/board', name: 'Issue board', mimeType: 'text/html;profile=mcp-app' }];
    client.appViews = [];
    const views = new Map();
    client.shell.overrides.set('mcp_app_register', (args) => { views.set(args.id, args.html); return null; });
    client.shell.overrides.set('mcp_app_release', ({ id }) => { views.delete(id); return null; });
    await client.context.route(`${VIEW_ORIGIN}/**`, (route) => {
      const html = views.get(new URL(route.request().url()).pathname.replace(/^\/app\//, ''));
      return html === undefined ? route.fulfill({ status: 404, body: '' })
        : route.fulfill({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'" }, body: html });
    });
    client.views = views;
  }
  client.cloud.on(({ method, path: p }) => {
    const u = new URL(p, 'http://x');
    if (apps && method === 'GET' && u.pathname === '/v2/members/me/integrations/conn_gh/app-view') {
      client.appViews.push(u.searchParams.get('tool'));
      return { status: 200, body: { data: { appView: u.searchParams.get('tool') === 'tool_01' ? { html: BOARD, csp: {} } : null } } };
    }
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

  it('a tool with an app view, and the app resource it shows, preview the view with no tool input', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const client = await capabilitiesClient({ colorScheme, apps: true });
      const page = await client.open('main', '/integrations?app=github');
      await waitForAccount(page, 'Ada', 'Acme');
      const browser = page.getByRole('region', { name: 'Capabilities' });
      await browser.locator('[data-slot="capability-row"]').first().waitFor();
      assert.deepEqual(await browser.getByRole('button', { name: /^Preview the view of / }).allTextContents(), ['Preview'], 'only the tool with a view');
      const open = colorScheme === 'light' ? async () => {
        await browser.getByRole('button', { name: 'Preview the view of List issues' }).click();
      } : async () => {
        await browser.getByRole('tab', { name: 'Resources 2' }).click();
        assert.equal(await browser.locator('[data-slot="capability-row"]', { hasText: 'README.md' }).getByRole('button').count(), 0);
        await browser.getByRole('button', { name: 'Preview the view of Issue board' }).click();
      };
      await open();
      const dialog = page.locator('[data-slot="app-view-preview"]');
      await dialog.getByRole('heading', { name: 'tool_01 view' }).waitFor();
      await dialog.frameLocator('[data-slot="mcp-app-frame"]').getByText('tool tool_01, input {}').waitFor();
      assert.deepEqual(client.appViews, ['tool_01']);
      if (shots) await page.screenshot({ path: path.join(shots, `integration-app-preview-${colorScheme}.png`) });
      // Closing the preview lets its registration go.
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      for (let i = 0; i < 200 && client.views.size > 0; i++) await new Promise((r) => setTimeout(r, 25));
      assert.equal(client.views.size, 0);
      await client.close();
    }
  });

  it('an integration with no connected account shows no capabilities', async () => {
    const client = await capabilitiesClient({ connected: false });
    const page = await client.open('main', '/integrations?app=github');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('No accounts connected yet.').waitFor();
    assert.equal(await page.getByRole('region', { name: 'Capabilities' }).count(), 0);
    await client.close();
  });
});
