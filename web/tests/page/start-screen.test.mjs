// The document's own sign-in screen, drawn before the entry module runs when
// the native side says no session is stored: where it shows, that it looks
// like the page's sign-in screen, and that the page's screen takes over what
// was typed on it.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newClient, pngPixels, useBrowser, waitForPath, waitForAccount } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const START = '#wendral-start-screen';

// The entry module is held back until `release()`: what shows until then is
// the document alone.
async function holdEntry(context) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  await context.route(/\/assets\/index-[^/]+\.js$/, async (route) => {
    await released;
    await route.continue().catch(() => undefined);
  });
  return release;
}

async function parsed(page) {
  await page.waitForFunction(() => document.readyState !== 'loading');
}

async function startScreenState(page) {
  return page.evaluate((sel) => {
    const el = document.querySelector(sel);
    return el === null ? 'absent' : el.hidden ? 'hidden' : 'shown';
  }, START);
}

async function tookOver(page) {
  await page.waitForFunction((sel) => document.querySelector(sel) === null && document.getElementById('field-email') !== null, START);
}

describe('the document\'s start screen', () => {
  // The production origins: the environment badge of a development cloud is
  // drawn by the page only.
  for (const colorScheme of ['light', 'dark']) {
    it(`looks like the page's sign-in screen (${colorScheme})`, async () => {
      const client = await newClient(env.browser, env.site.baseUrl, { startHint: true, devCloud: '', colorScheme });
      const release = await holdEntry(client.context);
      const page = await client.open('main', '/', { waitUntil: 'commit' });
      await parsed(page);
      assert.equal(await startScreenState(page), 'shown');
      await page.evaluate(() => document.fonts.ready);
      const before = await page.screenshot();
      release();
      await tookOver(page);
      await waitForPath(page, '/signin');
      await page.evaluate(() => document.fonts.ready);
      // The window buttons learn the window's state after a round to the shell.
      await page.waitForTimeout(200);
      const after = await page.screenshot();
      if (shots) {
        fs.mkdirSync(shots, { recursive: true });
        fs.writeFileSync(path.join(shots, `start-screen-${colorScheme}.png`), before);
        fs.writeFileSync(path.join(shots, `start-screen-${colorScheme}-page.png`), after);
      }
      assert.equal(await pngPixels(page, [before, after], 'differing'), 0);
      await client.close();
    });
  }

  it('hands what was typed, the caret and a submit to the page\'s form', async () => {
    const cases = [
      { name: 'caret in the password', keys: async (page) => {
        await page.keyboard.press('Tab');
        await page.keyboard.type('secret');
        await page.keyboard.press('ArrowLeft');
        await page.keyboard.press('ArrowLeft');
      }, focus: 'field-password', caret: 4, password: 'secret' },
      { name: 'still in the e-mail field', keys: async () => {}, focus: 'field-email', caret: null, password: '' },
    ];
    for (const c of cases) {
      const client = await newClient(env.browser, env.site.baseUrl, { startHint: true });
      const release = await holdEntry(client.context);
      const page = await client.open('main', '/', { waitUntil: 'commit' });
      await parsed(page);
      await page.click(`${START} input[name="email"]`);
      await page.keyboard.type('ada@example.com');
      await c.keys(page);
      release();
      await tookOver(page);
      const state = await page.evaluate(() => ({
        email: document.getElementById('field-email').value,
        password: document.getElementById('field-password').value,
        focus: document.activeElement?.id,
        caret: document.activeElement?.type === 'password' ? document.activeElement.selectionStart : null,
      }));
      assert.deepEqual(state, { email: 'ada@example.com', password: c.password, focus: c.focus, caret: c.caret }, c.name);
      await client.close();
    }

    // Enter pressed before the page's form exists signs in with what was typed,
    // in the same document, and nothing typed reaches the address.
    const client = await newClient(env.browser, env.site.baseUrl, { startHint: true });
    client.cloud.addAccount('ada@example.com', 'correct horse', { displayName: 'Ada' });
    const release = await holdEntry(client.context);
    const page = await client.open('main', '/', { waitUntil: 'commit' });
    await parsed(page);
    await page.evaluate(() => (window.sameDocument = true));
    await page.click(`${START} input[name="email"]`);
    await page.keyboard.type('ada@example.com');
    await page.keyboard.press('Tab');
    await page.keyboard.type('correct horse');
    await page.keyboard.press('Enter');
    await page.waitForTimeout(100);
    assert.equal(new URL(page.url()).search, '');
    release();
    await waitForPath(page, '/chat');
    await waitForAccount(page, 'Ada', 'Acme');
    assert.equal(await page.evaluate(() => window.sameDocument), true);
    const signIn = client.shell.named('gateway_request').filter((x) => x.args.path === '/v2/auth/sessions');
    assert.equal(signIn.length, 1);
    assert.deepEqual(signIn[0].args.body, { email: 'ada@example.com', password: 'correct horse' });
    await client.close();
  });

  it('loses no key typed while the page\'s form takes over', async () => {
    // Keys keep coming, a person's pace, while the entry module loads, the
    // router renders the form and the form takes over: every one of them
    // ends up in the field it was typed into, and Enter signs in with them.
    const client = await newClient(env.browser, env.site.baseUrl, { startHint: true });
    client.cloud.addAccount('ada@example.com', 'correct horse battery', { displayName: 'Ada' });
    const release = await holdEntry(client.context);
    const page = await client.open('main', '/', { waitUntil: 'commit' });
    await parsed(page);
    await page.click(`${START} input[name="email"]`);
    await page.keyboard.type('ada@');
    release();
    await page.keyboard.type('example.com', { delay: 8 });
    await page.keyboard.press('Tab');
    await page.keyboard.type('correct horse battery', { delay: 8 });
    await page.keyboard.press('Enter');
    await waitForPath(page, '/chat');
    const signIn = client.shell.named('gateway_request').filter((x) => x.args.path === '/v2/auth/sessions');
    assert.deepEqual(signIn.map((x) => x.args.body), [{ email: 'ada@example.com', password: 'correct horse battery' }]);
    await client.close();
  });

  it('takes the keyboard path of a click on its background, then Tab, across the take-over', async () => {
    // A click beside the card puts no field in focus: the Tab after it must
    // reach the e-mail field whether it comes before the take-over (the start
    // screen's field, handed over) or after it (the start screen and the
    // clicked node are gone; the page's form comes next).
    const cases = [
      { name: 'Tab before the take-over', tabFirst: true },
      { name: 'Tab after the take-over', tabFirst: false },
    ];
    for (const c of cases) {
      const client = await newClient(env.browser, env.site.baseUrl, { startHint: true });
      const release = await holdEntry(client.context);
      const page = await client.open('main', '/', { waitUntil: 'commit' });
      await parsed(page);
      await page.mouse.click(12, 300);
      assert.equal(await page.evaluate(() => document.activeElement === document.body), true, c.name);
      if (c.tabFirst) await page.keyboard.press('Tab');
      release();
      await tookOver(page);
      if (!c.tabFirst) await page.keyboard.press('Tab');
      await page.keyboard.type('ada@example.com');
      await page.keyboard.press('Tab');
      await page.keyboard.type('correct horse');
      const state = await page.evaluate(() => ({
        email: document.getElementById('field-email').value,
        password: document.getElementById('field-password').value,
        focus: document.activeElement?.id,
      }));
      assert.deepEqual(state, { email: 'ada@example.com', password: 'correct horse', focus: 'field-password' }, c.name);
      await client.close();
    }
  });

  it('is drawn only at the main window\'s first load with no session stored', async () => {
    const cases = [
      { name: 'no session stored', options: { startHint: true }, expect: 'shown' },
      { name: 'the first address', options: { startHint: true }, url: '/index.html', expect: 'shown' },
      { name: 'a session stored', options: { startHint: true }, seed: true, expect: 'absent' },
      { name: 'no hint from the shell', options: {}, expect: 'absent' },
      { name: 'the menubar window', options: { startHint: true }, label: 'menubar', expect: 'absent' },
      { name: 'another screen\'s address', options: { startHint: true }, url: '/signup', expect: 'absent' },
      { name: 'an address with a query', options: { startHint: true }, url: '/signin?email=ada%40example.com', expect: 'absent' },
      { name: 'a reload', options: { startHint: true }, reload: true, expect: 'absent' },
    ];
    for (const c of cases) {
      const client = await newClient(env.browser, env.site.baseUrl, c.options);
      if (c.seed) {
        client.cloud.addAccount('ada@example.com', 'correct horse', { displayName: 'Ada' });
        client.shell.seedSession('ada@example.com');
      }
      const release = await holdEntry(client.context);
      // A held entry module holds the load event too.
      const page = await client.open(c.label ?? 'main', c.url ?? '/', { waitUntil: 'commit' });
      if (c.reload) {
        await parsed(page);
        await page.reload({ waitUntil: 'commit' });
      }
      await parsed(page);
      assert.equal(await startScreenState(page), c.expect, c.name);
      release();
      await client.close();
    }
  });

  it('gives way to the version floor screen, which stands in for the sign-in screen', async () => {
    const client = await newClient(env.browser, env.site.baseUrl, { startHint: true });
    client.cloud.on(({ path }) =>
      path === '/v2/system/client-floor' ? { status: 426, body: { error: { code: 'CLIENT_UPGRADE_REQUIRED', message: 'too old' } } } : undefined,
    );
    const page = await client.open('main', '/', { waitUntil: 'commit' });
    await page.locator('[data-slot="version-floor"]').getByRole('heading', { name: 'Update Wendral to continue' }).waitFor();
    assert.equal(await startScreenState(page), 'absent');
    await client.close();
  });

  it('goes when the boot finds a session after all', async () => {
    // A hint that says none while the store holds one: the signed-in screens
    // are not drawn under the sign-in screen.
    const client = await newClient(env.browser, env.site.baseUrl, { startHint: { storedSession: false } });
    client.cloud.addAccount('ada@example.com', 'correct horse', { displayName: 'Ada' });
    client.shell.seedSession('ada@example.com');
    const release = await holdEntry(client.context);
    const page = await client.open('main', '/', { waitUntil: 'commit' });
    await parsed(page);
    assert.equal(await startScreenState(page), 'shown');
    release();
    await waitForPath(page, '/chat');
    await waitForAccount(page, 'Ada', 'Acme');
    assert.equal(await startScreenState(page), 'absent');
    await client.close();
  });
});
