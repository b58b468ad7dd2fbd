import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
const list = (items, more = null) => ({ status: 200, body: { data: items, pagination: { hasMore: more !== null, nextCursor: more } } });
const ok = (data) => ({ status: 200, body: { data } });
const fail = (status, code, message = '', details = null) => ({ status, body: { error: { code, message, details } } });

const FILES = [
  { file: { id: 'f_report', name: 'q3-revenue_report.pdf', version: 2, source: 'agent_write', contentType: 'application/pdf', createdAt: '2026-12-01T09:00:00Z' }, container: { type: 'conversation', conversationId: 'conv_1' }, copies: 3, rerunnable: true },
  { file: { id: 'f_notes', name: 'notes.md', title: 'Board notes', version: 1, source: 'upload', createdAt: '2026-12-02T09:00:00Z' }, container: { type: 'human', producedInSpaceId: 'sp_gone' } },
];

async function filesClient({ colorScheme = 'light', rerun, run = () => 'running', head = () => 2, files = FILES, set = null, setFiles = [] } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.reads = { revisions: 0, runs: 0 };
  client.reruns = [];
  client.searches = [];
  client.cloud.on(({ method, path: p, body }) => {
    const u = new URL(p, 'http://x');
    if (method === 'GET' && u.pathname === '/v2/members/me/files') {
      client.searches.push(u.searchParams.get('q'));
      const q = u.searchParams.get('q');
      return list(q ? files.filter((f) => f.file.name.includes(q)) : files);
    }
    if (method === 'GET' && u.pathname === '/v2/members/me/collections') return list(set ? [set] : []);
    if (method === 'GET' && u.pathname === '/v2/members/me/spaces') return list([{ id: 'sp_fin', name: 'Finance', role: 'member' }]);
    const perms = /^\/v2\/artifacts\/([^/]+)$/.exec(u.pathname);
    if (method === 'GET' && perms) return ok({ permissions: { canRerun: true, canShare: false } });
    if (method === 'POST' && u.pathname === '/v2/artifacts/f_report/rerun') {
      client.reruns.push(body);
      return rerun ? rerun(body) : ok({ runId: 'run_9', rootFileId: 'f_report', baseVersion: 2 });
    }
    if (method === 'GET' && u.pathname === '/v2/runs/run_9') { client.reads.runs++; return ok({ run: { status: run() } }); }
    if (method === 'GET' && u.pathname === '/v2/artifacts/f_report/revisions') { client.reads.revisions++; return list([{ version: head(), isHead: true }]); }
    if (set && method === 'GET' && u.pathname === `/v2/collections/${set.id}`) return ok(set);
    if (set && method === 'GET' && u.pathname === `/v2/collections/${set.id}/files`) {
      const at = Number(u.searchParams.get('cursor') || 0);
      const status = u.searchParams.get('status');
      const shown = status ? setFiles.filter((f) => f.status === status) : setFiles;
      return list(shown.slice(at, at + 500), at + 500 < shown.length ? String(at + 500) : null);
    }
    return undefined;
  });
  return client;
}

const until = async (what, check, page, limit = 200) => {
  for (let i = 0; i < limit; i++) {
    if (await check()) return;
    await page.waitForTimeout(25);
  }
  throw new Error(`never saw ${what}`);
};

describe('My Files', () => {
  for (const colorScheme of ['light', 'dark']) {
    it(`rows in ${colorScheme}: display titles, versions, copies, where it came from; a search sends one request after the pause`, async () => {
      const client = await filesClient({ colorScheme });
      const page = await client.open('main', '/files');
      await waitForAccount(page, 'Ada', 'Acme');
      await page.locator('[data-slot="file-row"]').nth(1).waitFor();
      const rows = await page.locator('[data-slot="file-row"]').allInnerTexts();
      assert.match(rows[0], /Q3 Revenue Report[\s\S]*v2[\s\S]*From a chat · Updated .* · 3 copies/);
      assert.match(rows[1], /Board notes[\s\S]*v1[\s\S]*Uploaded[\s\S]*Made in a Space/);
      if (shots) await page.screenshot({ path: path.join(shots, `myfiles-${colorScheme}.png`) });
      // The page's clock decides the pause, not how fast this machine types.
      await page.clock.install();
      await page.clock.pauseAt(Date.now() + 1_000);
      const before = client.searches.length;
      const box = page.getByRole('searchbox', { name: 'Search your files' });
      for (const ch of 'notes') {
        await box.press(ch);
        await page.clock.runFor(150);
      }
      await page.clock.runFor(49);
      assert.deepEqual(client.searches.slice(before), [], 'keystrokes 150 ms apart sent no request of their own');
      await page.clock.runFor(1);
      await page.locator('[data-slot="file-row"]').filter({ hasText: 'Q3 Revenue Report' }).waitFor({ state: 'detached' });
      assert.deepEqual(client.searches.slice(before), ['notes'], 'one request, 200 ms after the last keystroke');
      await client.close();
    });
  }

  it('"Do it again" follows the run every 3 s and, settling past 90 s with no new version, says it stalled', async () => {
    const client = await filesClient({ run: () => 'completed', head: () => 2 });
    const main = await client.open('main', '/files');
    await main.clock.install();
    await main.locator('[data-slot="file-row"]').first().waitFor();
    // From here time moves only when the test moves it.
    await main.clock.pauseAt(Date.now() + 1_000);
    await main.getByRole('button', { name: 'Do it again' }).click();
    const dialog = main.getByRole('dialog', { name: 'Do it again like last time?' });
    await dialog.getByLabel('Anything different this time? (optional)').fill('  use this month’s numbers  ');
    await dialog.getByRole('button', { name: 'Do it again' }).click();
    await main.getByText('The agent is making a new version…').waitFor();
    assert.deepEqual(client.reruns, [{ expectedHeadVersion: 2, note: 'use this month’s numbers' }]);
    let reads = 0;
    const step = async () => {
      await main.clock.runFor(3_000);
      reads++;
      await until(`revision read ${reads}`, () => client.reads.revisions >= reads, main);
    };
    await step();
    await main.getByText('Almost done. Saving the new version…').waitFor();
    // Settling began at the first read; 30 more reads reach exactly 90 s, one more passes it.
    for (let i = 0; i < 30; i++) await step();
    await main.getByText('Almost done. Saving the new version…').waitFor();
    await step();
    await main.getByText('The agent finished, but no new version came back. Check your chat with the agent.').waitFor();
    assert.equal(client.reads.runs, 32);
    await main.clock.runFor(9_000);
    assert.equal(client.reads.revisions, 32, 'following stopped');
    await client.close();
  });

  it('a 409 "source_not_yours" with the earlier words pre-fills them; an empty field keeps the run disabled', async () => {
    const answers = [fail(409, 'source_not_yours', 'not yours', { askedBy: 'Grace', instruction: 'Chart revenue by region' }), ok({ runId: 'run_9', rootFileId: 'f_report', baseVersion: 2 })];
    const client = await filesClient({ rerun: () => answers.shift() });
    const page = await client.open('main', '/files');
    await page.getByRole('button', { name: 'Do it again' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Do it again' }).click();
    const own = page.getByRole('dialog', { name: 'Run this as your own request?' });
    await own.getByText('Last time Grace asked for this. If you go on, it runs as your request, using your connections.').waitFor();
    const field = own.getByLabel('Last time Grace asked:');
    assert.equal(await field.inputValue(), 'Chart revenue by region');
    await field.fill('   ');
    assert.equal(await own.getByRole('button', { name: 'Run as my request' }).isDisabled(), true);
    await own.getByText('Write what the agent should do.').waitFor();
    await field.fill('Chart revenue by country');
    await own.getByRole('button', { name: 'Run as my request' }).click();
    await page.getByText('The agent is making a new version…').waitFor();
    assert.deepEqual(client.reruns[1], { expectedHeadVersion: 2, instruction: 'Chart revenue by country' });
    await client.close();
  });
});

const setFile = (i, folder, status = 'ready') => ({ fileId: `sf_${i}`, name: `doc ${i}.pdf`, relativePath: `${folder}/doc ${i}.pdf`, status, size: 2048 * i, pages: 3 });

describe('document set', () => {
  it('the tree: 51 files open only the top level; arrows, Home/End, left/right, Enter and a first letter move through it', async () => {
    const files = [
      ...Array.from({ length: 25 }, (_, i) => setFile(i + 1, 'Contracts/2025')),
      ...Array.from({ length: 25 }, (_, i) => setFile(i + 26, 'Invoices')),
      setFile(51, 'Budget', 'failed'),
    ];
    const set = { id: 'set_1', name: 'Due diligence', scope: { type: 'personal' }, createdBy: 'mem_1', canWrite: true, canShare: true, createdAt: '2026-12-01T09:00:00Z',
      counts: { total: 51, ready: 50, extracting: 0, uploading: 0, failed: 1, unsupported: 0, duplicates: 2 }, totalBytes: 5_400_000 };
    const client = await filesClient({ files: [], set, setFiles: files });
    const page = await client.open('main', '/sets/set_1');
    await waitForAccount(page, 'Ada', 'Acme');
    const tree = page.getByRole('tree', { name: 'Files' });
    await tree.getByRole('treeitem', { name: 'Budget' }).waitFor();
    assert.equal(await page.locator('[data-slot="set-summary"]').innerText(), 'In your files · 51 files · 5.1 MB');
    const labels = await tree.getByRole('treeitem').evaluateAll((els) => els.map((e) => `${e.getAttribute('aria-label')}:${e.getAttribute('aria-expanded')}`));
    assert.deepEqual(labels.slice(0, 6), ['Budget:true', 'doc 51.pdf:null', 'Contracts:true', '2025:false', 'Invoices:true', 'doc 26.pdf:null'], 'top-level folders open, deeper ones closed');
    assert.equal(labels.length, 30);
    const options = await page.getByLabel('Show').locator('option').allInnerTexts();
    assert.deepEqual(options, ['All (51)', 'Ready (50)', 'Couldn’t read (1)']);
    await page.getByText('2 duplicates skipped').waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    await tree.getByRole('treeitem', { name: 'Budget' }).focus();
    const keys = [
      ['ArrowDown', 'doc 51.pdf'], ['ArrowDown', 'Contracts'], ['ArrowRight', '2025'], ['ArrowRight', '2025'], ['ArrowRight', 'doc 1.pdf'],
      ['ArrowDown', 'doc 2.pdf'], ['ArrowLeft', '2025'], ['ArrowLeft', '2025'], ['ArrowLeft', 'Contracts'], ['End', 'doc 50.pdf'],
      ['ArrowDown', 'doc 50.pdf'], ['Home', 'Budget'], ['ArrowUp', 'Budget'], ['i', 'Invoices'], ['b', 'Budget'], ['ArrowLeft', 'Budget'],
    ];
    for (const [key, name] of keys) {
      await page.keyboard.press(key);
      await page.waitForFunction((n) => document.activeElement?.getAttribute('aria-label') === n, name, { timeout: 2_000 }).catch(() => undefined);
      assert.equal(await focused(), name, `after ${key}`);
    }
    assert.equal(await tree.getByRole('treeitem', { name: 'Budget' }).getAttribute('aria-expanded'), 'false');
    assert.equal(await tree.getByRole('treeitem', { name: '2025' }).getAttribute('aria-expanded'), 'false');
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('wendral.setTree.set_1'))), ['Contracts', 'Invoices']);
    await page.keyboard.press('Enter');
    await tree.getByRole('treeitem', { name: 'doc 51.pdf' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'doc 51.pdf');
    await page.keyboard.press('Enter');
    await page.getByLabel('Preview of doc 51.pdf').waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'set-tree-light.png') });
    await page.keyboard.press('Escape');
    await page.getByLabel('Preview of doc 51.pdf').waitFor({ state: 'detached' });
    // Under a filter only its files, every folder open; back under All the stored expansion.
    const shownRows = () => tree.getByRole('treeitem').evaluateAll((els) => els.map((e) => `${e.getAttribute('aria-label')}:${e.getAttribute('aria-expanded')}`));
    await page.getByLabel('Show').selectOption('failed');
    await page.waitForFunction(() => document.querySelectorAll('[data-slot="set-tree"] [role="treeitem"]').length === 2);
    assert.deepEqual(await shownRows(), ['Budget:true', 'doc 51.pdf:null']);
    await page.getByLabel('Show').selectOption('all');
    await tree.getByRole('treeitem', { name: 'Invoices' }).waitFor();
    assert.deepEqual((await shownRows()).slice(0, 5), ['Budget:true', 'doc 51.pdf:null', 'Contracts:true', '2025:false', 'Invoices:true']);
    await client.close();
  });

  it('a long tree draws only the rows in view (and 12 either side) in reused elements, listed in order; End, Home and a scroll reach rows drawn after the jump; focus stays with its row', async () => {
    const files = Array.from({ length: 400 }, (_, i) => setFile(i + 1, 'Archive'));
    const set = { id: 'set_long', name: 'Scans', scope: { type: 'personal' }, createdBy: 'mem_1', canWrite: true, createdAt: '2026-12-01T09:00:00Z',
      counts: { total: 400, ready: 400, extracting: 0, uploading: 0, failed: 0, unsupported: 0, duplicates: 0 }, totalBytes: 9_000_000 };
    const client = await filesClient({ files: [], set, setFiles: files });
    const page = await client.open('main', '/sets/set_long');
    await waitForAccount(page, 'Ada', 'Acme');
    const tree = page.getByRole('tree', { name: 'Files' });
    await tree.getByRole('treeitem', { name: 'Archive' }).waitFor();
    const drawn = () => tree.getByRole('treeitem').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    const inView = await tree.evaluate((el) => Math.ceil(el.clientHeight / 36));
    const first = await drawn();
    assert.equal(first[0], 'Archive');
    assert.ok(first.length <= inView + 1 + 12 && first.length < 401, `drew ${first.length} rows for ${inView} in view`);
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label'));
    await tree.getByRole('treeitem', { name: 'Archive' }).focus();
    for (const [key, name] of [['End', 'doc 400.pdf'], ['ArrowUp', 'doc 399.pdf'], ['Home', 'Archive'], ['ArrowDown', 'doc 1.pdf']]) {
      await page.keyboard.press(key);
      await page.waitForFunction((n) => document.activeElement?.getAttribute('aria-label') === n, name, { timeout: 2_000 }).catch(() => undefined);
      assert.equal(await focused(), name, `after ${key}`);
    }
    // Row 200 (doc 200) at the top of the view: it and the 12 rows above it are drawn, the first rows are not.
    await tree.evaluate((el) => { el.scrollTop = 200 * 36; });
    await tree.getByRole('treeitem', { name: 'doc 188.pdf', exact: true }).waitFor();
    const middle = await drawn();
    assert.ok(middle.includes('doc 200.pdf') && !middle.includes('Archive') && !middle.includes('doc 187.pdf'), middle.join(', '));
    assert.ok(middle.length <= inView + 1 + 24, `drew ${middle.length} rows`);
    // The tree names its drawn rows in order for assistive technology, whatever order their elements are in.
    const owned = () => tree.evaluate((el) => el.getAttribute('aria-owns').split(' ').map((id) => document.getElementById(id).getAttribute('aria-label')));
    const inOrder = await owned();
    assert.deepEqual(inOrder, Array.from({ length: inOrder.length }, (_, k) => `doc ${188 + k}.pdf`));
    assert.deepEqual([...inOrder].sort(), [...middle].sort());
    // A jump past the window draws the new rows in the same elements (a window can be one row longer than the last).
    await tree.evaluate((el) => el.querySelectorAll('[role="treeitem"]').forEach((row) => { row.__drawnBefore = true; }));
    await tree.evaluate((el) => { el.scrollTop = 300 * 36; });
    await tree.getByRole('treeitem', { name: 'doc 300.pdf', exact: true }).waitFor();
    const fresh = await tree.evaluate((el) => [...el.querySelectorAll('[role="treeitem"]')].filter((row) => row.__drawnBefore !== true).map((row) => row.getAttribute('aria-label')));
    assert.ok(fresh.length <= 1, `new elements for ${fresh.join(', ')}`);
    assert.equal((await owned())[12], 'doc 300.pdf');
    // A focused row keeps the focus while it is in view, even as elements pass to other rows, and loses it once scrolled away.
    await tree.getByRole('treeitem', { name: 'doc 305.pdf', exact: true }).focus();
    for (const [top, name] of [[302, 'doc 305.pdf'], [296, 'doc 305.pdf'], [340, null], [304, null]]) {
      await tree.evaluate((el, t) => { el.scrollTop = t * 36; }, top);
      await tree.getByRole('treeitem', { name: `doc ${top}.pdf`, exact: true }).waitFor();
      await page.waitForFunction((n) => (document.activeElement?.getAttribute('aria-label') ?? null) === n, name, { timeout: 2_000 }).catch(() => undefined);
      assert.equal(await focused(), name, `scrolled to row ${top}`);
    }
    await client.close();
  });

  it('while pages of files load: the skeleton and "Loading {n} of {total}…", no tree; the last page draws the tree, sorted, and the count goes', async () => {
    const files = Array.from({ length: 1_200 }, (_, i) => setFile(1_200 - i, i % 2 ? 'Reports/2025' : 'Reports'));
    const set = { id: 'set_pages', name: 'Yearly reports', scope: { type: 'personal' }, createdBy: 'mem_1', canWrite: true, createdAt: '2026-12-01T09:00:00Z',
      counts: { total: 1_200, ready: 1_200, extracting: 0, uploading: 0, failed: 0, unsupported: 0, duplicates: 0 }, totalBytes: 90_000_000 };
    const client = await filesClient({ files: [], set, setFiles: files });
    // The third page waits until the test lets it go.
    let release;
    const held = new Promise((r) => { release = r; });
    client.shell.overrides.set('gateway_request', async (args, label) => {
      if (String(args.path).includes('/files?') && String(args.path).includes('cursor=1000')) await held;
      return client.shell.command(null, label, 'gateway_request', args);
    });
    const page = await client.open('main', '/sets/set_pages');
    await waitForAccount(page, 'Ada', 'Acme');
    await page.getByText('Loading 1000 of 1200…').waitFor();
    assert.equal(await page.getByRole('tree', { name: 'Files' }).count(), 0);
    assert.equal(await page.locator('[data-slot="set-page"] [data-slot="skeleton"]').count(), 1, 'the skeleton stands in for the tree');
    if (shots) await page.screenshot({ path: path.join(shots, 'set-tree-loading-light.png') });
    release();
    const tree = page.getByRole('tree', { name: 'Files' });
    await tree.getByRole('treeitem', { name: 'Reports' }).waitFor();
    const labels = await tree.getByRole('treeitem').evaluateAll((els) => els.slice(0, 4).map((e) => `${e.getAttribute('aria-label')}:${e.getAttribute('aria-expanded')}`));
    assert.deepEqual(labels, ['Reports:true', '2025:false', 'doc 2.pdf:null', 'doc 4.pdf:null']);
    assert.equal(await page.getByText(/^Loading \d+ of 1200…$/).count(), 0);
    await client.close();
  });

  it('a long tree measures its view once drawn: a set of 2,001 files draws the rows of its view and 12 either side, and all of them again when the window grows', async () => {
    const files = Array.from({ length: 2_001 }, (_, i) => setFile(i + 1, 'Archive'));
    const set = { id: 'set_tall', name: 'Scans', scope: { type: 'personal' }, createdBy: 'mem_1', canWrite: true, createdAt: '2026-12-01T09:00:00Z',
      counts: { total: 2_001, ready: 2_001, extracting: 0, uploading: 0, failed: 0, unsupported: 0, duplicates: 0 }, totalBytes: 40_000_000 };
    const client = await filesClient({ colorScheme: 'dark', files: [], set, setFiles: files });
    const page = await client.open('main', '/sets/set_tall');
    await waitForAccount(page, 'Ada', 'Acme');
    const tree = page.getByRole('tree', { name: 'Files' });
    await tree.getByRole('treeitem', { name: 'Archive' }).waitFor();
    if (shots) await page.screenshot({ path: path.join(shots, 'set-tree-dark.png') });
    // Rows of the view (and 12 either side) from `top`, all drawn, and no more than those.
    const check = async (top, what) => {
      await tree.evaluate((el, t) => { el.scrollTop = t * 36; }, top);
      await tree.getByRole('treeitem', { name: top === 0 ? 'Archive' : `doc ${top}.pdf`, exact: true }).waitFor();
      // The window follows the measured view within a moment; then it holds the view's last row and no more rows than it needs.
      const fits = (el) => {
        const rows = [...el.querySelectorAll('[role="treeitem"]')].map((r) => Number(r.dataset.row));
        const last = Math.floor((el.scrollTop + el.clientHeight - 1) / 36);
        return { height: el.clientHeight, last, rows, ok: rows.includes(last) && rows.length <= Math.ceil(el.clientHeight / 36) + 1 + 24 };
      };
      await page.waitForFunction(`(${fits})(document.querySelector('[data-slot="set-tree"]')).ok`, null, { timeout: 2_000 }).catch(() => undefined);
      const { height, last, rows } = await tree.evaluate(fits);
      assert.ok(rows.includes(last), `${what}: row ${last} at the bottom of a ${height} px view is drawn (rows ${Math.min(...rows)}–${Math.max(...rows)})`);
      assert.ok(rows.length <= Math.ceil(height / 36) + 1 + 24, `${what}: drew ${rows.length} rows for a ${height} px view`);
      return height;
    };
    const small = await check(0, 'at first');
    assert.ok(small < 720, `the view is ${small} px`);
    await page.waitForFunction((h) => document.querySelectorAll('[data-slot="set-tree"] [role="treeitem"]').length <= Math.ceil(h / 36) + 1 + 12, small, { timeout: 2_000 }).catch(() => undefined);
    assert.ok((await tree.getByRole('treeitem').count()) <= Math.ceil(small / 36) + 1 + 12, 'at the top only 12 rows below the view');
    await page.setViewportSize({ width: 1200, height: 2_400 });
    await page.waitForFunction((h) => document.querySelector('[data-slot="set-tree"]').clientHeight > h, small);
    const tall = await check(1_000, 'in a taller window');
    assert.ok(tall > 720 + 12 * 36, `the view grew to ${tall} px`);
    await client.close();
  });
});
