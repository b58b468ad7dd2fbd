// The real client under Xvfb against the stand-in cloud: the sign-in screen
// is painted, a person types the test account's e-mail and password and
// submits, and the signed-in application frame is reached. Started again in
// the same home, it comes up signed in without ever showing the sign-in screen.
//   node tests/client/signin_desktop.mjs <path of the wendral executable>
// Screenshots stay in the test's temporary folder when it fails.
import fs from 'node:fs';
import path from 'node:path';
import { createCloud } from '../../cloud/lib.mjs';
import {
  colourStats, differingShare, looksPainted, screenshot, settledSignIn, startClient, until, xdotool,
} from './client.mjs';

const EMAIL = 'ada@wendral.test';
const PASSWORD = 'wendral-stand-in-password';

const exe = process.argv[2];
if (!exe) {
  console.error('usage: signin_desktop.mjs <wendral executable>');
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('signin_desktop: no DISPLAY; run under xvfb-run');
  process.exit(2);
}

// One stand-in for both starts: the second finds the session of the first.
const cloud = await createCloud({ port: 0 });
let client = await startClient(exe, { keep: true, cloud });
const shots = [];
let failed = false;
const snap = async (win, name) => {
  const file = path.join(client.home, `${name}.png`);
  const img = await screenshot(win.id, file);
  shots.push(file);
  return img;
};
const t0 = performance.now();
const phases = [];
const phase = (name) => phases.push(`${name} ${Math.round(performance.now() - t0)} ms`);
const alive = () => {
  if (!client.running()) throw new Error(`the client exited early:\n${client.output()}`);
};

try {
  const { win, signIn } = await settledSignIn(client);
  phase('sign-in screen');
  await snap(win, 'signin');
  const before = client.cloud.state.log.length;

  // Focus the page by clicking its background near the left edge (no field
  // there), then reach the fields from the keyboard: the e-mail field is the
  // page's first tab stop.
  await xdotool('windowfocus', '--sync', win.id);
  await xdotool('mousemove', '--window', win.id, 12, Math.floor(win.height / 2));
  await xdotool('click', 1);
  await xdotool('key', 'Tab');
  await xdotool('type', '--delay', 15, EMAIL);
  await xdotool('key', 'Tab');
  await xdotool('type', '--delay', 15, PASSWORD);
  // The typed text shows (the password as dots) before it is sent.
  await until('the typed fields painted', async () => differingShare(signIn, await screenshot(win.id)) > 0.0005, 10_000, 100);
  await snap(win, 'signin-filled');
  await xdotool('key', 'Return');
  phase('submitted');

  // The stand-in answers the sign-in, then the signed-in frame asks for the
  // member and the model capabilities with the new session's token.
  const log = client.cloud.state.log;
  const signedIn = await until('a successful sign-in at the stand-in', () => {
    const answer = log.slice(before).find((e) => e.method === 'POST' && e.path === '/v2/auth/sessions' && e.status !== null);
    if (answer && answer.status !== 200) throw new Error(`the stand-in refused the sign-in (${answer.status})`);
    return answer;
  }, 20_000);
  const after = log.indexOf(signedIn);
  const tokenOf = (e) => (e.headers.authorization || '').replace(/^Bearer /, '');
  await until('the application frame\'s requests', () => {
    const later = log.slice(after + 1);
    const me = later.find((e) => e.method === 'GET' && e.path === '/v2/members/me' && e.status === 200);
    const caps = later.find((e) => e.method === 'GET' && e.path === '/models/caps' && e.status === 200);
    return me && caps && client.cloud.state.memberForSession(tokenOf(me))?.email === EMAIL;
  }, 20_000);

  // And the window shows something else than the sign-in screen, painted.
  let app = null;
  await until('the application frame painted', async () => {
    alive();
    const img = await screenshot(win.id);
    if (!looksPainted(img) || differingShare(signIn, img) < 0.05) return false;
    app = img;
    return true;
  }, 20_000, 100);
  phase('application frame');
  await snap(win, 'app-frame');
  const stats = colourStats(app);
  console.log(`signed in as ${EMAIL}; application frame: ${stats.distinct} colours, ` +
    `${(differingShare(signIn, app) * 100).toFixed(1)}% of pixels differ from the sign-in screen; ${phases.join(', ')}`);

  // A second start with the session stored: every screenshot from the window's
  // first paint to the settled application frame, none of them the sign-in screen.
  await client.close();
  client = await startClient(exe, { keep: true, cloud, home: client.home });
  const win2 = await until('the main window of the second start', async () => { alive(); return client.mainWindow(); }, 60_000, 10);
  const restartedAt = cloud.state.log.length;
  let seen = 0;
  let doneAt = null;
  // Until 1.5 s after the stand-in has answered the restored session's member.
  await until('the application frame of the second start', async () => {
    alive();
    const img = await screenshot(win2.id);
    if (looksPainted(img)) {
      seen++;
      if (differingShare(signIn, img) < 0.05) {
        await snap(win2, 'restart-signin');
        throw new Error('the second start showed the sign-in screen');
      }
    }
    if (doneAt === null && cloud.state.log.slice(restartedAt).some((e) => e.path === '/v2/members/me' && e.status === 200)) doneAt = Date.now();
    return doneAt !== null && Date.now() - doneAt > 1500;
  }, 30_000, 0);
  await snap(win2, 'restart-app-frame');
  phase('second start signed in');
  console.log(`second start: ${seen} painted screenshots up to the application frame, none of them the sign-in screen`);
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message} (${phases.join(', ') || 'no phase reached'})`);
  console.error('stand-in requests:', client.cloud.state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', ') || 'none');
  try {
    const win = await client.mainWindow();
    if (win) await snap(win, 'at-failure');
  } catch {}
  console.error(`screenshots: ${shots.join(', ') || 'none'}`);
  console.error(`client output:\n${client.output()}`);
} finally {
  await client.close();
  const closed = new Promise((resolve) => cloud.server.close(resolve));
  cloud.server.closeAllConnections();
  await closed;
  if (!failed) fs.rmSync(client.home, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
