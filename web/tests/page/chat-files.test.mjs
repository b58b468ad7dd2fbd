import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until, serveArtifactViews } from './harness.mjs';
import { makePdf } from '../../../cloud/documents/pdf.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const CONVERSATION = 'conv_files';
const WIDTH_KEY = 'wendral.chat.files-width';
const artifact = (id, title, html) => ['Here it is.', '', '```wendral-artifact', JSON.stringify({ id, type: 'html', title }), html, '```'].join('\n');
// A 2 × 2 PNG, red.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEklEQVR4nGP4z8DAwMDAwMDAAAn/Af9p9J0AAAAASUVORK5CYII=', 'base64');

const FILES = {
  f_contract: { name: 'service-contract.pdf', contentType: 'application/pdf', bytes: makePdf([[{ text: 'Service contract', size: 20 }, 'Between Acme Ltd and Şule Öztürk.']]) },
  f_photo: { name: 'site-photo.png', contentType: 'image/png', bytes: PNG },
  f_notes: { name: 'contract-notes.txt', contentType: 'text/plain', bytes: Buffer.from('Notice is given in writing.\nPayment within 30 days.') },
  f_scan: { name: 'scan-page-1.jpg', contentType: 'image/jpeg', bytes: PNG },
  f_minutes: { name: 'board-minutes.docx', contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', bytes: Buffer.from('not opened here') },
};

/** A saved conversation with five files; the cloud lists them two to a page and records the changes asked of it. */
async function filesClient(colorScheme = 'light') {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  await client.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: env.site.baseUrl });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  // What the cloud holds: a turn or an upload adds to these.
  const known = { ...FILES };
  const listed = Object.keys(FILES);
  client.addFile = (id, file) => {
    known[id] = file;
    listed.unshift(id);
  };
  const entries = [
    { id: 'en_1', type: 'message', authorKind: 'human', createdAt: '2026-12-16T09:00:00Z', payload: { text: 'Go through what I sent.' } },
    { id: 'en_2', type: 'message', authorKind: 'system', authorId: 'wendral', createdAt: '2026-12-16T09:00:05Z', payload: { text: 'Done — the notes are in the files panel.' } },
    { id: 'en_3', type: 'message', authorKind: 'human', createdAt: '2026-12-16T09:01:00Z', payload: { text: 'Summarise the fees and draft the memo.' } },
    { id: 'en_4', type: 'message', authorKind: 'system', authorId: 'wendral', createdAt: '2026-12-16T09:01:05Z', payload: { text: artifact('fee-summary', 'Fee summary', '<!doctype html><html><body><h1>Fees by matter</h1></body></html>') } },
    { id: 'en_5', type: 'message', authorKind: 'system', authorId: 'wendral', createdAt: '2026-12-16T09:01:09Z', payload: { text: artifact('board-memo', 'Board memo', '<!doctype html><html><body><h1>Memo</h1></body></html>') } },
  ];
  client.changes = [];
  client.listings = 0;
  client.cloud.on(({ method, path: p }) => {
    const url = new URL(p, 'http://cloud.test');
    if (method === 'GET' && url.pathname === `/v2/conversations/${CONVERSATION}/files`) {
      client.listings += 1;
      const start = Number(url.searchParams.get('cursor') ?? 0);
      const ids = listed.slice(start, start + 2);
      const more = start + 2 < listed.length;
      return { status: 200, body: {
        data: ids.map((id) => ({ id, name: known[id].name, contentType: known[id].contentType, sizeBytes: known[id].bytes.length, source: known[id].source ?? 'upload' })),
        pagination: { hasMore: more, nextCursor: more ? String(start + 2) : null },
      } };
    }
    const file = url.pathname.match(new RegExp(`^/v2/conversations/${CONVERSATION}/files/([^/]+)(/promote)?$`));
    if (file && method === 'DELETE' && !file[2]) {
      client.changes.push(`delete ${file[1]}`);
      listed.splice(listed.indexOf(file[1]), 1);
      return { status: 204, body: null };
    }
    if (file && method === 'POST' && file[2]) {
      client.changes.push(`promote ${file[1]}`);
      return { status: 200, body: { data: { id: `org_${file[1]}` } } };
    }
    if (method === 'GET' && p.startsWith(`/v2/conversations/${CONVERSATION}/messages`)) return { status: 200, body: { data: entries, pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'GET' && p.startsWith('/v2/conversations')) return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
    return undefined;
  });
  client.downloads = [];
  client.shell.overrides.set('chat_download_file', ({ conversationId, fileId }) => {
    client.downloads.push(`${conversationId}/${fileId}`);
    return Array.from(FILES[fileId].bytes);
  });
  client.shell.overrides.set('chat_save_file', () => true);
  await serveArtifactViews(client);
  const page = await client.open('main', `/chat/${CONVERSATION}`);
  await waitForAccount(page, 'Ada', 'Acme');
  await page.getByText('Done — the notes are in the files panel.').waitFor();
  return { client, page };
}

const filesPanel = (page) => page.locator('[data-slot="chat-files-panel"]');
const names = (page) => filesPanel(page).locator('[data-slot="chat-files-name"]').allTextContents();
const box = (loc) => loc.evaluate((el) => { const r = el.getBoundingClientRect(); return { left: Math.round(r.left), width: Math.round(r.width) }; });
const panelWidth = async (page) => (await box(filesPanel(page))).width;

async function openFiles(page) {
  await page.getByRole('button', { name: 'Files', exact: true }).click();
  await filesPanel(page).locator('[data-slot="chat-files-row"]').first().waitFor();
}

describe('the chat\'s files panel', () => {
  for (const scheme of ['light', 'dark']) {
    it(`lists the chat's files over every page, by tab and search, and opens one in the document panel beside it (${scheme})`, async () => {
      const { client, page } = await filesClient(scheme);
      try {
        const toggle = page.getByRole('button', { name: 'Files', exact: true });
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        assert.equal(await filesPanel(page).count(), 0);
        await openFiles(page);
        assert.equal(await toggle.getAttribute('aria-pressed'), 'true');
        assert.deepEqual(await names(page), ['service-contract.pdf', 'site-photo.png', 'contract-notes.txt', 'scan-page-1.jpg', 'board-minutes.docx']);
        // At the stored default width, on the right of the column.
        const page0 = await page.locator('[data-slot="chat-page"]').evaluate((el) => el.getBoundingClientRect().right);
        const files = await box(filesPanel(page));
        assert.equal(files.width, 300);
        assert.ok(Math.abs(files.left + files.width - page0) <= 1);
        if (shots) await page.screenshot({ path: path.join(shots, `chat-files-all-${scheme}.png`) });

        const tab = (name) => filesPanel(page).getByRole('tab', { name });
        await tab('Images').click();
        assert.equal(await tab('Images').getAttribute('aria-selected'), 'true');
        assert.deepEqual(await names(page), ['site-photo.png', 'scan-page-1.jpg']);
        await tab('Documents').click();
        assert.deepEqual(await names(page), ['service-contract.pdf', 'contract-notes.txt', 'board-minutes.docx']);

        const search = filesPanel(page).getByRole('searchbox', { name: 'Search files' });
        await search.fill('CONTRACT');
        assert.deepEqual(await names(page), ['service-contract.pdf', 'contract-notes.txt']);
        await tab('Images').click();
        assert.deepEqual(await names(page), []);
        assert.equal(await filesPanel(page).locator('[data-slot="chat-files-empty"]').textContent(), 'No files match.');
        await tab('All').click();
        assert.deepEqual(await names(page), ['service-contract.pdf', 'contract-notes.txt']);
        await search.fill('');
        assert.equal((await names(page)).length, 5);
        // Switching tabs and searching filter what was listed; the list was read once.
        assert.equal(client.listings, 3);

        await filesPanel(page).getByRole('button', { name: 'Open service-contract.pdf' }).click();
        const doc = page.locator('[data-slot="chat-document-panel"]');
        await doc.locator('[data-slot="pdf-viewer"][data-pages="1"]').waitFor();
        assert.equal(await doc.locator('[data-slot="chat-document-title"]').textContent(), 'service-contract.pdf');
        assert.deepEqual(client.downloads, [`${CONVERSATION}/f_contract`]);
        // Too narrow for all three: the document covers the column and leaves the files panel in view.
        const column = page.locator('[data-slot="chat-column"]');
        let [col, d, f] = [await box(column), await box(doc), await box(filesPanel(page))];
        assert.equal(await doc.getAttribute('data-overlay'), 'true');
        assert.ok(d.left === col.left && Math.abs(d.left + d.width - f.left) <= 1 && f.width === 300, JSON.stringify({ col, d, f }));
        // Wide enough: column, document and files panels side by side, filling the page.
        await page.setViewportSize({ width: 1700, height: 800 });
        await until('the document beside the column', async () => (await doc.getAttribute('data-overlay')) === null);
        [col, d, f] = [await box(column), await box(doc), await box(filesPanel(page))];
        assert.ok(col.width >= 440 && d.width >= 380 && f.width === 300, `column ${col.width}, document ${d.width}, files ${f.width}`);
        assert.ok(Math.abs(col.left + col.width - d.left) <= 8 && Math.abs(d.left + d.width - f.left) <= 8, JSON.stringify({ col, d, f }));
        await doc.locator('[data-slot="pdf-pages"] [data-page="1"][data-drawn="true"]').waitFor();
        if (shots) await page.screenshot({ path: path.join(shots, `chat-files-open-${scheme}.png`) });

        await page.getByRole('button', { name: 'Close files' }).click();
        await until('the files panel to close', async () => (await filesPanel(page).count()) === 0);
        assert.equal(await toggle.getAttribute('aria-pressed'), 'false');
        assert.equal(await doc.count(), 1);
        assert.deepEqual(client.shell.pageErrors ?? [], []);
      } finally {
        await client.close();
      }
    });
  }

  it('the open panel shows the files a turn delivers and an upload that lands, without being reopened', async () => {
    const { client, page } = await filesClient();
    try {
      await openFiles(page);
      const before = client.listings;
      client.shell.onStream = async (st) => {
        if (st.cmd !== 'chat_stream') return;
        await st.send('accepted', { requestId: 'rq_export' });
        await st.send('step_start', { callId: 'export_1', toolName: 'docs.export', args: { title: 'Q4 board summary' } });
        // The cloud holds the file once the tool wrote it.
        client.addFile('f_summary', { name: 'q4-board-summary.pdf', contentType: 'application/pdf', bytes: Buffer.from('%PDF-1.4'), source: 'agent_write' });
        await st.send('step_finish', { callId: 'export_1', result: { fileId: 'f_summary' } });
        await st.send('token', { text: 'The summary is in your files.' });
        await st.send('final', { text: 'The summary is in your files.' });
        await st.send('done');
        st.end();
      };
      const box = page.getByRole('textbox', { name: 'Message' });
      await box.fill('Export the board summary');
      await box.press('Enter');
      await page.getByText('The summary is in your files.').waitFor();
      await until('the delivered file in the panel', async () => (await names(page)).includes('q4-board-summary.pdf'));
      assert.equal((await names(page))[0], 'q4-board-summary.pdf');
      // All three pages read again, once.
      assert.equal(client.listings - before, 3);

      client.shell.overrides.set('chat_upload_attachment', () => {
        client.addFile('att_agenda', { name: 'agenda.pdf', contentType: 'application/pdf', bytes: Buffer.from('%PDF-1.4 agenda') });
        return { id: 'att_agenda', filename: 'agenda.pdf', contentType: 'application/pdf', sizeBytes: 15 };
      });
      await page.locator('[data-slot="composer-file-input"]').setInputFiles([{ name: 'agenda.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF-1.4 agenda') }]);
      await page.locator('[data-slot="attachment-chip"][data-status="uploaded"]').waitFor({ timeout: 8_000 });
      await until('the uploaded file in the panel', async () => (await names(page)).includes('agenda.pdf'));
      assert.deepEqual((await names(page)).slice(0, 2), ['agenda.pdf', 'q4-board-summary.pdf']);
      // Seven files now: four pages.
      assert.equal(client.listings - before, 7);
      if (shots) await page.screenshot({ path: path.join(shots, 'chat-files-delivered-light.png') });
      assert.deepEqual(client.shell.pageErrors ?? [], []);
    } finally {
      await client.close();
    }
  });

  it('the divider sets the width between 240 and 420 px, Escape puts a drag back, and the width outlives a reload', async () => {
    const { client, page } = await filesClient();
    try {
      await openFiles(page);
      const divider = page.getByRole('separator', { name: 'Resize files panel' });
      const stored = () => page.evaluate((k) => localStorage.getItem(k), WIDTH_KEY);
      const grip = await divider.boundingBox();
      const x = grip.x + grip.width / 2;
      const y = grip.y + grip.height / 2;
      const drag = async (dx, finish = 'up') => {
        await page.mouse.move(x, y);
        await page.mouse.down();
        await page.mouse.move(x + dx / 2, y);
        await page.mouse.move(x + dx, y);
        if (finish === 'up') await page.mouse.up();
      };

      await drag(-50, 'hold');
      assert.equal(await panelWidth(page), 350);
      await page.keyboard.press('Escape');
      await page.mouse.up();
      assert.equal(await panelWidth(page), 300);
      assert.equal(await stored(), null);

      await drag(-2000);
      assert.equal(await panelWidth(page), 420);
      assert.equal(await stored(), '420');
      const wide = await divider.boundingBox();
      await page.mouse.move(wide.x + wide.width / 2, y);
      await page.mouse.down();
      await page.mouse.move(wide.x + 2000, y);
      await page.mouse.up();
      assert.equal(await panelWidth(page), 240);
      assert.equal(await stored(), '240');
      await divider.focus();
      await page.keyboard.press('Shift+ArrowLeft');
      assert.equal(await panelWidth(page), 280);
      await page.keyboard.press('ArrowRight');
      assert.equal(await panelWidth(page), 270);
      assert.equal(await stored(), '270');
      // The column gives way to the panel.
      const [col, files] = [await box(page.locator('[data-slot="chat-column"]')), await box(filesPanel(page))];
      assert.ok(Math.abs(col.left + col.width - files.left) <= 8);

      await page.reload();
      await waitForAccount(page, 'Ada', 'Acme');
      await page.getByText('Done — the notes are in the files panel.').waitFor();
      assert.equal(await filesPanel(page).count(), 0);
      await openFiles(page);
      assert.equal(await panelWidth(page), 270);
    } finally {
      await client.close();
    }
  });

  it('each file is saved, copied, kept in the organization and deleted from its menu', async () => {
    const { client, page } = await filesClient();
    try {
      await openFiles(page);
      const menu = async (name, item) => {
        await filesPanel(page).getByRole('button', { name: `More actions for ${name}` }).click();
        await page.getByRole('menuitem', { name: item, exact: true }).click();
      };
      assert.deepEqual(await page.getByRole('button', { name: 'More actions for contract-notes.txt' }).count(), 1);

      await menu('board-minutes.docx', 'Save as');
      await until('the save', async () => client.shell.named('chat_save_file').length === 1);
      assert.deepEqual(client.shell.named('chat_save_file')[0].args, { conversationId: CONVERSATION, fileId: 'f_minutes', filename: 'board-minutes.docx' });
      await page.getByText('Saved board-minutes.docx.').waitFor();

      // A text file's text, any other file's name.
      await menu('contract-notes.txt', 'Copy');
      await until('the copy', async () => (await page.evaluate(() => navigator.clipboard.readText())) === 'Notice is given in writing.\nPayment within 30 days.');
      await menu('site-photo.png', 'Copy');
      await until('the name copied', async () => (await page.evaluate(() => navigator.clipboard.readText())) === 'site-photo.png');

      await menu('service-contract.pdf', 'Keep in organization');
      await page.getByText('A copy is now in the org files.').waitFor();
      assert.deepEqual(client.changes, ['promote f_contract']);

      // Delete asks first; Cancel keeps the file.
      await menu('scan-page-1.jpg', 'Delete');
      const ask = page.getByRole('alertdialog');
      assert.equal(await ask.getByRole('heading').textContent(), 'Delete scan-page-1.jpg?');
      await ask.getByRole('button', { name: 'Cancel' }).click();
      assert.deepEqual(client.changes, ['promote f_contract']);
      await menu('scan-page-1.jpg', 'Delete');
      await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
      await until('the row to go', async () => !(await names(page)).includes('scan-page-1.jpg'));
      assert.deepEqual(client.changes, ['promote f_contract', 'delete f_scan']);
      assert.deepEqual(await names(page), ['service-contract.pdf', 'site-photo.png', 'contract-notes.txt', 'board-minutes.docx']);
    } finally {
      await client.close();
    }
  });

  for (const scheme of ['light', 'dark']) {
    it(`the artifacts panel takes the files panel's place, lists what the answers delivered and opens one in the document panel (${scheme})`, async () => {
      const { client, page } = await filesClient(scheme);
      try {
        const [artifacts, files] = [page.getByRole('button', { name: 'Artifacts', exact: true }), page.getByRole('button', { name: 'Files', exact: true })];
        const panel = page.locator('[data-slot="chat-artifacts-panel"]');
        const titles = () => panel.locator('[data-slot="chat-artifacts-name"]').allTextContents();
        await openFiles(page);
        await artifacts.click();
        await panel.waitFor();
        assert.equal(await filesPanel(page).count(), 0);
        assert.deepEqual([await artifacts.getAttribute('aria-pressed'), await files.getAttribute('aria-pressed')], ['true', 'false']);
        assert.deepEqual(await titles(), ['Fee summary', 'Board memo']);
        // The same width as the files panel: it takes its place.
        assert.equal((await box(panel)).width, 300);
        if (shots) await page.screenshot({ path: path.join(shots, `chat-artifacts-${scheme}.png`) });

        await panel.getByRole('searchbox', { name: 'Search artifacts' }).fill('memo');
        assert.deepEqual(await titles(), ['Board memo']);
        await panel.getByRole('button', { name: 'Open Board memo' }).click();
        const doc = page.locator('[data-slot="chat-document-panel"][data-kind="artifact"]');
        await doc.waitFor();
        assert.equal(await doc.locator('[data-slot="chat-document-title"]').textContent(), 'Board memo');
        // Covering the column at this width, the document carries the toggles in its header.
        assert.equal(await doc.getAttribute('data-overlay'), 'true');
        assert.equal(await page.locator('[data-slot="chat-side-toggles"]').count(), 1);
        assert.equal(await doc.locator('header [data-slot="chat-side-toggles"]').count(), 1);

        await files.click();
        await filesPanel(page).waitFor();
        assert.equal(await panel.count(), 0);
        await files.click();
        await until('the files panel to close', async () => (await filesPanel(page).count()) === 0);
        assert.equal(await panel.count(), 0);
        assert.deepEqual(client.shell.pageErrors ?? [], []);
      } finally {
        await client.close();
      }
    });
  }
});

describe('the files an answer\'s runs delivered', () => {
  const RUN_FILES = {
    'run_q4/q4-board-summary.pdf': makePdf([[{ text: 'Q4 board summary', size: 20 }, 'Revenue grew in every region except the north.']]),
    'run_q4/q4-figures.xlsx': Buffer.from('not opened here'),
    'run_live/revenue-chart.png': PNG,
  };
  const key = (run, name) => `artifacts/org_1/${run}/${name}`;
  const runArtifact = (run, name, mimeType) => ({ kind: 'artifact', name, size: RUN_FILES[`${run}/${name}`].length, r2Key: key(run, name), mimeType });

  async function runsClient(colorScheme) {
    const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
    client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
    client.shell.seedSession('ada@example.com');
    const entries = [
      { id: 'en_1', type: 'message', authorKind: 'human', createdAt: '2026-12-16T09:00:00Z', payload: { text: 'Export the Q4 summary and the figures.' } },
      { id: 'en_2', type: 'message', authorKind: 'agent', authorId: 'wendral', runId: 'run_q4', createdAt: '2026-12-16T09:00:05Z', payload: {
        text: 'The summary and the figures are ready.',
        attachments: [runArtifact('run_q4', 'q4-board-summary.pdf', 'application/pdf'), runArtifact('run_q4', 'q4-figures.xlsx', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet')],
      } },
    ];
    client.cloud.on(({ method, path: p }) => {
      if (method === 'GET' && p.startsWith('/v2/conversations/conv_runs/messages')) return { status: 200, body: { data: entries, pagination: { hasMore: false, nextCursor: null } } };
      if (method === 'GET' && p.startsWith('/v2/conversations')) return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
      return undefined;
    });
    client.shell.overrides.set('chat_download_artifact', ({ runId, filename }) => Array.from(RUN_FILES[`${runId}/${filename}`]));
    client.shell.overrides.set('chat_save_artifact', () => true);
    const page = await client.open('main', '/chat/conv_runs');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('The summary and the figures are ready.').waitFor();
    return { client, page };
  }

  const rows = (scope) => scope.locator('[data-slot="chat-run-artifact"]');
  const rowNames = (scope) => scope.locator('[data-slot="chat-run-artifact-name"]').allTextContents();

  for (const scheme of ['light', 'dark']) {
    it(`an answer opened from history shows its run's files, which open in the document panel and download; a live answer shows them the same way (${scheme})`, async () => {
      const { client, page } = await runsClient(scheme);
      try {
        const answer = page.locator('[data-slot="chat-message-assistant"]').first();
        assert.deepEqual(await rowNames(answer), ['q4-board-summary.pdf', 'q4-figures.xlsx']);
        assert.deepEqual(await rows(answer).evaluateAll((els) => els.map((el) => el.dataset.runId)), ['run_q4', 'run_q4']);
        assert.match(await rows(answer).first().textContent(), /^PDFq4-board-summary\.pdf\d+ B/);
        assert.equal(client.shell.named('chat_download_artifact').length, 0);

        await answer.getByRole('button', { name: 'Open q4-board-summary.pdf in panel' }).click();
        const doc = page.locator('[data-slot="chat-document-panel"]');
        await doc.locator('[data-slot="pdf-viewer"][data-pages="1"]').waitFor();
        assert.equal(await doc.locator('[data-slot="chat-document-title"]').textContent(), 'q4-board-summary.pdf');
        assert.deepEqual(client.shell.named('chat_download_artifact').map((c) => c.args), [{ runId: 'run_q4', filename: 'q4-board-summary.pdf' }]);
        await page.setViewportSize({ width: 1500, height: 800 });
        await doc.locator('[data-slot="pdf-pages"] [data-page="1"][data-drawn="true"]').waitFor();
        if (shots) await page.screenshot({ path: path.join(shots, `chat-run-artifacts-${scheme}.png`) });

        await answer.getByRole('button', { name: 'Download q4-figures.xlsx' }).click();
        await page.getByText('Saved q4-figures.xlsx.').waitFor();
        assert.deepEqual(client.shell.named('chat_save_artifact').map((c) => c.args), [{ runId: 'run_q4', filename: 'q4-figures.xlsx' }]);

        // The artifacts panel lists them with what the answers wrote.
        await page.getByRole('button', { name: 'Artifacts', exact: true }).click();
        const panel = page.locator('[data-slot="chat-artifacts-panel"]');
        await panel.waitFor();
        assert.deepEqual(await panel.locator('[data-slot="chat-artifacts-name"]').allTextContents(), ['q4-board-summary.pdf', 'q4-figures.xlsx']);
        await panel.getByRole('searchbox', { name: 'Search artifacts' }).fill('figures');
        assert.deepEqual(await panel.locator('[data-slot="chat-artifacts-name"]').allTextContents(), ['q4-figures.xlsx']);
        await page.getByRole('button', { name: 'Close artifacts' }).click();

        // A live answer: its thread's entry brings the run's file.
        client.shell.onStream = async (st) => {
          if (st.cmd !== 'chat_stream') return;
          await st.send('plan', { intent: 'answer', threadId: 'th_runs', plan: {} });
          await st.send('accepted', { requestId: 'rq_live' });
          await st.send('token', { text: 'Charted the revenue.' });
          await st.send('final', { text: 'Charted the revenue.' });
          await st.send('done');
          st.end();
        };
        const box = page.getByRole('textbox', { name: 'Message' });
        await box.fill('Chart the revenue');
        await box.press('Enter');
        await page.getByText('Charted the revenue.').waitFor();
        await until('the thread stream', () => client.shell.streams.some((s) => s.cmd === 'thread_stream_subscribe' && !s.ended));
        const thread = client.shell.streams.find((s) => s.cmd === 'thread_stream_subscribe' && !s.ended);
        const live = page.locator('[data-slot="chat-message-assistant"]').last();
        assert.equal(await rows(live).count(), 0);
        await thread.sendFrame({ type: 'entry', data: { id: 'en_live', entryType: 'message', authorKind: 'agent', authorId: 'wendral', createdAt: new Date().toISOString(),
          payload: { text: 'Charted the revenue.', conversationId: 'conv_runs', requestId: 'rq_live', attachments: [runArtifact('run_live', 'revenue-chart.png', 'image/png')] } } });
        await rows(live).first().waitFor();
        assert.deepEqual(await rowNames(live), ['revenue-chart.png']);
        // Without a run of its own, the file's key names it.
        assert.equal(await rows(live).first().getAttribute('data-run-id'), 'run_live');
        assert.equal(await page.locator('[data-slot="chat-message-assistant"]').count(), 2);
        await live.getByRole('button', { name: 'Open revenue-chart.png in panel' }).click();
        await until('the chart to load', async () => client.shell.named('chat_download_artifact').some((c) => c.args.runId === 'run_live'));
        assert.equal(await doc.locator('[data-slot="chat-document-title"]').textContent(), 'revenue-chart.png');
        if (shots) await page.screenshot({ path: path.join(shots, `chat-run-artifacts-live-${scheme}.png`) });
        assert.deepEqual(client.shell.pageErrors ?? [], []);
      } finally {
        await client.close();
      }
    });
  }
});
