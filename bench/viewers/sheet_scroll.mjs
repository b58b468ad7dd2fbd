// A 50,000-cell sheet (2,000 rows of 25 columns) in the document panel in
// Debian's Chromium: the workbook is read, its grid drawn, then scrolled top
// to bottom and left to right a step a frame. A probe in the page posts
// itself a message again and again and keeps the longest gap between two of
// them: the longest main-thread task (the idle page's longest gap is
// reported beside it as the floor the machine's load sets). The target is
// no task over 50 ms while scrolling.
//   node bench/viewers/sheet_scroll.mjs [--runs N]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { installProbe } from '../page_probe.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const args = process.argv.slice(2);
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 3;

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-bench-sheet-'));
const build = spawnSync(process.execPath, [path.join(web, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'error'], { cwd: web, stdio: 'inherit' });
if (build.status !== 0) process.exit(1);
process.env.WENDRAL_PAGE_DIST = out;
const { launch, newClient, serveDist, waitForAccount } = await import(path.join(web, 'tests/page/harness.mjs'));
const { artifactRecord } = await import(path.join(here, '../../cloud/routes/artifacts.mjs'));
const { default: ExcelJS } = await import(path.join(web, 'node_modules/exceljs/lib/exceljs.nodejs.js'));

const wb = new ExcelJS.Workbook();
const ledger = wb.addWorksheet('Ledger');
for (let r = 1; r <= 2000; r++) ledger.addRow(Array.from({ length: 25 }, (_, c) => (c === 0 ? `Row ${r}` : r * 100 + c)));
const BOOK = Buffer.from(await wb.xlsx.writeBuffer());

const site = await serveDist(out);
const browser = await launch();

async function run() {
  const client = await newClient(browser, site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const file = { id: 'art_ledger', name: 'ledger.xlsx', title: 'Ledger', contentType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', bytes: BOOK };
  client.cloud.on(({ method, path: p }) => (method === 'GET' && p === '/v2/artifacts/art_ledger?content=1' ? { status: 200, body: { data: artifactRecord(file, true) } } : undefined));
  client.shell.overrides.set('artifact_download_file', () => Array.from(BOOK));
  const page = await client.open('main', '/artifact/art_ledger');
  await waitForAccount(page, 'Ada', 'Acme');
  const grid = page.locator('[data-slot="sheet-grid"]');
  await grid.waitFor({ timeout: 60_000 });
  await page.waitForTimeout(500);
  const probe = await installProbe(page);
  await probe.reset();
  await page.waitForTimeout(2_000);
  const idleMax = await probe.max();
  await probe.reset();
  const scrolled = await page.evaluate(async () => {
    const box = document.querySelector('[data-slot="sheet-grid"]');
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const steps = 150;
    for (let i = 1; i <= steps; i++) {
      box.scrollTop = (box.scrollHeight * i) / steps;
      await frame();
    }
    for (let i = 1; i <= 30; i++) {
      box.scrollLeft = (box.scrollWidth * i) / 30;
      await frame();
    }
    return { height: box.scrollHeight, cells: box.querySelectorAll('[role="gridcell"], td').length };
  });
  const scrollMax = await probe.max();
  await client.close();
  return { scrollMax, idleMax, ...scrolled };
}

const results = [];
for (let i = 0; i < RUNS; i++) results.push(await run());
const med = (k) => [...results.map((r) => r[k])].sort((a, b) => a - b)[Math.floor(results.length / 2)];
const worst = Math.max(...results.map((r) => r.scrollMax));
console.log(`sheet of 50,000 cells: longest main-thread task while scrolling ${med('scrollMax').toFixed(1)} ms (median of ${RUNS}; worst ${worst.toFixed(1)} ms; target 50 ms); ` +
  `cells drawn at once ${results[0].cells} of a ${results[0].height} px tall grid; idle page's longest gap ${med('idleMax').toFixed(1)} ms`);
await browser.close();
await site.close();
fs.rmSync(out, { recursive: true, force: true });
