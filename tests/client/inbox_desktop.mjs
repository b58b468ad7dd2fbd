// The real client under Xvfb against the stand-in cloud: the stand-in pushes
// an approval into the inbox stream; it shows in the inbox deck, in the
// live-work pill and in the menubar window (opened by a click on the test
// tray), which takes the keyboard focus, and Escape hides it; approving the
// card from the keyboard reaches the stand-in as the gate's decision.
//   node tests/client/inbox_desktop.mjs <path of the wendral executable>
import fs from 'node:fs';
import path from 'node:path';
import { differingShare, looksPainted, screenshot, settledSignIn, sleep, startClient, until, xdotool } from './client.mjs';

const EMAIL = 'ada@wendral.test';
const PASSWORD = 'wendral-stand-in-password';
const exe = process.argv[2];
if (!exe || !process.env.DISPLAY) {
  console.error('usage: inbox_desktop.mjs <wendral executable>, under xvfb-run');
  process.exit(2);
}

const client = await startClient(exe, { keep: true });
const { state } = client.cloud;
// An empty inbox to begin with, so the pushed approval is the only card.
state.inbox.clear();
state.inboxExecuting = [];
let failed = false;
const shots = [];
const snap = async (id, name) => {
  const file = path.join(client.home, `${name}.png`);
  shots.push(file);
  return screenshot(id, file);
};
const alive = () => {
  if (!client.running()) throw new Error(`the client exited early:\n${client.output()}`);
};
const answered = (test, from = 0) => state.log.slice(from).find((e) => test(e.path) && e.status !== null);
const settled = async (id, what, limitMs = 20_000) => {
  let last = null;
  let img = null;
  await until(what, async () => {
    alive();
    img = await screenshot(id);
    const same = last && differingShare(last, img) < 0.003;
    last = img;
    return same;
  }, limitMs, 150);
  return img;
};
// A region of a screenshot as its own image (for the pill and the rail).
const crop = (img, x, y, w, h) => {
  const pixels = Buffer.alloc(w * h * 3);
  for (let r = 0; r < h; r++) img.pixels.copy(pixels, r * w * 3, ((y + r) * img.width + x) * 3, ((y + r) * img.width + x + w) * 3);
  return { width: w, height: h, pixels };
};
const trayClick = () => {
  const fd = fs.openSync(path.join(client.home, 'tray.pipe'), fs.constants.O_WRONLY | fs.constants.O_NONBLOCK);
  fs.writeSync(fd, 'click down left\nclick up left\n');
  fs.closeSync(fd);
};
// The client's visible windows other than the main one: the menubar window.
const visibleIds = async () => (await xdotool('search', '--onlyvisible', '--pid', String(client.child.pid)).catch(() => '')).split('\n').filter(Boolean);
const menubarWindow = async (mainId) => {
  for (const id of await visibleIds()) {
    if (id === String(mainId)) continue;
    const g = await xdotool('getwindowgeometry', '--shell', id).catch(() => '');
    if (/WIDTH=360\b/.test(g) && /HEIGHT=500\b/.test(g)) return id;
  }
  return null;
};
const openMenubar = async (mainId) => {
  trayClick();
  return until('the menubar window shown', () => menubarWindow(mainId), 10_000, 100);
};
// The window shown from the tray takes the keyboard itself (nothing here
// moves the focus to it), and Escape typed on the keyboard hides it.
const escapeHides = async (mainId, id) => {
  await until('the keyboard focus in the menubar window', async () => (await xdotool('getwindowfocus').catch(() => '')).trim() === String(id), 10_000, 100);
  await xdotool('key', 'Escape');
  await until('Escape hid the menubar window', async () => (await menubarWindow(mainId)) === null, 10_000, 100);
};

try {
  const { win } = await settledSignIn(client);
  await xdotool('windowfocus', '--sync', win.id);
  await xdotool('mousemove', '--window', win.id, 12, Math.floor(win.height / 2));
  await xdotool('click', 1);
  await xdotool('key', 'Tab');
  await xdotool('type', '--delay', 10, EMAIL);
  await xdotool('key', 'Tab');
  await xdotool('type', '--delay', 10, PASSWORD);
  await xdotool('key', 'Return');
  await until('the inbox list after sign-in', () => answered((p) => p === '/v2/members/me/inbox'), 30_000);
  await until('the inbox stream open', () => answered((p) => p === '/v2/members/me/inbox/stream') ?? state.log.find((e) => e.path === '/v2/members/me/inbox/stream'), 30_000);

  // The rail's Inbox item (below Favorites and Chats) opens the deck.
  await sleep(300);
  await xdotool('mousemove', '--window', win.id, 26, 199);
  await xdotool('click', 1);
  const empty = await settled(win.id, 'the empty inbox');
  await snap(win.id, 'inbox-empty');

  // Shown is not yet painted: the web view draws a moment after the window
  // maps (under the sanitizers the first screenshot came out black).
  const shown = await openMenubar(win.id);
  await until('the menubar window painted', async () => { alive(); return looksPainted(await screenshot(shown)); }, 15_000, 100);
  const quiet = await settled(shown, 'the quiet menubar window');
  await snap(shown, 'menubar-empty');
  await escapeHides(win.id, await menubarWindow(win.id));

  state.pushInbox({
    id: 'in_push', kind: 'approval', priorityRank: 90, state: 'unread', createdAt: new Date().toISOString(), title: 'Approve the refund for order 1042',
    brief: 'The customer was charged twice.', actor: { kind: 'agent', agentId: 'ag_ledger' }, liveness: 'live', payload: { gateId: 'gate_push', summary: 'Refund $184.20' },
  });
  await xdotool('windowfocus', '--sync', win.id);
  let withCard = null;
  await until('the card and the pill painted', async () => {
    withCard = await settled(win.id, 'the deck after the push');
    return differingShare(empty, withCard) > 0.02;
  }, 20_000, 100);
  await snap(win.id, 'inbox-card');
  // The pill sits at the top of the sidebar, over the area title.
  if (differingShare(crop(empty, 60, 50, 230, 30), crop(withCard, 60, 50, 230, 30)) < 0.05) throw new Error('no live-work pill appeared for the approval');

  const mb = await openMenubar(win.id);
  const listed = await settled(mb, 'the menubar window with the approval');
  await snap(mb, 'menubar-approval');
  if (differingShare(quiet, listed) < 0.01) throw new Error('the menubar window did not list the approval');
  await escapeHides(win.id, mb);

  // Ctrl+Enter commits the active card: the gate is approved.
  await xdotool('windowfocus', '--sync', win.id);
  await xdotool('mousemove', '--window', win.id, Math.floor(win.width / 2), win.height - 20);
  await xdotool('click', 1);
  await xdotool('key', 'ctrl+Return');
  await until('the decision at the stand-in', () => state.gateDecisions.length === 1, 15_000, 50);
  const [d] = state.gateDecisions;
  if (d.gateId !== 'gate_push' || d.decision !== 'accept') throw new Error(`the stand-in received ${JSON.stringify(d)}`);
  const after = await settled(win.id, 'the deck after approving');
  await snap(win.id, 'inbox-approved');
  if (differingShare(withCard, after) < 0.02) throw new Error('the approved card stayed');
  console.log('an approval pushed by the stand-in showed in the deck, the pill and the menubar window; Escape hid the menubar window; Ctrl+Enter approved the gate');
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message}`);
  console.error('stand-in requests:', state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', '));
  try {
    const win = await client.mainWindow();
    if (win) await snap(win.id, 'at-failure');
  } catch {}
  console.error(`screenshots: ${shots.join(', ')}`);
  console.error(`client output:\n${client.output()}`);
} finally {
  await client.close();
  if (!failed && !process.env.WENDRAL_KEEP_SHOTS) fs.rmSync(client.home, { recursive: true, force: true });
  else console.error(`screenshots kept in ${client.home}`);
}
process.exit(failed ? 1 : 0);
