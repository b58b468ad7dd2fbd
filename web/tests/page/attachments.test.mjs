import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

const header = (call) => JSON.parse(decodeURIComponent(call.headers['x-wendral-upload']));
const bytesOf = (call) => Buffer.from(call.args.__bytes, 'base64').toString('utf8');

async function composerClient({ masking = 'off', colorScheme = 'light' } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada', orgs: [{ id: 'org_1', name: 'Acme', settings: { desktopMaskingMode: masking } }] });
  client.shell.seedSession('ada@example.com');
  client.deleted = [];
  client.cloud.on(({ method, path: p }) => {
    if (method === 'GET' && p.startsWith('/v2/conversations')) return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'DELETE' && p.startsWith('/v2/chat/attachments/')) {
      client.deleted.push(p);
      return { status: 204, body: '', text: true };
    }
    return undefined;
  });
  // Uploads are held until the test lets them finish.
  client.uploads = [];
  client.shell.overrides.set('chat_upload_attachment', (args) => new Promise((resolve) => {
    client.uploads.push({ args, finish: (id) => resolve({ id, filename: 'x', contentType: 'application/pdf', sizeBytes: 1 }) });
  }));
  const page = await client.open('main', '/chat');
  await waitForAccount(page, 'Ada', 'Acme');
  return { client, page };
}

async function attach(page, files) {
  await page.locator('[data-slot="composer-file-input"]').setInputFiles(files);
}

describe('composer attachments', () => {
  it('files upload 2 s after attaching when masking is off; one discarded while uploading is deleted once its upload ends', async () => {
    const { client, page } = await composerClient();
    try {
      client.shell.onStream = async (st) => {
        await st.send('accepted', { requestId: 'rq_1' });
        await st.send('final', { text: 'Got both files.' });
        await st.send('done');
        st.end();
      };
      await attach(page, [{ name: 'brief.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 brief') }, { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('notes') }]);
      await page.locator('[data-slot="attachment-chip"]').nth(1).waitFor();
      await until('the early uploads', async () => client.uploads.length === 2, 6_000);
      const calls = client.shell.named('chat_upload_attachment');
      assert.deepEqual(calls.map((c) => header(c).filename), ['brief.pdf', 'notes.txt']);
      assert.equal(bytesOf(calls[0]), '%PDF-1.4 brief');
      await page.locator('[data-slot="attachment-chip"][data-status="uploading"]').first().waitFor();
      await page.getByRole('button', { name: 'Remove notes.txt' }).click();
      assert.equal(await page.locator('[data-slot="attachment-chip"]').count(), 1);
      assert.deepEqual(client.deleted, []);
      client.uploads[1].finish('att_notes');
      await until('the deletion of the discarded upload', async () => client.deleted.length === 1);
      assert.match(client.deleted[0], /^\/v2\/chat\/attachments\/att_notes\?conversationId=conv_/);
      client.uploads[0].finish('att_brief');
      await page.locator('[data-slot="attachment-chip"][data-status="uploaded"]').waitFor();
      const box = page.getByRole('textbox', { name: 'Message' });
      await box.fill('Summarise the brief');
      await box.press('Enter');
      await until('the turn', async () => client.shell.named('chat_stream').length === 1);
      const body = client.shell.named('chat_stream')[0].args.body;
      assert.equal(body.text, 'Summarise the brief');
      assert.deepEqual(body.attachments.map((a) => a.id), ['att_brief']);
      assert.equal(body.maskingReceipt, undefined);
      await page.getByText('Got both files.').waitFor();
      assert.equal(await page.locator('[data-slot="attachment-chip"]').count(), 0);
    } finally {
      await client.close();
    }
  });

  for (const scheme of ['light', 'dark']) {
    it(`with masking required, the review lists what leaves, sends the masked text and files, and the reply shows the real name (${scheme})`, async () => {
      const { client, page } = await composerClient({ masking: 'required', colorScheme: scheme });
      try {
        const released = [];
        let lease = 0;
        const mask = (text, vaultId = 'vault_1') => ({
          text: text.replace('Şule Öztürk', '[KISI_1]').replace('10000000146', '[TCKN_1]'), receipt: { signed: 'receipt' }, vaultId, leaseId: `lease_${++lease}`, clean: true,
          masked: [{ placeholder: '[KISI_1]', kind: 'person', original: 'Şule Öztürk', start: 0, end: 14 }, ...(text.includes('10000000146') ? [{ placeholder: '[TCKN_1]', kind: 'tckn', original: '10000000146', start: 15, end: 26 }] : [])],
          candidates: text.includes('Mert') ? [{ kind: 'person', text: 'Mert', reason: 'a first name on its own', start: Buffer.byteLength(text.slice(0, text.indexOf('Mert'))), end: Buffer.byteLength(text.slice(0, text.indexOf('Mert') + 4)), detector: 'person' }] : [],
        });
        client.shell.overrides.set('mask_text', ({ text, vaultId }) => mask(text, vaultId));
        client.shell.overrides.set('extract_document', (args) => Buffer.from(args.__bytes, 'base64').toString('utf8'));
        client.shell.overrides.set('mask_extracted_document', ({ text, vaultId }) => mask(text, vaultId));
        client.shell.overrides.set('mask_lease_release', ({ vaultId, leaseId }) => (released.push(`${vaultId}/${leaseId}`), true));
        client.shell.overrides.set('unmask_text', ({ text }) => ({ text: text.replaceAll('[KISI_1]', 'Şule Öztürk'), unresolved: 0, restored: 1 }));
        client.shell.onStream = async (st) => {
          await st.send('accepted', { requestId: 'rq_1' });
          await st.send('token', { text: 'I reviewed [KISI_1]’s file.' });
          await st.send('final', { text: 'I reviewed [KISI_1]’s file.' });
          await st.send('done');
          st.end();
        };
        await attach(page, [{ name: 'kimlik.pdf', mimeType: 'application/pdf', buffer: Buffer.from('Şule Öztürk 10000000146') }]);
        await page.locator('[data-slot="attachment-chip"]').waitFor();
        await new Promise((r) => setTimeout(r, 2_300));
        assert.equal(client.uploads.length, 0, 'no early upload while masking is required');
        const box = page.getByRole('textbox', { name: 'Message' });
        await box.fill('Şule Öztürk and Mert, please check');
        await box.press('Enter');
        const review = page.locator('[data-slot="mask-review"]');
        await review.waitFor();
        assert.equal(await review.getByRole('heading', { name: 'Review before sending' }).count(), 1);
        assert.equal(await review.locator('[data-slot="mask-review-text"]').innerText(), '[KISI_1] and Mert, please check');
        assert.equal(await review.locator('[data-slot="mask-placeholder"]').first().getAttribute('title'), 'Name: Şule Öztürk → [KISI_1]');
        assert.equal(await review.locator('[data-slot="mask-review-summary"]').innerText(), '1 replaced · 1 to check');
        assert.equal(await review.getByRole('button', { name: 'Replace this too' }).count(), 1);
        // The candidate is shown in its place in the member's text (byte offsets read as string indexes).
        assert.equal(await review.locator('[data-slot="mask-candidate"]').innerText(), 'Şule Öztürk and Mert, please check · a first name on its own');
        assert.equal(await page.locator('[data-slot="attachment-chip"]').innerText().then((t) => t.includes('kimlik-masked.txt')), true);
        if (shots) await page.screenshot({ path: path.join(shots, `mask-review-${scheme}.png`) });
        await review.getByRole('button', { name: 'Send masked text' }).click();
        await until('the masked upload', async () => client.uploads.length === 1);
        const upload = client.shell.named('chat_upload_attachment')[0];
        assert.equal(header(upload).filename, 'kimlik-masked.txt');
        assert.equal(bytesOf(upload), '[KISI_1] [TCKN_1]');
        client.uploads[0].finish('att_masked');
        await until('the turn', async () => client.shell.named('chat_stream').length === 1);
        const body = client.shell.named('chat_stream')[0].args.body;
        assert.equal(body.text, '[KISI_1] and Mert, please check');
        assert.deepEqual(body.maskingReceipt, { signed: 'receipt' });
        assert.deepEqual(body.attachments.map((a) => a.id), ['att_masked']);
        // Nothing the turn sent carries the name or the number.
        assert.doesNotMatch(JSON.stringify(client.shell.named('chat_stream')[0].args) + bytesOf(upload), /Şule|Öztürk|10000000146/);
        const reply = page.locator('[data-slot="chat-message-assistant"]').last();
        await reply.getByText('I reviewed Şule Öztürk’s file.').waitFor();
        // The member's own message shows what they wrote.
        await page.locator('[data-slot="chat-message-user"]').getByText('Şule Öztürk and Mert, please check').waitFor();
        await until('the lease releases', async () => released.length === 2);
        assert.deepEqual(released.sort(), ['vault_1/lease_1', 'vault_1/lease_2']);
        if (shots) await page.screenshot({ path: path.join(shots, `masked-reply-${scheme}.png`) });
      } finally {
        await client.close();
      }
    });
  }

  it('going back from the review sends nothing, releases the leases once and restores the original file', async () => {
    const { client, page } = await composerClient({ masking: 'required' });
    try {
      const released = [];
      let lease = 0;
      const mask = (text, vaultId = 'vault_9') => ({ text: text.replace('Şule Öztürk', '[KISI_1]'), receipt: {}, vaultId, leaseId: `l${++lease}`, clean: true, masked: [{ placeholder: '[KISI_1]', kind: 'person', original: 'Şule Öztürk', start: 0, end: 14 }], candidates: [] });
      client.shell.overrides.set('mask_text', ({ text, vaultId }) => mask(text, vaultId));
      client.shell.overrides.set('extract_document', (args) => Buffer.from(args.__bytes, 'base64').toString('utf8'));
      client.shell.overrides.set('mask_extracted_document', ({ text, vaultId }) => mask(text, vaultId));
      client.shell.overrides.set('mask_lease_release', ({ vaultId, leaseId }) => (released.push(`${vaultId}/${leaseId}`), true));
      await attach(page, [{ name: 'dilekce.txt', mimeType: 'text/plain', buffer: Buffer.from('Şule Öztürk') }]);
      const box = page.getByRole('textbox', { name: 'Message' });
      await box.fill('Şule Öztürk');
      await box.press('Enter');
      await page.locator('[data-slot="mask-review"]').waitFor();
      await page.locator('[data-slot="mask-review"]').getByRole('button', { name: 'Back' }).click();
      await page.locator('[data-slot="mask-review"]').waitFor({ state: 'detached' });
      await until('the releases', async () => released.length === 3);
      await new Promise((r) => setTimeout(r, 200));
      assert.deepEqual(released.sort(), ['vault_9/l1', 'vault_9/l2', 'vault_9/l3']);
      assert.equal(await page.locator('[data-slot="attachment-chip"]').innerText().then((t) => t.includes('dilekce.txt')), true);
      assert.equal(client.shell.named('chat_stream').length, 0);
      assert.equal(await box.inputValue(), 'Şule Öztürk');
    } finally {
      await client.close();
    }
  });
});
