// The first page of a 100-page PDF painted by the real client, in its own
// WebKitGTK web view, against pdf.js's own viewer on the same file in
// Debian's Chromium, the two interleaved run by run. A fresh client per run
// signs in against the stand-in cloud, which holds the file as an artifact,
// and sends the stand-in's document benchmark turn; once it is answered the
// page's probe opens the artifact's page (its record and bytes come from the
// stand-in through the core, then the viewer's code and pdf.js load) and
// times it from that ask to the first animation frame after page 1 has its
// canvas and its text layer, and posts that back to the stand-in. pdf.js's
// side is timed from importing pdf.js to the same frame, in a fresh browser
// context each run. The target is ours at most 1.5 times pdf.js's.
//
// Run (from the repository, after building the client with the loopback
// cloud option):
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//     node bench/client/pdf_first_page.mjs build/<folder>/src/shell/wendral [--runs N] [--baseline EXE] [--json]
// or `cmake --build build/<folder> --target client_pdf_first_page_bench`.
// --baseline also runs another build of the client (one of an earlier tree)
// in the same rounds (baseline, this one, pdf.js), and gives its figures
// and the ratio of this one to it.
import { putArtifact } from '../../cloud/routes/artifacts.mjs';
import { settledScreen, settledSignIn, signInByKeyboard, startClient, until, xdotool } from '../../tests/client/client.mjs';
import { benchPdf, median, pdfjsFirstPage, servePdfjs } from '../viewers/pdfjs_viewer.mjs';
import { launch } from '../../web/tests/page/harness.mjs';

const args = process.argv.slice(2);
const exe = args[0] && !args[0].startsWith('--') ? args[0] : null;
const RUNS = args.includes('--runs') ? Number(args[args.indexOf('--runs') + 1]) : 5;
const BASELINE = args.includes('--baseline') ? args[args.indexOf('--baseline') + 1] : null;
if (!exe || !process.env.DISPLAY) {
  console.error('usage: pdf_first_page.mjs <wendral executable> [--runs N] [--baseline EXE] [--json], under xvfb-run');
  process.exit(2);
}

const PDF = benchPdf();
const FILE = { id: 'art_bench_pdf', name: 'supply-agreement.pdf', title: 'Supply agreement', contentType: 'application/pdf', bytes: PDF };

async function ours(program = exe) {
  const client = await startClient(program);
  const { state } = client.cloud;
  putArtifact(state, FILE);
  try {
    const { win } = await settledSignIn(client);
    await signInByKeyboard(win, 'ada@wendral.test', 'wendral-stand-in-password');
    await until('the chat screen after sign-in', () => state.log.some((e) => e.path === '/v2/conversations' && e.status !== null), 30_000);
    // The composer has the keyboard focus once the chat screen has settled.
    await settledScreen(client, win, 'the settled chat screen', 60_000);
    await xdotool('type', '--delay', 5, `/bench-doc ${FILE.id}`);
    await xdotool('key', 'Return');
    const figures = await until('the page\'s figures', () => state.paintFigures.find((f) => f.probe === 'pdf-first-page'), 90_000, 50);
    if (figures.ms === null) throw new Error(`page 1 was never drawn: ${JSON.stringify(figures)}`);
    return figures;
  } catch (e) {
    console.error(`client output:\n${client.output()}`);
    throw e;
  } finally {
    await client.close();
  }
}

const site = await servePdfjs(PDF);
const browser = await launch();
const pdfjs = () => pdfjsFirstPage(browser, site.origin);
try {
  // One warm-up of each (the first start of the client and of the browser).
  if (BASELINE) await ours(BASELINE);
  await ours();
  await pdfjs();
  const base = [];
  const a = [];
  const b = [];
  for (let i = 0; i < RUNS; i++) {
    if (BASELINE) base.push(await ours(BASELINE));
    a.push(await ours());
    b.push(await pdfjs());
  }
  if (args.includes('--json')) console.log(JSON.stringify({ baseline: base, ours: a, pdfjs: b }));
  const oursMs = median(a.map((r) => r.ms));
  const pdfjsMs = median(b.map((r) => r.ms));
  const engine = a[0].engine.match(/AppleWebKit\/[\d.]+/)?.[0] ?? a[0].engine;
  console.log(`first page of a ${a[0].pages}-page PDF (${Math.round(PDF.length / 1024)} KB) painted: ours (real web view, ${engine}) ${oursMs.toFixed(0)} ms, ` +
    `pdf.js's viewer (Chromium) ${pdfjsMs.toFixed(0)} ms; ratio ${(oursMs / pdfjsMs).toFixed(2)}, target 1.5 (medians of ${RUNS} interleaved runs)`);
  console.log(`ours: ${a.map((r) => r.ms.toFixed(0)).join(' ')} ms; pdf.js: ${b.map((r) => r.ms.toFixed(0)).join(' ')} ms`);
  if (BASELINE) {
    const baseMs = median(base.map((r) => r.ms));
    console.log(`baseline (${BASELINE}): ${baseMs.toFixed(0)} ms, ratio to pdf.js ${(baseMs / pdfjsMs).toFixed(2)}; this one / baseline ${(oursMs / baseMs).toFixed(2)}; ` +
      `runs ${base.map((r) => r.ms.toFixed(0)).join(' ')} ms; its stages at (median ms): ${Object.keys(base[0].stages).map((k) => `${k} ${median(base.map((r) => r.stages[k] ?? NaN))}`).join(', ')}`);
  }
  // Where ours spends it: each stage's first sight after the ask and the viewer's own moments.
  const stages = [...new Set(a.flatMap((r) => Object.keys(r.stages)))];
  console.log(`ours, stages at (median ms): ${stages.map((k) => `${k} ${median(a.map((r) => r.stages[k] ?? NaN))}`).join(', ')}`);
  const marks = [...new Set(a.flatMap((r) => (r.marks ?? []).map(([k]) => k)))];
  console.log(`ours, marks at (median ms): ${marks.map((k) => `${k} ${median(a.map((r) => r.marks?.find(([n]) => n === k)?.[1] ?? NaN))}`).join(', ')}`);
  console.log(`ours, longest frame gaps of the median run: ${a.find((r) => r.ms === oursMs).longestFrameGaps.map(([s, d]) => `@${s} ${d}`).join(', ')} ms`);
} finally {
  await browser.close();
  await site.close();
}
