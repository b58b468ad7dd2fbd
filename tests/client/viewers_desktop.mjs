// The real client under Xvfb: documents of the stand-in's artifact library
// opened through "wendral://artifact/<id>" links draw in the window under
// the page's own content policy (no eval, no blob: scripts): a workbook
// through exceljs, a PDF through pdf.js and its worker file, a Word file
// through docx-preview. Each seeded file carries a colour the application
// never uses, so the screenshot tells whether the document itself was drawn.
// The workbook is read in the sheet worker, a module worker loaded from the
// page's own assets; opened once more with that worker's file missing, it is
// read on the page instead. WebKit lists no resource of a custom scheme in
// the page's resource timing, so the test watches the page's workers itself:
// it wraps the page's Worker class and records what each sheet worker did.
//   node tests/client/viewers_desktop.mjs <path of the wendral executable>
import fs from 'node:fs';
import path from 'node:path';
import { countColour, launchWithLink, screenshot, settledScreen, settledSignIn, signInByKeyboard, startClient, until } from './client.mjs';
import { putArtifact, SEED_MARK } from '../../cloud/routes/artifacts.mjs';

const exe = process.argv[2];
if (!exe || !process.env.DISPLAY) {
  console.error('usage: viewers_desktop.mjs <wendral executable>, under xvfb-run');
  process.exit(2);
}

const rgb = (hex) => [0, 2, 4].map((i) => parseInt(hex.slice(i, i + 2), 16));
const ORANGE = rgb(SEED_MARK);
const YELLOW = [255, 255, 0];
const DOCUMENTS = [
  { id: 'art_forecast', what: 'the workbook grid', colour: ORANGE, least: 2_000 },
  { id: 'art_brief', what: 'the PDF page', colour: ORANGE, least: 1_000 },
  { id: 'art_letter', what: 'the Word document', colour: YELLOW, least: 600 },
];

// Run in the page: every worker the page starts from now on is recorded in
// window.__sheetWorkers (its script, each reply's keys, each error). With
// `missing`, a sheet worker is started from an asset that does not exist,
// as when its file did not arrive.
const watchWorkers = (missing) => `
  window.__sheetWorkers = [];
  const Base = window.__PageWorker ?? (window.__PageWorker = window.Worker);
  window.Worker = class extends Base {
    constructor(url, options) {
      const sheet = /\\/assets\\/sheetWorker-[\\w-]+\\.js$/.test(String(url));
      super(sheet && ${missing} ? new URL('/assets/no-such-sheetWorker.js', location.href) : url, options);
      const seen = { url: String(url), replies: [], errors: [] };
      window.__sheetWorkers.push(seen);
      this.addEventListener('message', (e) => seen.replies.push(Object.keys(e.data ?? {}).join(',')));
      this.addEventListener('error', () => seen.errors.push('error'));
    }
  };
  return true;`;
const sheetWorkers = () => client.inPage('return window.__sheetWorkers.filter((w) => /\\/assets\\/sheetWorker-[\\w-]+\\.js$/.test(w.url));');

const client = await startClient(exe, { keep: true, page: true });
const { state } = client.cloud;
let failed = false;
const shots = [];
const snap = async (win, name) => {
  const file = path.join(client.home, `${name}.png`);
  shots.push(file);
  return screenshot(win.id, file);
};

try {
  const { win } = await settledSignIn(client);
  await signInByKeyboard(win, 'ada@wendral.test', 'wendral-stand-in-password');
  await until('the chat screen after sign-in', () => state.log.some((e) => e.path === '/v2/conversations' && e.status === 200), 60_000);
  const chat = await settledScreen(client, win, 'the chat screen');
  for (const colour of [ORANGE, YELLOW]) {
    if (countColour(chat, colour) > 50) throw new Error(`the chat screen already shows ${colour}: the probe colour tells nothing`);
  }

  const counts = [];
  const open = async (doc) => {
    const from = state.log.length;
    await launchWithLink(exe, client, `wendral://artifact/${doc.id}`);
    const got = await until(`the bytes of ${doc.id} at the stand-in`,
      () => state.log.slice(from).find((e) => e.path === `/v2/artifacts/${doc.id}/content` && e.status !== null), 30_000, 50);
    if (got.status !== 200) throw new Error(`the bytes of ${doc.id} were answered ${got.status}`);
    // The engines load on first use: under a busy machine that takes seconds.
    const shown = await until(doc.what, async () => {
      if (!client.running()) throw new Error(`the client exited early:\n${client.output()}`);
      const img = await screenshot(win.id);
      const n = countColour(img, doc.colour, 8);
      return n >= doc.least ? n : null;
    }, 90_000, 250);
    await snap(win, `viewer-${doc.id}`);
    return shown;
  };
  await client.inPage(watchWorkers(false));
  for (const doc of DOCUMENTS) {
    counts.push(`${doc.id} ${await open(doc)} px`);
    if (doc.id !== 'art_forecast') continue;
    const workers = await sheetWorkers();
    if (workers.length !== 1 || workers[0].replies.join() !== 'sheets' || workers[0].errors.length !== 0)
      throw new Error(`the workbook was not read in the sheet worker: ${JSON.stringify(workers)}`);
  }

  // The worker's file missing: the page reads a copy of the workbook itself.
  await client.inPage(watchWorkers(true));
  putArtifact(state, { ...state.artifacts.get('art_forecast'), id: 'art_forecast_copy', title: 'Revenue forecast copy' });
  const book = { ...DOCUMENTS[0], id: 'art_forecast_copy' };
  const before = countColour(await screenshot(win.id), book.colour, 8);
  if (before >= book.least) throw new Error(`the screen shows ${before} px of ${book.colour} before the workbook opens again`);
  const redrawn = await open(book);
  const missing = await sheetWorkers();
  if (missing.length !== 1 || missing[0].replies.length !== 0 || missing[0].errors.length === 0)
    throw new Error(`the sheet worker did not fail as set up: ${JSON.stringify(missing)}`);
  counts.push(`${book.id} ${redrawn} px (read on the page)`);
  console.log(`documents drawn in the real web view under the page policy: ${counts.join(', ')} (the workbook read in the sheet worker first)`);
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message}`);
  console.error('stand-in requests:', state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', '));
  try {
    const w = await client.mainWindow();
    if (w) await snap(w, 'at-failure');
  } catch {}
  console.error(`screenshots: ${shots.join(', ')}`);
  console.error(`client output:\n${client.output()}`);
} finally {
  await client.close();
  if (!failed && !process.env.WENDRAL_KEEP_SHOTS) fs.rmSync(client.home, { recursive: true, force: true });
  else console.error(`screenshots kept in ${client.home}`);
}
process.exit(failed ? 1 : 0);
