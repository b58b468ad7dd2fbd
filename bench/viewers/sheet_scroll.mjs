// A 50,000-cell sheet (2,000 rows of 25 columns) in the document panel in
// Debian's Chromium. The artifact page of a small file is open; the page then
// moves to the workbook's artifact (its bytes raw, from loopback, as the real
// core's scheme gives them), which is read and its grid drawn: the load. Then
// the grid is scrolled as people scroll it:
//   wheel  — 120 wheel steps of 100 px down and 40 of 100 px right, through
//            the browser's input (a frame between steps);
//   drag   — a fast drag of the scroll bar: top to bottom and back in 16
//            frames each (a whole new window every frame);
//   jump   — 40 jumps to places spread over the sheet, both ways at once.
// A probe in the page posts itself a message again and again and keeps the
// longest gap between two of them: the longest main-thread task (the idle
// page's longest gap is reported beside it as the floor the machine's load
// sets). The target is no task over 50 ms while scrolling; the load's
// longest task is reported beside it.
//   node bench/viewers/sheet_scroll.mjs [--runs N] [--baseline REF[,REF...]]
// --baseline also builds the page of a git revision (or of each one named)
// and runs the pages in turn (baseline, this tree, baseline, ...) in one
// process, so all meet the same load; each line then names its page, and a
// last line gives the ratios of this tree to the first baseline.
// WENDRAL_BENCH_PROFILE=1 also prints where the load and the scrolling spent
// their time, and each task over 40 ms with its time on the CPU (the figure
// to read on a loaded machine, where waiting for a core stretches the wall
// time).
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { baselineWeb, buildPage, removeBuilds, web } from '../page_builds.mjs';
import { installProbe } from '../page_probe.mjs';
import { TRACE_CATEGORIES, longTasks, taskSummary, topSelf } from '../page_profile.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 3;
const BASELINES = args.includes('--baseline') ? args[args.indexOf('--baseline') + 1].split(',') : [];
const PROFILE = !!process.env.WENDRAL_BENCH_PROFILE;

const pages = [...BASELINES.map((ref) => ({ name: ref, dir: buildPage(baselineWeb(ref), 'wendral-bench-sheet-') })), { name: 'this tree', dir: buildPage(web, 'wendral-bench-sheet-') }];
process.env.WENDRAL_PAGE_DIST = pages[pages.length - 1].dir;
const { launch, newClient, serveDist, waitForAccount } = await import(path.join(web, 'tests/page/harness.mjs'));
const { artifactRecord, seedArtifacts } = await import(path.join(here, '../../cloud/routes/artifacts.mjs'));
const { default: ExcelJS } = await import(path.join(web, 'node_modules/exceljs/lib/exceljs.nodejs.js'));

const wb = new ExcelJS.Workbook();
const ledger = wb.addWorksheet('Ledger');
for (let r = 1; r <= 2000; r++) ledger.addRow(Array.from({ length: 25 }, (_, c) => (c === 0 ? `Row ${r}` : r * 100 + c)));
const BOOK = Buffer.from(await wb.xlsx.writeBuffer());

// The workbook's bytes from loopback, for the page's stand-in core to hand over raw.
const bytesSite = http.createServer((req, res) => res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': BOOK.length, 'access-control-allow-origin': '*' }).end(BOOK));
await new Promise((r) => bytesSite.listen(0, '127.0.0.1', r));
const bytesUrl = `http://127.0.0.1:${bytesSite.address().port}/ledger.xlsx`;

for (const p of pages) p.site = await serveDist(p.dir);
const browser = await launch();

async function traced(page, label, fn) {
  if (!PROFILE) return fn();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.start');
  await browser.startTracing(page, { categories: TRACE_CATEGORIES });
  const value = await fn();
  const { profile } = await cdp.send('Profiler.stop');
  const trace = JSON.parse((await browser.stopTracing()).toString());
  await cdp.detach();
  const t = taskSummary(trace);
  console.log(`${label}: ${t.count} tasks, longest ${t.longestWall.toFixed(0)} ms wall, ${t.longestCpu.toFixed(0)} ms CPU; CPU of all ${t.cpu.toFixed(0)} ms (${t.kinds})\n${topSelf(profile)}\n${longTasks(trace, profile)}`);
  return value;
}

async function run(site) {
  const client = await newClient(browser, site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const file = { id: 'art_ledger', name: 'ledger.xlsx', title: 'Ledger', contentType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', bytes: BOOK };
  const artifacts = new Map([...seedArtifacts(), file].map((a) => [a.id, a]));
  client.cloud.on(({ method, path: p }) => {
    const m = /^\/v2\/artifacts\/([^/?]+)\?content=1$/.exec(p);
    const a = method === 'GET' && m ? artifacts.get(m[1]) : undefined;
    return a ? { status: 200, body: { data: artifactRecord(a, true) } } : undefined;
  });
  // The mocked core's JSON channel would hand the bytes over as a list of
  // numbers; the real core's scheme gives them raw, so does this.
  await client.context.addInitScript(({ url }) => {
    const native = window.__mockNative;
    window.__mockNative = async (request) => (request.cmd === 'artifact_download_file' ? { ok: true, value: await (await fetch(url)).arrayBuffer() } : native(request));
  }, { url: bytesUrl });
  const page = await client.open('main', '/artifact/art_notes');
  await waitForAccount(page, 'Ada', 'Acme');
  await page.locator('[data-slot="artifact-page"] h1').first().waitFor();
  await page.waitForTimeout(500);
  // A profile's trace would fill with the probe's own tasks: it measures no wall times.
  const probe = PROFILE ? { reset: async () => {}, max: async () => NaN } : await installProbe(page);
  await probe.reset();
  await page.waitForTimeout(2_000);
  const idleMax = await probe.max();

  await probe.reset();
  const loadMs = await traced(page, 'load', () => page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    const observer = new MutationObserver(() => {
      if (!document.querySelector('[data-slot="sheet-grid"] [role="gridcell"]')) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve(performance.now() - t0));
    });
    observer.observe(document.body, { subtree: true, childList: true });
    history.pushState({}, '', '/artifact/art_ledger');
    dispatchEvent(new PopStateEvent('popstate'));
  })));
  await page.waitForTimeout(300);
  const loadMax = await probe.max();

  const grid = page.locator('[data-slot="sheet-grid"]');
  const box = await grid.boundingBox();
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const phases = {};
  await probe.reset();
  await traced(page, 'wheel', async () => {
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    for (let i = 0; i < 120; i++) { await page.mouse.wheel(0, 100); await frame(); }
    for (let i = 0; i < 40; i++) { await page.mouse.wheel(100, 0); await frame(); }
  });
  phases.wheel = await probe.max();
  await probe.reset();
  await traced(page, 'drag', () => page.evaluate(async () => {
    const el = document.querySelector('[data-slot="sheet-grid"]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    el.scrollLeft = 0;
    const bottom = el.scrollHeight - el.clientHeight;
    for (let i = 1; i <= 16; i++) { el.scrollTop = (bottom * i) / 16; await frame(); }
    for (let i = 15; i >= 0; i--) { el.scrollTop = (bottom * i) / 16; await frame(); }
  }));
  phases.drag = await probe.max();
  await probe.reset();
  await traced(page, 'jump', () => page.evaluate(async () => {
    const el = document.querySelector('[data-slot="sheet-grid"]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    // Places spread over the sheet in a fixed order (golden-ratio steps).
    for (let i = 1; i <= 40; i++) {
      el.scrollTop = ((i * 0.618034) % 1) * (el.scrollHeight - el.clientHeight);
      el.scrollLeft = ((i * 0.381966) % 1) * (el.scrollWidth - el.clientWidth);
      await frame();
    }
  }));
  phases.jump = await probe.max();
  const drawn = await page.evaluate(() => {
    const el = document.querySelector('[data-slot="sheet-grid"]');
    return { height: el.scrollHeight, cells: el.querySelectorAll('[role="gridcell"]').length };
  });
  await client.close();
  return { loadMs, loadMax, idleMax, scrollMax: Math.max(phases.wheel, phases.drag, phases.jump), ...phases, ...drawn };
}

const fmt = (n) => n.toFixed(1);
const results = pages.map(() => []);
for (let i = 0; i < RUNS; i++) {
  for (const [k, p] of pages.entries()) {
    if (PROFILE) console.log(`${pages.length > 1 ? `[${p.name}] ` : ''}run ${i + 1}`);
    results[k].push(await run(p.site));
  }
}
const meds = [];
for (const [k, p] of pages.entries()) {
  const rs = results[k];
  const med = (key) => [...rs.map((r) => r[key])].sort((a, b) => a - b)[Math.floor(rs.length / 2)];
  const worst = (key) => Math.max(...rs.map((r) => r[key]));
  meds.push({ scroll: med('scrollMax'), load: med('loadMax'), loadMs: med('loadMs') });
  console.log(`${pages.length > 1 ? `[${p.name}] ` : ''}sheet of 50,000 cells: longest main-thread task while scrolling ${fmt(med('scrollMax'))} ms ` +
    `(median of ${RUNS}; worst ${fmt(worst('scrollMax'))} ms; target 50 ms; wheel ${fmt(med('wheel'))}, drag ${fmt(med('drag'))}, jump ${fmt(med('jump'))}); ` +
    `loading: longest task ${fmt(med('loadMax'))} ms (worst ${fmt(worst('loadMax'))}), to the drawn grid ${med('loadMs').toFixed(0)} ms; ` +
    `cells drawn at once ${rs[0].cells} of a ${rs[0].height} px tall grid; idle page's longest gap ${fmt(med('idleMax'))} ms; ` +
    `runs (scroll/load ms): ${rs.map((r) => `${r.scrollMax.toFixed(0)}/${r.loadMax.toFixed(0)}`).join(' ')}`);
}
if (pages.length > 1) {
  const a = meds[0];
  const b = meds[meds.length - 1];
  console.log(`this tree / ${BASELINES[0]} (medians): longest task scrolling ${(b.scroll / a.scroll).toFixed(2)}, loading ${(b.load / a.load).toFixed(2)}, to the drawn grid ${(b.loadMs / a.loadMs).toFixed(2)}`);
}
await browser.close();
for (const p of pages) await p.site.close();
bytesSite.close();
removeBuilds();
