import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';
import { INVOICE_THREAD } from '../../../cloud/routes/roster.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
// The Windows view origin is an http origin the browser context can route.
const VIEW_ORIGIN = 'http://wendral-artifact.localhost';
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36';
const ok = (data) => ({ status: 200, body: { data } });
const list = (items) => ({ status: 200, body: { data: items, pagination: { hasMore: false, nextCursor: null } } });

/** A client on Rhea's inbox whose core serves registered e-mails on the view origin, remote images by the registration's choice. */
async function inboxClient({ colorScheme = 'light', original = (id) => ok(INVOICE_THREAD.originals[id]), register } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme, userAgent: WINDOWS_UA });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.originals = [];
  client.cloud.on(({ method, path: p }) => {
    if (method === 'GET' && p === '/v2/agents/agt_rhea') return ok({ agent: { id: 'agt_rhea', name: 'Rhea', handle: 'rhea', autonomyLevel: 'execute' } });
    if (method === 'GET' && p.startsWith('/v2/agents/agt_rhea/inbox?') || p === '/v2/agents/agt_rhea/inbox') return list([{ id: 'th_1', subject: 'Invoice 1042', channel: 'email', lastAt: '2026-12-01T10:00:00Z', preview: 'Please find attached…' }]);
    if (method === 'GET' && p.startsWith('/v2/agents/agt_rhea/inbox/th_1/messages')) return list(INVOICE_THREAD.messages);
    const m = /^\/v2\/agents\/agt_rhea\/inbox\/messages\/([^/]+)\/original$/.exec(p);
    if (method === 'GET' && m) {
      client.originals.push(m[1]);
      return original(m[1]);
    }
    return undefined;
  });
  const views = new Map();
  client.registered = [];
  client.released = [];
  client.shell.overrides.set('email_view_register', (args) => {
    if (!/^[0-9a-f]{32}$/.test(args.id)) throw 'invalid view id';
    client.registered.push(args);
    if (register) register(args);
    views.set(args.id, args);
    return null;
  });
  client.shell.overrides.set('email_view_release', ({ id }) => {
    client.released.push(id);
    views.delete(id);
    return null;
  });
  client.remoteLoads = [];
  await client.context.route('https://track.northwind.example/**', (route) => {
    client.remoteLoads.push(route.request().url());
    return route.fulfill({ status: 200, headers: { 'content-type': 'image/svg+xml' }, body: '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40"><rect width="120" height="40" fill="#2b6"/></svg>' });
  });
  await client.context.route(`${VIEW_ORIGIN}/**`, (route) => {
    const id = new URL(route.request().url()).pathname.replace(/^\/email\//, '');
    const view = views.get(id);
    if (!view) return route.fulfill({ status: 404, body: '' });
    // The view server's e-mail policy: no script at all, pictures from the web only when asked for.
    const img = view.remoteImages ? 'data: blob: https:' : 'data: blob:';
    return route.fulfill({ status: 200, headers: { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': `default-src 'none'; style-src 'unsafe-inline'; img-src ${img}` }, body: view.html });
  });
  const page = await client.open('main', '/agents/agt_rhea/inbox');
  await waitForAccount(page, 'Ada', 'Acme');
  await page.getByRole('button', { name: /Invoice 1042/ }).click();
  return { client, page };
}

const frameOf = (page, from) => page.frameLocator(`iframe[title="Original email from ${from}"]`);

describe('original e-mails in their frame', () => {
  it('an HTML e-mail runs no script, blocks remote pictures until asked and registers again for them', async () => {
    for (const scheme of ['light', 'dark']) {
      const { client, page } = await inboxClient({ colorScheme: scheme });
      try {
        await page.getByRole('button', { name: 'Show the original' }).first().click();
        const iframe = page.locator('iframe[title="Original email from billing@northwind.example"]');
        await iframe.waitFor();
        assert.equal(await iframe.getAttribute('sandbox'), '');
        assert.equal(await iframe.getAttribute('referrerpolicy'), 'no-referrer');
        assert.match(await iframe.getAttribute('src'), /^http:\/\/wendral-artifact\.localhost\/email\/[0-9a-f]{32}$/);
        const frame = frameOf(page, 'billing@northwind.example');
        await frame.getByRole('heading', { name: 'Invoice 1042' }).waitFor();
        await page.getByText('Remote images are blocked to prevent tracking.').waitFor();
        assert.equal(client.registered.length, 1);
        assert.equal(client.registered[0].remoteImages, false);
        assert.match(client.registered[0].html, /^<!DOCTYPE html><html><head><meta charset="utf-8">/);
        // The sandbox kept the script from running: the document's title is untouched.
        assert.equal(await frame.locator('title').count(), 0);
        assert.notEqual(await page.frames().find((f) => f.url().includes('/email/'))?.title(), 'ran');
        assert.equal(await frame.getByRole('img', { name: 'Northwind logo' }).evaluate((img) => img.naturalWidth), 0);
        assert.deepEqual(client.remoteLoads, []);
        if (shots) await page.screenshot({ path: path.join(shots, `email-frame-blocked-${scheme}.png`) });

        await page.getByRole('button', { name: 'Load remote images' }).click();
        await page.getByText('Remote images loaded').waitFor();
        await until('the picture', async () => client.remoteLoads.length === 1);
        assert.equal(client.registered.length, 2);
        assert.equal(client.registered[1].remoteImages, true);
        // The first registration went when the second came.
        await until('the release', async () => client.released.length === 1);
        assert.equal(client.released[0], client.registered[0].id);
        await frameOf(page, 'billing@northwind.example').getByRole('img', { name: 'Northwind logo' }).waitFor();
        if (shots) await page.screenshot({ path: path.join(shots, `email-frame-loaded-${scheme}.png`) });
        await page.getByRole('button', { name: 'Hide the original' }).click();
        await until('the release on close', async () => client.released.length === 2);
        assert.equal(client.released[1], client.registered[1].id);
      } finally {
        await client.close();
      }
    }
  });

  it('a plain-text e-mail is shown escaped with the note and no remote-image choice', async () => {
    const { client, page } = await inboxClient();
    try {
      await page.getByRole('button', { name: 'Show the original' }).nth(1).click();
      await page.getByText('This email has no rich formatting; showing plain text.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Load remote images' }).count(), 0);
      assert.equal(client.registered[0].remoteImages, false);
      assert.match(client.registered[0].html, /<pre>Thanks — forwarding to the agent.\n&lt;Ada &amp; team&gt; &quot;Acme&quot;<\/pre>/);
      await frameOf(page, 'ada@acme.example').getByText('<Ada & team> "Acme"').waitFor();
    } finally {
      await client.close();
    }
  });

  const failures = [
    { name: 'a missing original says so without a retry', status: 404, calls: 1, text: "The original email isn't available for this message." },
    { name: 'a failing original is asked twice, then offers Try again', status: 500, calls: 2, text: "We couldn't load the original email. Please try again." },
  ];
  for (const f of failures) {
    it(f.name, async () => {
      const { client, page } = await inboxClient({ original: () => ({ status: f.status, body: { error: { code: f.status === 404 ? 'NOT_FOUND' : 'INTERNAL', message: 'x' } } }) });
      try {
        await page.getByRole('button', { name: 'Show the original' }).first().click();
        await page.getByText(f.text).waitFor({ timeout: 15_000 });
        assert.equal(client.originals.length, f.calls);
        // The thread's own retry: the sidebar's sections have theirs where this stand-in serves no directory.
        assert.equal(await page.getByRole('list', { name: /^Messages in / }).getByRole('button', { name: 'Try again' }).count(), f.status === 404 ? 0 : 1);
        assert.equal(client.registered.length, 0);
      } finally {
        await client.close();
      }
    });
  }

  it('a registration the core refuses offers Try again, which registers again', async () => {
    let refuse = true;
    const { client, page } = await inboxClient({ register: () => { if (refuse) { refuse = false; throw 'view server not ready'; } } });
    try {
      await page.getByRole('button', { name: 'Show the original' }).first().click();
      await page.getByText('Couldn\'t load the original', { exact: true }).waitFor();
      await page.getByRole('list', { name: /^Messages in / }).getByRole('button', { name: 'Try again' }).click();
      await frameOf(page, 'billing@northwind.example').getByRole('heading', { name: 'Invoice 1042' }).waitFor();
      assert.equal(client.registered.length, 2);
      assert.equal(client.originals.length, 1);
    } finally {
      await client.close();
    }
  });
});
