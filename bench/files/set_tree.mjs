// A document set of 20,000 files in Debian's Chromium: the set page reads the
// files 500 a page, builds their tree and draws it; then the tree is
// scrolled from top to bottom. A probe in the page posts itself a message
// again and again and keeps the longest gap between two of them: the longest
// main-thread task (the idle page's longest gap is reported beside it as
// the floor the machine's load sets). Reports that for opening (from the click on the set to
// the drawn tree) and for scrolling, for a nested and a flat layout.
//   node bench/files/set_tree.mjs [--files N] [--runs N] [--steps N] [--baseline REF] [--layout nested|flat]
// --steps sets how many steps the scroll from top to bottom takes (120: each
// step jumps past every drawn row; 2,000 on 20,000 files: 10 rows a step).
// --baseline also builds the page of a git revision and runs the two pages
// in turn (baseline, this tree, baseline, ...) in one process, so both meet
// the same load; each line then names its page, and a last line gives the
// ratios of this tree to the baseline.
// WENDRAL_BENCH_PROFILE=1 also prints where the opening and the scrolling
// spent their time, and each task over 40 ms with its time on the CPU (the
// figure to read on a loaded machine, where waiting for a core stretches
// the wall time).
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { baselineWeb, buildPage, removeBuilds, web } from '../page_builds.mjs';
import { installProbe } from '../page_probe.mjs';
import { TRACE_CATEGORIES, longTasks, topSelf } from '../page_profile.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const opt = (name, dflt) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : dflt);
const FILES = opt('--files', 20_000);
const RUNS = opt('--runs', 3);
const STEPS = opt('--steps', 120);
const BASELINE = args.includes('--baseline') ? args[args.indexOf('--baseline') + 1] : null;

const pages = [...(BASELINE ? [{ name: BASELINE, dir: buildPage(baselineWeb(BASELINE), 'wendral-bench-set-') }] : []), { name: 'this tree', dir: buildPage(web, 'wendral-bench-set-') }];
process.env.WENDRAL_PAGE_DIST = pages[pages.length - 1].dir;
const { launch, newClient, serveDist, waitForAccount } = await import(path.join(web, 'tests/page/harness.mjs'));

for (const p of pages) p.site = await serveDist(p.dir);
const browser = await launch();

const LAYOUTS = {
  // 20 regions × 10 batches × the rest: top-level folders open, 220 folder rows.
  nested: (i) => `Region ${(i % 20) + 1}/Batch ${(Math.floor(i / 20) % 10) + 1}/Rapor ${i + 1} — Şirket ${i % 37}.pdf`,
  // One folder holding everything: 20,000 file rows once it is open.
  flat: (i) => `Archive/scan-${String(i + 1).padStart(5, '0')}.pdf`,
};

async function run(layout, site) {
  const client = await newClient(browser, site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const files = Array.from({ length: FILES }, (_, i) => ({
    fileId: `sf_${i}`, name: LAYOUTS[layout](i).split('/').pop(), relativePath: LAYOUTS[layout](i), status: i % 97 === 0 ? 'failed' : 'ready', size: 10_000 + i, pages: 1 + (i % 9),
  }));
  const set = { id: 'set_big', name: 'Big set', scope: { type: 'personal' }, createdBy: 'mem_1', canWrite: true, createdAt: '2026-12-01T09:00:00Z',
    counts: { total: FILES, ready: FILES - Math.ceil(FILES / 97), extracting: 0, uploading: 0, failed: Math.ceil(FILES / 97), unsupported: 0, duplicates: 0 }, totalBytes: 1e9 };
  client.cloud.on(({ method, path: p }) => {
    const u = new URL(p, 'http://x');
    const list = (items, next) => ({ status: 200, body: { data: items, pagination: { hasMore: next !== null, nextCursor: next } } });
    if (method === 'GET' && u.pathname === '/v2/members/me/collections') return list([set], null);
    if (method === 'GET' && u.pathname === '/v2/members/me/files') return list([], null);
    if (method === 'GET' && u.pathname === '/v2/collections/set_big') return { status: 200, body: { data: set } };
    if (method === 'GET' && u.pathname === '/v2/collections/set_big/files') {
      const at = Number(u.searchParams.get('cursor') || 0);
      const next = at + 500 < files.length ? String(at + 500) : null;
      return list(files.slice(at, at + 500), next);
    }
    return undefined;
  });
  const page = await client.open('main', '/files');
  await waitForAccount(page, 'Ada', 'Acme');
  await page.getByRole('link', { name: 'Big set' }).waitFor();
  // Load the set page's code first, so opening measures the tree and not the download.
  await page.getByRole('link', { name: 'Big set' }).hover();
  await page.waitForTimeout(500);
  const probe = await installProbe(page);
  // The floor: the longest gap on the idle page over two seconds (machine load shows here).
  await probe.reset();
  await page.waitForTimeout(2_000);
  const idleMax = await probe.max();
  const cdp = process.env.WENDRAL_BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) { await cdp.send('Profiler.enable'); await cdp.send('Profiler.start'); await browser.startTracing(page, { categories: TRACE_CATEGORIES }); }
  const t0 = Date.now();
  await probe.reset();
  await page.getByRole('link', { name: 'Big set' }).click();
  await page.getByRole('tree', { name: 'Files' }).locator('[role="treeitem"]').first().waitFor({ timeout: 120_000 });
  const openedMs = Date.now() - t0;
  await page.waitForTimeout(300);
  const openMax = await probe.max();
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    console.log(`${layout} opening:\n${topSelf(profile)}`);
    console.log(longTasks(JSON.parse((await browser.stopTracing()).toString()), profile));
  }
  const rows = await page.getByRole('tree', { name: 'Files' }).locator('[role="treeitem"]').count();
  if (layout === 'flat' && (await page.getByRole('treeitem', { name: 'Archive' }).getAttribute('aria-expanded')) !== 'true') {
    await page.getByRole('treeitem', { name: 'Archive' }).click();
  }
  await probe.reset();
  if (cdp) { await cdp.send('Profiler.start'); await browser.startTracing(page, { categories: TRACE_CATEGORIES }); }
  const scrolled = await page.evaluate(async (steps) => {
    const box = document.querySelector('[data-slot="set-tree"]');
    for (let i = 1; i <= steps; i++) {
      box.scrollTop = (box.scrollHeight * i) / steps;
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }
    return { height: box.scrollHeight, drawn: box.querySelectorAll('[role="treeitem"]').length };
  }, STEPS);
  const scrollMax = await probe.max();
  if (cdp) {
    const { profile } = await cdp.send('Profiler.stop');
    console.log(`${layout} scrolling:\n${topSelf(profile)}`);
    console.log(longTasks(JSON.parse((await browser.stopTracing()).toString()), profile));
  }
  await client.close();
  return { openedMs, openMax, scrollMax, idleMax, rows, ...scrolled };
}

const fmt = (n) => n.toFixed(1);
const ratios = [];
const only = args.includes('--layout') ? args[args.indexOf('--layout') + 1] : null;
for (const layout of Object.keys(LAYOUTS).filter((l) => !only || l === only)) {
  const results = pages.map(() => []);
  for (let i = 0; i < RUNS; i++) for (const [k, p] of pages.entries()) results[k].push(await run(layout, p.site));
  const meds = [];
  for (const [k, p] of pages.entries()) {
    const rs = results[k];
    const med = (key) => [...rs.map((r) => r[key])].sort((a, b) => a - b)[Math.floor(rs.length / 2)];
    meds.push({ open: med('openMax'), scroll: med('scrollMax') });
    console.log(`${pages.length > 1 ? `[${p.name}] ` : ''}${layout}: ${FILES} files, longest task opening ${fmt(med('openMax'))} ms (max of runs ${fmt(Math.max(...rs.map((r) => r.openMax)))}), ` +
      `scrolling in ${STEPS} steps ${fmt(med('scrollMax'))} ms (max ${fmt(Math.max(...rs.map((r) => r.scrollMax)))}); click to drawn tree ${med('openedMs')} ms; ` +
      `rows drawn at once ${rs[0].drawn} of a ${rs[0].height} px tall list; idle page's longest gap ${fmt(med('idleMax'))} ms`);
  }
  if (pages.length > 1) ratios.push(`${layout} opening ${(meds[1].open / meds[0].open).toFixed(2)}, scrolling ${(meds[1].scroll / meds[0].scroll).toFixed(2)}`);
}
if (ratios.length) console.log(`this tree / ${BASELINE} (longest task, medians): ${ratios.join('; ')}`);
await browser.close();
for (const p of pages) await p.site.close();
removeBuilds();
