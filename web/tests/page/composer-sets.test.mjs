import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until as waitUntil } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const ok = (data) => ({ status: 200, body: { data } });

const until = (what, check, ms = 15_000) => waitUntil(what, check, ms);

async function setsClient({ masking = 'off', colorScheme = 'light', setAnswer } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada', orgs: [{ id: 'org_1', name: 'Acme', settings: { desktopMaskingMode: masking } }] });
  client.shell.seedSession('ada@example.com');
  client.created = [];
  client.cloud.on(({ method, path: p, body }) => {
    if (method === 'GET' && p.startsWith('/v2/conversations')) return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'POST' && p === '/v2/collections') {
      client.created.push(body);
      return ok({ id: 'col_7', name: body.name, counts: { total: 0, uploading: 0, extracting: 0, ready: 0, failed: 0, unsupported: 0, duplicates: 0 } });
    }
    if (method === 'GET' && p === '/v2/collections/col_7') return setAnswer ? setAnswer() : ok({ id: 'col_7', name: 'Contracts', scope: { type: 'personal' }, counts: { total: 52, uploading: 0, extracting: 0, ready: 52, failed: 0, unsupported: 0, duplicates: 0 } });
    return undefined;
  });
  // Set uploads wait until the test lets them go.
  client.held = [];
  client.shell.overrides.set('set_upload_file', (args, label) => new Promise((resolve) => {
    const meta = JSON.parse(decodeURIComponent(client.shell.calls.findLast((c) => c.cmd === 'set_upload_file' && c.label === label).headers['x-wendral-upload']));
    client.held.push(() => resolve({ data: { fileId: `fil_${meta.relativePath}`, status: 'uploaded', relativePath: meta.relativePath } }));
  }));
  client.shell.overrides.set('chat_upload_attachment', () => ({ id: `att_${client.shell.named('chat_upload_attachment').length}`, filename: 'x', contentType: 'text/plain', sizeBytes: 1 }));
  const page = await client.open('main', '/chat');
  await waitForAccount(page, 'Ada', 'Acme');
  return { client, page };
}

// Drops `count` small text files on the composer, as a drag from the file manager does.
async function dropFiles(page, count) {
  await page.evaluate((n) => {
    const dt = new DataTransfer();
    for (let i = 1; i <= n; i++) dt.items.add(new File([`contract ${i}`], `contract-${String(i).padStart(2, '0')}.txt`, { type: 'text/plain' }));
    document.querySelector('[data-slot="chat-composer"]').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, count);
}

describe('document sets from the composer', () => {
  it('a drop past 50 files offers a set; the set uploads in the background, holds the message until it is done, and goes with the turn', async () => {
    for (const scheme of ['light', 'dark']) {
      const { client, page } = await setsClient({ colorScheme: scheme });
      try {
        client.shell.onStream = async (st) => {
          if (st.cmd === 'thread_stream_subscribe') return;
          await st.send('accepted', { requestId: 'rq_1' });
          await st.send('final', { text: 'I will review the set.' });
          await st.send('done');
          st.end();
        };
        await dropFiles(page, 52);
        const offer = page.locator('[data-slot="make-set-offer"]');
        await offer.getByRole('heading', { name: 'Make a document set' }).waitFor();
        assert.equal(await offer.getByRole('textbox', { name: 'Set name' }).inputValue(), 'Documents');
        await offer.getByText('52 files').waitFor();
        await offer.getByRole('button', { name: 'Attach the first 50 instead' }).waitFor();
        if (shots) await page.screenshot({ path: path.join(shots, `composer-set-offer-${scheme}.png`) });
        // Nothing went to the tray while the offer stands.
        assert.equal(await page.locator('[data-slot="attachment-chip"]').count(), 0);
        await offer.getByRole('textbox', { name: 'Set name' }).fill('  Contracts  ');
        await offer.getByRole('button', { name: 'Make set' }).click();
        await until('the set to be made', async () => client.created.length === 1);
        assert.deepEqual(client.created[0].name, 'Contracts');
        assert.deepEqual(client.created[0].scope, { type: 'personal' });
        const chip = page.getByRole('group', { name: 'Document set Contracts' });
        await chip.getByText(/^Uploading \d+ of 52$/).waitFor();
        assert.equal(await page.locator('[data-slot="attachment-chip"]').count(), 0);
        const box = page.getByRole('textbox', { name: 'Message' });
        await box.fill('Review these contracts');
        await box.press('Enter');
        await page.getByText('Wait until Contracts has finished uploading.').waitFor();
        assert.equal(client.shell.named('chat_stream').length, 0);
        if (shots) await page.screenshot({ path: path.join(shots, `composer-set-uploading-${scheme}.png`) });
        // Let every upload finish, as the queue asks for them four at a time.
        await until('all 52 uploads', async () => {
          while (client.held.length) client.held.shift()();
          return client.shell.named('set_upload_file').length === 52;
        });
        while (client.held.length) client.held.shift()();
        await chip.getByText('52 files').waitFor();
        const sent = client.shell.named('set_upload_file').map((c) => JSON.parse(decodeURIComponent(c.headers['x-wendral-upload'])).relativePath).sort();
        assert.equal(sent[0], 'contract-01.txt');
        assert.equal(new Set(sent).size, 52);
        await box.press('Enter');
        await until('the turn', async () => client.shell.named('chat_stream').length === 1);
        const body = client.shell.named('chat_stream')[0].args.body;
        assert.deepEqual(body.collections, [{ kind: 'collection', collectionId: 'col_7' }]);
        await page.getByText('I will review the set.').waitFor();
        assert.equal(await chip.count(), 0);
      } finally {
        await client.close();
      }
    }
  });

  it('attaching the first 50 instead fills the tray; a set that is gone is taken off the message once', async () => {
    let gone = false;
    const { client, page } = await setsClient({ setAnswer: () => (gone ? { status: 404, body: { error: { code: 'collection_not_found', message: 'no such set' } } } : undefined) });
    try {
      await dropFiles(page, 51);
      const offer = page.locator('[data-slot="make-set-offer"]');
      await offer.getByRole('button', { name: 'Attach the first 50 instead' }).click();
      await until('fifty files in the tray', async () => (await page.locator('[data-slot="attachment-tray"]').getByText('+40 more').count()) === 1);
      assert.equal(await offer.count(), 0);
      // The tray is full, so even one more file is offered as a set.
      await dropFiles(page, 1);
      await offer.getByRole('heading', { name: 'Make a document set' }).waitFor();
      assert.equal(await offer.getByRole('button', { name: /^Attach the first/ }).count(), 0);
      gone = true;
      await offer.getByRole('button', { name: 'Make set' }).click();
      await until('all held uploads', async () => {
        while (client.held.length) client.held.shift()();
        return client.shell.named('set_upload_file').length === 1;
      });
      while (client.held.length) client.held.shift()();
      await page.getByText('Documents is no longer available, so it was taken off your message.').waitFor();
      assert.equal(await page.getByRole('group', { name: 'Document set Documents' }).count(), 0);
      assert.equal(await page.getByText('Documents is no longer available, so it was taken off your message.').count(), 1);
    } finally {
      await client.close();
    }
  });

  it('an organisation that masks documents gets no set offer: the files attach under the tray limits', async () => {
    const { client, page } = await setsClient({ masking: 'required' });
    try {
      await dropFiles(page, 52);
      await page.getByText('Your organization masks documents, so large folders attach as up to 50 masked files.').waitFor();
      assert.equal(await page.locator('[data-slot="make-set-offer"]').count(), 0);
      await page.locator('[data-slot="attachment-tray"]').getByText('+40 more').waitFor();
      assert.equal(client.created.length, 0);
    } finally {
      await client.close();
    }
  });
});
