import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';

const env = useBrowser();

async function signedIn(options = {}, account = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, options);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada', ...account });
  client.shell.seedSession('ada@example.com');
  return client;
}

// Records whether an element ever appeared, from the first script on.
async function watchFor(client, selector) {
  await client.context.addInitScript((sel) => {
    window.__seen = false;
    new MutationObserver(() => {
      if (document.querySelector(sel)) window.__seen = true;
    }).observe(document, { subtree: true, childList: true });
  }, selector);
}

describe('application layout', () => {
  it('a signed-out start on a screen behind sign-in never mounts the layout before redirecting', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    await watchFor(client, '[data-slot="app-frame"]');
    // The sign-in screens' code arrives late, so a layout rendered meanwhile
    // would be seen.
    await client.context.route(/\/assets\/(_auth|signin)-[^/]+\.js$/, async (route) => {
      await new Promise((r) => setTimeout(r, 1500));
      await route.continue();
    });
    const page = await client.open('main', '/chat/history');
    await waitForPath(page, '/signin');
    await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
    assert.equal(await page.evaluate(() => window.__seen), false);
    await client.close();
  });

  it('a member with no memberships goes to onboarding without the layout', async () => {
    const client = await signedIn({}, { orgs: [] });
    await watchFor(client, '[data-slot="app-frame"]');
    const page = await client.open('main', '/chat');
    await waitForPath(page, '/onboarding');
    assert.equal(await page.evaluate(() => window.__seen), false);
    await client.close();
  });

  it('an active organisation outside the memberships switches to the first one without a prompt', async () => {
    const client = await signedIn({}, { orgs: [{ id: 'org_1', name: 'Acme' }, { id: 'org_2', name: 'Globex' }] });
    client.cloud.accounts.get('ada@example.com').activeOrgId = 'org_gone';
    const page = await client.open('main', '/chat');
    await waitForAccount(page, 'Ada', 'Acme');
    const switches = client.cloud.requests.filter((r) => r.method === 'POST' && r.path === '/v2/auth/sessions' && r.body?.orgId);
    assert.deepEqual(switches.map((r) => r.body), [{ orgId: 'org_1' }]);
    assert.equal(await page.getByRole('alertdialog').count(), 0);
    await client.close();
  });

  it('rail items mark the current area, the inbox badge caps at 99+, and the personal menu lists its items', async () => {
    const client = await signedIn();
    client.cloud.on(({ path }) => (path === '/v2/members/me/inbox/counts' ? { status: 200, body: { data: { actionRequired: 0, quickRead: 150 } } } : undefined));
    const page = await client.open('main', '/memory');
    await waitForAccount(page, 'Ada', 'Acme');
    const inbox = page.locator('[data-slot="rail-item"][data-area="inbox"]');
    await inbox.locator('[data-slot="rail-badge"]', { hasText: '99+' }).waitFor();
    assert.equal(await inbox.getAttribute('aria-label'), 'Inbox · 150 updates');
    assert.equal(await page.locator('[data-slot="rail-item"][aria-current="page"]').getAttribute('data-area'), 'memory');
    await page.locator('[data-slot="personal-menu"]').click();
    const items = await page.getByRole('menuitem').allTextContents();
    assert.deepEqual(items, ['My profile', 'Preferences', 'Customize sidebar…', 'Notifications', 'Keyboard shortcuts', 'Sign out']);
    await page.keyboard.press('Escape');
    await page.locator('[data-slot="org-switcher"]').click();
    await page.getByText('Switch organization').waitFor();
    assert.deepEqual(await page.getByRole('menuitemcheckbox').allTextContents(), ['AAcme']);
    await client.close();
  });

  it('the resize handle on a 900 px window: keys, End at 360, drag clamped, Escape cancels, double-click resets', async () => {
    const client = await signedIn();
    await client.context.addInitScript(() => localStorage.setItem('wendral.sidebar.width', '300'));
    const page = await client.open('main', '/chat');
    await page.setViewportSize({ width: 900, height: 700 });
    await waitForAccount(page, 'Ada', 'Acme');
    const handle = page.getByRole('separator', { name: 'Resize sidebar' });
    const sidebar = page.locator('[data-slot="app-sidebar"]');
    const width = async () => Math.round((await sidebar.boundingBox()).width);
    const stored = () => page.evaluate(() => localStorage.getItem('wendral.sidebar.width'));
    assert.equal(await handle.getAttribute('aria-valuemax'), '360');
    assert.equal(await width(), 300);

    await handle.focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await stored(), '308');
    await page.keyboard.press('Shift+ArrowLeft');
    assert.equal(await stored(), '284');
    await page.keyboard.press('End');
    assert.equal(await stored(), '360');
    assert.equal(await width(), 360);
    await page.keyboard.press('Home');
    assert.equal(await stored(), '208');

    // A drag far to the right stops at the window's maximum and is stored on release.
    const box = await handle.boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + 600, y, { steps: 4 });
    assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-sidebar-resizing')), true);
    assert.equal(await width(), 360);
    assert.equal(await stored(), '208');
    await page.mouse.up();
    assert.equal(await stored(), '360');

    // Escape during a drag puts the stored width back.
    const again = await handle.boundingBox();
    await page.mouse.move(again.x + again.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(again.x + again.width / 2 - 100, y, { steps: 3 });
    assert.equal(await width(), 260);
    await page.keyboard.press('Escape');
    await page.mouse.up();
    assert.equal(await stored(), '360');
    assert.equal(await width(), 360);

    await handle.dblclick();
    assert.equal(await stored(), '248');
    await client.close();
  });

  it('history keys go back and forward', async () => {
    const client = await signedIn();
    const page = await client.open('main', '/chat');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.locator('[data-slot="rail-item"][data-area="memory"]').click();
    await waitForPath(page, '/memory');
    await page.keyboard.press('Control+BracketLeft');
    await waitForPath(page, '/chat');
    await page.keyboard.press('Control+BracketRight');
    await waitForPath(page, '/memory');
    await client.close();
  });
});
