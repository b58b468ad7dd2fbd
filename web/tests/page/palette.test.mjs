import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
if (shots) fs.mkdirSync(shots, { recursive: true });

async function signedIn(colorScheme = 'light') {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.cloud.on(({ method, path }) => {
    const list = (data) => ({ status: 200, body: { data, pagination: { hasMore: false, nextCursor: null } } });
    if (method === 'GET' && path === '/v2/agents/directory') return list([{ id: 'ag_1', displayName: 'Octavia', slug: 'octavia' }]);
    if (method === 'GET' && path === '/v2/members/me/spaces') return list([{ id: 'sp_1', name: 'Launch plan' }]);
    if (method === 'GET' && path.startsWith('/v2/conversations?')) return list([{ id: 'c_1', title: 'Quarterly numbers' }]);
    if (method === 'GET' && path === '/v2/conversations/count') return { status: 200, body: { data: { count: 1, atCap: false } } };
    return undefined;
  });
  return client;
}

describe('command palette', () => {
  for (const scheme of ['light', 'dark']) {
    it(`opens with Ctrl+K, searches every group and jumps (${scheme})`, async () => {
      const client = await signedIn(scheme);
      const page = await client.open('main', '/chat/history');
      await waitForAccount(page, 'Ada', 'Acme');
      await page.keyboard.press('Control+k');
      const palette = page.locator('[data-slot="command-palette"]');
      await palette.getByRole('combobox', { name: 'Ask Wendral' }).waitFor();
      await palette.getByRole('option', { name: 'Quarterly numbers' }).waitFor();
      assert.deepEqual(await palette.locator('section h3').allTextContents(), ['Recent chats', 'Spaces', 'Quick actions', 'Go to', 'Appearance', 'Account & settings']);
      if (shots) await page.screenshot({ path: path.join(shots, `palette-home-${scheme}.png`) });
      await page.keyboard.type('octa');
      await palette.getByRole('option', { name: 'Octavia @octavia' }).waitFor();
      const titles = await palette.locator('section h3').allTextContents();
      assert.equal(titles[0], 'Agents', 'the agent named like the query comes first');
      assert.match(await palette.getByRole('option').last().textContent(), /^Ask Wendral “octa”⇥ Tab$/);
      if (shots) await page.screenshot({ path: path.join(shots, `palette-search-${scheme}.png`) });
      await page.keyboard.press('Enter');
      await waitForPath(page, '/agents/ag_1');
      assert.equal(await palette.count(), 0);

      await page.keyboard.press('Control+k');
      await page.keyboard.type('keyboard short');
      await page.keyboard.press('Enter');
      await waitForPath(page, '/settings/shortcuts');

      await page.keyboard.press('Control+k');
      await page.keyboard.type('numbers q3');
      await page.keyboard.press('Tab');
      // The new chat takes the question into its composer.
      await page.waitForFunction(() => location.pathname === '/chat' && document.querySelector('textarea')?.value === 'numbers q3');
      await client.close();
    });
  }

  it('theme sub-view, Backspace back home, and "g" then "s" while closed', async () => {
    const client = await signedIn();
    const page = await client.open('main', '/chat/history');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.evaluate(() => window.dispatchEvent(new Event('wendral:open-command-palette')));
    const palette = page.locator('[data-slot="command-palette"]');
    await palette.getByRole('combobox').waitFor();
    await page.keyboard.type('change theme');
    await page.keyboard.press('Enter');
    await palette.getByRole('option', { name: 'Dark · Pure black' }).waitFor();
    // The query is empty in the sub-view, so Backspace returns to the home view.
    await page.keyboard.press('Backspace');
    await palette.locator('section h3', { hasText: 'Go to' }).waitFor();
    await page.keyboard.type('change theme');
    await page.keyboard.press('Enter');
    await palette.getByRole('option', { name: 'Dark · Pure black' }).click();
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark-pure');
    assert.equal(await palette.count(), 0);
    await page.locator('body').click({ position: { x: 600, y: 400 } });
    await page.keyboard.press('g');
    await page.keyboard.press('s');
    await waitForPath(page, '/skills');
    await client.close();
  });
});
