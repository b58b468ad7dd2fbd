import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import ExcelJS from 'exceljs';
import { newClient, useBrowser, waitForAccount, until, serveArtifactViews, VIEW_ORIGIN } from './harness.mjs';
import { makePdf } from '../../../cloud/documents/pdf.mjs';
import { makeDocx } from '../../../cloud/documents/docx.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const CONVERSATION = 'conv_docs';
const WINDOWS_UA = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/140.0 Safari/537.36';

async function book() {
  const wb = new ExcelJS.Workbook();
  const s = wb.addWorksheet('Fees');
  s.addRow(['Matter', 'Hours', 'Fee']).font = { bold: true };
  for (const [m, h, f] of [['Lease review', 6, 720], ['Board minutes', 2, 240], ['Şule Öztürk estate', 11, 1320]]) s.addRow([m, h, f]);
  return Buffer.from(await wb.xlsx.writeBuffer());
}

const FILES = {
  att_contract: { filename: 'service-contract.pdf', contentType: 'application/pdf', bytes: makePdf([
    [{ text: 'Service contract', size: 20 }, 'Between Acme Ltd and Şule Öztürk.'],
    [{ text: 'Payment', size: 16 }, 'Payment is due within 30 days.'],
    [{ text: 'Notice', size: 16 }, 'Notice is given in writing.'],
  ]) },
  att_fees: { filename: 'fees.xlsx', contentType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', bytes: null },
  att_letter: { filename: 'engagement-letter.docx', contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', bytes: makeDocx([
    [{ text: 'Engagement letter', bold: true }],
    ['The fee is ', { text: '100', del: true, author: 'Ada' }, { text: '120', ins: true, author: 'Ada' }, ' euros an hour.'],
  ]) },
};

const ARTIFACT = [
  'Here is the summary page.',
  '',
  '```wendral-artifact',
  '{"id":"fee-summary","type":"html","title":"Fee summary"}',
  '<!doctype html><html><body><h1 id="head">Fees by matter</h1><p>Three matters this quarter.</p></body></html>',
  '```',
].join('\n');

/** A saved conversation: the member attached three files; the answer cites the contract's second page and delivers a page artifact. */
async function docsClient(colorScheme = 'light') {
  FILES.att_fees.bytes ??= await book();
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme, userAgent: WINDOWS_UA });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const attachments = Object.entries(FILES).map(([id, f]) => ({ id, filename: f.filename, contentType: f.contentType, sizeBytes: f.bytes.length }));
  const entries = [
    { id: 'en_1', type: 'message', authorKind: 'human', createdAt: '2026-12-16T09:00:00Z', payload: { text: 'Check these against each other.', attachments } },
    { id: 'en_2', type: 'message', authorKind: 'system', authorId: 'wendral', createdAt: '2026-12-16T09:00:05Z', payload: {
      text: ARTIFACT,
      citations: [{ kind: 'file', fileId: 'att_contract', name: 'service-contract.pdf', mimeType: 'application/pdf', page: 2 }],
    } },
  ];
  client.cloud.on(({ method, path: p }) => {
    if (method === 'GET' && p.startsWith(`/v2/conversations/${CONVERSATION}/messages`)) return { status: 200, body: { data: entries, pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'GET' && p.startsWith('/v2/conversations')) return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
    return undefined;
  });
  client.downloads = [];
  client.shell.overrides.set('chat_download_file', ({ conversationId, fileId }) => {
    client.downloads.push(`${conversationId}/${fileId}`);
    return Array.from(FILES[fileId].bytes);
  });
  await serveArtifactViews(client);
  const page = await client.open('main', `/chat/${CONVERSATION}`);
  await waitForAccount(page, 'Ada', 'Acme');
  await page.locator('[data-slot="chat-message-file"]').first().waitFor();
  return { client, page };
}

const panel = (page) => page.locator('[data-slot="chat-document-panel"]');
const box = (loc) => loc.evaluate((el) => { const r = el.getBoundingClientRect(); return { left: Math.round(r.left), width: Math.round(r.width) }; });

describe('the chat\'s document panel', () => {
  for (const scheme of ['light', 'dark']) {
    it(`a message's PDF, spreadsheet and Word files open in the panel beside the column, one in place of the other, and Close gives the column the page back (${scheme})`, async () => {
      const { client, page } = await docsClient(scheme);
      try {
        const column = page.locator('[data-slot="chat-column"]');
        const full = await box(column);
        const files = page.locator('[data-slot="chat-message-file"]');
        assert.deepEqual(await files.allTextContents(), ['service-contract.pdf', 'fees.xlsx', 'engagement-letter.docx']);
        assert.equal(await panel(page).count(), 0);

        await files.nth(0).click();
        await panel(page).locator('[data-slot="pdf-viewer"][data-pages="3"]').waitFor();
        await panel(page).locator('[data-slot="pdf-pages"] [data-page="1"][data-drawn="true"]').waitFor();
        assert.equal(await panel(page).locator('[data-slot="chat-document-title"]').textContent(), 'service-contract.pdf');
        // The column and the panel share the page, each at least its minimum, side by side.
        const [col, doc] = [await box(column), await box(panel(page))];
        assert.ok(col.width >= 440 && doc.width >= 380, `column ${col.width}, panel ${doc.width}`);
        assert.ok(Math.abs(col.left + col.width - doc.left) <= 8, `column ends at ${col.left + col.width}, panel starts at ${doc.left}`);
        assert.ok(Math.abs(col.width + doc.width - full.width) <= 8, `${col.width} + ${doc.width} against ${full.width}`);
        if (shots) await page.screenshot({ path: path.join(shots, `chat-doc-pdf-${scheme}.png`) });

        await files.nth(1).click();
        const grid = panel(page).locator('[data-slot="sheet-grid"]');
        await grid.locator('[data-cell="C4"]').waitFor();
        assert.equal(await grid.locator('[data-cell="A4"]').textContent(), 'Şule Öztürk estate');
        assert.equal(await panel(page).locator('[data-slot="pdf-viewer"]').count(), 0);
        assert.equal(await panel(page).locator('[data-slot="chat-document-title"]').textContent(), 'fees.xlsx');
        if (shots) await page.screenshot({ path: path.join(shots, `chat-doc-sheet-${scheme}.png`) });

        await files.nth(2).click();
        const word = panel(page).locator('[data-slot="docx-viewer"]');
        await word.locator('[data-slot="docx-body"]').getByText('Engagement letter').waitFor();
        assert.equal(await word.locator('[data-slot="docx-review-count"]').innerText(), '2 changes');
        if (shots) await page.screenshot({ path: path.join(shots, `chat-doc-docx-${scheme}.png`) });
        // Each file was fetched once, from the conversation that holds it.
        assert.deepEqual(client.downloads, ['conv_docs/att_contract', 'conv_docs/att_fees', 'conv_docs/att_letter']);

        await panel(page).getByRole('button', { name: 'Close' }).click();
        await until('the panel to close', async () => (await panel(page).count()) === 0);
        assert.deepEqual(await box(column), full);
        assert.deepEqual(client.shell.pageErrors ?? [], []);
      } finally {
        await client.close();
      }
    });
  }

  it('the divider shares the page by pointer and keys within both minimums, Escape puts a drag back, and the share outlives a reload', async () => {
    const { client, page } = await docsClient();
    try {
      await page.locator('[data-slot="chat-message-file"]').nth(1).click();
      await panel(page).locator('[data-slot="sheet-grid"]').waitFor();
      const column = page.locator('[data-slot="chat-column"]');
      const divider = page.getByRole('separator', { name: 'Resize document panel' });
      const total = await page.locator('[data-slot="chat-page"]').evaluate((el) => el.clientWidth);
      const before = (await box(column)).width;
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
      const stored = () => page.evaluate(() => localStorage.getItem('wendral.chat.pane-pct'));

      // Escape while dragging leaves the width and stores nothing.
      await drag(-40, 'hold');
      assert.equal((await box(column)).width, before - 40);
      await page.keyboard.press('Escape');
      await page.mouse.up();
      assert.equal((await box(column)).width, before);
      assert.equal(await stored(), null);

      // Far to each side, each pane stops at its minimum.
      await drag(-2000);
      assert.equal((await box(column)).width, 440);
      assert.equal((await box(panel(page))).width, total - 440);
      const leftmost = Number(await stored());
      assert.ok(Math.abs(leftmost - (440 / total) * 100) < 0.1, `stored ${leftmost}`);
      await divider.focus();
      await page.keyboard.press('End');
      assert.equal((await box(panel(page))).width, 380);
      assert.equal((await box(column)).width, total - 380);
      await page.keyboard.press('Shift+ArrowLeft');
      const fivePctLeft = (await box(column)).width;
      assert.ok(Math.abs(fivePctLeft - Math.round(total * (Number(await stored()) / 100))) <= 1);
      assert.ok(Math.abs(total - 380 - fivePctLeft - total * 0.05) <= 2, `moved ${total - 380 - fivePctLeft} of ${total}`);

      // The share is the page's: a reload opens the next document at it.
      await page.reload();
      await waitForAccount(page, 'Ada', 'Acme');
      await page.locator('[data-slot="chat-message-file"]').nth(1).click();
      await panel(page).locator('[data-slot="sheet-grid"] [data-cell="A1"]').waitFor();
      assert.equal((await box(column)).width, fivePctLeft);

      // Escape in a popover of the viewer closes the popover only; in the panel itself, the panel.
      await panel(page).getByRole('button', { name: 'Filter A' }).click();
      const filter = page.locator('[data-slot="sheet-filter"]');
      await filter.getByRole('textbox', { name: 'Search values' }).waitFor();
      await page.keyboard.press('Escape');
      await until('the filter to close', async () => (await filter.count()) === 0);
      assert.equal(await panel(page).count(), 1);
      await panel(page).focus();
      await page.keyboard.press('Escape');
      await until('the panel to close', async () => (await panel(page).count()) === 0);
    } finally {
      await client.close();
    }
  });

  it('a cited page opens the PDF at that page, an artifact fills the panel, and a narrow page lays the panel over the column', async () => {
    const { client, page } = await docsClient('dark');
    try {
      const answer = page.locator('[data-slot="chat-message-assistant"]');
      await answer.locator('[data-slot="source-chip"]').click();
      await panel(page).locator('[data-slot="pdf-viewer"][data-pages="3"]').waitFor();
      await until('page 2 in view', async () => (await panel(page).getByRole('textbox', { name: 'Current page' }).inputValue()) === '2');

      await answer.locator('[data-slot="artifact-card"]').getByRole('button', { name: 'Open in panel' }).click();
      const frame = panel(page).locator('iframe[data-slot="artifact-frame"]');
      await frame.waitFor();
      assert.equal(await frame.getAttribute('title'), 'Fee summary preview');
      assert.equal(await panel(page).locator('[data-slot="chat-document-title"]').textContent(), 'Fee summary');
      const inside = await (await frame.elementHandle()).contentFrame();
      await inside.locator('#head').getByText('Fees by matter').waitFor();
      // Filling: the frame takes the panel's whole body, not a height it reports.
      const [f, p] = await Promise.all([frame.boundingBox(), panel(page).boundingBox()]);
      assert.ok(p.y + p.height - (f.y + f.height) <= 2 && f.height > p.height - 60, `frame ${f.height} in panel ${p.height}`);
      if (shots) await page.screenshot({ path: path.join(shots, 'chat-doc-artifact-dark.png') });

      await page.setViewportSize({ width: 900, height: 700 });
      await until('the overlay', async () => (await panel(page).getAttribute('data-overlay')) === 'true');
      assert.equal(await page.getByRole('separator', { name: 'Resize document panel' }).count(), 0);
      const [col, doc] = [await box(page.locator('[data-slot="chat-column"]')), await box(panel(page))];
      assert.deepEqual(doc, col);
      if (shots) await page.screenshot({ path: path.join(shots, 'chat-doc-narrow-dark.png') });
      assert.deepEqual(client.shell.pageErrors ?? [], []);
    } finally {
      await client.close();
    }
  });

  for (const scheme of ['light', 'dark']) {
    it(`an artifact card says "Preparing to open…" from the click until the panel has drawn the artifact (${scheme})`, async () => {
      const { client, page } = await docsClient(scheme);
      try {
        const card = page.locator('[data-slot="chat-message-assistant"] [data-slot="artifact-card"]');
        // The card's own preview has loaded (its request must not be the one
        // held below); the panel's frame is held until let go.
        const own = await (await card.locator('iframe[data-slot="artifact-frame"]').elementHandle()).contentFrame();
        await own.locator('#head').getByText('Fees by matter').waitFor();
        let release;
        let gate = new Promise((resolve) => (release = resolve));
        let asked = 0;
        await client.context.route(`${VIEW_ORIGIN}/**`, async (route) => {
          asked += 1;
          await gate;
          await route.fallback();
        });
        const open = card.locator('[data-slot="artifact-card-open"]');
        assert.equal(await open.textContent(), 'Open in panel');
        await open.click();
        await until('the panel to ask for its frame', async () => asked === 1);
        assert.equal(await open.textContent(), 'Preparing to open…');
        assert.equal(await open.isDisabled(), true);
        assert.equal(await open.getAttribute('aria-busy'), 'true');
        assert.equal(await panel(page).locator('[data-slot="chat-document-title"]').textContent(), 'Fee summary');
        if (shots) await page.screenshot({ path: path.join(shots, `chat-artifact-preparing-${scheme}.png`) });
        release();
        const inside = await (await panel(page).locator('iframe[data-slot="artifact-frame"]').elementHandle()).contentFrame();
        await inside.locator('#head').getByText('Fees by matter').waitFor();
        await until('the card to say Open in panel again', async () => (await open.textContent()) === 'Open in panel');
        assert.equal(await open.isDisabled(), false);
        // Opening what the panel already shows draws nothing again.
        await open.click();
        assert.equal(await open.textContent(), 'Open in panel');
        assert.equal(asked, 1);
        // Closed while still preparing, the card is back at once.
        await panel(page).getByRole('button', { name: 'Close', exact: true }).click();
        gate = new Promise((resolve) => (release = resolve));
        await open.click();
        await until('the panel to ask again', async () => asked === 2);
        assert.equal(await open.textContent(), 'Preparing to open…');
        await panel(page).getByRole('button', { name: 'Close', exact: true }).click();
        await until('the card back', async () => (await open.textContent()) === 'Open in panel');
        release();
        assert.deepEqual(client.shell.pageErrors ?? [], []);
      } finally {
        await client.close();
      }
    });
  }
});
