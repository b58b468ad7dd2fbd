import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newClient, useBrowser, waitForPath, waitForAccount, signOutFromMenu } from './harness.mjs';

const env = useBrowser();

async function signIn(page, email, password) {
  await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Sign in' }).click();
}

describe('sign-in and sign-out', () => {
  it('signs in, survives a restart, and signs out', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    client.cloud.addAccount('ada@example.com', 'correct horse', { displayName: 'Ada' });
    let page = await client.open('main', '/');
    await waitForPath(page, '/signin');

    await signIn(page, 'ada@example.com', 'wrong');
    await page.getByRole('alert').filter({ hasText: 'The email or password you entered is incorrect.' }).waitFor();
    assert.equal(client.shell.sealed, null);

    await signIn(page, '  ADA@example.com ', 'correct horse');
    await waitForPath(page, '/chat');
    await waitForAccount(page, 'Ada', 'Acme');
    const persisted = client.shell.named('auth_token_persist');
    assert.equal(persisted.length, 1);
    assert.match(persisted[0].args.refreshToken, /^rt_/);
    const signInCall = client.shell.named('gateway_request').filter((c) => c.args.path === '/v2/auth/sessions').at(-1);
    assert.deepEqual(signInCall.args.body, { email: 'ada@example.com', password: 'correct horse' });
    assert.equal(client.shell.store().get('auth.profileSnapshot').me.member.email, 'ada@example.com');

    // A restart: the window loads anew and the session comes back from the sealed store.
    await page.close();
    client.shell.tokens = { token: null, refreshToken: null };
    client.shell.gateway = null;
    page = await client.open('main', '/');
    await waitForPath(page, '/chat');
    await waitForAccount(page, 'Ada', 'Acme');

    await signOutFromMenu(page);
    await waitForPath(page, '/signin');
    assert.ok(client.shell.cloudPaths().includes('DELETE auth /v2/auth/sessions/current'));
    assert.equal(client.shell.named('auth_token_clear').length, 1);
    assert.equal(client.shell.sealed, null);
    assert.equal(client.shell.store().has('auth.profileSnapshot'), false);
    await client.close();
  });

  it('an unverified account is told so and sent to /check-email with its address', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    client.cloud.on(({ path, body }) =>
      path === '/v2/auth/sessions' && body?.email ? { status: 403, body: { error: { code: 'EMAIL_UNVERIFIED', message: 'verify' } } } : undefined,
    );
    const page = await client.open('main', '/signin');
    await signIn(page, 'new@example.com', 'whatever1');
    await waitForPath(page, '/check-email?email=new%40example.com');
    await page.getByText('We sent a verification link to new@example.com').waitFor();
    // The warning outlives the sign-in form it was raised on.
    await page.locator('[data-sonner-toast][data-type="warning"]', { hasText: 'Please verify your email before signing in. Check your inbox.' }).waitFor();
    await client.close();
  });

  it('an expired access token is refreshed once and the call retried', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
    client.shell.seedSession('ada@example.com');
    client.cloud.expireAccessTokens();
    const page = await client.open('main', '/');
    await waitForAccount(page, 'Ada', 'Acme');
    const paths = client.shell.cloudPaths().filter((p) => !p.endsWith('/health') && !p.endsWith('/models/caps'));
    // Both profile calls fail with 401; they share one refresh, then retry.
    assert.equal(paths.filter((p) => p === 'POST auth /v2/auth/sessions').length, 1, paths.join('\n'));
    assert.equal(paths.filter((p) => p === 'GET api /v2/members/me').length, 2, paths.join('\n'));
    assert.ok(client.shell.sealed.token.startsWith('at_'));
    assert.equal(client.shell.named('auth_token_clear').length, 0);
    await waitForPath(page, '/chat');
    await client.close();
  });

  it('a revoked refresh token ends the session and lands on /signin', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    client.cloud.addAccount('ada@example.com', 'pw');
    client.shell.seedSession('ada@example.com');
    client.cloud.expireAccessTokens();
    client.cloud.refreshTokens.clear();
    const page = await client.open('main', '/chat');
    await waitForPath(page, '/signin');
    assert.ok(client.shell.named('auth_token_clear').length >= 1);
    assert.equal(client.shell.sealed, null);
    await client.close();
  });
});

describe('a verification hand-off at launch', () => {
  // Ada's session is stored; the link that opened the client signs in Bob.
  // However fast the cloud answers the hand-off, Bob replaces Ada only after
  // the person confirms, seeing both accounts.
  for (const [answerMs, choice] of [[0, 'Cancel'], [300, 'Sign in as bob@example.com']]) {
    it(`answered after ${answerMs} ms: asks first, then ${choice === 'Cancel' ? 'keeps Ada' : 'switches to Bob'}`, async () => {
      const client = await newClient(env.browser, env.site.baseUrl);
      client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
      client.cloud.addAccount('bob@example.com', 'pw', { displayName: 'Bob' });
      client.cloud.handoffs.set('h-bob', 'bob@example.com');
      const ada = client.shell.seedSession('ada@example.com');
      client.shell.overrides.set('plugin:deep-link|get_current', () => ['wendral://verified?handoff=h-bob']);
      client.shell.overrides.set('gateway_request', async (args, label) => {
        if (args.body?.handoffToken !== undefined) await new Promise((r) => setTimeout(r, answerMs));
        return client.shell.command(null, label, 'gateway_request', args);
      });
      const page = await client.open('main', '/');
      const dialog = page.getByRole('alertdialog');
      await dialog.waitFor();
      const text = await dialog.innerText();
      assert.match(text, /ada@example\.com/);
      assert.match(text, /bob@example\.com/);
      await dialog.getByRole('button', { name: choice }).click();
      const who = choice === 'Cancel' ? 'Ada' : 'Bob';
      await waitForAccount(page, who, 'Acme');
      if (choice === 'Cancel') assert.equal(client.shell.sealed.refreshToken, ada.refreshToken);
      else assert.notEqual(client.shell.sealed.refreshToken, ada.refreshToken);
      await client.close();
    });
  }
});

describe('two windows', () => {
  it('a sign-in in the main window reaches the menubar; a window ignores its own event', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
    const main = await client.open('main', '/signin');
    const menubar = await client.open('menubar', '/?window=menubar');
    await menubar.getByRole('heading', { name: 'Sign in to see your inbox' }).waitFor();
    await main.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
    const restoresBefore = client.shell.named('auth_token_restore', 'main').length;

    await signIn(main, 'ada@example.com', 'pw');
    await waitForPath(main, '/chat');
    await menubar.getByRole('heading', { name: 'Inbox' }).waitFor();
    const emitted = client.shell.named('plugin:event|emit', 'main').map((c) => c.args);
    assert.deepEqual(emitted.find((e) => e.event === 'wendral://session-changed')?.payload, { origin: 'main' });
    assert.ok(client.shell.named('auth_token_restore', 'menubar').length >= 2);
    assert.equal(client.shell.named('auth_token_restore', 'main').length, restoresBefore);

    // Signing out in the main window signs the menubar out too.
    await signOutFromMenu(main);
    await menubar.getByRole('heading', { name: 'Sign in to see your inbox' }).waitFor();
    assert.deepEqual(client.shell.refusals, []);
    await client.close();
  });
});
