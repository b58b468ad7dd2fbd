import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const list = (items) => ({ status: 200, body: { data: items, pagination: { hasMore: false, nextCursor: null } } });
const ok = (data, status = 200) => ({ status, body: { data } });
const fail = (status, code, message = '') => ({ status, body: { error: { code, message } } });

async function memoryClient({ colorScheme = 'light', role = 'member', correctFails = false } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada', orgs: [{ id: 'org_1', name: 'Acme', role }] });
  client.shell.seedSession('ada@example.com');
  const items = [
    { id: 'mem_1', content: 'Ada prefers short answers with the numbers first.', scope: 'personal', tier: 'core', updatedAt: '2026-12-04T09:00:00Z' },
    { id: 'mem_4', content: 'Ada reviews the pipeline every Monday morning.', scope: 'personal', tier: 'working', updatedAt: '2026-12-05T09:00:00Z' },
  ];
  client.calls = [];
  client.cloud.on(({ method, path: p, body }) => {
    const u = new URL(p, 'http://x');
    if (!u.pathname.startsWith('/v2/members/me/memory') && !u.pathname.startsWith('/v1/')) return undefined;
    client.calls.push({ method, path: u.pathname, query: Object.fromEntries(u.searchParams), body });
    const rest = u.pathname.replace('/v2/members/me/memory', '');
    if (method === 'GET' && rest === '') {
      const q = (u.searchParams.get('query') ?? '').toLowerCase();
      return list(items.filter((i) => !q || i.content.toLowerCase().includes(q)));
    }
    if (method === 'GET' && rest === '/analytics') {
      return ok({ known: 1240, useful: 312, recurring: 3.4, selfFixed: 17, growth: [{ date: '2026-11-01', count: 400 }, { date: '2026-11-15', count: 820 }, { date: '2026-12-01', count: 1240 }] });
    }
    if (method === 'GET' && rest === '/inferred') return ok({ items: [{ id: 'inf_1', content: 'Ada works in the Europe/London time zone.', scope: 'personal' }] });
    if (method === 'GET' && rest === '/mem_1/provenance') return ok({ steps: [{ kind: 'conversation', label: 'Quarter review' }] });
    if (method === 'GET' && rest === '/mem_1/versions') return ok({ versions: [{ version: 1, content: 'Ada prefers short answers.' }, { version: 2, content: items[0].content }] });
    if (method === 'GET' && rest === '/mem_1/related') return ok({ items: [items[1]] });
    if (method === 'POST' && rest === '/mem_1/correct') return correctFails ? fail(500, 'INTERNAL') : ok({ correctionId: 'cor_1' });
    if (method === 'POST' && rest === '/corrections/cor_1/undo') return ok({ ok: true });
    if (method === 'POST' && rest === '/forget-batches/search') return ok({ batchId: 'fb_1', candidates: [{ id: 'mem_1', content: items[0].content, score: 0.4 }, { id: 'mem_4', content: items[1].content, score: 0.9 }] });
    if (method === 'POST' && rest === '/forget-batches/fb_1/apply') return ok({ forgotten: body.ids.length });
    if (method === 'GET' && rest === '/content-status') return ok({ sources: [{ connectionId: 'conn_drive', name: 'Google Drive', items: 5, contents: [{ key: 'doc:plan', title: 'Hiring plan 2027', items: 3 }] }] });
    if (method === 'GET' && rest === '/connections/conn_drive') return ok({ settings: { ingestion: { enabled: true }, scope: 'personal' } });
    if (method === 'PUT' && rest.startsWith('/connections/conn_drive/')) return ok({ settings: {} });
    if (method === 'POST' && u.pathname === '/v1/orgs/org_1/memory-shares') return ok({ shared: true }, 201);
    return fail(404, 'NOT_FOUND');
  });
  return client;
}

const callsTo = (client, method, p) => client.calls.filter((c) => c.method === method && c.path === p);
// Requests leave the page after its handlers run: wait for the cloud to see them.
async function reached(client, method, p) {
  for (let i = 0; i < 200 && callsTo(client, method, p).length === 0; i++) await new Promise((r) => setTimeout(r, 25));
  return callsTo(client, method, p);
}

describe('memory', () => {
  it('the overview for a member who asked for the organisation: their own scope, four figures and the growth line', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const client = await memoryClient({ colorScheme });
      const page = await client.open('main', '/memory?scope=org');
      await waitForAccount(page, 'Ada', 'Acme');
      await page.getByRole('heading', { name: 'About me' }).waitFor();
      await page.getByText('1,240').waitFor();
      for (const label of ['Things it knows', 'Have been useful', 'Each one comes back', 'Fixed by itself']) await page.getByText(label, { exact: true }).first().waitFor();
      await page.getByRole('img', { name: 'Things it knows, from 400 to 1240' }).waitFor();
      const scopes = page.getByRole('region', { name: 'Whose memory' });
      await scopes.getByRole('link', { name: 'About me' }).waitFor();
      assert.equal(await scopes.getByRole('link', { name: 'Organization' }).count(), 0, 'members are not offered the organisation');
      const analytics = callsTo(client, 'GET', '/v2/members/me/memory/analytics');
      assert.equal(analytics[0].query.scope, 'personal');
      if (shots) await page.screenshot({ path: path.join(shots, `memory-overview-${colorScheme}.png`) });
      await client.close();
    }
  });

  it('an admin sees the organisation; browsing opens an item with its trail and versions, and a correction can be undone', async () => {
    const client = await memoryClient({ role: 'admin' });
    const page = await client.open('main', '/memory/browse?scope=org');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByRole('heading', { name: 'Organization' }).waitFor();
    await page.getByText('Ada prefers short answers with the numbers first.').click();
    await page.getByText('From a conversation: Quarter review').waitFor();
    await page.getByText('v1: Ada prefers short answers.').waitFor();
    assert.ok(client.calls.filter((c) => c.path.startsWith('/v2/members/me/memory')).every((c) => c.query.scope === 'org'), 'every call carries the scope');
    await page.getByRole('button', { name: 'Mark as wrong' }).first().click();
    await page.getByLabel('What’s right instead (optional)').fill('  Ada prefers tables.  ');
    await page.getByRole('button', { name: 'Correct it' }).click();
    await page.getByText('Memory corrected.').waitFor();
    assert.deepEqual(callsTo(client, 'POST', '/v2/members/me/memory/mem_1/correct')[0].body, { correction: 'Ada prefers tables.' });
    await page.getByRole('button', { name: 'Undo' }).click();
    assert.equal((await reached(client, 'POST', '/v2/members/me/memory/corrections/cor_1/undo')).length, 1);
    if (shots) await page.screenshot({ path: path.join(shots, 'memory-browse-light.png') });
    // The sidebar picks whose memory: back to the member's own, on the same tab.
    const scopes = page.getByRole('region', { name: 'Whose memory' });
    assert.equal(await scopes.getByRole('link', { name: 'Organization' }).getAttribute('aria-current'), 'page');
    await scopes.getByRole('link', { name: 'About me' }).click();
    await page.getByRole('heading', { name: 'About me' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/memory/browse');
    await client.close();
  });

  it('a failed correction keeps the dialog and its text; sharing and batch forgetting send what was chosen', async () => {
    const client = await memoryClient({ correctFails: true, colorScheme: 'dark' });
    const page = await client.open('main', '/memory/browse');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('Ada works in the Europe/London time zone.').waitFor();
    await page.getByRole('button', { name: 'Mark as wrong' }).first().click();
    await page.getByLabel('What’s right instead (optional)').fill('Tables');
    await page.getByRole('button', { name: 'Correct it' }).click();
    await page.getByText('Couldn’t correct it. Try again.').waitFor();
    assert.equal(await page.getByLabel('What’s right instead (optional)').inputValue(), 'Tables');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Share with organization' }).first().click();
    await page.getByText('Shared with your organization.').waitFor();
    assert.deepEqual(callsTo(client, 'POST', '/v1/orgs/org_1/memory-shares')[0].body, { memoryId: 'mem_1', toScope: 'org' });

    await page.getByLabel('What to forget').fill('pipeline');
    await page.getByRole('button', { name: 'Find' }).click();
    await page.getByRole('button', { name: 'Forget 1 memory' }).waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'memory-batch-dark.png') });
    await page.getByRole('checkbox', { name: 'Ada prefers short answers with the numbers first.' }).click();
    await page.getByRole('button', { name: 'Forget 2 memories' }).click();
    await page.getByText('Forgot 2 memories.').waitFor();
    assert.deepEqual(callsTo(client, 'POST', '/v2/members/me/memory/forget-batches/fb_1/apply')[0].body, { ids: ['mem_4', 'mem_1'] });
    await client.close();
  });

  it('files and content: a connection stops learning and its memories go to the organisation', async () => {
    const client = await memoryClient();
    const page = await client.open('main', '/memory/files');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('Hiring plan 2027').waitFor();
    await page.getByRole('switch', { name: 'Learn from Google Drive' }).click();
    await page.getByLabel('Who Google Drive memories are for').selectOption('org');
    assert.deepEqual((await reached(client, 'PUT', '/v2/members/me/memory/connections/conn_drive/ingestion'))[0].body, { enabled: false });
    assert.deepEqual((await reached(client, 'PUT', '/v2/members/me/memory/connections/conn_drive/scope'))[0].body, { scope: 'org' });
    if (shots) await page.screenshot({ path: path.join(shots, 'memory-files-light.png') });
    await client.close();
  });
});
