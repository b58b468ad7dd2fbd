import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const ok = (data) => ({ status: 200, body: { data } });
const fail = (status, code) => ({ status, body: { error: { code, message: '' } } });

// A member whose cloud answers the memory overview, one memory read from a
// file, and the capabilities list (`state.capabilities` null makes it fail).
async function aiClient({ colorScheme = 'light' } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.state = {
    capabilities: [
      { id: 'email.send', category: 'email', name: 'Send emails', description: 'Sends approved emails.', assistant: false, agents: true },
      { id: 'memory.recall', category: 'memory', name: 'Recall what it learned', description: 'Brings back facts.', assistant: true, agents: true },
      { id: 'bad.category', category: 'weather', name: 'Forecast', assistant: true, agents: true },
      { id: '', category: 'code', name: 'No id', assistant: true },
    ],
    fileText: 'Hiring plan 2027\n\nTwo engineers in March.',
    fileFails: false,
    calls: [],
  };
  client.cloud.on(({ method, path: p }) => {
    const u = new URL(p, 'http://x');
    if (method !== 'GET') return undefined;
    client.state.calls.push(u.pathname);
    if (u.pathname === '/v2/system/capabilities') return client.state.capabilities ? ok({ capabilities: client.state.capabilities }) : fail(503, 'UNAVAILABLE');
    if (u.pathname === '/v2/members/me/memory/analytics') return ok({ known: 1240, useful: 312, recurring: 3.4, selfFixed: 17, growth: [] });
    if (u.pathname === '/v2/members/me/memory') return { status: 200, body: { data: [{ id: 'mem_1', content: 'Hiring adds two engineers in March.', scope: 'personal', tier: 'core' }], pagination: { hasMore: false, nextCursor: null } } };
    if (u.pathname === '/v2/members/me/memory/inferred') return ok({ items: [] });
    if (u.pathname === '/v2/members/me/memory/mem_1/provenance') return ok({ steps: [{ kind: 'file', label: 'Hiring plan.docx', fileId: 'file_9' }, { kind: 'conversation', label: 'Planning' }] });
    if (u.pathname === '/v2/members/me/memory/mem_1/versions') return ok({ versions: [] });
    if (u.pathname === '/v2/members/me/memory/mem_1/related') return ok({ items: [] });
    if (u.pathname === '/v2/members/me/memory/file/file_9/text') {
      if (client.state.fileFails) return fail(500, 'INTERNAL');
      return ok({ text: client.state.fileText });
    }
    return undefined;
  });
  return client;
}

describe('memory and capabilities settings', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`memory settings show the overview under the link to integrations; capabilities list the cloud's by category (${colorScheme})`, async () => {
      const client = await aiClient({ colorScheme });
      const page = await client.open('main', '/settings/memory');
      await waitForAccount(page, 'Ada', 'Acme');
      const screen = page.locator('[data-slot="settings-page"][data-screen="memory"]');
      await screen.getByRole('heading', { name: 'Memory' }).waitFor();
      assert.equal(await screen.locator('header').innerText().then((s) => s.replace(/\s+/g, ' ').trim()), 'Memory Control what Wendral learns. Each source’s memory settings live on its integration page.');
      await screen.locator('[data-slot="memory-overview"]').getByText('1,240').waitFor();
      assert.equal(await page.locator('[data-slot="settings-sidebar"] [aria-current="page"]').textContent(), 'Memory');
      if (shots) await page.screenshot({ path: path.join(shots, `settings-memory-${colorScheme}.png`) });
      await screen.getByRole('link', { name: 'integration page' }).click();
      await waitForPath(page, '/integrations');

      await page.goto(new URL('/settings/capabilities', page.url()).href);
      const caps = page.locator('[data-slot="settings-page"][data-screen="capabilities"]');
      await caps.getByRole('heading', { name: 'Capabilities', level: 1 }).waitFor();
      // The cloud's list replaces the built-in one; unreadable entries are left out.
      await caps.getByText('Send emails').waitFor();
      assert.deepEqual(await caps.locator('section h2').allTextContents(), ['Who does what', 'Memory', 'Email', 'What each surface cannot do']);
      assert.equal(await caps.getByText('Forecast').count(), 0);
      const send = caps.locator('[data-slot="settings-row"]', { hasText: 'Send emails' });
      assert.deepEqual(await send.locator('[data-slot="badge"]').allTextContents(), ['Agents']);
      assert.deepEqual(await caps.locator('[data-slot="capability-surface"] > span:nth-of-type(2)').allTextContents(), ['In the conversation', 'Carrying the work']);
      assert.equal(await caps.getByRole('region', { name: 'What each surface cannot do' }).locator('[data-slot="settings-row"]').count(), 3);
      if (shots) await page.screenshot({ path: path.join(shots, `settings-capabilities-${colorScheme}.png`), fullPage: true });
      await client.close();
    });
  }

  it('capabilities that cannot be read show the built-in list with a retry', async () => {
    const client = await aiClient();
    client.state.capabilities = null;
    const page = await client.open('main', '/settings/capabilities');
    await waitForAccount(page, 'Ada', 'Acme');
    const caps = page.locator('[data-slot="settings-page"][data-screen="capabilities"]');
    await caps.getByText('Couldn’t load the latest list. Showing what this version of Wendral knows.').waitFor({ timeout: 30_000 });
    await caps.getByText('Build live views').waitFor();
    client.state.capabilities = [{ id: 'code.run', category: 'code', name: 'Run code', description: '', assistant: true, agents: true }];
    await caps.getByRole('button', { name: 'Try again' }).click();
    await caps.getByText('Couldn’t load the latest list. Showing what this version of Wendral knows.').waitFor({ state: 'detached' });
    assert.deepEqual(await caps.locator('section h2').allTextContents(), ['Who does what', 'Code', 'What each surface cannot do']);
    await client.close();
  });

  it('a memory read from a file opens that file\'s text, after a failed read is tried again', async () => {
    const client = await aiClient({ colorScheme: 'dark' });
    client.state.fileFails = true;
    const page = await client.open('main', '/memory/browse');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('Hiring adds two engineers in March.').click();
    await page.getByText('From a file: Hiring plan.docx').waitFor();
    assert.equal(client.state.calls.filter((p) => p.includes('/file/')).length, 0, 'the text is read only when asked for');
    await page.getByRole('button', { name: 'Read the text' }).click();
    const dialog = page.getByRole('dialog', { name: 'Hiring plan.docx' });
    await dialog.getByRole('button', { name: 'Try again' }).waitFor({ timeout: 30_000 });
    client.state.fileFails = false;
    await dialog.getByRole('button', { name: 'Try again' }).click();
    await dialog.locator('pre').waitFor();
    assert.equal(await dialog.locator('pre').textContent(), 'Hiring plan 2027\n\nTwo engineers in March.');
    if (shots) await page.screenshot({ path: path.join(shots, 'memory-file-text-dark.png') });
    await dialog.getByRole('button', { name: 'Close' }).first().click();
    await dialog.waitFor({ state: 'detached' });
    await client.close();
  });
});
