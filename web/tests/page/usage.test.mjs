import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser } from './harness.mjs';
import { addSettingsRoutes, settingsState } from './settings-cloud.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

const rowsOf = async (region) => {
  const rows = region.locator('[data-slot="settings-row"]');
  const out = [];
  for (let i = 0; i < await rows.count(); i++) {
    const row = rows.nth(i);
    out.push([await row.locator('.font-medium').first().textContent(), await row.locator('.text-\\[0\\.8125rem\\]').first().textContent(), ...(await row.locator('.tabular-nums').allTextContents())]);
  }
  return out;
};

describe('usage by who and where', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`who asked, who executed and the spaces, each by spend with calls, per call and share (${colorScheme})`, async () => {
      const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
      client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
      client.shell.seedSession('ada@example.com');
      addSettingsRoutes(client.cloud, settingsState());
      const page = await client.open('main', '/settings/workspace/usage');
      const who = page.getByRole('region', { name: 'Who used it' });
      await who.locator('[data-slot="settings-row"]').first().waitFor();
      assert.deepEqual(await rowsOf(who), [
        ['Ada', '1,000 calls · $0.0093 per call', '$9.26', '75%'],
        ['Assistant & platform', '520 calls · $0.0059 per call', '$3.09', '25%'],
      ]);
      await who.getByRole('tab', { name: 'Agents' }).click();
      await who.getByText('Who executed.').waitFor();
      assert.deepEqual(await rowsOf(who), [
        ['Scout', '700 calls · $0.0088 per call', '$6.17', '50%'],
        ['Platform & automation', '800 calls · $0.0062 per call', '$4.94', '40%'],
        ['Deleted agent', '20 calls · $0.06 per call', '$1.23', '10%'],
      ]);
      const spaces = page.getByRole('region', { name: 'Spaces' });
      assert.deepEqual((await rowsOf(spaces)).map((r) => [r[0], r[3]]), [['Finance', '60%'], ['Outside spaces', '30%'], ['Unavailable space', '10%']]);
      if (shots) {
        await page.locator('[data-slot="app-panel"]').evaluate((el) => el.scrollTo(0, el.scrollHeight));
        await page.screenshot({ path: path.join(shots, `usage-who-${colorScheme}.png`) });
      }
      await client.close();
    });
  }
});
