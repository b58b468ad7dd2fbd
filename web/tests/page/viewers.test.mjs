import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';
import { artifactRecord } from '../../../cloud/routes/artifacts.mjs';
import { makePdf } from '../../../cloud/documents/pdf.mjs';
import ExcelJS from 'exceljs';
import { makeDocx } from '../../../cloud/documents/docx.mjs';
import { makePptx } from '../../../cloud/documents/pptx.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

const CONTRACT = makePdf([
  [{ text: 'Service contract', size: 20 }, '', 'Between Acme Ltd and Şule Öztürk.'],
  [{ text: 'Payment', size: 16 }, 'Payment is due within 30 days.', 'A late payment carries interest.'],
  [{ text: 'Notice', size: 16 }, 'Notice is given in writing.'],
]);
const LOCKED = makePdf([['The locked minutes of the board.']], { password: 'open sesame' });

/** A workbook of a small styled sheet and a 2,000 × 25 one (50,000 cells). */
async function workbook() {
  const wb = new ExcelJS.Workbook();
  const people = wb.addWorksheet('People');
  people.columns = [{ width: 22 }, { width: 14 }, { width: 12 }];
  people.addRow(['Name', 'City', 'Share']).font = { bold: true };
  for (const [name, city, share] of [['Ada Lovelace', 'London', 0.4], ['Şule Öztürk', 'İzmir', 0.35], ['Grace Hopper', 'New York', 0.25], ['Alan Turing', 'London', 0]]) {
    const row = people.addRow([name, city, share]);
    row.getCell(3).numFmt = '0%';
  }
  people.getCell('A3').note = 'Joined in March';
  people.getCell('A6').value = { text: 'See the ledger', hyperlink: "#'Ledger'!C1500" };
  const ledger = wb.addWorksheet('Ledger');
  for (let r = 1; r <= 2000; r++) ledger.addRow(Array.from({ length: 25 }, (_, c) => (c === 0 ? `Row ${r}` : r * 100 + c)));
  return Buffer.from(await wb.xlsx.writeBuffer());
}

const FILES = {
  art_contract: { name: 'service-contract.pdf', contentType: 'application/pdf', bytes: CONTRACT },
  art_locked: { name: 'board-minutes.pdf', contentType: 'application/pdf', bytes: LOCKED },
  art_broken: { name: 'broken.pdf', contentType: 'application/pdf', bytes: Buffer.from('%PDF-1.4\nthis is not a document\n') },
  art_lease: { name: 'lease.pdf', contentType: 'application/pdf', bytes: makePdf(Array.from({ length: 8 }, (_, i) => [`Clause ${i + 1} of the lease.`])) },
  art_memo: {
    name: 'engagement-letter.docx', contentType: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
    bytes: makeDocx([
      [{ text: 'Engagement letter', bold: true }],
      ['The fee is ', { text: '100', del: true, author: 'Ada' }, { text: '120', ins: true, author: 'Ada' }, ' euros an hour.'],
      ['Signed by ', { text: 'Şule Öztürk', ins: true, author: 'Grace' }, '.'],
    ]),
  },
  art_csv: { name: 'PEOPLE.CSV', contentType: 'text/csv', bytes: Buffer.from('Name,City\nAda,London\n"Öztürk, Şule",İzmir\n') },
  art_badbook: { name: 'broken.xlsx', contentType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', bytes: Buffer.from('PK\x03\x04 this is not a workbook') },
  art_song: { name: 'demo.ogg', contentType: 'audio/ogg', bytes: Buffer.from('OggS') },
  art_deck: {
    name: 'quarterly-review.pptx', contentType: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
    bytes: makePptx([
      { shapes: [
        { placeholder: 'title', text: ['Quarterly review for Şule Öztürk'] },
        { x: 60, y: 160, w: 420, h: 140, fill: 'FF8800', geometry: 'roundRect', anchor: 'ctr', text: [{ runs: [{ text: 'Revenue up 12%', size: 32, bold: true, color: 'FFFFFF' }], align: 'ctr' }] },
        { x: 520, y: 160, w: 380, h: 140, text: [[{ text: 'Notes set in Garamond', font: 'Garamond', size: 20 }]] },
      ] },
      { hidden: true, shapes: [{ x: 60, y: 60, w: 600, h: 90, table: [['Region', 'Revenue'], ['North', '1.2M']] }] },
    ]),
  },
};

/** A signed-in client whose artifact library holds the files above; `failFirst` fails the first download of an id. */
async function viewerClient(colorScheme = 'light', { failFirst = [] } = {}) {
  FILES.art_book ??= { name: 'team.xlsx', contentType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', bytes: await workbook() };
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.cloud.on(({ method, path: p }) => {
    const m = /^\/v2\/artifacts\/([^/?]+)\?content=1$/.exec(p);
    if (method !== 'GET' || !m) return undefined;
    const id = decodeURIComponent(m[1]);
    const f = FILES[id];
    return f ? { status: 200, body: { data: artifactRecord({ id, title: f.name, ...f }, true) } } : { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no such artifact' } } };
  });
  client.downloads = [];
  const failing = new Set(failFirst);
  client.shell.overrides.set('artifact_download_file', ({ fileId }) => {
    client.downloads.push(fileId);
    if (failing.delete(fileId)) throw { message: 'the server answered 503' };
    return Array.from(FILES[fileId].bytes);
  });
  return client;
}

async function openArtifact(client, id) {
  const page = await client.open('main', `/artifact/${id}`);
  await waitForAccount(page, 'Ada', 'Acme');
  return page;
}

// The workbook's "Ledger" sheet open, its first cell drawn.
async function openLedger(client) {
  const page = await openArtifact(client, 'art_book');
  await page.getByRole('button', { name: 'Ledger' }).click();
  const grid = page.locator('[data-slot="sheet-grid"]');
  await grid.locator('[data-cell="A1"]').waitFor();
  return { page, grid };
}

const drawnPages = (page) => page.locator('[data-slot="pdf-pages"] [data-page][data-drawn="true"]');

describe('document viewers', () => {
  for (const scheme of ['light', 'dark']) {
    it(`a PDF opens with its pages, finds text across them, zooms and goes to a page (${scheme})`, async () => {
      const client = await viewerClient(scheme);
      try {
        const page = await openArtifact(client, 'art_contract');
        const viewer = page.locator('[data-slot="pdf-viewer"][data-pages="3"]');
        await viewer.waitFor();
        await drawnPages(page).first().waitFor();
        // The first page's text is in its text layer, as drawn by the engine's worker.
        assert.match(await page.locator('[data-page="1"] .textLayer').innerText(), /Between Acme Ltd and Şule Öztürk\./);
        const painted = await page.locator('[data-page="1"] canvas').evaluate((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let dark = 0;
          for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) dark++;
          return dark;
        });
        assert.ok(painted > 200, `dark pixels on page 1: ${painted}`);
        assert.equal(await page.getByLabel('Current page').inputValue(), '1');
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-pdf-${scheme}.png`) });

        await page.getByRole('button', { name: 'Find in document' }).click();
        const find = page.locator('[data-slot="pdf-find"]');
        await find.getByLabel('Find in document').fill('payment');
        const count = find.locator('[data-slot="pdf-find-count"]');
        // The heading, a sentence's first word and one inside another sentence.
        await page.waitForFunction(() => document.querySelector('[data-slot="pdf-find-count"]')?.textContent === '1 of 3');
        const selected = page.locator('[data-page="2"] .highlight.selected');
        await selected.waitFor();
        assert.equal(await page.locator('[data-page="2"] .highlight').count(), 3);
        assert.equal(await selected.innerText(), 'Payment');
        await find.getByRole('button', { name: 'Previous match' }).click();
        assert.equal(await count.innerText(), '3 of 3');
        assert.equal(await selected.innerText(), 'payment');
        await find.getByLabel('Find in document').press('Enter');
        assert.equal(await count.innerText(), '1 of 3');
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-pdf-find-${scheme}.png`) });
        await find.getByLabel('Find in document').fill('invoice');
        await page.waitForFunction(() => document.querySelector('[data-slot="pdf-find-count"]')?.textContent === 'No matches');
        assert.equal(await page.locator('.textLayer .highlight').count(), 0);
        await find.getByRole('button', { name: 'Close find' }).click();
        assert.equal(await find.count(), 0);

        const zoom = page.locator('[data-slot="pdf-zoom"]');
        const before = await page.locator('[data-page="1"]').boundingBox();
        const fit = await zoom.innerText();
        await page.getByRole('button', { name: 'Zoom in' }).click();
        assert.notEqual(await zoom.innerText(), fit);
        const after = await page.locator('[data-page="1"]').boundingBox();
        assert.ok(after.width > before.width, `page width ${before.width} → ${after.width}`);
        await page.getByRole('button', { name: 'Fit to width' }).click();
        assert.equal(await zoom.innerText(), fit);

        await page.getByLabel('Current page').fill('3');
        await page.getByLabel('Current page').press('Enter');
        await page.locator('[data-page="3"][data-drawn="true"]').waitFor();
        await page.getByRole('button', { name: 'Show page thumbnails' }).click();
        const thumbs = page.locator('[data-slot="pdf-thumbnails"]');
        assert.equal(await thumbs.getByRole('button').count(), 3);
        await thumbs.getByRole('button', { name: 'Page 1' }).click();
        await page.waitForFunction(() => document.querySelector('input[aria-label="Current page"]')?.value === '1');
        assert.equal(await thumbs.getByRole('button', { name: 'Page 1' }).getAttribute('aria-current'), 'page');
        assert.deepEqual(client.downloads, ['art_contract']);
      } finally {
        await client.close();
      }
    });
  }

  for (const scheme of ['light', 'dark']) {
    it(`a workbook shows its sheets, filters a column, follows a place and draws only the cells in view (${scheme})`, async () => {
      const client = await viewerClient(scheme);
      try {
        const page = await openArtifact(client, 'art_book');
        const grid = page.locator('[data-slot="sheet-grid"]');
        await grid.locator('[data-cell="B3"]').waitFor();
        assert.equal(await grid.locator('[data-cell="C2"]').innerText(), '40%');
        assert.equal(await grid.locator('[data-cell="A1"]').evaluate((e) => getComputedStyle(e).fontWeight), '600');
        const tabs = page.getByRole('navigation', { name: 'Sheets' });
        assert.deepEqual(await tabs.getByRole('button').allInnerTexts(), ['People', 'Ledger']);

        await grid.locator('[data-cell="A3"]').click();
        assert.equal(await page.locator('[data-slot="sheet-selected"]').innerText(), 'A3');
        assert.match(await page.locator('[data-slot="sheet-note"]').innerText(), /Note\s+Joined in March/);
        await page.getByRole('button', { name: 'Filter B' }).click();
        const filter = page.locator('[data-slot="sheet-filter"]');
        await filter.getByText('İzmir').waitFor();
        await filter.getByLabel('Select all').uncheck();
        await filter.getByRole('checkbox', { name: 'London' }).check();
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.querySelector('[data-slot="sheet-grid"]')?.getAttribute('data-rows-shown') === '3');
        assert.equal(await grid.locator('[data-cell="A3"]').count(), 0);
        assert.equal(await grid.locator('[data-cell="A5"]').innerText(), 'Alan Turing');
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-sheet-${scheme}.png`) });

        // The filter hides row 6 (its city is blank): clear it first.
        assert.equal(await grid.locator('[data-cell="A6"]').count(), 0);
        await page.getByRole('button', { name: 'Filter B' }).click();
        await filter.getByLabel('Select all').check();
        await page.keyboard.press('Escape');
        await grid.locator('[data-cell="A6"]').click();
        await page.getByRole('button', { name: "Go to 'Ledger'!C1500" }).click();
        await page.waitForFunction(() => document.querySelector('[data-slot="sheet-viewer"]')?.getAttribute('data-sheet') === 'Ledger');
        await grid.locator('[data-cell="C1500"][aria-selected="true"]').waitFor();
        assert.equal(await page.locator('[data-slot="sheet-selected-text"]').innerText(), '150002');
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-sheet-ledger-${scheme}.png`) });
        // 50,000 cells, a few hundred in the document.
        const drawn = await grid.locator('[role="gridcell"]').count();
        assert.ok(drawn > 20 && drawn < 1500, `cells drawn: ${drawn}`);
        await page.keyboard.press('ArrowDown');
        assert.equal(await page.locator('[data-slot="sheet-selected"]').innerText(), 'C1501');
        await page.getByRole('button', { name: 'Zoom in' }).click();
        assert.equal(await page.getByRole('button', { name: 'Reset zoom to 100%' }).innerText(), '110%');
      } finally {
        await client.close();
      }
    });
  }

  it('scrolled by wheel down, right, up and left, every frame the ledger draws covers its view: no blank edge shows mid-scroll', async () => {
    const client = await viewerClient();
    try {
      const { page, grid } = await openLedger(client);
      // Each frame, before it is painted: the rows and column headers drawn
      // against the part of the grid in view; the largest gap seen.
      await grid.evaluate((el) => {
        const w = window;
        w.__gaps = { frames: 0, rows: 0, cols: 0 };
        const gap = (spans, from, to) => {
          spans.sort((a, b) => a[0] - b[0]);
          let at = from;
          let worst = 0;
          for (const [s, e] of spans) {
            if (s > at) worst = Math.max(worst, Math.min(s, to) - at);
            at = Math.max(at, e);
            if (at >= to) break;
          }
          return Math.max(worst, to - at, 0);
        };
        const check = () => {
          const head = el.querySelector('[role="columnheader"]');
          const rowH = head ? head.getBoundingClientRect().height : 22;
          const rows = [...el.querySelectorAll('[role="row"]')].map((r) => [parseFloat(r.style.top), parseFloat(r.style.top) + r.offsetHeight]);
          const cols = [...el.querySelectorAll('[role="columnheader"]')].map((h) => [parseFloat(h.style.left), parseFloat(h.style.left) + h.offsetWidth]);
          const rowHeader = el.querySelector('[role="rowheader"]')?.offsetWidth ?? 0;
          const maxTop = el.scrollHeight - el.clientHeight;
          w.__gaps.frames += 1;
          w.__gaps.rows = Math.max(w.__gaps.rows, gap(rows, Math.min(el.scrollTop, maxTop), el.scrollTop + el.clientHeight - rowH));
          w.__gaps.cols = Math.max(w.__gaps.cols, gap(cols, el.scrollLeft, Math.min(el.scrollLeft + el.clientWidth - rowHeader, el.scrollWidth - rowHeader)));
          if (!w.__gapsStop) requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      const box = await grid.boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(r)));
      const place = () => grid.evaluate((el) => [el.scrollTop, el.scrollLeft]);
      const steps = [[40, 0, 100], [12, 100, 0], [20, 0, -100], [6, -100, 0]];
      const places = [];
      for (const [n, dx, dy] of steps) {
        for (let i = 0; i < n; i++) { await page.mouse.wheel(dx, dy); await frame(); }
        places.push(await place());
      }
      const gaps = await page.evaluate(() => { window.__gapsStop = true; return window.__gaps; });
      assert.ok(gaps.frames >= 78, `frames checked: ${gaps.frames}`);
      // The wheel did move the grid each way.
      const [down, right, up, left] = places;
      assert.ok(down[0] > 3000 && right[1] > 500 && up[0] < down[0] - 1000 && left[1] < right[1] - 300, JSON.stringify(places));
      assert.deepEqual({ rows: gaps.rows, cols: gaps.cols }, { rows: 0, cols: 0 });
    } finally {
      await client.close();
    }
  });

  it('after jumps down, sideways and back, every drawn cell and column header of the ledger is its own column\'s, and a column\'s filter mark stays with it', async () => {
    const client = await viewerClient();
    try {
      const { page, grid } = await openLedger(client);
      // What the window shows against what the ledger holds (row r, column c: "Row r" in A, else r × 100 + c).
      const wrong = () => page.evaluate(() => {
        const letters = (n) => { let s = ''; for (n += 1; n > 0; n = Math.floor((n - 1) / 26)) s = String.fromCharCode(65 + ((n - 1) % 26)) + s; return s; };
        const col = (name) => [...name].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0) - 1;
        const out = [];
        const cells = document.querySelectorAll('[data-slot="sheet-grid"] [role="gridcell"]');
        for (const el of cells) {
          const [, name, row] = /^([A-Z]+)(\d+)$/.exec(el.dataset.cell);
          const c = col(name);
          const want = c === 0 ? `Row ${row}` : String(Number(row) * 100 + c);
          if (el.textContent !== want || el.closest('[role="row"]').getAttribute('aria-rowindex') !== row) out.push(`${el.dataset.cell}=${el.textContent}`);
        }
        const heads = [...document.querySelectorAll('[data-slot="sheet-grid"] [role="columnheader"]')].sort((a, b) => parseFloat(a.style.left) - parseFloat(b.style.left));
        const first = col(heads[0].textContent);
        heads.forEach((h, k) => {
          const name = letters(first + k);
          const button = h.querySelector('button');
          if (h.textContent !== name || button.getAttribute('aria-label') !== `Filter ${name}` || (button.getAttribute('aria-pressed') === 'true') !== (name === 'B')) out.push(`header ${k}: ${h.textContent}/${button.getAttribute('aria-label')}/${button.getAttribute('aria-pressed')}`);
        });
        // Every row draws the columns the header draws (the ledger has no blank cell), no more.
        const names = heads.map((h) => h.textContent).join(' ');
        for (const row of document.querySelectorAll('[data-slot="sheet-grid"] [role="row"]')) {
          const drawn = [...row.querySelectorAll('[role="gridcell"]')].map((el) => /^[A-Z]+/.exec(el.dataset.cell)[0]).sort((a, b) => col(a) - col(b)).join(' ');
          if (drawn !== names) out.push(`row ${row.getAttribute('aria-rowindex')}: ${drawn} under ${names}`);
        }
        return { out, cells: cells.length, first: heads[0].textContent };
      });
      // A filter on B that keeps every row but the second: B stays marked wherever it is drawn.
      await page.getByRole('button', { name: 'Filter B' }).click();
      const filter = page.locator('[data-slot="sheet-filter"]');
      await filter.getByRole('textbox', { name: 'Search values' }).fill('201');
      await filter.getByRole('checkbox', { name: '201', exact: true }).uncheck();
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelector('[data-slot="sheet-grid"]')?.getAttribute('data-rows-shown') === '1999');
      const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const places = [[0, 0], [0.5, 0], [0.5, 1], [0.9, 0.4], [0.2, 1], [0, 0]];
      const firsts = [];
      for (const [down, right] of places) {
        await grid.evaluate((el, [d, r]) => {
          el.scrollTop = d * (el.scrollHeight - el.clientHeight);
          el.scrollLeft = r * (el.scrollWidth - el.clientWidth);
        }, [down, right]);
        await frames();
        const w = await wrong();
        assert.deepEqual(w.out, [], `at ${down}, ${right}`);
        assert.ok(w.cells > 20, `cells drawn at ${down}, ${right}: ${w.cells}`);
        firsts.push(w.first);
      }
      // The jumps did move the window sideways and back.
      assert.equal(firsts[0], 'A');
      assert.notEqual(firsts[2], 'A');
      assert.equal(firsts.at(-1), 'A');
      assert.equal(await grid.locator('[data-cell="A2"]').count(), 0);
      assert.equal(await grid.locator('[data-cell="A3"]').innerText(), 'Row 3');
    } finally {
      await client.close();
    }
  });

  it('a jump draws the cells in view first and the rows and columns beyond them after: no frame shows a cell out of its row or column, and once settled the window reaches past the view on every side', async () => {
    const client = await viewerClient();
    try {
      const { page, grid } = await openLedger(client);
      // Every frame, before it is painted: each drawn cell against what the
      // ledger holds there, and against its row's place and its column header's.
      await grid.evaluate((el) => {
        const w = window;
        w.__cells = { frames: 0, wrong: [] };
        const col = (name) => [...name].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0) - 1;
        const check = () => {
          const rowH = el.querySelector('[role="columnheader"]').getBoundingClientRect().height;
          const heads = new Map([...el.querySelectorAll('[role="columnheader"]')].map((h) => [h.firstChild.textContent, h.style.left]));
          for (const cell of el.querySelectorAll('[role="gridcell"]')) {
            const [, name, row] = /^([A-Z]+)(\d+)$/.exec(cell.dataset.cell);
            const c = col(name);
            const want = c === 0 ? `Row ${row}` : String(Number(row) * 100 + c);
            const rowEl = cell.closest('[role="row"]');
            const placed = rowEl.getAttribute('aria-rowindex') === row && parseFloat(rowEl.style.top) === (Number(row) - 1) * rowH && (!heads.has(name) || heads.get(name) === cell.style.left);
            if ((cell.textContent !== want || !placed) && w.__cells.wrong.length < 10) w.__cells.wrong.push(`frame ${w.__cells.frames}: ${cell.dataset.cell}=${cell.textContent} in row ${rowEl.getAttribute('aria-rowindex')} at ${rowEl.style.top}, ${cell.style.left}`);
          }
          w.__cells.frames += 1;
          if (!w.__cellsStop) requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      });
      const settled = () => grid.evaluate(async (el) => {
        for (let i = 0; i < 6; i++) await new Promise((r) => requestAnimationFrame(r));
        const col = (name) => [...name].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0) - 1;
        const rowH = el.querySelector('[role="columnheader"]').getBoundingClientRect().height;
        const rows = [...el.querySelectorAll('[role="row"]')].map((r) => Number(r.getAttribute('aria-rowindex')) - 1);
        const cols = [...el.querySelectorAll('[role="gridcell"]')].map((c) => col(/^[A-Z]+/.exec(c.dataset.cell)[0]));
        const edges = [...el.querySelectorAll('[role="columnheader"]')].map((h) => [parseFloat(h.style.left), h.offsetWidth, col(h.firstChild.textContent)]);
        const cellsWidth = el.clientWidth - el.querySelector('[role="rowheader"]').offsetWidth;
        const inView = edges.filter(([x, width]) => x + width > el.scrollLeft && x < el.scrollLeft + cellsWidth).map(([, , c]) => c);
        return {
          rows: [Math.min(...rows), Math.max(...rows)], view: [Math.floor(el.scrollTop / rowH), Math.floor((el.scrollTop + el.clientHeight - rowH - 1) / rowH)],
          cols: [Math.min(...cols), Math.max(...cols)], viewCols: [Math.min(...inView), Math.max(...inView)],
        };
      });
      const places = [[0.5, 0], [0.5, 0.6], [0.9, 0.3], [0.2, 0.5], [0.9, 0.5], [0, 0]];
      for (const [down, right] of places) {
        await grid.evaluate((el, [d, r]) => {
          el.scrollTop = d * (el.scrollHeight - el.clientHeight);
          el.scrollLeft = r * (el.scrollWidth - el.clientWidth);
        }, [down, right]);
        const s = await settled();
        const at = `at ${down}, ${right}: ${JSON.stringify(s)}`;
        // Past the view by a row and a column each way, but where the sheet ends.
        assert.ok(s.rows[0] < s.view[0] || s.view[0] === 0, at);
        assert.ok(s.rows[1] > s.view[1], at);
        assert.ok(s.cols[0] < s.viewCols[0] || s.viewCols[0] === 0, at);
        assert.ok(s.cols[1] > s.viewCols[1], at);
      }
      const cells = await page.evaluate(() => { window.__cellsStop = true; return window.__cells; });
      assert.ok(cells.frames >= 36, `frames checked: ${cells.frames}`);
      assert.deepEqual(cells.wrong, []);
    } finally {
      await client.close();
    }
  });

  it('a column\'s filter, searched and closed, leaves no search behind on the columns drawn in its place after a sideways jump', async () => {
    const client = await viewerClient();
    try {
      const { page, grid } = await openLedger(client);
      const filter = page.locator('[data-slot="sheet-filter"]');
      const search = filter.getByRole('textbox', { name: 'Search values' });
      await page.getByRole('button', { name: 'Filter B' }).click();
      await search.fill('201');
      await page.keyboard.press('Escape');
      await grid.evaluate((el) => { el.scrollLeft = el.scrollWidth; });
      await page.getByRole('button', { name: 'Filter Y' }).waitFor();
      const names = await grid.locator('[role="columnheader"]').evaluateAll((hs) => hs.map((h) => h.firstChild.textContent));
      assert.ok(!names.includes('B') && names.length > 5, names.join(' '));
      for (const name of names) {
        await page.getByRole('button', { name: `Filter ${name}` }).click();
        assert.equal(await search.inputValue(), '', `search of ${name}`);
        // Its values are its own column's: row 2 holds 200 + the column's number.
        const c = name.charCodeAt(0) - 65;
        assert.equal(await filter.locator('li label').first().innerText(), String(200 + c), `values of ${name}`);
        await page.keyboard.press('Escape');
        await filter.waitFor({ state: 'hidden' });
      }
    } finally {
      await client.close();
    }
  });

  for (const scheme of ['light', 'dark']) {
    it(`a Word document shows its tracked changes, and accepting and rejecting them rewrites it (${scheme})`, async () => {
      const client = await viewerClient(scheme);
      const saved = [];
      client.shell.overrides.set('save_bytes_file', (args) => (saved.push(Buffer.from(args.__bytes ?? args.base64, 'base64')), true));
      try {
        const page = await openArtifact(client, 'art_memo');
        const viewer = page.locator('[data-slot="docx-viewer"][data-changes="3"]');
        await viewer.waitFor();
        const body = page.locator('[data-slot="docx-body"]');
        assert.match(await body.innerText(), /Engagement letter/);
        assert.equal(await body.locator('del').innerText(), '100');
        assert.deepEqual(await body.locator('ins').allInnerTexts(), ['120', 'Şule Öztürk']);
        const review = page.getByRole('complementary', { name: 'Review' });
        assert.equal(await review.locator('[data-slot="docx-review-count"]').innerText(), '3 changes');
        assert.equal(await review.locator('[data-slot="docx-review-position"]').innerText(), '1 of 3');
        assert.match(await review.locator('[data-slot="docx-change"]').innerText(), /Ada · Deleted\s+100/);
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-docx-${scheme}.png`) });
        await review.getByRole('button', { name: 'Next change' }).click();
        await review.getByRole('button', { name: 'Next change' }).click();
        assert.match(await review.locator('[data-slot="docx-change"]').innerText(), /Grace · Inserted\s+Şule Öztürk/);
        await review.getByRole('button', { name: 'Reject', exact: true }).click();
        await page.locator('[data-slot="docx-viewer"][data-changes="2"]').waitFor();
        assert.doesNotMatch(await body.innerText(), /Şule/);
        await review.getByRole('button', { name: 'Accept all' }).click();
        await review.getByText('All changes reviewed').waitFor();
        assert.match(await body.innerText(), /The fee is 120 euros an hour\.\s+Signed by \./);
        assert.equal(await body.locator('ins, del').count(), 0);
        await review.getByRole('button', { name: 'Save copy' }).click();
        await until('the saved copy', () => saved.length === 1);
        // The copy is the reviewed document: no tracked change left, the accepted fee in place.
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-docx-'));
        try {
          fs.writeFileSync(path.join(dir, 'copy.docx'), saved[0]);
          const xml = execFileSync('unzip', ['-p', path.join(dir, 'copy.docx'), 'word/document.xml'], { encoding: 'utf8' });
          assert.doesNotMatch(xml, /<w:(ins|del|delText)\b/);
          assert.match(xml, />120</);
        } finally {
          fs.rmSync(dir, { recursive: true, force: true });
        }
      } finally {
        await client.close();
      }
    });
  }

  it('a CSV named in capitals opens in the sheet viewer', async () => {
    const client = await viewerClient();
    try {
      const page = await openArtifact(client, 'art_csv');
      const grid = page.locator('[data-slot="sheet-grid"]');
      await grid.locator('[data-cell="A3"]').waitFor();
      assert.equal(await grid.locator('[data-cell="A3"]').innerText(), 'Öztürk, Şule');
      assert.equal(await page.getByRole('navigation', { name: 'Sheets' }).count(), 0);
    } finally {
      await client.close();
    }
  });

  it('a workbook is read in a worker off the page, a broken one says so, and with the worker cut off the page reads it itself', async () => {
    const sheetShows = async (page) => {
      await page.locator('[data-slot="sheet-grid"] [data-cell="B3"]').waitFor();
      assert.equal(await page.locator('[data-slot="sheet-grid"] [data-cell="C2"]').innerText(), '40%');
    };
    // Only what the page itself fetched: a worker's fetches are in the worker's own list.
    const pageLoadedWorkbookLibrary = (page) => page.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/exceljs[^/]*\.js$/.test(e.name)));
    const cantPreview = async (page) => {
      const notice = page.getByText('This document can’t be previewed here. Download it to open it.');
      await notice.waitFor();
      assert.equal(await page.getByRole('button', { name: 'Download instead' }).count(), 1);
    };
    const go = (page, id) => page.evaluate((to) => { history.pushState({}, '', `/artifact/${to}`); dispatchEvent(new PopStateEvent('popstate')); }, id);

    const client = await viewerClient();
    try {
      const workers = [];
      client.context.on('page', (p) => p.on('worker', (w) => workers.push(w.url())));
      const page = await openArtifact(client, 'art_book');
      await sheetShows(page);
      assert.equal(workers.filter((u) => /\/assets\/sheetWorker-[^/]*\.js$/.test(u)).length, 1, `workers: ${workers}`);
      assert.equal(await pageLoadedWorkbookLibrary(page), false);
      await go(page, 'art_badbook');
      await cantPreview(page);
      if (shots) await page.screenshot({ path: path.join(shots, 'viewer-sheet-broken.png') });
      assert.equal(workers.length, 2);
      assert.equal(await pageLoadedWorkbookLibrary(page), false);
    } finally {
      await client.close();
    }

    const cutOff = await viewerClient();
    await cutOff.context.route(/\/sheetWorker-[^/]*\.js$/, (route) => route.fulfill({ status: 404, body: '' }));
    try {
      const page = await openArtifact(cutOff, 'art_book');
      await sheetShows(page);
      assert.equal(await pageLoadedWorkbookLibrary(page), true);
      await go(page, 'art_badbook');
      await cantPreview(page);
    } finally {
      await cutOff.close();
    }
  });

  it('a locked PDF asks for its password, refuses a wrong one and opens with the right one', async () => {
    const client = await viewerClient();
    try {
      const page = await openArtifact(client, 'art_locked');
      const prompt = page.locator('[data-slot="pdf-password"]');
      await prompt.getByRole('heading', { name: 'This PDF is password-protected' }).waitFor();
      assert.match(await prompt.innerText(), /Enter its password to open it\./);
      assert.equal(await prompt.getByRole('button', { name: 'Open' }).isDisabled(), true);
      await prompt.getByLabel('Password').fill('abracadabra');
      await prompt.getByRole('button', { name: 'Open' }).click();
      await prompt.getByRole('alert').filter({ hasText: 'That password didn’t open it. Try again.' }).waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, 'viewer-pdf-password.png') });
      await prompt.getByLabel('Password').fill('open sesame');
      await prompt.getByLabel('Password').press('Enter');
      await drawnPages(page).first().waitFor();
      assert.match(await page.locator('[data-page="1"] .textLayer').innerText(), /The locked minutes of the board\./);
    } finally {
      await client.close();
    }
  });

  it('a PDF the viewer cannot open, its engine file cut off, is drawn by the page renderer a window of pages at a time', async () => {
    // Both themes when screenshots are taken to be looked at; the light one is enough to hold the behaviour.
    for (const scheme of shots ? ['light', 'dark'] : ['light']) {
      const client = await viewerClient(scheme);
      await client.context.route(/pdf\.worker\.min[^/]*\.mjs$/, (route) => route.fulfill({ status: 404, body: '' }));
      try {
        const page = await openArtifact(client, 'art_lease');
        const pages = page.locator('[data-slot="pdf-page-renderer"][data-state="open"]');
        await pages.waitFor({ timeout: 30_000 });
        assert.equal(await page.locator('[data-slot="pdf-viewer"]').count(), 0);
        const label = page.locator('[data-slot="pdf-page-renderer-label"]');
        assert.equal(await label.innerText(), 'Pages 1–5 of 8');
        const drawn = pages.locator('[data-page][data-drawn="true"]');
        await until('five pages drawn', async () => (await drawn.count()) === 5, 30_000);
        const inked = await pages.locator('[data-page="1"] canvas').evaluate((c) => {
          const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          let n = 0;
          for (let i = 0; i < d.length; i += 4) if (d[i] < 128 && d[i + 3] > 0) n++;
          return n;
        });
        assert.ok(inked > 100, `dark pixels on page 1: ${inked}`);
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-pdf-pages-${scheme}.png`) });
        assert.equal(await page.getByRole('button', { name: 'Previous pages' }).isDisabled(), true);
        await page.getByRole('button', { name: 'Next pages' }).click();
        await page.waitForFunction(() => document.querySelector('[data-slot="pdf-page-renderer-label"]')?.textContent === 'Pages 6–8 of 8');
        await until('three pages drawn', async () => (await drawn.count()) === 3, 30_000);
        assert.deepEqual(await drawn.evaluateAll((els) => els.map((e) => e.dataset.page)), ['6', '7', '8']);
        assert.equal(await page.getByRole('button', { name: 'Next pages' }).isDisabled(), true);
        await page.getByRole('button', { name: 'Previous pages' }).click();
        await page.waitForFunction(() => document.querySelector('[data-slot="pdf-page-renderer-label"]')?.textContent === 'Pages 1–5 of 8');
      } finally {
        await client.close();
      }
    }
  });

  it('a failed download offers a retry that loads afresh; a file the engine cannot open and an unplayable format say so with a download', async () => {
    const client = await viewerClient('light', { failFirst: ['art_contract'] });
    try {
      const page = await openArtifact(client, 'art_contract');
      const failed = page.locator('[data-slot="doc-panel-failed"]');
      await failed.getByText("Couldn't open this document.").waitFor();
      assert.equal(await failed.getByRole('button', { name: 'Download instead' }).count(), 1);
      await failed.getByRole('button', { name: 'Try again' }).click();
      await drawnPages(page).first().waitFor();
      assert.deepEqual(client.downloads, ['art_contract', 'art_contract']);

      // The viewer cannot open it, nor can the page renderer standing in: first a failure to retry, then, the same again, none.
      await page.evaluate(() => { history.pushState({}, '', '/artifact/art_broken'); dispatchEvent(new PopStateEvent('popstate')); });
      const notice = page.locator('[data-slot="pdf-page-renderer-notice"]');
      await notice.getByText("Couldn't open this document.").waitFor();
      assert.equal(await notice.getByRole('button', { name: 'Download instead' }).count(), 1);
      await notice.getByRole('button', { name: 'Try again' }).click();
      await notice.getByText('This document can’t be previewed here. Download it to open it.').waitFor();
      assert.equal(await notice.getByRole('button', { name: 'Try again' }).count(), 0);

      await page.evaluate(() => { history.pushState({}, '', '/artifact/art_song'); dispatchEvent(new PopStateEvent('popstate')); });
      const cantPlay = page.locator('[data-slot="doc-panel-cant-play"]');
      await cantPlay.getByText('This format can’t play here. Download it to open it in another app.').waitFor();
      await cantPlay.getByRole('button', { name: 'Download instead' }).waitFor();
      // The format is known not to play, so its bytes were never fetched for the panel.
      assert.equal(client.downloads.includes('art_song'), false);
    } finally {
      await client.close();
    }
  });

  it('a slide deck draws its slides in the open stand-in fonts and says which font has none', async () => {
    for (const scheme of ['light', 'dark']) {
      const client = await viewerClient(scheme);
      try {
        const page = await openArtifact(client, 'art_deck');
        const viewer = page.locator('[data-slot="slide-viewer"]');
        await viewer.locator('[data-slot="slide"]').waitFor();
        assert.equal(await viewer.locator('[data-slot="slide-position"]').innerText(), '1 / 2');
        await viewer.getByText('Approximate layout — this deck uses Garamond (no open equivalent); shown in Carlito.').waitFor();
        await viewer.getByText('Quarterly review for Şule Öztürk').waitFor();
        // The title is drawn in Carlito, the metric twin of the theme's Calibri Light, from the page's own fonts.
        const face = await viewer.getByText('Quarterly review for Şule Öztürk').evaluate(async (el) => {
          await document.fonts.ready;
          return { family: getComputedStyle(el).fontFamily, loaded: [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Carlito' && f.status === 'loaded') };
        });
        assert.deepEqual(face, { family: 'Carlito, sans-serif', loaded: true });
        assert.equal(await viewer.locator('[data-slot="slide-shape"] rect[fill="#FF8800"]').count(), 1);
        if (shots) await page.screenshot({ path: path.join(shots, `viewer-slides-${scheme}.png`) });
        await viewer.getByRole('button', { name: 'Next slide' }).click();
        assert.equal(await viewer.locator('[data-slot="slide-position"]').innerText(), '2 / 2');
        await viewer.locator('[data-slot="slide-table"]').getByText('North').waitFor();
        await viewer.getByRole('button', { name: 'All slides' }).click();
        assert.deepEqual(await viewer.locator('[data-slot="slide-grid"] > li button').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), ['Slide 1', 'Slide 2, hidden in the slideshow']);
      } finally {
        await client.close();
      }
    }
  });
});
