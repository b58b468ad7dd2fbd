import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newClient, useBrowser, waitForPath, waitForAccount } from './harness.mjs';

const env = useBrowser();

async function signedInClient() {
  const client = await newClient(env.browser, env.site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.cloud.addAccount('bob@example.com', 'pw', { displayName: 'Bob' });
  client.cloud.spaces.set('abc', { id: 'abc', channels: [] });
  client.cloud.spaces.set('s2', { id: 's2', channels: [{ id: 'c1' }, { id: 'c2' }] });
  client.shell.seedSession('ada@example.com');
  return client;
}

describe('redirects', () => {
  const cases = [
    ['/settings', '/settings/profile'],
    ['/settings/workspace', '/settings/workspace/general'],
    ['/spaces/abc/tasks', '/spaces/abc/channels/general?view=tasks'],
    ['/spaces/abc/automations', '/spaces/abc/channels/general?view=tasks'],
    ['/spaces/s2/threads', '/spaces/s2/channels/c1?view=threads'],
    ['/spaces/missing/tasks', '/spaces/missing/channels/general?view=tasks'],
  ];
  it('lands each address where it belongs', async () => {
    const client = await signedInClient();
    const page = await client.open('main', '/');
    await waitForPath(page, '/chat');
    // The index redirect runs before the boot is over; the space records the
    // redirects read need the gateway, which the boot sets up.
    await page.locator('[data-slot="app-frame"]').waitFor();
    for (const [from, to] of cases) {
      await page.evaluate((url) => history.pushState({}, '', url), from);
      await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate', { state: history.state })));
      await waitForPath(page, to);
    }
    await client.close();
  });

  it('a space address that opens the window lands in its first channel without holding the boot', async () => {
    for (const [from, to] of [['/spaces/s2/threads', '/spaces/s2/channels/c1?view=threads'], ['/spaces/s2', '/spaces/s2/channels/c1'], ['/spaces/abc/automations', '/spaces/abc/channels/general?view=tasks']]) {
      const client = await signedInClient();
      const page = await client.open('main', from);
      await waitForPath(page, to);
      // Nothing was asked of the cloud before the boot set the gateway up
      // (such a read failed, was retried for three seconds and held the paint).
      const calls = client.shell.calls.map((c) => c.cmd);
      const init = calls.indexOf('gateway_init');
      assert.notEqual(init, -1);
      assert.equal(calls.slice(0, init).includes('gateway_request'), false, `${from}: ${calls.slice(0, init).join(', ')}`);
      await client.close();
    }
  });

  it('"/" follows the stored home view', async () => {
    for (const [view, to] of [['spaces', '/spaces'], ['inbox', '/inbox'], [null, '/chat']]) {
      const client = await signedInClient();
      if (view) await client.context.addInitScript((v) => localStorage.setItem('wendral.homeView', v), view);
      const page = await client.open('main', '/');
      await waitForPath(page, to);
      await client.close();
    }
  });

  it('the verified flag shows its notice only for "1"', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    const page = await client.open('main', '/signin?verified=yes&email=a%40b.co');
    await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
    assert.equal(await page.getByText('Email verified. You can now sign in.').count(), 0);
    assert.equal(await page.getByLabel('Email').inputValue(), 'a@b.co');
    await page.goto(new URL('/signin?verified=1', env.site.baseUrl).href);
    await page.getByText('Email verified. You can now sign in.').waitFor();
    await client.close();
  });

  it('a numeric-looking value stays the text of the address', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    for (const email of ['12345', '1.50', '1234567890123456789']) {
      const page = await client.open('main', `/signin?email=${email}`);
      await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
      assert.equal(await page.getByLabel('Email').inputValue(), email);
      await page.close();
    }
    // The page's own links write such a text as it is, and read it back as text.
    const page = await client.open('main', '/check-email?email=12345');
    await page.getByText('We sent a verification link to 12345').waitFor();
    await page.getByRole('link', { name: 'Sign in' }).click();
    await waitForPath(page, '/signin?email=12345');
    assert.equal(await page.getByLabel('Email').inputValue(), '12345');
    await client.close();
  });

  it('an unknown address shows the not-found view with a way back', async () => {
    const client = await signedInClient();
    const page = await client.open('main', '/no/such/place');
    await page.getByText('This page isn’t in our orbit. It may have moved, or the link may be outdated.').waitFor();
    await page.getByRole('link', { name: 'Back to Wendral' }).click();
    await waitForPath(page, '/chat');
    await client.close();
  });
});

describe('theme and window chrome', () => {
  it('applies the stored theme and follows the system scheme', async () => {
    const client = await newClient(env.browser, env.site.baseUrl, { colorScheme: 'dark' });
    await client.context.addInitScript(() => {
      localStorage.setItem('wendral.theme.tintV2', '1');
      localStorage.setItem('wendral.theme.tint', 'pure');
      localStorage.setItem('wendral.theme.density', 'spacious');
      localStorage.setItem('wendral.theme.contrast', 'abc');
    });
    const page = await client.open('main', '/signin');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark-pure');
    const root = await page.evaluate(() => ({
      dark: document.documentElement.classList.contains('dark'),
      density: document.documentElement.style.getPropertyValue('--wendral-density'),
      contrast: document.documentElement.style.getPropertyValue('--wendral-contrast'),
    }));
    assert.deepEqual(root, { dark: true, density: '1.18', contrast: '' });
    await page.emulateMedia({ colorScheme: 'light' });
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'light-pure');
    await client.close();
  });

  it('the title bar drags the window and its buttons drive it; no maximise rectangle on Linux', async () => {
    const client = await signedInClient();
    const page = await client.open('main', '/');
    await page.locator('[data-slot="app-frame"]').waitFor();
    await page.waitForFunction(() => document.documentElement.classList.contains('shell-linux'));
    const controls = page.locator('[data-slot="app-titlebar-caption"]');
    await controls.locator('[data-control="minimize"]').click();
    await controls.locator('[data-control="maximize"]').click();
    await controls.locator('[data-control="close"]').click();
    assert.equal(await controls.locator('[data-control="maximize"]').getAttribute('aria-label'), 'Maximize');
    const box = await page.locator('#app-titlebar-context').boundingBox();
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    for (const cmd of ['plugin:window|minimize', 'plugin:window|toggle_maximize', 'plugin:window|close', 'plugin:window|start_dragging']) {
      assert.equal(client.shell.named(cmd).length, 1, cmd);
    }
    assert.equal(client.shell.named('window_maximize_button_rect').length, 0);
    // Close takes the danger colours of the theme on Linux.
    await controls.locator('[data-control="close"]').hover();
    const [hoverBg, danger] = await page.evaluate(() => [
      getComputedStyle(document.querySelector('[data-slot="app-titlebar-caption"] [data-control="close"]')).backgroundColor,
      getComputedStyle(document.documentElement).getPropertyValue('--wendral-danger-surface').trim(),
    ]);
    const probe = await page.evaluate((c) => {
      const d = document.createElement('div');
      d.style.backgroundColor = c;
      document.body.append(d);
      const v = getComputedStyle(d).backgroundColor;
      d.remove();
      return v;
    }, danger);
    assert.equal(hoverBg, probe);
    await client.close();
  });

  it('the sign-in frame draws the window buttons over a drag strip', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    const page = await client.open('main', '/signin');
    const overlay = page.locator('[data-slot="titlebar-overlay"]');
    await overlay.waitFor();
    assert.equal((await overlay.boundingBox()).height, 36);
    assert.equal(await overlay.locator('[data-control]').count(), 3);
    assert.equal(await overlay.locator('[data-control="close"]').getAttribute('tabindex'), '-1');
    await client.close();
  });
});

describe('links that change who is signed in', () => {
  it('a verification hand-off for another member asks first and can be declined', async () => {
    const client = await signedInClient();
    client.cloud.handoffs.set('h1', 'bob@example.com');
    const page = await client.open('main', '/');
    await waitForAccount(page, 'Ada', 'Acme');
    await client.shell.broadcast('deep-link://new-url', ['wendral://verified?handoff=h1']);
    const dialog = page.getByRole('alertdialog');
    await dialog.waitFor();
    const text = await dialog.textContent();
    assert.ok(text.includes('ada@example.com') && text.includes('bob@example.com'), text);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    await waitForAccount(page, 'Ada', 'Acme');
    assert.equal(client.shell.named('auth_token_clear').length, 0);

    // Confirmed, it replaces the member.
    client.cloud.handoffs.set('h2', 'bob@example.com');
    await client.shell.broadcast('deep-link://new-url', ['wendral://verified?handoff=h2']);
    await dialog.getByRole('button', { name: 'Sign in as bob@example.com' }).click();
    await waitForAccount(page, 'Bob', 'Acme');
    assert.equal(client.shell.named('auth_token_clear').length, 1);
    await client.close();
  });

  it('an invitation while signed in is redeemed only after confirming, naming the organisation', async () => {
    const client = await signedInClient();
    const accepted = [];
    client.cloud.on(({ method, path, body }) => {
      if (method === 'GET' && path === '/v2/onboarding') return { status: 200, body: { data: { pendingInvites: [{ token: 'inv9', orgName: 'Globex' }] } } };
      if (method === 'POST' && path === '/v2/onboarding/invite-acceptances') {
        accepted.push(body);
        const account = client.cloud.accounts.get('ada@example.com');
        account.memberships = [...account.memberships, { id: 'org_2', name: 'Globex' }];
        return { status: 200, body: { data: { orgId: 'org_2' } } };
      }
      return undefined;
    });
    const page = await client.open('main', '/');
    await waitForAccount(page, 'Ada', 'Acme');
    await client.shell.broadcast('deep-link://new-url', ['wendral://invite?token=inv9']);
    const dialog = page.getByRole('alertdialog');
    await dialog.getByRole('heading', { name: 'Join Globex?' }).waitFor();
    assert.deepEqual(accepted, []);
    await dialog.getByRole('button', { name: 'Join Globex' }).click();
    await waitForAccount(page, 'Ada', 'Globex');
    assert.deepEqual(accepted, [{ token: 'inv9' }]);
    await page.getByText('Invitation accepted — welcome aboard.').waitFor();
    await client.close();
  });
});
