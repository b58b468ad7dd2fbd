import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newClient, serveDist, useBrowser, waitForPath, waitForAccount } from './harness.mjs';

const env = useBrowser();

describe('boot', () => {
  it('without a session lands on /signin after only the two health checks and the client-floor check', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    const page = await client.open('main', '/inbox');
    await waitForPath(page, '/signin');
    await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
    assert.deepEqual(client.shell.cloudPaths().sort(), ['GET api /health', 'GET api /v2/system/client-floor', 'GET auth /health']);
    const order = client.shell.calls.map((c) => c.cmd).filter((c) => ['device_id_elect', 'gateway_init', 'auth_token_restore'].includes(c));
    assert.deepEqual(order, ['device_id_elect', 'gateway_init', 'auth_token_restore']);
    const init = client.shell.named('gateway_init')[0].args;
    assert.equal(init.authUrl, 'http://127.0.0.1:4599');
    assert.match(init.deviceId, /^dev_[0-9a-f]{32}$/);
    assert.equal(client.shell.store().get('device_id'), init.deviceId);
    // The sign-in frame: a loopback auth origin is a local build.
    const badge = page.locator('[data-slot="environment-badge"]');
    assert.equal(await badge.textContent(), 'Local · 127.0.0.1:4599');
    assert.equal(await badge.getAttribute('title'), 'This build talks to 127.0.0.1:4599');
    assert.equal(await page.locator('[data-slot="app-version"]').textContent(), 'v0.1.375');
    assert.equal(await page.title(), 'Sign in · Wendral');
    assert.deepEqual(client.shell.pageErrors ?? [], []);
    await client.close();
  });

  it('the main window opened by its document name boots like "/", never through the not-found view', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    await client.context.addInitScript(() => {
      window.__sawNotFound = false;
      new MutationObserver(() => {
        if (document.querySelector('[data-slot="not-found"]')) window.__sawNotFound = true;
      }).observe(document, { subtree: true, childList: true });
    });
    const page = await client.open('main', '/index.html');
    await waitForPath(page, '/signin');
    await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
    assert.equal(await page.evaluate(() => window.__sawNotFound), false);
    assert.equal(client.shell.pageErrors?.length ?? 0, 0);
    await client.close();
  });

  it('with a stored session restores it and reaches the application frame', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    client.cloud.addAccount('ada@example.com', 'correct horse', { displayName: 'Ada' });
    client.shell.seedSession('ada@example.com');
    const page = await client.open('main', '/');
    await waitForPath(page, '/chat');
    await page.locator('[data-slot="app-frame"]').waitFor();
    await waitForAccount(page, 'Ada', 'Acme');
    const paths = client.shell.cloudPaths();
    assert.ok(paths.includes('GET api /v2/members/me') && paths.includes('GET api /v2/members/me/orgs'), paths.join('\n'));
    assert.equal(await page.locator('[data-slot="chat-page"]').count(), 1);
    assert.equal(await page.title(), 'Chat · Wendral');
    await client.close();
  });

  it('a stored profile snapshot paints the frame before the profile probe answers, then the probe replaces it', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    const member = client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
    client.shell.seedSession('ada@example.com');
    const orgs = [{ id: 'org_1', name: 'Acme' }];
    client.shell.store().set('auth.profileSnapshot', { me: { member: { ...member, displayName: 'Ada (saved)' }, session: { activeOrgId: 'org_1' } }, orgs });
    // The profile probe is held until the saved profile has been seen.
    let release;
    const held = new Promise((r) => (release = r));
    client.shell.overrides.set('gateway_request', async (args, label) => {
      if (args.path === '/v2/members/me') await held;
      return client.shell.command(null, label, 'gateway_request', args);
    });
    const page = await client.open('main', '/');
    await waitForAccount(page, 'Ada (saved)', 'Acme');
    release();
    await waitForAccount(page, 'Ada', 'Acme');
    await client.close();
  });

  it('shows shell-windows for a moment, then shell-linux once host_os answers', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    let release;
    const held = new Promise((r) => (release = r));
    client.shell.overrides.set('host_os', async () => {
      await held;
      return 'linux';
    });
    const page = await client.open('main', '/signin');
    await page.waitForFunction(() => document.documentElement.classList.contains('shell-windows'));
    release();
    await page.waitForFunction(() => document.documentElement.classList.contains('shell-linux'));
    assert.equal(await page.evaluate(() => document.documentElement.className.includes('shell-windows')), false);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.platform), 'linux');
    await client.close();
  });

  it('a crash-report start that fails leaves the page usable', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    // The on-demand crash-report module cannot load.
    await client.context.route(/sentryClient-[^/]*\.js$/, (route) => route.abort());
    const page = await client.open('main', '/signin');
    await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
    await client.close();
  });
});

describe('interface font', () => {
  it('the preloaded Inter file is the one the page uses, shipped with its licence', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    const fontResponses = [];
    client.context.on('response', (r) => { if (r.request().resourceType() === 'font') fontResponses.push(r); });
    const page = await client.open('main', '/');
    await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
    const href = await page.locator('link[rel="preload"][as="font"]').getAttribute('href');
    assert.equal(href, '/fonts/inter-latin-opsz-normal.woff2');
    // A missing file would answer the document (the static server falls back
    // to index.html), so check the bytes are a WOFF2 font.
    const file = await page.evaluate(async (url) => {
      const r = await fetch(url);
      const b = new Uint8Array(await r.arrayBuffer());
      return { status: r.status, magic: String.fromCharCode(...b.slice(0, 4)), size: b.length };
    }, href);
    assert.deepEqual([file.status, file.magic], [200, 'wOF2']);
    assert.ok(file.size > 20_000, `font of ${file.size} bytes`);
    const faces = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].map((f) => ({ family: f.family.replace(/"/g, ''), status: f.status }));
    });
    assert.deepEqual(faces, [{ family: 'Inter', status: 'loaded' }]);
    assert.ok(fontResponses.some((r) => new URL(r.url()).pathname === href && r.status() === 200), fontResponses.map((r) => r.url()).join('\n'));
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    assert.match(family, /^"?Inter"?,/);
    const licence = await page.evaluate(async () => (await fetch('/fonts/inter-LICENSE.txt')).text());
    assert.match(licence, /SIL Open Font License, Version 1\.1/);
    await client.close();
  });
});

describe('window roles', () => {
  const cases = [
    { name: 'label "menubar" without a query', label: 'menubar', url: '/', role: 'menubar' },
    { name: 'label "main" with ?window=menubar', label: 'main', url: '/?window=menubar', role: 'main' },
    { name: 'unreadable label with ?window=menubar', label: null, url: '/?window=menubar', role: 'menubar' },
    { name: 'unreadable label without a query', label: null, url: '/', role: 'main' },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const client = await newClient(env.browser, env.site.baseUrl);
      const page = await client.open(c.label, c.url);
      if (c.role === 'menubar') {
        await page.getByRole('heading', { name: 'Sign in to see your inbox' }).waitFor();
        assert.equal(await page.evaluate(() => location.pathname), '/');
        assert.equal(client.shell.named('host_os').length, 0);
      } else {
        await waitForPath(page, '/signin');
      }
      assert.deepEqual(client.shell.refusals, []);
      await client.close();
    });
  }

  // The code of the main window's screens (the layout behind sign-in here)
  // never arrives: a signed-out start does not ask for it at all, the first
  // key press on the sign-in form fetches it ahead of the sign-in, and the
  // menubar window never asks for it.
  it('neither window waits for, nor the menubar window loads, the screens it does not show', async () => {
    const held = [];
    const site = await serveDist(undefined, { hold: (p) => /^\/assets\/_app-[\w-]+\.js$/.test(p) && held.push(p) > 0 });
    try {
      const client = await newClient(env.browser, site.baseUrl);
      const menubar = await client.open('menubar', '/?window=menubar');
      await menubar.getByRole('heading', { name: 'Sign in to see your inbox' }).waitFor();
      const scripts = await menubar.evaluate(() => performance.getEntriesByType('resource').map((r) => new URL(r.name).pathname).filter((p) => p.endsWith('.js')));
      assert.ok(!scripts.some((p) => /\/(_app|ChatScreen)-/.test(p)), scripts.join(' '));
      const main = await client.open('main', '/');
      await waitForPath(main, '/signin');
      await main.getByRole('button', { name: 'Sign in' }).waitFor();
      const signedOut = await main.evaluate(() => performance.getEntriesByType('resource').map((r) => new URL(r.name).pathname).filter((p) => p.endsWith('.js')));
      assert.ok(!signedOut.some((p) => /\/(_app|ChatScreen|AppShell)-/.test(p)), signedOut.join(' '));
      assert.ok(signedOut.some((p) => /\/signin-[\w-]+\.js$/.test(p)), signedOut.join(' '));
      assert.deepEqual(held, [], 'a window asked for the layout while signed out');
      await main.getByLabel('Email').press('a');
      for (const deadline = Date.now() + 20_000; held.length === 0; await new Promise((r) => setTimeout(r, 20)))
        if (Date.now() > deadline) assert.fail('no request for the layout after a key press on the sign-in form');
      assert.equal(held.length, 1);
      await client.close();
    } finally {
      await site.close();
    }
  });

  it('the menubar window stays within its 13 commands, and "Open the app" presents the main window', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
    client.shell.seedSession('ada@example.com');
    const page = await client.open('menubar', '/?window=menubar');
    await page.getByRole('heading', { name: 'Inbox' }).waitFor();
    await page.getByRole('button', { name: 'Open the app' }).click();
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => true);
    const cmds = client.shell.calls.filter((c) => c.label === 'menubar').map((c) => c.cmd);
    assert.ok(cmds.includes('present_main_window'), cmds.join(','));
    assert.ok(client.shell.named('hide_menubar_window').length >= 2);
    assert.deepEqual(client.shell.refusals, []);
    // The ACL emulation does refuse: a call outside the grants fails.
    const refused = await page.evaluate(() => window.__WENDRAL__.invoke('host_os').then(() => 'resolved', (e) => e));
    assert.equal(refused, 'Command host_os not allowed by ACL');
    await client.close();
  });
});
