// The real client under Xvfb: documents of the stand-in's artifact library
// opened through "wendral://artifact/<id>" links draw in the window under
// the page's own content policy (no eval, no blob: scripts): a workbook
// through exceljs, a PDF through pdf.js and its worker file, a Word file
// through docx-preview. Each seeded file carries a colour the application
// never uses, so the screenshot tells whether the document itself was drawn.
//   node tests/client/viewers_desktop.mjs <path of the wendral executable>
import fs from 'node:fs';
import path from 'node:path';
import { countColour, launchWithLink, screenshot, settledScreen, settledSignIn, signInByKeyboard, startClient, until } from './client.mjs';
import { SEED_MARK } from '../../cloud/routes/artifacts.mjs';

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

const client = await startClient(exe, { keep: true });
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
  for (const doc of DOCUMENTS) {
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
    counts.push(`${doc.id} ${shown} px`);
  }
  console.log(`documents drawn in the real web view under the page policy: ${counts.join(', ')}`);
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
