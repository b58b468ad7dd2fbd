import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';

const env = useBrowser();
// A 1×1 PNG.
const PNG = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';
const AVATAR = 'https://images.wendral.test/avatars/ada.png';

describe('cloud pictures in the desktop shell', () => {
  const cases = [
    { name: 'an avatar comes through fetch_image as a data URL, asked once for every place it shows', failures: 0, shown: true },
    { name: 'a failed fetch is tried once more, then the initials stay', failures: 2, shown: false },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const client = await newClient(env.browser, env.site.baseUrl);
      const me = client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
      me.avatarUrl = AVATAR;
      client.shell.seedSession('ada@example.com');
      // The page itself never loads the address.
      const direct = [];
      await client.context.route(/images\.wendral\.test/, (route) => {
        direct.push(route.request().url());
        return route.abort();
      });
      let failures = c.failures;
      client.shell.overrides.set('fetch_image', () => {
        if (failures-- > 0) throw new Error(JSON.stringify({ kind: 'network', message: 'image host unreachable' }));
        return PNG;
      });
      try {
        const page = await client.open('main', '/chat');
        await waitForAccount(page, 'Ada', 'Acme');
        const menu = page.locator('[data-slot="personal-menu"] [data-slot="avatar"]');
        if (c.shown) {
          await menu.locator('img').waitFor();
          assert.equal(await menu.locator('img').getAttribute('src'), PNG);
          // The profile screen shows the same picture from the cache.
          await page.locator('[data-slot="personal-menu"]').click();
          await page.getByRole('menuitem', { name: 'My profile' }).click();
          await page.locator('[data-slot="avatar"][style*="width: 40px"] img[src^="data:image/png"]').waitFor();
          assert.equal(client.shell.named('fetch_image').length, 1);
        } else {
          await until('the retry', async () => client.shell.named('fetch_image').length === 2);
          await menu.getByText('A', { exact: true }).waitFor();
          assert.equal(await menu.locator('img').count(), 0);
        }
        assert.deepEqual(client.shell.named('fetch_image').map((x) => x.args), Array(client.shell.named('fetch_image').length).fill({ url: AVATAR }));
        assert.deepEqual(direct, []);
      } finally {
        await client.close();
      }
    });
  }
});
