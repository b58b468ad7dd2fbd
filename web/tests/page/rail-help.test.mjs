import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

async function helpClient({ colorScheme = 'light', update = null } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.opened = [];
  client.shell.overrides.set('open_external', (args) => { client.opened.push(args.url); return null; });
  client.shell.overrides.set('updater_is_enabled', () => true);
  client.shell.overrides.set('plugin:app|version', () => '0.1.375');
  client.shell.overrides.set('plugin:updater|check', () => update);
  return client;
}

const opened = async (client, n) => {
  for (let i = 0; i < 200 && client.opened.length < n; i++) await new Promise((r) => setTimeout(r, 25));
  return client.opened;
};

describe('help menu', () => {
  it('without an update: check for updates, what\'s new, and mail and status opened outside', async () => {
    const client = await helpClient();
    const page = await client.open('main', '/chat');
    await waitForAccount(page, 'Ada', 'Acme');
    const button = page.locator('[data-slot="help-menu"]');
    assert.equal(await button.getAttribute('aria-label'), 'Open help and updates');
    assert.equal(await button.locator('[data-slot="update-dot"]').count(), 0);
    await button.click();
    assert.deepEqual(await page.getByRole('menuitem').allTextContents(), ['Check for updates', "What's new", 'Contact us', 'Wendral status']);
    await page.getByRole('menuitem', { name: 'Contact us' }).click();
    await button.click();
    await page.getByRole('menuitem', { name: 'Wendral status' }).click();
    const urls = await opened(client, 2);
    assert.match(urls[0], /^mailto:[^?]+@/);
    assert.match(urls[1], /^https:\/\//);
    await button.click();
    await page.getByRole('menuitem', { name: "What's new" }).click();
    await waitForPath(page, '/settings/updates');
    await client.close();
  });

  for (const colorScheme of ['light', 'dark']) {
    it(`a known update names its version on the button, with the dot, and leads to Updates (${colorScheme})`, async () => {
      const client = await helpClient({ colorScheme, update: { rid: 3, currentVersion: '0.1.375', version: '0.2.0', date: '2026-12-01T10:00:00Z', body: 'Faster start' } });
      const page = await client.open('main', '/chat');
      await waitForAccount(page, 'Ada', 'Acme');
      const button = page.locator('[data-slot="help-menu"][aria-label="Update available: Wendral 0.2.0"]');
      await button.waitFor();
      const dot = button.locator('[data-slot="update-dot"]');
      await dot.waitFor();
      // It draws attention when it comes and then holds still: a pulse that
      // never ends repaints the window all day while the update waits.
      const ends = await dot.evaluate((el) => el.getAnimations().map((a) => a.effect.getComputedTiming().endTime));
      assert.equal(ends.length, 1);
      assert.ok(Number.isFinite(ends[0]) && ends[0] > 0 && ends[0] <= 10000, `pulse ends at ${ends[0]}`);
      await button.click();
      const item = page.getByRole('menuitem').first();
      assert.equal(await item.textContent(), 'Update available v0.2.0');
      if (shots) await page.screenshot({ path: path.join(shots, `help-menu-${colorScheme}.png`) });
      await item.click();
      await waitForPath(page, '/settings/updates');
      await client.close();
    });
  }
});

describe('pending attachment deletions', () => {
  it('the layout retries this member\'s deletions at once and again when the network comes back', async () => {
    const client = await helpClient();
    const now = Date.now();
    client.shell.store().set('chat.pendingAttachmentDeletes', [
      { attachmentId: 'att_mine', conversationId: 'c_1', humanId: 'mem_1', orgId: 'org_1', queuedAt: now - 60_000 },
      { attachmentId: 'att_other_org', conversationId: 'c_2', humanId: 'mem_1', orgId: 'org_2', queuedAt: now - 60_000 },
      { attachmentId: 'att_flaky', conversationId: 'c_1', humanId: 'mem_1', orgId: 'org_1', queuedAt: now - 60_000 },
    ]);
    client.deleted = [];
    client.flaky = true;
    client.cloud.on(({ method, path: p }) => {
      if (method !== 'DELETE' || !p.startsWith('/v2/chat/attachments/')) return undefined;
      client.deleted.push(p);
      if (p.includes('att_flaky') && client.flaky) return { status: 503, body: { error: { code: 'UNAVAILABLE', message: '' } } };
      return { status: 204, body: '', text: true };
    });
    const page = await client.open('main', '/chat');
    await waitForAccount(page, 'Ada', 'Acme');
    const pending = () => (client.shell.store().get('chat.pendingAttachmentDeletes') ?? []).map((e) => e.attachmentId);
    const settle = async (want) => {
      for (let i = 0; i < 400 && JSON.stringify(pending()) !== JSON.stringify(want); i++) await new Promise((r) => setTimeout(r, 25));
      return pending();
    };
    // The flaky one is tried twice and stays; the other organisation's is never tried.
    for (let i = 0; i < 400 && client.deleted.filter((p) => p.includes('att_flaky')).length < 2; i++) await new Promise((r) => setTimeout(r, 25));
    assert.deepEqual(await settle(['att_other_org', 'att_flaky']), ['att_other_org', 'att_flaky']);
    assert.ok(client.deleted.some((p) => p.startsWith('/v2/chat/attachments/att_mine?conversationId=c_1')));
    assert.equal(client.deleted.some((p) => p.includes('att_other_org')), false);
    client.flaky = false;
    await page.evaluate(() => window.dispatchEvent(new Event('online')));
    assert.deepEqual(await settle(['att_other_org']), ['att_other_org']);
    assert.equal(client.deleted.some((p) => p.includes('att_other_org')), false);
    await client.close();
  });
});
