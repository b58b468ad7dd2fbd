// The real client under Xvfb: its window closed (hidden) after sign-in, a
// second launch with a "wendral://artifact/<id>" link hands the link to the
// running client, which brings its window forward and opens the artifact;
// a second launch with a billing return lands on the credits screen.
//   node tests/client/links_desktop.mjs <path of the wendral executable>
import fs from 'node:fs';
import path from 'node:path';
import { differingShare, launchWithLink, looksPainted, screenshot, settledScreen, settledSignIn, signInByKeyboard, startClient, until, xdotool } from './client.mjs';

const exe = process.argv[2];
if (!exe || !process.env.DISPLAY) {
  console.error('usage: links_desktop.mjs <wendral executable>, under xvfb-run');
  process.exit(2);
}

const client = await startClient(exe, { keep: true });
const { state } = client.cloud;
let failed = false;
const shots = [];
const snap = async (win, name) => {
  const file = path.join(client.home, `${name}.png`);
  shots.push(file);
  return screenshot(win.id, file);
};
const alive = () => {
  if (!client.running()) throw new Error(`the client exited early:\n${client.output()}`);
};
const settled = (win, what) => settledScreen(client, win, what);
const secondLaunch = (link) => launchWithLink(exe, client, link);

try {
  const { win } = await settledSignIn(client);
  await signInByKeyboard(win, 'ada@wendral.test', 'wendral-stand-in-password');
  await until('the chat screen after sign-in', () => state.log.some((e) => e.path === '/v2/conversations' && e.status === 200), 30_000);
  const chat = await settled(win, 'the chat screen');
  await snap(win, 'links-chat');

  // The page's own close button (top right) hides the window.
  await xdotool('mousemove', '--window', win.id, win.width - 23, 18);
  await xdotool('click', 1);
  await until('the main window hidden', async () => { alive(); return (await client.mainWindow()) === null; }, 10_000, 100);

  await secondLaunch('wendral://artifact/f_deep_1');
  const shown = await until('the main window brought back', async () => { alive(); return client.mainWindow(); }, 15_000, 100);
  const artifact = await settled(shown, 'the artifact screen');
  await snap(shown, 'links-artifact');
  if (!looksPainted(artifact) || differingShare(chat, artifact) < 0.02) throw new Error('the window came back without leaving the chat screen');

  const from = state.log.length;
  await secondLaunch('wendral://billing/credits?status=success');
  const wallet = await until('the credits screen reading the wallet', () => state.log.slice(from).find((e) => e.path === '/v2/orgs/org_wendral/wallet' && e.status !== null), 15_000, 50);
  if (wallet.status !== 200) throw new Error(`the wallet read was answered ${wallet.status}`);
  const credits = await settled(shown, 'the credits screen');
  await snap(shown, 'links-credits');
  if (differingShare(artifact, credits) < 0.02) throw new Error('the billing link did not change the screen');
  console.log('a second launch handed its link over: the hidden window came forward on the artifact, and a billing return opened the credits');
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message}`);
  console.error('stand-in requests:', state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', '));
  console.error(`screenshots: ${shots.join(', ')}`);
  console.error(`client output:\n${client.output()}`);
} finally {
  await client.close();
  if (!failed && !process.env.WENDRAL_KEEP_SHOTS) fs.rmSync(client.home, { recursive: true, force: true });
  else console.error(`screenshots kept in ${client.home}`);
}
process.exit(failed ? 1 : 0);
