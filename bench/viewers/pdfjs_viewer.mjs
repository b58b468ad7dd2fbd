// pdf.js's own viewer (pdfjs-dist's web/pdf_viewer) on the 100-page file of
// the first-page benchmarks, in Chromium: the file, a loopback site that
// serves it with pdf.js's modules, and one timed open. Shared by the page's
// benchmark (bench/viewers/pdf_first_page.mjs) and the real client's
// (bench/client/pdf_first_page.mjs), so both compare against the same run.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { makePdf } from '../../cloud/documents/pdf.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const web = path.resolve(here, '../../web');

/** 100 pages of a contract's worth of text each. */
export function benchPdf() {
  return makePdf(Array.from({ length: 100 }, (_, p) => [
    { text: `Section ${p + 1}`, size: 18 },
    ...Array.from({ length: 44 }, (_, l) => `${p + 1}.${l + 1} The supplier delivers the goods listed in schedule ${l % 7} within thirty days of the order.`),
  ]), { title: 'Supply agreement' });
}

const VIEWER_PAGE = `<!doctype html><html><head><meta charset="utf-8"><link rel="stylesheet" href="/web/pdf_viewer.css">
<style>html,body{margin:0;height:100%}#viewerContainer{position:absolute;inset:0;overflow:auto;background:#eee}</style></head>
<body><div id="viewerContainer"><div id="viewer" class="pdfViewer"></div></div></body></html>`;
const TYPES = { '.mjs': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.png': 'image/png' };

/**
 * Serves pdf.js's modules from node_modules, its viewer page and `pdf` as
 * /doc.pdf (readable from any origin) on 127.0.0.1. Answers { origin, close }.
 */
export async function servePdfjs(pdf) {
  const pdfjsDir = path.join(web, 'node_modules/pdfjs-dist');
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/' || url.pathname === '/viewer.html') return res.writeHead(200, { 'content-type': 'text/html' }).end(VIEWER_PAGE);
    if (url.pathname === '/doc.pdf') return res.writeHead(200, { 'content-type': 'application/pdf', 'content-length': pdf.length, 'access-control-allow-origin': '*' }).end(pdf);
    const file = path.normalize(path.join(pdfjsDir, decodeURIComponent(url.pathname)));
    if (!file.startsWith(pdfjsDir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) return res.writeHead(404).end();
    res.writeHead(200, { 'content-type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }),
  };
}

/**
 * One open in a fresh context of `browser`: from importing pdf.js to the
 * first animation frame after page 1's text layer is drawn. Answers { ms, pages }.
 */
export async function pdfjsFirstPage(browser, origin) {
  const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/viewer.html`);
    return await page.evaluate(async () => {
      const t0 = performance.now();
      const lib = await import('/build/pdf.min.mjs');
      globalThis.pdfjsLib = lib;
      const { EventBus, PDFLinkService, PDFViewer } = await import('/web/pdf_viewer.mjs');
      lib.GlobalWorkerOptions.workerSrc = '/build/pdf.worker.min.mjs';
      const eventBus = new EventBus();
      const linkService = new PDFLinkService({ eventBus });
      const viewer = new PDFViewer({ container: document.getElementById('viewerContainer'), eventBus, linkService });
      linkService.setViewer(viewer);
      const drawn = new Promise((resolve) => eventBus.on('textlayerrendered', (e) => e.pageNumber === 1 && resolve()));
      const doc = await lib.getDocument({ url: '/doc.pdf' }).promise;
      viewer.setDocument(doc);
      linkService.setDocument(doc);
      await drawn;
      await new Promise((r) => requestAnimationFrame(r));
      return { ms: performance.now() - t0, pages: doc.numPages };
    });
  } finally {
    await context.close();
  }
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
