import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const LINK = 'https://status.example.com/incidents/42?from=chat';

async function answeredWithLink(colorScheme, openExternal) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  await client.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.site.baseUrl });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.cloud.on(({ method, path: p }) => (method === 'GET' && p.startsWith('/v2/conversations') ? { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } } : undefined));
  client.shell.overrides.set('open_external', openExternal);
  client.shell.onStream = async (st) => {
    if (st.cmd === 'thread_stream_subscribe') return;
    await st.send('accepted', { requestId: 'rq_1' });
    await st.send('final', { text: `The outage is tracked on [the status page](${LINK}).` });
    await st.send('done');
    st.end();
  };
  const page = await client.open('main', '/chat');
  await waitForAccount(page, 'Ada', 'Acme');
  const box = page.getByRole('textbox', { name: 'Message' });
  await box.fill('Is the API down?');
  await box.press('Enter');
  await page.getByRole('link', { name: 'the status page' }).waitFor();
  return { client, page };
}

describe('links in answers', () => {
  const cases = [
    { name: 'a link handed to the system browser opens there and nothing is shown', fails: false },
    { name: 'a failed hand-off is logged and offers the link to copy', fails: true },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      for (const scheme of c.fails ? ['light', 'dark'] : ['light']) {
        const { client, page } = await answeredWithLink(scheme, async () => {
          if (c.fails) throw new Error('no handler for https');
          return null;
        });
        try {
          await page.getByRole('link', { name: 'the status page' }).click();
          await until('the hand-off', async () => client.shell.named('open_external').length === 1);
          assert.deepEqual(client.shell.named('open_external')[0].args, { url: LINK });
          // The web view itself was not sent anywhere.
          assert.equal(client.context.pages().length, 1);
          const dialog = page.locator('[data-slot="browser-handoff"]');
          if (!c.fails) {
            // The answer reached the page by the next frame it draws.
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            assert.equal(await dialog.count(), 0);
            continue;
          }
          await dialog.waitFor();
          assert.equal(await dialog.getByRole('heading').textContent(), "Wendral couldn't open your browser");
          await dialog.getByText('Copy the link and paste it into your browser to continue.').waitFor();
          assert.equal(await dialog.getByRole('textbox', { name: 'Link' }).inputValue(), LINK);
          const logged = client.shell.named('plugin:log|log').map((l) => l.args.message);
          assert.ok(logged.some((m) => m.startsWith('openExternal: system browser hand-off failed')), logged.join('\n'));
          if (shots) await page.screenshot({ path: path.join(shots, `links-handoff-failed-${scheme}.png`) });
          await dialog.getByRole('button', { name: 'Copy link' }).click();
          await dialog.getByRole('button', { name: 'Copied' }).waitFor();
          assert.equal(await page.evaluate(() => navigator.clipboard.readText()), LINK);
          await dialog.getByRole('button', { name: 'Close' }).first().click();
          await until('the dialog to close', async () => (await dialog.count()) === 0);
        } finally {
          await client.close();
        }
      }
    });
  }
});
