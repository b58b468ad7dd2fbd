import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';
import { answer, DocxEditStore } from '../../../cloud/routes/docxEdits.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const CONVERSATION = 'conv_letter';
const LONG = `${'The supplier shall deliver every order within ten working days of its confirmation. '.repeat(5)}`;

/**
 * A saved conversation whose answer suggested edits to a letter, with the
 * stand-in's edit store behind the changes, resolve and download calls.
 * `failures` answers the next calls of a kind with the given status and code.
 */
async function editsClient(colorScheme = 'light', failures = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const store = new DocxEditStore();
  store.add(CONVERSATION, 'f_letter', 'engagement-letter.docx', [
    ['The fee is ', { text: '100', del: true, edit: 'e1' }, { text: '120', ins: true, edit: 'e1' }, ' euros an hour.'],
    ['Notice is ', { text: 'thirty', del: true, edit: 'e2' }, { text: 'sixty', ins: true, edit: 'e2' }, ' days.'],
    ['Delivery: ', { text: LONG, ins: true, edit: 'e3' }],
  ], { groups: { e3: 'g2' }, notApplied: [{ id: 'e4', removed: 'The old penalty clause', reason: 'ambiguous' }] });
  client.store = store;
  client.resolves = [];
  const entries = [
    { id: 'en_1', type: 'message', authorKind: 'human', createdAt: '2026-12-16T09:00:00Z', payload: { text: 'Tighten the engagement letter.' } },
    { id: 'en_2', type: 'message', authorKind: 'system', authorId: 'wendral', createdAt: '2026-12-16T09:00:05Z', payload: { text: 'I suggested four edits to the letter.', docxEdits: [{ fileId: 'f_letter', name: 'engagement-letter.docx', version: 1 }] } },
  ];
  const fail = (kind) => {
    const f = failures[kind]?.shift();
    return f ? { status: f.status, body: { error: { code: f.code, message: 'refused' } } } : null;
  };
  client.cloud.on(({ method, path: p, body }) => {
    if (method === 'GET' && p.startsWith(`/v2/conversations/${CONVERSATION}/messages`)) return { status: 200, body: { data: entries, pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'GET' && p.startsWith('/v2/conversations')) {
      if (p === `/v2/conversations/${CONVERSATION}/files/f_letter/docx/changes`) return fail('changes') ?? answer(() => store.changes(CONVERSATION, 'f_letter'));
      return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
    }
    if (method === 'POST' && p === `/v2/conversations/${CONVERSATION}/files/f_letter/docx/resolve`) {
      client.resolves.push(body);
      return fail('resolve') ?? answer(() => store.resolve(CONVERSATION, 'f_letter', body));
    }
    return undefined;
  });
  client.shell.overrides.set('chat_download_file', ({ conversationId, fileId }) => Array.from(store.file(conversationId, fileId).data));
  client.shell.overrides.set('chat_put_docx_reviewed', (args) => {
    const call = client.shell.named('chat_put_docx_reviewed').at(-1);
    const meta = JSON.parse(decodeURIComponent(call.headers['x-wendral-upload']));
    const failed = fail('reviewed');
    if (failed) throw { message: `the server answered ${failed.status}` };
    // Raw bytes, or the base64 form the page falls back to.
    return store.reviewed(meta.conversationId, meta.fileId, meta.baseFileId, Buffer.from(args.__bytes ?? args.base64, 'base64'));
  });
  const page = await client.open('main', `/chat/${CONVERSATION}`);
  await waitForAccount(page, 'Ada', 'Acme');
  return { client, page };
}

const group = (page) => page.locator('[data-slot="docx-edits"]');
const editRow = (page, id) => page.locator(`[data-slot="docx-edit"][data-edit-id="${id}"]`);

describe('suggested Word edits in a chat', () => {
  for (const scheme of ['light', 'dark']) {
    it(`decisions are chosen, applied group by group on the newest version and the review reloads (${scheme})`, async () => {
      const { client, page } = await editsClient(scheme);
      try {
        await group(page).getByText('Suggested edits to engagement-letter.docx').waitFor();
        await editRow(page, 'e1').waitFor();
        assert.deepEqual(await page.locator('[data-slot="docx-edit"]').evaluateAll((els) => els.map((e) => e.dataset.status)), ['Pending', 'Pending', 'Pending', 'Not applied']);
        assert.match(await editRow(page, 'e1').innerText(), /Suggested edit 1[\s\S]*Removed: 100[\s\S]*Added: 120/);
        assert.match(await editRow(page, 'e3').innerText(), /\(text shortened\)/);
        assert.match(await editRow(page, 'e4').innerText(), /Not applied: ambiguous/);
        assert.match(await group(page).innerText(), /v1/);
        const apply = group(page).getByRole('button', { name: /^Apply/ });
        assert.equal(await apply.innerText(), 'Apply 0 decisions');
        assert.equal(await apply.isDisabled(), true);

        await editRow(page, 'e1').getByRole('button', { name: 'Accept' }).click();
        assert.equal(await editRow(page, 'e1').getAttribute('data-status'), 'Will accept');
        assert.equal(await apply.innerText(), 'Apply 1 decision');
        // The same choice again takes it back.
        await editRow(page, 'e1').getByRole('button', { name: 'Accept' }).click();
        assert.equal(await editRow(page, 'e1').getAttribute('data-status'), 'Pending');
        await group(page).getByRole('button', { name: 'Accept all' }).click();
        await editRow(page, 'e2').getByRole('button', { name: 'Reject' }).click();
        assert.deepEqual(await page.locator('[data-slot="docx-edit"]').evaluateAll((els) => els.map((e) => e.dataset.status)), ['Will accept', 'Will reject', 'Will accept', 'Not applied']);
        assert.equal(await apply.innerText(), 'Apply 3 decisions');
        if (shots) await page.screenshot({ path: path.join(shots, `docx-edits-${scheme}.png`) });

        await apply.click();
        await group(page).locator('[data-slot="docx-edits-notice"]').getByText('Saved as version 3.').waitFor();
        assert.deepEqual(client.resolves.map((r) => [r.baseFileId, r.decisions.map((d) => `${d.changeId}=${d.decision}`).join(',')]), [
          ['f_letter', 'e1=accept,e2=reject'], ['f_letter_v2', 'e3=accept'],
        ]);
        await until('the reloaded review', async () => (await editRow(page, 'e1').getAttribute('data-status')) === 'Accepted');
        assert.deepEqual(await page.locator('[data-slot="docx-edit"]').evaluateAll((els) => els.map((e) => e.dataset.status)), ['Accepted', 'Rejected', 'Accepted', 'Not applied']);
        assert.match(await group(page).innerText(), /v3/);
        assert.equal(await group(page).getByRole('button', { name: /^Apply/ }).count(), 0);
        if (shots) await page.screenshot({ path: path.join(shots, `docx-edits-applied-${scheme}.png`) });
      } finally {
        await client.close();
      }
    });
  }

  it('a failed first load is tried once more; a stale version and a failure say what happened', async () => {
    const { client, page } = await editsClient('light', {
      changes: [{ status: 503, code: 'UNAVAILABLE' }],
      resolve: [{ status: 409, code: 'stale_version' }, { status: 500, code: 'INTERNAL' }],
    });
    try {
      await editRow(page, 'e1').waitFor();
      const loads = client.shell.cloudPaths().filter((p) => p.endsWith('/docx/changes'));
      assert.equal(loads.length, 2);
      await editRow(page, 'e1').getByRole('button', { name: 'Reject' }).click();
      await group(page).getByRole('button', { name: 'Apply 1 decision' }).click();
      await group(page).getByText('A newer version of this document exists. The review now shows what it still has to decide.').waitFor();
      await until('the review reloaded', async () => client.shell.cloudPaths().filter((p) => p.endsWith('/docx/changes')).length === 3);
      await editRow(page, 'e1').getByRole('button', { name: 'Reject' }).click();
      await group(page).getByRole('button', { name: 'Apply 1 decision' }).click();
      await group(page).getByText('Couldn’t save your decisions. Try again.').waitFor();
      // A failure keeps the choices for another try.
      assert.equal(await editRow(page, 'e1').getAttribute('data-status'), 'Will reject');
      await group(page).getByRole('button', { name: 'Apply 1 decision' }).click();
      await group(page).getByText('Saved as version 2.').waitFor();
      assert.equal(client.resolves.length, 3);
    } finally {
      await client.close();
    }
  });

  it('an edit opens in the Word viewer at its change; what is decided there is saved when the viewer closes', async () => {
    const { client, page } = await editsClient('light', { reviewed: [{ status: 503, code: 'UNAVAILABLE' }] });
    try {
      await editRow(page, 'e2').getByRole('button', { name: 'Open in viewer to review' }).click();
      const dialog = page.getByRole('dialog', { name: 'engagement-letter.docx' });
      await dialog.locator('[data-slot="docx-viewer"][data-changes="5"]').waitFor({ timeout: 20_000 });
      // The viewer starts at the edit's first change: the third of five.
      assert.equal(await dialog.locator('[data-slot="docx-review-position"]').innerText(), '3 of 5');
      assert.equal(await dialog.locator('[data-review-current]').innerText(), 'thirty');
      if (shots) await page.screenshot({ path: path.join(shots, 'docx-edits-viewer-light.png') });
      await dialog.getByRole('button', { name: 'Accept', exact: true }).click();
      await dialog.locator('[data-slot="docx-viewer"][data-changes="4"]').waitFor();
      await dialog.getByRole('button', { name: 'Accept', exact: true }).click();
      await dialog.locator('[data-slot="docx-viewer"][data-changes="3"]').waitFor();
      await dialog.getByRole('button', { name: 'Done' }).click();
      await dialog.getByText('Couldn’t save the decisions made in the document. Try again.').waitFor();
      await dialog.getByRole('button', { name: 'Done' }).click();
      await dialog.waitFor({ state: 'detached' });
      const puts = client.shell.named('chat_put_docx_reviewed');
      assert.equal(puts.length, 2);
      assert.deepEqual(JSON.parse(decodeURIComponent(puts[1].headers['x-wendral-upload'])), { conversationId: CONVERSATION, fileId: 'f_letter', baseFileId: 'f_letter' });
      await until('the reloaded review', async () => (await editRow(page, 'e2').getAttribute('data-status')) === 'Reviewed');
      assert.deepEqual(await page.locator('[data-slot="docx-edit"]').evaluateAll((els) => els.map((e) => e.dataset.status)), ['Pending', 'Reviewed', 'Pending', 'Not applied']);
      assert.match(await group(page).innerText(), /v2/);
    } finally {
      await client.close();
    }
  });
});
