import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';
import { addSettingsRoutes, settingsState } from './settings-cloud.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
if (shots) fs.mkdirSync(shots, { recursive: true });

async function settingsClient({ colorScheme = 'light', state = settingsState(), shell = {} } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  addSettingsRoutes(client.cloud, state);
  for (const [cmd, fn] of Object.entries(shell)) client.shell.overrides.set(cmd, fn);
  return { client, state };
}

const shot = async (page, name) => {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) });
};

describe('settings', () => {
  it('the settings sidebar marks the screen, and "Back to app" returns to the last application path', async () => {
    const { client } = await settingsClient();
    const page = await client.open('main', '/chat/history');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.evaluate(() => history.pushState({}, '', '/settings/shortcuts'));
    await page.evaluate(() => window.dispatchEvent(new PopStateEvent('popstate')));
    const nav = page.locator('[data-slot="settings-sidebar"]');
    await nav.waitFor();
    assert.equal(await nav.locator('[aria-current="page"]').textContent(), 'Shortcuts');
    await page.getByRole('heading', { name: 'Keyboard shortcuts' }).waitFor();
    // Linux reads the palette chord as "Ctrl" "K".
    const palette = page.locator('[data-slot="settings-row"]', { hasText: 'Command palette' }).first();
    assert.deepEqual(await palette.locator('kbd').allTextContents(), ['Ctrl', 'K']);
    await nav.getByRole('link', { name: 'Billing' }).click();
    await waitForPath(page, '/settings/workspace/billing');
    await nav.getByRole('button', { name: 'Back to app' }).click();
    await waitForPath(page, '/chat/history');
    await client.close();
  });

  it('the password form checks its fields in order before sending, then reports the cloud\'s answer', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/security');
    await page.getByRole('heading', { name: 'Security & access' }).waitFor();
    const form = page.locator('[data-slot="password-form"]');
    const fill = async (current, next, confirm) => {
      await form.getByLabel('Current password').fill(current);
      await form.getByLabel('New password', { exact: true }).fill(next);
      await form.getByLabel('Confirm new password').fill(confirm);
      await form.getByRole('button', { name: 'Update password' }).click();
      return form.locator('[data-slot="password-result"]');
    };
    const cases = [
      ['pw', '', '', 'Please fill in all password fields.'],
      ['pw', 'short77', 'short77', 'New password must be at least 8 characters.'],
      ['pw', 'longenough1', 'longenough2', 'New password and confirmation do not match.'],
      ['samesame1', 'samesame1', 'samesame1', 'New password must be different from your current password.'],
    ];
    for (const [current, next, confirm, message] of cases) {
      const result = await fill(current, next, confirm);
      await result.getByText(message).waitFor();
    }
    assert.equal(client.cloud.requests.filter((r) => r.path === '/v2/auth/password').length, 0, 'nothing is sent while the form is invalid');
    await (await fill('wrong-one', 'longenough1', 'longenough1')).getByText('Current password is incorrect.').waitFor();
    const result = await fill('pw', 'longenough1', 'longenough1');
    await result.getByText('Password updated.').waitFor();
    await result.getByText('1 other session was signed out.').waitFor();
    assert.equal(state.password, 'longenough1');
    assert.equal(await form.getByLabel('Current password').inputValue(), '');
    await client.close();
  });

  it('"Revoke all" asks first, then signs the other devices out', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/security');
    await page.getByText('1 other session').waitFor();
    await page.getByRole('button', { name: 'Revoke all' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Sign out other devices?' });
    await dialog.getByRole('button', { name: 'Sign out others' }).click();
    await page.getByText('1 other device was signed out.').waitFor();
    assert.equal(state.sessions.length, 1);
    await client.close();
  });

  it('a notification switch that cannot be saved is put back', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/notifications');
    const finished = page.getByRole('switch', { name: 'When an agent finishes' });
    const failed = page.getByRole('switch', { name: "When an agent can't finish" });
    const asks = page.getByRole('switch', { name: 'When an agent needs your answer' });
    await page.waitForFunction(() => document.querySelector('[data-event="run.failed"]')?.getAttribute('data-state') === 'unchecked');
    assert.equal(await asks.getAttribute('data-state'), 'checked', 'a missing value counts as on');
    state.failPrefsPatch = true;
    await finished.click();
    await page.getByText("Couldn't save that change. It has been put back.").waitFor();
    await page.waitForFunction(() => document.querySelector('[data-event="run.completed"]')?.getAttribute('data-state') === 'checked');
    assert.equal(state.prefs.emailNotifications['run.completed'], true);
    state.failPrefsPatch = false;
    await failed.click();
    await page.waitForFunction(() => document.querySelector('[data-event="run.failed"]')?.getAttribute('data-state') === 'checked');
    await page.waitForFunction(() => !document.querySelector('[data-event="run.failed"]')?.hasAttribute('disabled'));
    assert.equal(state.prefs.emailNotifications['run.failed'], true);
    const patches = client.cloud.requests.filter((r) => r.method === 'PATCH' && r.path === '/v2/members/me/notification-prefs');
    assert.deepEqual(patches.map((r) => r.body), [{ emailNotifications: { 'run.completed': false } }, { emailNotifications: { 'run.failed': true } }]);
    await client.close();
  });


  it('preferences: the hash picks the tab; theme cards are one radio group; unmuting encodes the key once', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/preferences#sidebar');
    await page.getByRole('tab', { name: 'Sidebar', selected: true }).waitFor();
    await page.getByRole('switch', { name: 'Inbox' }).click();
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('wendral.sidebar.v1')));
    assert.deepEqual(Object.values(stored).map((p) => p.showInbox), [false]);
    await page.getByRole('button', { name: 'Reset sidebar' }).click();
    assert.deepEqual(Object.values(await page.evaluate(() => JSON.parse(localStorage.getItem('wendral.sidebar.v1')))).map((p) => p.showInbox), [true]);

    await page.getByRole('tab', { name: 'Appearance' }).click();
    await waitForPath(page, '/settings/preferences');
    assert.equal(await page.evaluate(() => location.hash), '#appearance');
    const themes = page.getByRole('radiogroup', { name: 'Interface theme' });
    await themes.getByRole('radio', { name: 'Light' }).click();
    await page.keyboard.press('ArrowLeft');
    // From the first card, the left arrow wraps round to "System".
    await page.waitForFunction(() => localStorage.getItem('wendral.theme.mode') === 'system');
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => localStorage.getItem('wendral.theme.mode') === 'light');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    await page.waitForFunction(() => localStorage.getItem('wendral.theme.mode') === 'dark' && document.documentElement.classList.contains('dark'));
    assert.equal(await page.locator('[data-slot="contrast-value"]').textContent(), 'Auto');
    await page.getByRole('slider', { name: 'Contrast' }).focus();
    await page.keyboard.press('ArrowRight');
    assert.equal(await page.locator('[data-slot="contrast-value"]').textContent(), '1.01');
    await page.getByRole('button', { name: 'Reset' }).click();
    assert.equal(await page.locator('[data-slot="contrast-value"]').textContent(), 'Auto');
    await shot(page, 'settings-appearance-dark');

    await page.getByRole('tab', { name: 'General' }).click();
    await page.getByRole('radiogroup', { name: 'Default home view' }).getByRole('radio', { name: 'Inbox' }).click();
    assert.equal(await page.evaluate(() => localStorage.getItem('wendral.homeView')), 'inbox');
    assert.equal(client.shell.store().get('home.view'), 'inbox');
    const rows = page.locator('[data-slot="settings-row"]', { hasText: 'Muted' });
    assert.deepEqual((await rows.allTextContents()).map((t) => t.split('Muted')[0]), ['bob@example.comSender', 'ScoutAgent'], 'most recently muted first');
    await rows.filter({ hasText: 'Scout' }).getByRole('button', { name: 'Unmute' }).click();
    await page.getByText('Source unmuted. New cards will reach your inbox again.').waitFor();
    assert.deepEqual(client.cloud.requests.filter((r) => r.method === 'DELETE').map((r) => r.path), ['/v2/members/me/inbox/mutes/agent%3Aag%2F1']);
    assert.deepEqual(state.mutes.map((m) => m.key), ['sender:bob']);
    await client.close();
  });


  it('profile stats: a failed read offers a retry; the overview, the year by day, week and running total, and tokens by model', async () => {
    const state = settingsState();
    const day = (ago) => new Date(Date.now() - ago * 86_400_000).toISOString().slice(0, 10);
    const long = (d) => new Date(`${d}T00:00:00Z`).toLocaleDateString('en-US', { timeZone: 'UTC', month: 'short', day: 'numeric', year: 'numeric' });
    state.statsFailures = Infinity;
    state.stats = {
      lifetimeTokens: 1_234_567, peakTokens: { tokens: 48_200, date: day(1) }, longestChat: { tokens: 31_000, title: 'Quarterly plan' },
      currentStreakDays: 1, longestStreakDays: 12, activeSince: `${day(300)}T08:00:00Z`,
      days: [{ date: day(0), tokens: 1_500 }, { date: day(1), tokens: 48_200 }, { date: day(400), tokens: 9_999 }],
      models: [{ model: 'gpt-5-mini', tokens: 200_000 }, { model: 'claude-sonnet-4-5-20250929', tokens: 1_000_000 }, { model: 'glm-4-6', tokens: 34_567 }],
    };
    for (const colorScheme of ['light', 'dark']) {
      const { client } = await settingsClient({ state, colorScheme });
      const page = await client.open('main', '/settings/profile');
      if (colorScheme === 'light') {
        await page.getByText('Could not load your stats.').waitFor();
        state.statsFailures = 0;
        await page.getByRole('region', { name: 'Overview' }).getByRole('button', { name: 'Try again' }).click();
      }
      const overview = page.locator('[data-slot="stats-overview"]');
      await overview.waitFor();
      assert.deepEqual(await overview.locator('[data-slot="stat"]').allTextContents(), [
        'Lifetime tokens1.2M', `Peak tokens48.2K${long(day(1))}`, 'Longest chat31KQuarterly plan', 'Current streak1 day', 'Longest streak12 days',
      ]);
      assert.deepEqual(state.statsAsked.at(-1), 'UTC');
      const grid = page.getByRole('grid', { name: 'Your activity over the past year' });
      const cell = (d) => grid.locator(`[role="gridcell"][aria-label$="on ${long(d)}"]`);
      assert.equal(await cell(day(0)).getAttribute('title'), `1,500 tokens on ${long(day(0))}`);
      assert.equal(await cell(day(0)).getAttribute('data-level'), '1');
      assert.equal(await cell(day(1)).getAttribute('data-level'), '4');
      assert.equal(await cell(day(2)).getAttribute('title'), `No activity on ${long(day(2))}`);
      assert.equal(await cell(day(400)).count(), 0, 'a day over a year old is not in the grid');
      const cells = await grid.locator('[role="gridcell"]').count();
      assert.ok(cells >= 365 && cells <= 371, `${cells} days`);
      await page.getByText(`Days shown in UTC. Active since ${long(day(300))}.`).waitFor();
      const models = page.getByRole('region', { name: 'Models' }).locator('[data-slot="settings-row"]');
      assert.deepEqual(await models.allTextContents(), ['Claude Sonnet 4.5' + '1M tokens', 'GPT 5 Mini200K tokens', 'GLM 4.6' + '34.6K tokens']);
      if (colorScheme === 'light') {
        // The running total: every day from the first active one on holds the sum so far.
        await page.getByRole('tab', { name: 'Cumulative' }).click();
        await cell(day(0)).and(page.locator('[data-level="4"]')).waitFor();
        assert.equal(await cell(day(0)).getAttribute('title'), `49,700 tokens on ${long(day(0))}`);
        await page.getByRole('tab', { name: 'Weekly' }).click();
        const weekly = Number((await cell(day(0)).getAttribute('title')).split(' ')[0].replace(/,/g, ''));
        assert.ok(weekly === 1_500 || weekly === 49_700, 'the week holds today, and yesterday when in the same week');
      }
      await overview.scrollIntoViewIfNeeded();
      await shot(page, `profile-stats-${colorScheme}`);
      await client.close();
    }
    const empty = settingsState();
    const { client } = await settingsClient({ state: empty });
    const page = await client.open('main', '/settings/profile');
    await page.getByText('No activity yet. Your stats appear here once you start working.').waitFor();
    assert.equal(await page.getByRole('grid').count(), 0);
    await client.close();
  });

  it('the profile form shows the username rule, sends trimmed fields, and uploads a cropped picture as raw bytes', async () => {
    const uploads = [];
    const { client } = await settingsClient({ shell: { members_upload_avatar: (args) => { uploads.push(args); return { avatarUrl: null }; } } });
    client.shell.overrides.set('ipc_raw_body_probe', () => true);
    const headers = [];
    const original = client.shell.handle.bind(client.shell);
    client.shell.handle = (page, request) => {
      if (request.cmd === 'members_upload_avatar') headers.push(request.headers);
      return original(page, request);
    };
    client.cloud.on(({ method, path, body }) => {
      if (method === 'PATCH' && path === '/v2/members/me') return { status: 200, body: { data: { member: { ...body } } } };
      return undefined;
    });
    const page = await client.open('main', '/settings/profile');
    const save = page.getByRole('button', { name: 'Save changes' });
    await page.getByLabel('Full name').waitFor();
    assert.equal(await save.isDisabled(), true, 'nothing changed yet');
    for (const bad of ['a', 'al ex', 'a'.repeat(31)]) {
      await page.getByLabel('Username').fill(bad);
      await page.getByText('Use 2–30 letters, numbers, hyphens, or underscores.').waitFor();
      assert.equal(await save.isDisabled(), true, `"${bad}" cannot be saved`);
    }
    await page.getByLabel('Username').fill('  ada_l ');
    await page.getByLabel('Title').fill('  Analyst ');
    await save.click();
    await page.getByText('Profile saved.').waitFor();
    const patch = client.cloud.requests.find((r) => r.method === 'PATCH' && r.path === '/v2/members/me');
    assert.deepEqual(patch.body, { displayName: 'Ada', title: 'Analyst', username: 'ada_l', timezone: 'UTC' });

    // A 3 x 2 PNG, chosen as the file chooser would hand it over.
    const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAMAAAACCAYAAACddGYaAAAAEUlEQVR4nGM4ISf3H4YZkDkAmxUME7OZWHkAAAAASUVORK5CYII=', 'base64');
    await page.getByLabel('Choose a picture').setInputFiles({ name: 'me.jpg', mimeType: 'image/png', buffer: png });
    const crop = page.locator('[data-slot="crop-dialog"]');
    await crop.getByRole('heading', { name: 'Crop your photo' }).waitFor();
    await shot(page, 'settings-profile-crop-light');
    await crop.getByRole('button', { name: 'Save photo' }).click();
    await page.getByText('Profile picture updated.').waitFor();
    assert.equal(uploads.length, 1);
    const bytes = Buffer.from(uploads[0].__bytes, 'base64');
    assert.equal(bytes.subarray(1, 4).toString('latin1'), 'PNG', 'the cropped square travels as raw PNG bytes');
    assert.deepEqual(JSON.parse(decodeURIComponent(headers[0]['x-wendral-upload'])), { filename: 'me.png', contentType: 'image/png' });
    await client.close();
  });

  for (const scheme of ['light', 'dark']) {
    it(`settings screens in ${scheme}`, async () => {
      const { client } = await settingsClient({ colorScheme: scheme, shell: { updater_is_enabled: () => true, 'plugin:app|version': () => '0.1.375' } });
      const page = await client.open('main', '/settings/notifications');
      await page.getByRole('switch', { name: 'When an agent finishes' }).waitFor();
      await shot(page, `settings-notifications-${scheme}`);
      for (const [route, heading] of [['/settings/security', 'Security & access'], ['/settings/shortcuts', 'Keyboard shortcuts'], ['/settings/updates', 'Updates'], ['/settings/preferences', 'Preferences']]) {
        await page.evaluate((r) => { history.pushState({}, '', r); window.dispatchEvent(new PopStateEvent('popstate')); }, route);
        await page.getByRole('heading', { name: heading, exact: true }).waitFor();
        await page.waitForTimeout(150);
        await shot(page, `settings-${route.split('/').pop()}-${scheme}`);
      }
      await client.close();
    });
  }
});

describe('updates', () => {
  // The updater's progress frames, sent by the test through the page's channel.
  function scriptedUpdater(client, { found = true } = {}) {
    const control = { send: null, finish: null, checks: 0 };
    client.shell.overrides.set('updater_is_enabled', () => true);
    client.shell.overrides.set('plugin:app|version', () => '0.1.375');
    client.shell.overrides.set('plugin:updater|check', () => {
      control.checks += 1;
      return found ? { rid: 3, currentVersion: '0.1.375', version: '0.2.0', date: '2026-12-01T10:00:00Z', body: 'Faster start' } : null;
    });
    client.shell.overrides.set('plugin:updater|download_and_install', (args) => new Promise((resolve, reject) => {
      const id = Number(String(args.onEvent).split(':')[1]);
      const page = [...client.shell.windows.keys()].find((p) => !p.isClosed());
      control.send = (frame) => page.evaluate(([i, f]) => window.__mockFrame(i, f), [id, frame]);
      control.finish = (error) => (error ? reject(error) : resolve(null));
    }));
    client.shell.overrides.set('plugin:process|restart', () => null);
    return control;
  }

  it('the version floor blocks every screen; "Update now" downloads with progress and restarts', async () => {
    const state = settingsState();
    state.floor = { status: 426, body: { error: { code: 'CLIENT_UPGRADE_REQUIRED', message: 'too old' } } };
    const { client } = await settingsClient({ state });
    const updater = scriptedUpdater(client);
    const page = await client.open('main', '/chat');
    const screen = page.locator('[data-slot="version-floor"]');
    await screen.getByRole('heading', { name: 'Update Wendral to continue' }).waitFor();
    await screen.getByText('You have 0.1.375. A newer version is required.').waitFor();
    assert.equal(await page.locator('[data-slot="app-frame"]').count(), 0);
    await shot(page, 'version-floor-light');
    await screen.getByRole('button', { name: 'Update now' }).click();
    while (!updater.send) await new Promise((r) => setTimeout(r, 20));
    await updater.send({ event: 'Started', data: { contentLength: 200 } });
    await updater.send({ event: 'Progress', data: { chunkLength: 50 } });
    await screen.getByRole('button', { name: 'Downloading… 25%' }).waitFor();
    assert.equal(await screen.getByRole('button', { name: 'Downloading… 25%' }).isDisabled(), true);
    await shot(page, 'version-floor-downloading-light');
    await updater.send({ event: 'Progress', data: { chunkLength: 150 } });
    await updater.send({ event: 'Finished' });
    updater.finish();
    for (let i = 0; i < 100 && client.shell.named('plugin:process|restart').length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(client.shell.named('plugin:process|restart').length, 1, 'the installed update restarts the client');
    assert.deepEqual(client.shell.named('plugin:updater|download_and_install').map((c) => c.args.rid), [3]);
    await client.close();
  });

  it('a failed download says so; when no update exists and the cloud accepts the build again, the screen goes away', async () => {
    const state = settingsState();
    state.floor = { status: 200, body: { data: { minVersion: '0.2.0', downloadUrl: 'https://wendral.ai/get' } } };
    const { client } = await settingsClient({ state, colorScheme: 'dark' });
    const updater = scriptedUpdater(client);
    const page = await client.open('main', '/chat');
    const screen = page.locator('[data-slot="version-floor"]');
    await screen.getByText('You have 0.1.375. Version 0.2.0 or newer is required.').waitFor();
    await screen.getByRole('button', { name: 'Update now' }).click();
    while (!updater.finish) await new Promise((r) => setTimeout(r, 20));
    updater.finish("the update's signature is not valid: the signature does not match the file");
    await screen.getByText("The update didn't finish: the update's signature is not valid: the signature does not match the file").waitFor();
    await shot(page, 'version-floor-error-dark');
    // Nothing to install any more, and the cloud serves this build again.
    client.shell.overrides.set('plugin:updater|check', () => null);
    state.floor = { status: 200, body: { data: { minVersion: '0.1.0' } } };
    await screen.getByRole('button', { name: 'Try again' }).click();
    await page.locator('[data-slot="app-frame"]').waitFor();
    assert.equal(await screen.count(), 0);
    await client.close();
  });

  it('the sign-in frame offers a known update: its label follows the install, a failure says so, a failed restart too', async () => {
    for (const outcome of ['restart', 'download fails', 'restart fails']) {
      const client = await newClient(env.browser, env.site.baseUrl, { colorScheme: outcome === 'restart' ? 'dark' : 'light' });
      const updater = scriptedUpdater(client);
      if (outcome === 'restart fails') client.shell.overrides.set('plugin:process|restart', () => { throw new Error('exec refused'); });
      const page = await client.open('main', '/signin');
      const button = page.locator('[data-slot="signin-update"]');
      await button.getByText('Update available v0.2.0').waitFor();
      if (outcome === 'restart') await shot(page, 'signin-update-dark');
      await button.click();
      while (!updater.send) await new Promise((r) => setTimeout(r, 20));
      await updater.send({ event: 'Started', data: { contentLength: 400 } });
      await updater.send({ event: 'Progress', data: { chunkLength: 100 } });
      await button.getByText('Downloading update… 25%').waitFor();
      assert.equal(await button.isDisabled(), true);
      if (outcome === 'download fails') {
        updater.finish('signature mismatch');
        await page.getByText('Update failed — retry').first().waitFor();
        await button.getByText('Update failed — retry').waitFor();
        assert.equal(await button.getAttribute('title'), 'signature mismatch');
        assert.equal(client.shell.named('plugin:process|restart').length, 0);
      } else {
        await updater.send({ event: 'Finished' });
        updater.finish();
        if (outcome === 'restart') {
          for (let i = 0; i < 100 && client.shell.named('plugin:process|restart').length === 0; i++) await new Promise((r) => setTimeout(r, 50));
          assert.equal(client.shell.named('plugin:process|restart').length, 1);
          await button.getByText('Updating…').waitFor();
        } else {
          await page.getByText('Update installed — restart failed').waitFor();
          await button.getByText('Update ready — restart').waitFor();
          assert.equal(await button.isDisabled(), false);
        }
      }
      assert.equal(updater.checks >= 2, true, 'the press checks again before installing');
      await client.close();
    }
  });

  it('the updates screen checks, installs with progress and offers the restart', async () => {
    const { client } = await settingsClient();
    const updater = scriptedUpdater(client);
    const page = await client.open('main', '/settings/updates');
    await page.locator('[data-slot="current-version"]', { hasText: '0.1.375' }).waitFor();
    await page.getByRole('button', { name: 'Check now' }).click();
    const row = page.locator('[data-slot="settings-row"]', { hasText: 'Wendral 0.2.0' });
    await row.getByText('Published Dec 1, 2026').waitFor();
    await row.getByRole('button', { name: 'Install update' }).click();
    while (!updater.send) await new Promise((r) => setTimeout(r, 20));
    await updater.send({ event: 'Started', data: { contentLength: 400 } });
    await updater.send({ event: 'Progress', data: { chunkLength: 100 } });
    await page.getByText('25% downloaded').waitFor();
    await updater.send({ event: 'Finished' });
    updater.finish();
    await page.getByText('Update installed. Restart Wendral to apply it.').waitFor();
    await row.getByRole('button', { name: 'Restart to apply' }).click();
    for (let i = 0; i < 100 && client.shell.named('plugin:process|restart').length === 0; i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(client.shell.named('plugin:process|restart').length, 1);
    assert.equal(client.shell.store().has('update_available'), false);
    await client.close();
  });
});

describe('organization', () => {
  it('name and URL save on leaving the field; a taken URL is put back', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/workspace/general');
    await page.getByLabel('Name').fill('Acme Labs');
    await page.keyboard.press('Enter');
    await page.getByText('Organization name saved.').waitFor();
    await page.getByLabel('URL').fill('Bad Slug');
    assert.equal(await page.getByLabel('URL').inputValue(), 'bad slug', 'lower-cased as typed');
    await page.getByLabel('Name').focus();
    await page.getByText('Use 2–48 lowercase letters, numbers, or dashes.').waitFor();
    await page.getByLabel('URL').fill('taken');
    await page.getByLabel('Name').focus();
    await page.getByText('That URL is already taken.').waitFor();
    await page.waitForFunction(() => document.querySelector('#org-slug').value === 'acme');
    assert.deepEqual(state.orgPatches, [{ name: 'Acme Labs' }]);
    await shot(page, 'organization-light');
    await client.close();
  });

  it('deleting asks the cloud first on every opening, then takes the typed slug (trimmed), never the name', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/workspace/general');
    await page.getByRole('button', { name: 'Delete organization' }).click();
    const dialog = page.locator('[data-slot="delete-org"]');
    await dialog.getByText('3 members, 2 agents and 4 spaces will be deleted.').waitFor();
    await dialog.getByText('Two runs are still going.').waitFor();
    const confirm = dialog.getByRole('button', { name: 'Delete organization' });
    await dialog.getByLabel('Type this to confirm.').fill('Acme');
    assert.equal(await confirm.isDisabled(), true, 'the name is not the slug');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Delete organization' }).click();
    await dialog.getByText('3 members, 2 agents and 4 spaces will be deleted.').waitFor();
    await dialog.getByLabel('Type this to confirm.').fill('acme ');
    await shot(page, 'organization-delete-light');
    await confirm.click();
    await waitForPath(page, '/signin');
    assert.deepEqual(state.deletes, ['/v2/orgs/org_1', '/v2/orgs/org_1', '/v2/orgs/org_1?confirmToken=tok_2']);
    assert.equal(client.shell.sealed, null, 'signed out of this device');
    await client.close();
  });

  it('only the owner sees the danger zone', async () => {
    const state = settingsState();
    state.role = 'admin';
    const { client } = await settingsClient({ state });
    const page = await client.open('main', '/settings/workspace/general');
    await page.getByLabel('Name').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Delete organization' }).count(), 0);
    await client.close();
  });
});

describe('security and data', () => {
  const lastKnown = (page) => page.evaluate(() => localStorage.getItem('wendral.desktopMaskingMode.lastKnown.org_1'));

  it('the owner turns pseudonymization on (the record and the last known value follow); a failed change is put back', async () => {
    const { client, state } = await settingsClient({ colorScheme: 'dark' });
    const page = await client.open('main', '/settings/workspace/security');
    const toggle = page.getByRole('switch', { name: 'Personal data pseudonymization' });
    await toggle.waitFor();
    assert.equal(await toggle.getAttribute('aria-checked'), 'false', 'a record without a value reads as off');
    await toggle.click();
    await page.getByText('Pseudonymization policy updated for this organization.').waitFor();
    assert.deepEqual(state.orgPatches, [{ settings: { timezone: 'UTC', desktopMaskingMode: 'required' } }]);
    assert.equal(await toggle.getAttribute('aria-checked'), 'true');
    assert.equal(await lastKnown(page), 'required');
    await page.getByRole('button', { name: 'What this doesn’t cover' }).click();
    await page.getByText('Messages in Spaces').waitFor();
    await shot(page, 'security-data-dark');

    state.failOrgPatch = true;
    await toggle.click();
    await page.getByText('Could not change the pseudonymization setting. Please try again.').waitFor();
    await page.waitForFunction(() => document.querySelector('#org-masking')?.getAttribute('aria-checked') === 'true');
    assert.equal(await lastKnown(page), 'required', 'a failed change leaves the last known value');
    assert.equal(state.orgSettings.desktopMaskingMode, 'required');
    await client.close();
  });

  it('an admin reads the policy but cannot change it', async () => {
    const state = settingsState();
    state.role = 'admin';
    state.orgSettings = { timezone: 'UTC', desktopMaskingMode: 'local_only' };
    const { client } = await settingsClient({ state });
    const page = await client.open('main', '/settings/workspace/security');
    const toggle = page.getByRole('switch', { name: 'Personal data pseudonymization' });
    await page.getByText('Only the organization owner can change this.').waitFor();
    assert.equal(await toggle.getAttribute('aria-checked'), 'true', 'the older "local_only" reads as required');
    assert.equal(await toggle.isDisabled(), true);
    await shot(page, 'security-data-light');
    assert.equal(state.orgPatches, undefined);
    await client.close();
  });
});

describe('members', () => {
  const row = (page, table, text) => page.locator(`[data-table="${table}"] [data-slot="table-row"]`, { hasText: text });
  const act = async (page, who, action) => {
    await row(page, 'humans', who).getByRole('button', { name: 'Member actions' }).click();
    await page.getByRole('menuitem', { name: action }).click();
  };

  it('lists humans and agents with their statuses and dates, 100 at a time, and searches through the cloud', async () => {
    const state = settingsState();
    for (let i = 4; i <= 120; i++) state.humans.push({ id: `mem_${i}`, displayName: `Person ${i}`, email: `p${i}@example.com`, role: 'member', status: i % 2 ? 'pending' : 'odd-status', joinedAt: '2025-08-01T10:00:00Z', lastActiveAt: null });
    const { client } = await settingsClient({ state, colorScheme: 'dark' });
    const page = await client.open('main', '/settings/workspace/members');
    const humans = page.locator('[data-table="humans"] [data-slot="table-row"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-table="humans"] [data-slot="table-row"]').length === 100);
    const cells = async (who) => (await row(page, 'humans', who).locator('td').allTextContents()).slice(0, 5);
    assert.deepEqual(await cells('Bob Stone'), ['Bob Stonebob@example.com', 'Admin', 'Active', new Date('2025-06-01T10:00:00Z').toLocaleDateString(undefined, { dateStyle: 'medium' }), 'Never']);
    assert.equal(await row(page, 'humans', 'ada@example.com').getByText('You', { exact: true }).count(), 1);
    assert.deepEqual((await cells('p5@')).slice(2, 3), ['Pending']);
    assert.deepEqual((await cells('p6@')).slice(2, 3), ['Unknown'], 'a status the screen does not know');
    assert.equal(await row(page, 'agents', 'Scout').getByRole('link', { name: 'Open agent' }).getAttribute('href'), '/agents/agt_1');
    await shot(page, 'members-dark');
    await page.getByRole('button', { name: 'Load more' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[data-table="humans"] [data-slot="table-row"]').length === 120);
    assert.equal(state.memberAsks.filter((a) => a.kind === 'human').at(-1).cursor, '100');

    await page.getByLabel('Search by name or email').fill('cleo');
    await page.waitForFunction(() => document.querySelectorAll('[data-table="humans"] [data-slot="table-row"]').length === 1);
    assert.equal(await humans.first().locator('td').nth(2).textContent(), 'Suspended');
    assert.ok(state.memberAsks.every((a) => a.limit === '100'));
    assert.ok(state.memberAsks.some((a) => a.kind === 'human' && a.q === 'cleo'));
    await client.close();
  });

  it('changes roles (the last owner is kept), suspends, invites by e-mail and link, and revokes an invitation', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/workspace/members');
    await row(page, 'humans', 'Bob Stone').waitFor();

    await act(page, 'ada@example.com', 'Change role…');
    await page.locator('[data-slot="role-dialog"]').getByRole('radio', { name: /^Member/ }).click();
    await page.locator('[data-slot="role-dialog"]').getByRole('button', { name: 'Change role' }).click();
    await page.getByText('There must be at least one owner. Promote someone else first.').waitFor();
    await page.keyboard.press('Escape');
    await act(page, 'Bob Stone', 'Change role…');
    await page.locator('[data-slot="role-dialog"]').getByRole('radio', { name: /^Member/ }).click();
    await page.locator('[data-slot="role-dialog"]').getByRole('button', { name: 'Change role' }).click();
    await page.getByText('Role updated.').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-member="mem_2"] td:nth-child(2)')?.textContent === 'Member');
    await act(page, 'Bob Stone', 'Suspend human…');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Suspend member' }).click();
    await page.getByText('Member suspended.').waitFor();
    assert.equal(state.humans[1].status, 'suspended');
    assert.equal(await row(page, 'humans', 'ada@example.com').getByRole('button', { name: 'Member actions' }).count(), 1);

    await page.getByRole('button', { name: 'Invite', exact: true }).click();
    const dialog = page.locator('[data-slot="invite-dialog"]');
    const cases = [['bob@', 'Enter a valid email address.'], ['bob@example.com', 'That email is already a member of this organization.'], ['dee@example.com', 'Invitation sent to dee@example.com.']];
    for (const [email, text] of cases) {
      if (!(await dialog.isVisible())) await page.getByRole('button', { name: 'Invite', exact: true }).click();
      await dialog.getByLabel('Email address').fill(email);
      await dialog.getByRole('button', { name: 'Send invite' }).click();
      await page.getByText(text).waitFor();
    }
    assert.deepEqual(state.invitePosts, [{ kind: 'email', email: 'bob@example.com', role: 'member' }, { kind: 'email', email: 'dee@example.com', role: 'member' }]);

    await page.getByRole('button', { name: 'Invite', exact: true }).click();
    await dialog.getByRole('tab', { name: 'Invite link' }).click();
    await dialog.getByRole('radio', { name: /^Admin/ }).click();
    for (const [uses, shown] of [['0', 'Must be a positive number.'], ['2.5', 'Must be a positive number.']]) {
      await dialog.getByLabel('Max uses').fill(uses);
      await dialog.getByRole('button', { name: 'Create link' }).click();
      await dialog.getByText(shown).waitFor();
    }
    await dialog.getByLabel('Max uses').fill('3');
    await dialog.getByRole('button', { name: 'Create link' }).click();
    await dialog.getByText('Anyone with this link can join as Admin. Copy it now — it won\'t be shown again.').waitFor();
    assert.equal(await dialog.getByRole('textbox', { name: 'Invite link' }).inputValue(), 'https://wendral.test/join/abc123');
    await shot(page, 'members-invite-link-light');
    assert.deepEqual(state.invitePosts.at(-1), { kind: 'link', role: 'admin', maxUses: 3 });
    await dialog.getByRole('button', { name: 'Done' }).click();

    const pending = page.locator('[data-table="invites"] [data-slot="table-row"]');
    await page.waitForFunction(() => document.querySelectorAll('[data-table="invites"] [data-slot="table-row"]').length === 3);
    assert.deepEqual(await pending.first().locator('td').allTextContents().then((t) => t.slice(0, 3)), ['Invite link', 'Member', '2/5 uses']);
    assert.equal(await pending.nth(2).locator('td').nth(2).textContent(), '0/3 uses');
    await pending.first().getByRole('button', { name: 'Revoke invitation' }).click();
    await page.getByText('Invitation revoked.').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-table="invites"] [data-slot="table-row"]').length === 2);
    await client.close();
  });

  it("edits a member's name, username and e-mail with their rules, and checks teams on and off (the default team stays)", async () => {
    const state = settingsState();
    state.humans[2].username = 'cleo';
    const { client } = await settingsClient({ state, colorScheme: 'dark' });
    const page = await client.open('main', '/settings/workspace/members');
    await row(page, 'humans', 'Bob Stone').waitFor();
    const cases = [
      ['Update name…', 'edit-displayName', '   ', 'Enter a name.'],
      ['Update name…', 'edit-displayName', '  Robert Stone ', 'Name updated.'],
      ['Update username…', 'edit-username', '.bob', 'Use up to 30 letters, numbers, dots, dashes or underscores (start and end alphanumeric).'],
      ['Update username…', 'edit-username', 'cleo', 'That username is already taken.'],
      ['Update username…', 'edit-username', 'bob.s', 'Username updated.'],
      ['Update email…', 'edit-email', 'bob@@example.com', 'Enter a valid email address.'],
      ['Update email…', 'edit-email', 'ada@example.com', 'That email is already in use.'],
      ['Update email…', 'edit-email', 'robert@example.com', 'Email updated.'],
    ];
    for (const [action, slot, typed, shown] of cases) {
      const dialog = page.locator(`[data-slot="${slot}"]`);
      if (!(await dialog.isVisible())) await act(page, 'bob@example.com', action);
      await dialog.getByRole('textbox').fill(typed);
      await dialog.getByRole('button', { name: 'Save' }).click();
      await page.getByText(shown, { exact: true }).first().waitFor();
      if (shown.endsWith('updated.')) await dialog.waitFor({ state: 'detached' });
    }
    assert.deepEqual(state.memberPatches.map((p) => p.body), [{ displayName: 'Robert Stone' }, { username: 'cleo' }, { username: 'bob.s' }, { email: 'ada@example.com' }, { email: 'robert@example.com' }],
      'values trimmed, nothing sent for a value the rule refuses');
    await page.waitForFunction(() => document.querySelector('[data-member="mem_2"]')?.textContent.includes('Robert Stonerobert@example.com'));

    await act(page, 'robert@example.com', 'Manage teams…');
    const teams = page.locator('[data-slot="member-teams-dialog"]');
    const box = (name) => teams.getByRole('checkbox', { name });
    await box('Everyone').waitFor();
    assert.deepEqual([await box('Everyone').getAttribute('data-state'), await box('Everyone').isDisabled()], ['checked', true]);
    assert.equal(await box('Engineering').getAttribute('data-state'), 'checked');
    assert.equal(await box('Operations').getAttribute('data-state'), 'unchecked');
    await shot(page, 'members-teams-dark');
    await box('Operations').click();
    await page.getByText('Added to team.').waitFor();
    await box('Engineering').click();
    await page.getByText('Removed from team.').waitFor();
    await page.waitForFunction(() => document.querySelector('[data-slot="member-teams-dialog"] [aria-label="Engineering"]')?.dataset.state === 'unchecked');
    assert.deepEqual(state.teamWrites.map((w) => [w.method, w.path, w.body?.memberId ?? null]), [
      ['POST', '/v2/teams/team_ops/members', 'mem_2'], ['DELETE', '/v2/teams/team_eng/members/mem_2', null],
    ]);
    await client.close();
  });

  it('a member reads the lists without actions, invitations or the invite button', async () => {
    const state = settingsState();
    state.role = 'member';
    const { client } = await settingsClient({ state });
    const page = await client.open('main', '/settings/workspace/members');
    await row(page, 'humans', 'Bob Stone').waitFor();
    await row(page, 'agents', 'Scout').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Member actions' }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Invite', exact: true }).count(), 0);
    assert.equal(await page.getByRole('heading', { name: 'Pending invitations' }).count(), 0);
    await shot(page, 'members-light');
    await client.close();
  });
});

describe('teams', () => {
  const teamRow = (page, text) => page.locator('[data-table="teams"] [data-slot="table-row"]', { hasText: text });
  const teamAct = async (page, team, action) => {
    await teamRow(page, team).getByRole('button', { name: 'Team actions' }).click();
    await page.getByRole('menuitem', { name: action }).click();
  };

  it('lists and searches teams, creates one by the form\'s rules, renames and deletes one', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/workspace/teams');
    await teamRow(page, 'Engineering').waitFor();
    assert.deepEqual((await teamRow(page, 'Engineering').locator('td').allTextContents()).slice(0, 3),
      ['Engineeringengineering', '2', new Date('2025-09-01T10:00:00Z').toLocaleDateString(undefined, { dateStyle: 'medium' })]);
    assert.equal(await teamRow(page, 'everyone').locator('td').nth(1).textContent(), '3', 'the default team counts every human');
    await page.getByLabel('Search by name or slug').fill('OPS');
    await page.waitForFunction(() => document.querySelectorAll('[data-table="teams"] [data-slot="table-row"]').length === 1);
    await teamRow(page, 'Operations').waitFor();
    await page.getByLabel('Search by name or slug').fill('');
    await shot(page, 'teams-light');

    await page.getByRole('button', { name: 'New team' }).click();
    const dialog = page.locator('[data-slot="new-team"]');
    await dialog.getByLabel('Name').fill('Design Review');
    assert.equal(await dialog.getByLabel('URL slug').inputValue(), 'design-review', 'the slug follows the name');
    const cases = [
      ['', 'design', 'Give the team a name.'],
      ['Design', 'D', 'Use 2–48 lowercase letters, numbers, or dashes.'],
      ['Design', 'a b', 'Use 2–48 lowercase letters, numbers, or dashes.'],
      ['Design', 'engineering', 'That slug is already taken.'],
    ];
    for (const [name, slug, shown] of cases) {
      await dialog.getByLabel('Name').fill(name);
      await dialog.getByLabel('URL slug').fill(slug);
      await dialog.getByRole('button', { name: 'Create team' }).click();
      await dialog.getByText(shown).waitFor();
    }
    await dialog.getByLabel('URL slug').fill(' design ');
    await dialog.getByLabel('Description').fill('  Looks at everything. ');
    await dialog.getByRole('button', { name: 'Create team' }).click();
    await page.getByText('Team created.').waitFor();
    await teamRow(page, 'Design').waitFor();
    assert.deepEqual(state.teamWrites.filter((w) => w.method === 'POST').map((w) => w.body), [
      { name: 'Design', slug: 'engineering', description: null }, { name: 'Design', slug: 'design', description: 'Looks at everything.' },
    ], 'refused drafts are never sent; the sent one is trimmed');

    await teamAct(page, 'Operations', 'Rename…');
    await page.locator('[data-slot="rename-team"]').getByLabel('Name').fill('Ops & Support');
    await page.locator('[data-slot="rename-team"]').getByRole('button', { name: 'Save' }).click();
    await page.getByText('Team updated.').waitFor();
    await teamRow(page, 'Ops & Support').waitFor();
    await teamRow(page, 'everyone').getByRole('button', { name: 'Team actions' }).click();
    assert.equal(await page.getByRole('menuitem', { name: 'Delete…' }).count(), 0, 'the default team cannot be deleted');
    await page.keyboard.press('Escape');
    await teamAct(page, 'Design', 'Delete…');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete team' }).click();
    await page.getByText('Team deleted.').waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-table="teams"] [data-slot="table-row"]').length === 3);
    await client.close();
  });

  it("a team's page and general settings: the default team's slug stays, an edit is saved, a deleted team returns to the list, an unknown one is not found", async () => {
    const { client, state } = await settingsClient({ colorScheme: 'dark' });
    const page = await client.open('main', '/settings/workspace/teams/team_all');
    await page.getByText('Visible to all organization members').waitFor();
    await shot(page, 'team-page-dark');
    await page.getByRole('link', { name: /General/ }).click();
    await waitForPath(page, '/settings/workspace/teams/team_all/general');
    const slug = page.getByLabel('URL slug');
    await slug.waitFor();
    assert.equal(await slug.getAttribute('readonly'), '');
    await page.getByText("The Everyone team's slug can't be changed.").waitFor();
    assert.equal(await page.getByRole('button', { name: 'Save' }).isDisabled(), true, 'nothing changed yet');
    await page.getByLabel('Description').fill('All of Acme.');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Team updated.').waitFor();
    assert.deepEqual(state.teamWrites.at(-1).body, { name: 'Everyone', description: 'All of Acme.' }, "the default team's slug is not sent");
    assert.equal(await page.getByRole('button', { name: 'Delete team' }).count(), 0);

    await page.goto(new URL('/settings/workspace/teams/team_eng/general', page.url()).href);
    await page.getByLabel('URL slug').fill('ops');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('That slug is already taken.').waitFor();
    await page.getByLabel('URL slug').fill('eng');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.getByText('Team updated.').waitFor();
    assert.equal(state.teams.find((t) => t.id === 'team_eng').slug, 'eng');
    await page.getByRole('button', { name: 'Delete team' }).click();
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete team' }).click();
    await waitForPath(page, '/settings/workspace/teams');
    await page.getByText('Team deleted.').waitFor();
    assert.equal(await teamRow(page, 'Engineering').count(), 0);

    await page.goto(new URL('/settings/workspace/teams/team_gone/members', page.url()).href);
    await page.getByRole('heading', { name: 'Team not found' }).waitFor();
    await client.close();
  });

  it("a team's members: lead and member roles, removal, adding humans and agents; a member only reads", async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/workspace/teams/team_eng/members');
    const member = (table, text) => page.locator(`[data-table="${table}"] [data-slot="table-row"]`, { hasText: text });
    await member('team-humans', 'Bob Stone').waitFor();
    assert.equal(await member('team-humans', 'Bob Stone').locator('td').nth(1).textContent(), 'Lead');
    assert.equal(await member('team-agents', 'Scout').locator('td').nth(1).textContent(), 'Member');
    const teamMemberAct = async (table, who, action) => {
      await member(table, who).getByRole('button', { name: 'Team member actions' }).click();
      await page.getByRole('menuitem', { name: action }).click();
    };
    await teamMemberAct('team-humans', 'Bob Stone', 'Make member');
    await page.waitForFunction(() => document.querySelector('[data-table="team-humans"] [data-member="mem_2"] td:nth-child(2)')?.textContent === 'Member');
    await teamMemberAct('team-agents', 'Scout', 'Make lead');
    await page.waitForFunction(() => document.querySelector('[data-table="team-agents"] [data-member="agt_1"] td:nth-child(2)')?.textContent === 'Lead');
    await teamMemberAct('team-agents', 'Scout', 'Remove from team');
    await page.getByRole('alertdialog').getByRole('button', { name: 'Remove from team' }).click();
    await page.getByText('Removed from team.').waitFor();
    await page.getByText('No agents on this team yet.').waitFor();

    await page.getByRole('button', { name: 'Add member' }).click();
    const dialog = page.locator('[data-slot="add-team-member"]');
    await dialog.locator('[data-candidate="mem_1"]').waitFor();
    assert.deepEqual(await dialog.locator('[data-candidate]').evaluateAll((els) => els.map((e) => e.dataset.candidate)), ['mem_1', 'mem_3'], 'those on the team are not offered');
    await shot(page, 'team-add-member-light');
    await dialog.locator('[data-candidate="mem_3"]').getByRole('button', { name: 'Add' }).click();
    await page.getByText('Added to team.').waitFor();
    await dialog.locator('[data-candidate="mem_3"]').waitFor({ state: 'detached' });
    await dialog.getByRole('tab', { name: 'Agents' }).click();
    await dialog.locator('[data-candidate="agt_1"]').getByRole('button', { name: 'Add' }).click();
    await dialog.getByText('Every agent is already on this team.').waitFor();
    await dialog.getByRole('tab', { name: 'Humans' }).click();
    await dialog.locator('[data-candidate="mem_1"]').getByRole('button', { name: 'Add' }).click();
    await dialog.getByText('Everyone is already on this team.').waitFor();
    assert.deepEqual(state.teamWrites.map((w) => [w.method, w.path, w.body]), [
      ['PATCH', '/v2/teams/team_eng/members/mem_2', { role: 'member' }],
      ['PATCH', '/v2/teams/team_eng/members/agt_1', { role: 'lead' }],
      ['DELETE', '/v2/teams/team_eng/members/agt_1', undefined],
      ['POST', '/v2/teams/team_eng/members', { memberId: 'mem_3', role: 'member' }],
      ['POST', '/v2/teams/team_eng/members', { memberId: 'agt_1', role: 'member' }],
      ['POST', '/v2/teams/team_eng/members', { memberId: 'mem_1', role: 'member' }],
    ]);
    await client.close();

    const reader = settingsState();
    reader.role = 'member';
    const second = await settingsClient({ state: reader });
    const view = await second.client.open('main', '/settings/workspace/teams/team_eng/members');
    await view.getByText('Only organization owners and admins can edit this team.').waitFor();
    await view.locator('[data-table="team-humans"] [data-member="mem_2"]').waitFor();
    assert.equal(await view.getByRole('button', { name: 'Team member actions' }).count(), 0);
    assert.equal(await view.getByRole('button', { name: 'Add member' }).count(), 0);
    await view.goto(new URL('/settings/workspace/teams/team_eng/general', view.url()).href);
    await view.getByText('Only organization owners and admins can edit this team.').waitFor();
    assert.equal(await view.getByLabel('Name').isDisabled(), true);
    await view.goto(new URL('/settings/workspace/teams', view.url()).href);
    await view.locator('[data-table="teams"] [data-slot="table-row"]').first().waitFor();
    assert.equal(await view.getByRole('button', { name: 'New team' }).count(), 0);
    assert.equal(await view.getByRole('button', { name: 'Team actions' }).count(), 0);
    await second.client.close();
  });
});

describe('billing', () => {
  const opened = (client) => client.shell.named('open_external').map((c) => c.args.url);

  it('a member sees only the notices on billing and credits, and no organisation money is asked for', async () => {
    const state = settingsState();
    state.role = 'member';
    const { client } = await settingsClient({ state });
    const page = await client.open('main', '/settings/workspace/billing');
    await page.getByText('Billing is managed by organization owners and admins').waitFor();
    assert.equal(await page.getByRole('button', { name: 'Add credits' }).count(), 0);
    await shot(page, 'billing-member-light');
    await page.evaluate(() => { history.pushState({}, '', '/settings/workspace/credits'); window.dispatchEvent(new PopStateEvent('popstate')); });
    await page.getByText('Credits are managed by organization owners and admins').waitFor();
    await page.evaluate(() => { history.pushState({}, '', '/settings/workspace/usage'); window.dispatchEvent(new PopStateEvent('popstate')); });
    await page.getByText('Usage is visible to organization owners and admins').waitFor();
    const money = client.cloud.requests.filter((r) => /\/v2\/orgs\/[^/]+\/(wallet|billing|usage)/.test(r.path));
    assert.deepEqual(money, []);
    await client.close();
  });

  it('usage: the strip for the period, models by spend; changing the period asks for its dates', async () => {
    const { client, state } = await settingsClient();
    const page = await client.open('main', '/settings/workspace/usage');
    const strip = page.locator('[data-slot="usage-strip"]');
    await strip.getByText('$12.34').waitFor();
    assert.match(await strip.textContent(), /Cache reads30%/);
    const models = page.getByRole('region', { name: 'Models' }).locator('[data-slot="settings-row"]');
    assert.deepEqual((await models.allTextContents()).map((t) => t.split(/\d/)[0]), ['Claude Sonnet ', 'GPT ']);
    await shot(page, 'usage-owner-light');
    await page.getByRole('tab', { name: 'Last 30 days' }).click();
    for (let i = 0; i < 100 && (state.usageAsked?.length ?? 0) < 2; i++) await new Promise((r) => setTimeout(r, 50));
    const [from, to] = state.usageAsked[1];
    assert.equal((Date.parse(to) - Date.parse(from)) / 86_400_000, 29, 'today and the 29 days before');
    await client.close();
  });

  it('a charge that fails twice opens hosted checkout with the same amount; the browser returns by deep link', async () => {
    const state = settingsState();
    state.chargeFailures = 2;
    const { client } = await settingsClient({ state, shell: { open_external: () => null, deep_link_scheme: () => 'wendral' } });
    const page = await client.open('main', '/settings/workspace/billing');
    await page.locator('[data-slot="wallet-balance"]', { hasText: '$12.50 available' }).waitFor();
    await shot(page, 'billing-owner-light');
    await page.getByRole('button', { name: 'Add credits' }).click();
    const dialog = page.locator('[data-slot="add-credits"]');
    await dialog.getByRole('radio', { name: 'Custom' }).click();
    await dialog.getByLabel('Amount (USD)').fill('19.99');
    await dialog.getByRole('button', { name: 'Add credits' }).click();
    await dialog.getByText('Enter an amount of $20 or more.').waitFor();
    await dialog.getByLabel('Amount (USD)').fill('50');
    await shot(page, 'billing-add-credits-light');
    await dialog.getByRole('button', { name: 'Add credits' }).click();
    await page.getByText('Opening checkout…').waitFor();
    const charges = client.cloud.requests.filter((r) => r.path === '/v2/orgs/org_1/wallet/charge');
    assert.equal(charges.length, 2, 'one retry');
    assert.equal(charges[0].body.requestId, charges[1].body.requestId, 'the retry is the same charge');
    assert.deepEqual(charges.map((r) => r.body.amountUsdMicros), [50_000_000, 50_000_000]);
    const topups = client.cloud.requests.filter((r) => r.path === '/v2/orgs/org_1/wallet/topup');
    assert.deepEqual(topups.map((r) => r.body), [{ amountUsdMicros: 50_000_000, returnScheme: 'wendral' }]);
    assert.deepEqual(opened(client), ['https://checkout.stripe.test/c/1']);

    // Checkout completes in the browser, which returns through the desktop link.
    state.wallet = { ...state.wallet, balanceUsdMicros: 62_500_000 };
    await client.shell.broadcast('deep-link://new-url', ['wendral://billing/credits?status=success']);
    await waitForPath(page, '/settings/workspace/credits');
    await page.getByText('Credits added.').waitFor();
    await page.locator('[data-slot="wallet-balance"]', { hasText: '$62.50 available' }).waitFor();
    assert.equal(client.shell.named('present_main_window').length, 1);
    await client.close();
  });

  it('credits: automatic reload with its error table, member spend caps and the history in pages', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, state } = await settingsClient({ colorScheme });
      const page = await client.open('main', '/settings/workspace/credits');
      await page.locator('[data-slot="wallet-balance"]', { hasText: '$12.50 available' }).waitFor();

      // History: sources by their names, line items under a cent to four decimals, 50 a page.
      const ledger = page.locator('[data-slot="ledger"] tbody tr');
      await ledger.first().waitFor();
      assert.equal(await ledger.count(), 50);
      const firstFour = (await ledger.allTextContents()).slice(0, 4);
      assert.match(firstFour[0], /^Model usage.*\$3\.10\$3\.41$/);
      assert.match(firstFour[1], /^Keep-alive.*\$0\.004\$0\.0044$/);
      assert.match(firstFour[2], /^Added credits.*—\$50\.00$/);
      assert.match(firstFour[3], /^Sandbox minutes/);
      await page.getByRole('region', { name: 'History' }).getByRole('button', { name: 'Load more' }).click();
      await ledger.nth(51).waitFor();
      assert.equal(await ledger.count(), 52);

      // Spend caps: unlimited, or the cap with its enforcement.
      const caps = page.locator('[data-slot="spend-caps"] tbody tr');
      await caps.first().waitFor();
      assert.match(await caps.nth(0).textContent(), /^AdaUnlimited\$9\.26/);
      assert.match(await caps.nth(1).textContent(), /^Bob Stone\$50\.00\/moEnforced\$12\.00/);
      if (colorScheme === 'light') {
        await page.getByRole('button', { name: 'Set spend cap for Ada' }).click();
        const capDialog = page.locator('[data-slot="spend-cap-dialog"]');
        for (const bad of ['0', '-5', '12.345', 'ten']) {
          await capDialog.getByLabel('Monthly cap (USD)').fill(bad);
          await capDialog.getByRole('button', { name: 'Save' }).click();
          await capDialog.getByText('Enter a positive amount, or leave it blank for no limit.').waitFor();
        }
        assert.equal(state.limitPuts, undefined, 'nothing is sent for a refused cap');
        await capDialog.getByLabel('Monthly cap (USD)').fill('25.5');
        await capDialog.getByRole('button', { name: 'Save' }).click();
        await page.getByText('Spend cap saved.').waitFor();
        await caps.nth(0).getByText('$25.50/mo').waitFor();
        await page.getByRole('button', { name: 'Set spend cap for Bob Stone' }).click();
        assert.equal(await capDialog.getByLabel('Monthly cap (USD)').inputValue(), '50');
        await capDialog.getByLabel('Monthly cap (USD)').fill('');
        await capDialog.getByRole('button', { name: 'Save' }).click();
        await caps.nth(1).getByText('Unlimited').waitFor();
        assert.deepEqual(state.limitPuts, [
          { id: 'mem_1', monthlyCapUsdMicros: 25_500_000, enforce: true },
          { id: 'mem_2', monthlyCapUsdMicros: null, enforce: false },
        ]);
      }

      // Automatic reload: each field's rule, then the summary; off again.
      const reload = page.getByRole('region', { name: 'Automatic reload' });
      await reload.getByRole('switch', { name: 'Automatic reload' }).click();
      const dialog = page.locator('[data-slot="auto-reload-dialog"]');
      const cases = [
        ['-1', '50', 'Enter a threshold of $0 or more.'],
        ['abc', '50', 'Enter a threshold of $0 or more.'],
        ['5', '9.99', 'Enter an amount of $10 or more.'],
        ['5', '', 'Enter an amount of $10 or more.'],
      ];
      for (const [threshold, amount, error] of cases) {
        await dialog.getByLabel('Reload when balance is below (USD)').fill(threshold);
        await dialog.getByLabel('Amount to add (USD)').fill(amount);
        await dialog.getByRole('button', { name: 'Enable' }).click();
        await dialog.getByText(error).waitFor();
      }
      assert.equal(state.reloadPuts, undefined, 'nothing is sent for refused fields');
      await dialog.getByLabel('Reload when balance is below (USD)').fill('0');
      await dialog.getByLabel('Amount to add (USD)').fill('10');
      await dialog.getByRole('button', { name: 'Enable' }).click();
      await reload.getByText('Add $10.00 when the balance drops below $0.00.').waitFor();
      assert.deepEqual(state.reloadPuts, [{ enabled: true, thresholdUsdMicros: 0, amountUsdMicros: 10_000_000 }]);
      await page.getByRole('heading', { name: 'AI Credits & Usage' }).scrollIntoViewIfNeeded();
      await shot(page, `credits-groups-${colorScheme}`);
      await reload.getByRole('switch', { name: 'Automatic reload' }).click();
      await page.getByText('Automatic reload turned off.').waitFor();
      assert.equal(await reload.getByRole('switch', { name: 'Automatic reload' }).getAttribute('aria-checked'), 'false');
      assert.deepEqual(state.reloadPuts.at(-1), { enabled: false });
      await client.close();
    }
  });

  it('billing details: the plan rows, the details form with its error table and offline put-back, tax IDs and statements', async () => {
    const state = settingsState();
    const { client } = await settingsClient({ state, shell: { open_external: () => null } });
    const page = await client.open('main', '/settings/workspace/billing');
    const plan = page.getByRole('region', { name: 'Plan' });
    await plan.getByText('3 × $20/seat/mo').waitFor();
    assert.match(await plan.locator('[data-slot="settings-row"]').first().textContent(), /^Core3 seats/);
    await plan.getByRole('button', { name: 'Contact us' }).click();
    const form = page.locator('[data-slot="billing-details"]');
    const field = (label) => form.getByLabel(label, { exact: true });
    await field('District').waitFor();
    assert.equal(await field('Province').inputValue(), 'İstanbul');
    const save = form.getByRole('button', { name: 'Save details' });
    assert.equal(await save.isDisabled(), true, 'nothing changed yet');
    const cases = [
      ['Organization name', '  ', 'Enter the name invoices are made out to.'],
      ['Billing email', 'billing@acme', 'Enter a valid email address.'],
      ['Billing email', 'bill ing@acme.test', 'Enter a valid email address.'],
      ['Country', 'T1', 'Use the two-letter country code, like TR or US.'],
    ];
    for (const [label, value, error] of cases) {
      const before = await field(label).inputValue();
      await field(label).fill(value);
      await form.getByText(error).waitFor();
      assert.equal(await save.isDisabled(), true, `${label} "${value}" keeps the form from saving`);
      await field(label).fill(before);
    }
    await field('Address line 2').fill('Kat 4');
    await field('Country').fill('tr');
    state.failDetailsPut = true;
    await save.click();
    await page.getByText('Couldn’t save the billing details. Please try again.').waitFor();
    assert.equal(await field('Address line 2').inputValue(), 'Kat 4', 'a failed save keeps what was typed');
    state.failDetailsPut = false;
    await save.click();
    await page.getByText('Billing details saved.').waitFor();
    assert.deepEqual(state.detailPuts.at(-1), { name: 'Acme Ltd', email: 'billing@acme.test', line1: 'Büyükdere Cd. 12', line2: 'Kat 4', district: 'Şişli', province: 'İstanbul', postalCode: '34394', country: 'TR' });

    // Tax IDs: each type's shape, the value sent without its grouping.
    const taxIds = page.locator('[data-slot="tax-ids"]');
    await taxIds.getByText('1234567890').waitFor();
    assert.match(await taxIds.textContent(), /Turkey TIN1234567890/);
    await page.getByRole('button', { name: 'Add tax ID' }).click();
    const dialog = page.locator('[data-slot="tax-id-dialog"]');
    for (const [type, value, error] of [['us_ein', '12-34567', 'Enter a valid US EIN.'], ['eu_vat', 'DE', 'Enter a valid EU VAT.'], ['tr_tin', '123456789', 'Enter a valid Turkey TIN.'], ['other', '  ', 'Enter the tax ID.']]) {
      await dialog.getByLabel('Type').selectOption(type);
      await dialog.getByLabel('Tax ID', { exact: true }).fill(value);
      await dialog.getByRole('button', { name: 'Add tax ID' }).click();
      await dialog.getByText(error).waitFor();
    }
    await dialog.getByLabel('Type').selectOption('eu_vat');
    await dialog.getByLabel('Tax ID', { exact: true }).fill('de 123.456.789');
    await dialog.getByRole('button', { name: 'Add tax ID' }).click();
    await page.getByText('Tax ID added.').waitFor();
    await taxIds.getByText('DE123456789').waitFor();
    await taxIds.getByRole('button', { name: 'Remove tax ID 1234567890' }).click();
    await page.getByText('Tax ID removed.').waitFor();
    await taxIds.getByText('1234567890', { exact: true }).waitFor({ state: 'detached' });
    assert.deepEqual(state.billingInfo.taxIds.map((t) => [t.type, t.value]), [['eu_vat', 'DE123456789']]);

    // Statements: status, subtotals by model, what the wallet paid, the amount due.
    const statement = page.locator('[data-slot="statement"]').first();
    assert.match(await statement.textContent(), /Paid.*Seats\$60Claude Sonnet 4\.5\$18\.34GPT 5 Mini\$2\.12Applied from wallet−\$20\.46Amount due\$60/);
    await statement.getByRole('button', { name: 'PDF' }).click();
    await page.getByRole('button', { name: 'Generate statement' }).click();
    await page.getByText('Statement generated and sent.').waitFor();
    await page.locator('[data-slot="statement"]', { hasText: 'Draft' }).waitFor();
    assert.deepEqual(opened(client), ['mailto:sales@wendral.ai?subject=Wendral%20Enterprise', 'https://pay.stripe.test/st_nov.pdf']);
    await page.getByRole('region', { name: 'Billing details' }).scrollIntoViewIfNeeded();
    await shot(page, 'billing-details-light');
    await page.getByRole('region', { name: 'Statements' }).scrollIntoViewIfNeeded();
    await shot(page, 'billing-statements-light');
    await client.close();
  });

  it('billing: the card dialog without a provider, the test provider\'s card form, and starting seat billing', async () => {
    for (const colorScheme of ['dark', 'light']) {
      const state = settingsState();
      state.billing = { paymentMethod: null, subscription: null };
      if (colorScheme === 'light') state.billingConfig = { publishableKey: 'pk_fake_test' };
      const { client } = await settingsClient({ state, colorScheme });
      const page = await client.open('main', '/settings/workspace/billing');
      await page.getByText('Seat billing hasn’t started for this organization.').waitFor();
      await page.getByRole('button', { name: 'Add card' }).click();
      const dialog = page.locator('[data-slot="card-dialog"]');
      await dialog.getByText('Your card is securely captured by Stripe. We never see or store your card number.').waitFor();
      if (colorScheme === 'dark') {
        await dialog.getByText('Card payments are not available yet. Stripe isn’t configured for this organization.').waitFor();
        assert.equal(await dialog.getByRole('button', { name: 'Save card' }).count(), 0);
        await shot(page, 'billing-card-unconfigured-dark');
        await client.close();
        continue;
      }
      await dialog.getByLabel('Card number').fill('4000 0000 0000 0002');
      await dialog.getByRole('button', { name: 'Save card' }).click();
      await dialog.getByText('Your card was declined.').waitFor();
      await dialog.getByLabel('Card number').fill('5555 5555 5555 4444');
      await dialog.getByRole('button', { name: 'Save card' }).click();
      await page.getByText('Card saved.').waitFor();
      await page.getByText('•••• 4444').waitFor();
      await page.getByRole('button', { name: 'Start seat billing' }).click();
      const panel = page.getByRole('region', { name: 'Plan & payment' });
      await panel.getByLabel('Card number').fill('5555 5555 5555 4444');
      await shot(page, 'billing-start-seats-light');
      await panel.getByRole('button', { name: 'Start subscription — $20/mo' }).click();
      await page.getByRole('region', { name: 'Plan' }).getByText('1 × $20/seat/mo').waitFor();
      await panel.waitFor({ state: 'detached' });
      await client.close();
    }
  });

  it('a card on file is charged at once; checkout answers that are not browser addresses are refused', async () => {
    const state = settingsState();
    const { client } = await settingsClient({ state, colorScheme: 'dark', shell: { open_external: () => null } });
    const page = await client.open('main', '/settings/workspace/credits');
    await page.locator('[data-slot="wallet-balance"]', { hasText: '$12.50 available' }).waitFor();
    await page.getByRole('button', { name: 'Add credits' }).click();
    const dialog = page.locator('[data-slot="add-credits"]');
    await dialog.getByRole('button', { name: 'Add credits' }).click();
    await page.getByText('Credits added — your balance updates in a moment.').waitFor();
    await page.locator('[data-slot="wallet-balance"]', { hasText: '$32.50 available' }).waitFor();
    await shot(page, 'credits-owner-dark');
    state.checkoutUrl = 'javascript:alert(1)';
    await page.getByRole('button', { name: 'Add credits' }).click();
    await dialog.getByRole('radio', { name: 'Use a different card' }).click();
    await dialog.getByRole('button', { name: 'Continue to checkout' }).click();
    await page.getByText("Couldn't start checkout. Please try again.").waitFor();
    assert.deepEqual(opened(client), []);
    await client.close();
  });
});
