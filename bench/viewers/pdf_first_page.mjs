// The first page of a 100-page PDF, painted: the document panel's viewer
// against pdf.js's own viewer components (pdfjs-dist's web/pdf_viewer) on
// the same file, in Debian's Chromium, the two interleaved run by run, each
// run in a fresh browser context. The clock starts when the document is
// asked for and stops at the first animation frame after page 1 has its
// canvas and its text layer:
//  - ours: the signed-in page is on another artifact; navigating to the
//    PDF's artifact page loads its record, its bytes (raw, from loopback, as
//    the core's scheme gives them), the viewer's code and pdf.js;
//  - pdf.js: a bare page on a loopback server imports pdf.js and its viewer
//    module, opens the file by URL and renders it with PDFViewer.
// The target is ours at most 1.5 times pdf.js's.
//   node bench/viewers/pdf_first_page.mjs [--runs N]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { benchPdf, median, pdfjsFirstPage, servePdfjs, web } from './pdfjs_viewer.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 7;

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-bench-pdf-'));
const build = spawnSync(process.execPath, [path.join(web, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'error'], { cwd: web, stdio: 'inherit' });
if (build.status !== 0) process.exit(1);
process.env.WENDRAL_PAGE_DIST = out;
const { launch, newClient, serveDist, waitForAccount } = await import(path.join(web, 'tests/page/harness.mjs'));
const { artifactRecord, seedArtifacts } = await import(path.join(here, '../../cloud/routes/artifacts.mjs'));

const PDF = benchPdf();
// Also what our page's core hands over as raw bytes (see below), from /doc.pdf.
const pdfjsSite = await servePdfjs(PDF);
const pdfjsOrigin = pdfjsSite.origin;

const site = await serveDist(out);
const browser = await launch();

async function ours() {
  const client = await newClient(browser, site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const file = { id: 'art_big', name: 'supply-agreement.pdf', title: 'Supply agreement', contentType: 'application/pdf', bytes: PDF };
  const artifacts = new Map([...seedArtifacts(), file].map((a) => [a.id, a]));
  client.cloud.on(({ method, path: p }) => {
    const m = /^\/v2\/artifacts\/([^/?]+)\?content=1$/.exec(p);
    const a = method === 'GET' && m ? artifacts.get(m[1]) : undefined;
    return a ? { status: 200, body: { data: artifactRecord(a, true) } } : undefined;
  });
  // The real core answers a download with the raw bytes over its scheme; the
  // mocked core's JSON channel would hand them over as a list of numbers
  // (seconds for half a megabyte), so this command is answered in the page
  // by a loopback fetch of the same bytes, as an ArrayBuffer.
  await client.context.addInitScript(({ origin }) => {
    const native = window.__mockNative;
    window.__mockNative = async (request) => {
      if (request.cmd !== 'artifact_download_file') return native(request);
      window.__bytesAsked = performance.now();
      return { ok: true, value: await (await fetch(`${origin}/doc.pdf`)).arrayBuffer() };
    };
  }, { origin: pdfjsOrigin });
  const page = await client.open('main', '/artifact/art_notes');
  await waitForAccount(page, 'Ada', 'Acme');
  await page.locator('[data-slot="artifact-page"] h1').waitFor();
  const t = await page.evaluate(() => new Promise((resolve) => {
    const t0 = performance.now();
    // When each stage was first seen: the panel waiting for the bytes, the viewer opening them, the document open.
    const stages = {};
    const seen = (name, selector) => { if (!(name in stages) && document.querySelector(selector)) stages[name] = Math.round(performance.now() - t0); };
    const observer = new MutationObserver(() => {
      seen('loading', '[data-slot="doc-panel-loading"]');
      seen('opening', '[data-slot="pdf-viewer"]:not([data-pages])');
      seen('open', '[data-slot="pdf-viewer"][data-pages]');
      if (!document.querySelector('[data-slot="pdf-pages"] [data-page="1"][data-drawn="true"]')) return;
      observer.disconnect();
      requestAnimationFrame(() => resolve({ ms: performance.now() - t0, asked: window.__bytesAsked - t0, stages }));
    });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-drawn', 'data-pages'] });
    history.pushState({}, '', '/artifact/art_big');
    dispatchEvent(new PopStateEvent('popstate'));
  }));
  const pages = await page.locator('[data-slot="pdf-viewer"]').getAttribute('data-pages');
  await client.close();
  return { ms: t.ms, askedAfter: Math.round(t.asked), stages: t.stages, pages: Number(pages) };
}

const pdfjs = () => pdfjsFirstPage(browser, pdfjsOrigin);

// One warm-up of each (the browser's own first start), then the interleaved runs.
await ours();
await pdfjs();
const a = [];
const b = [];
for (let i = 0; i < RUNS; i++) {
  a.push(await ours());
  b.push(await pdfjs());
}
const oursMs = median(a.map((r) => r.ms));
const pdfjsMs = median(b.map((r) => r.ms));
const asked = median(a.map((r) => r.askedAfter));
console.log(`first page of a ${a[0].pages}-page PDF (${Math.round(PDF.length / 1024)} KB) painted: ours ${oursMs.toFixed(0)} ms, pdf.js's viewer ${pdfjsMs.toFixed(0)} ms ` +
  `(medians of ${RUNS} interleaved runs; ratio ${(oursMs / pdfjsMs).toFixed(2)}, target 1.5); ours asked the core for the bytes after ${asked} ms`);
console.log(`ours: ${a.map((r) => r.ms.toFixed(0)).join(' ')} ms; pdf.js: ${b.map((r) => r.ms.toFixed(0)).join(' ')} ms`);
// Where ours spends it: when the panel began loading the bytes, the viewer began opening them, and the document was open.
for (const k of ['loading', 'opening', 'open']) console.log(`ours, ${k} at ${median(a.map((r) => r.stages[k] ?? NaN))} ms (median)`);
await browser.close();
await site.close();
await pdfjsSite.close();
fs.rmSync(out, { recursive: true, force: true });
