// The real client under Xvfb, started from a copy of the executable: the
// stand-in cloud no longer serves this version, so the version-floor screen
// shows; "Update now" downloads the stand-in's signed 0.2.0 package, the
// updater verifies and installs it over the copy, and the client restarts
// into the new program.
//   node tests/client/update_desktop.mjs <path of the wendral executable>
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ACCENT, screenshot, startClient, until, xdotool } from './client.mjs';

const exe = process.argv[2];
if (!exe || !process.env.DISPLAY) {
  console.error('usage: update_desktop.mjs <wendral executable>, under xvfb-run');
  process.exit(2);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-update-'));
const copy = path.join(home, 'bin', 'wendral');
fs.mkdirSync(path.dirname(copy), { recursive: true });
fs.copyFileSync(exe, copy);
fs.chmodSync(copy, 0o755);
const payload = fs.readFileSync(new URL('../../cloud/fixtures/update/wendral-0.2.0.bin', import.meta.url));

const client = await startClient(copy, { home, page: true });
const { state } = client.cloud;
state.clientFloor = { minVersion: '0.2.0' };
let failed = false;

// The bounding box of the rows that are mostly the accent colour: the
// version-floor screen's main button.
function accentButton(img) {
  let top = -1, bottom = -1, left = img.width, right = -1;
  for (let y = 0; y < img.height; y++) {
    let n = 0, l = -1, r = -1;
    for (let x = 0; x < img.width; x++) {
      const p = (y * img.width + x) * 3;
      if (Math.abs(img.pixels[p] - ACCENT[0]) <= 6 && Math.abs(img.pixels[p + 1] - ACCENT[1]) <= 6 && Math.abs(img.pixels[p + 2] - ACCENT[2]) <= 6) {
        n++;
        if (l < 0) l = x;
        r = x;
      }
    }
    if (n >= 150) {
      if (top < 0) top = y;
      bottom = y;
      left = Math.min(left, l);
      right = Math.max(right, r);
    }
  }
  return top < 0 ? null : { x: Math.round((left + right) / 2), y: Math.round((top + bottom) / 2), h: bottom - top };
}

try {
  const win = await until('the main window', () => client.mainWindow(), 30_000, 100);
  await until('the client floor read', () => state.log.some((e) => e.path === '/v2/system/client-floor' && e.status === 200), 30_000, 50);
  // The document's sign-in screen, with its own accent button, may be on view
  // before the page has read the floor: the floor screen is found by its slot.
  await until('the version-floor screen in the page', () => client.inPage('return !!document.querySelector(\'[data-slot="version-floor"]\');'), 30_000, 100);
  const button = await until('the version-floor screen', async () => {
    const b = accentButton(await screenshot(win.id));
    return b && b.h >= 24 ? b : null;
  }, 30_000, 150);
  await screenshot(win.id, path.join(home, 'update-floor.png'));
  await xdotool('mousemove', '--window', win.id, button.x, button.y);
  await xdotool('click', 1);

  const download = await until('the package download', () => state.log.find((e) => e.path === '/desktop/download/wendral-0.2.0.bin' && e.status !== null), 30_000, 50);
  if (download.status !== 200) throw new Error(`the download was answered ${download.status}`);
  // Installed, then restarted: the process becomes the new program, which
  // says its version and ends.
  const exit = await Promise.race([client.exited, new Promise((_, reject) => setTimeout(() => reject(new Error('the client did not restart into the update')), 60_000))]);
  const output = client.output();
  if (!output.includes('wendral 0.2.0 (stand-in update)')) throw new Error(`the restart did not run the installed program (exit ${JSON.stringify(exit)})`);
  if (!fs.readFileSync(copy).equals(payload)) throw new Error('the program file is not the verified package');
  if ((fs.statSync(copy).mode & 0o111) === 0) throw new Error('the installed program lost its execute bits');
  const checks = state.log.filter((e) => e.path === '/desktop/latest.json').length;
  console.log(`the floor screen's update downloaded, verified and installed 0.2.0 over the program (${checks} manifest reads) and restarted into it`);
} catch (e) {
  failed = true;
  console.error(`FAIL: ${e.message}`);
  console.error('stand-in requests:', state.log.map((l) => `${l.method} ${l.path} ${l.status}`).join(', '));
  console.error(`client output:\n${client.output()}`);
} finally {
  await client.close();
  if (!failed && !process.env.WENDRAL_KEEP_SHOTS) fs.rmSync(home, { recursive: true, force: true });
  else console.error(`files kept in ${home}`);
}
process.exit(failed ? 1 : 0);
