// Drives the real client as a person would, from outside the process: its
// own folders and session bus, the stand-in cloud on 127.0.0.1, screenshots
// of its window and xdotool for the pointer and keyboard. Shared by the
// sign-in desktop test and the start-up benchmark. Needs DISPLAY (Xvfb).
import { execFile, execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createCloud } from '../../cloud/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function run(cmd, args, { env, input, encoding = 'utf8' } = {}) {
  return new Promise((resolve, reject) => {
    const child = execFile(cmd, args, { env, encoding, maxBuffer: 64 * 1024 * 1024 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${cmd} ${args.join(' ')}: ${String(stderr || err.message).trim()}`));
      else resolve(stdout);
    });
    if (input !== undefined) child.stdin.end(input);
  });
}

// Polls `check` until it returns a truthy value; throws with `what` after
// `limitMs`.
export async function until(what, check, limitMs, everyMs = 50) {
  const end = Date.now() + limitMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out after ${limitMs} ms waiting for ${what}`);
    await sleep(everyMs);
  }
}

// A session bus of the client's own, with an unlocked login keyring on it
// when gnome-keyring is installed: a keyring with no login collection would
// open a system prompt that grabs the keyboard. Answers { address, procs }.
export async function privateBus(home) {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  bus.stdout.setEncoding('utf8');
  bus.stdout.on('data', (d) => { out += d; });
  const address = await until('the session bus address', () => (out.includes('\n') ? out.split('\n')[0] : null), 10_000);
  const procs = [bus];
  const keyringDaemon = '/usr/bin/gnome-keyring-daemon';
  if (fs.existsSync(keyringDaemon)) {
    const env = { ...process.env, DBUS_SESSION_BUS_ADDRESS: address, HOME: home, XDG_DATA_HOME: path.join(home, 'data') };
    const keyring = spawn(keyringDaemon, ['--foreground', '--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
    keyring.stdin.end('stand-in-login');
    procs.push(keyring);
    await until('the keyring on the session bus', async () => {
      const reply = await run('dbus-send', [`--bus=${address}`, '--print-reply', '--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
        'org.freedesktop.DBus.NameHasOwner', 'string:org.freedesktop.secrets']).catch(() => '');
      return reply.includes('boolean true');
    }, 10_000);
  }
  return { address, procs };
}

export async function stop(child, graceMs = 5_000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const gone = new Promise((resolve) => child.once('exit', resolve));
  child.kill('SIGTERM');
  const t = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await gone;
  clearTimeout(t);
}

// The largest mapped window of a process, { id, width, height }, or null.
export async function largestWindow(pid) {
  const ids = (await run('xdotool', ['search', '--onlyvisible', '--pid', String(pid)]).catch(() => '')).split('\n').filter(Boolean);
  let best = null;
  for (const id of ids) {
    const g = await run('xdotool', ['getwindowgeometry', '--shell', id]).catch(() => '');
    const w = Number(/WIDTH=(\d+)/.exec(g)?.[1] ?? 0), h = Number(/HEIGHT=(\d+)/.exec(g)?.[1] ?? 0);
    if (w * h > 0 && (!best || w * h > best.width * best.height)) best = { id, width: w, height: h };
  }
  return best;
}

// The stand-in cloud, a temporary home (or `home`, kept for a next start)
// and the client started against them. With `page`, the client takes
// scripts for its main window's page through a pipe (client.inPage).
// `cloud`: a stand-in that outlives this client (its caller closes it), so a
// second start in the same home finds the session it signed in with.
// `trace` has the client write its start-up marks (client.trace() reads them).
export async function startClient(exe, { keep = false, home: given = null, page = false, cloud: sharedCloud = null, trace = false } = {}) {
  const home = given ?? fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-client-'));
  if (given) keep = true;
  const cloud = sharedCloud ?? await createCloud({ port: 0 });
  const bus = await privateBus(home);
  const tray = path.join(home, 'tray.pipe');
  if (!fs.existsSync(tray)) execFileSync('mkfifo', ['-m', '600', tray]);
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith('WENDRAL_')) delete env[k];
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    DBUS_SESSION_BUS_ADDRESS: bus.address,
    WENDRAL_TEST_TRAY: tray,
    WENDRAL_DEV_CLOUD: `http://127.0.0.1:${cloud.port}`,
  });
  const traceFile = path.join(home, 'start-trace.txt');
  if (trace) {
    fs.rmSync(traceFile, { force: true });
    env.WENDRAL_START_TRACE = traceFile;
  }
  const pagePipe = path.join(home, 'page.pipe');
  let pageFd = null;
  if (page) {
    if (!fs.existsSync(pagePipe)) execFileSync('mkfifo', ['-m', '600', pagePipe]);
    fs.rmSync(`${pagePipe}.answers`, { force: true });
    // Read and write: the open never waits for the client to open its end.
    pageFd = fs.openSync(pagePipe, fs.constants.O_RDWR);
    env.WENDRAL_TEST_PAGE = pagePipe;
  }
  let pageCalls = 0;
  const outFile = path.join(home, 'client-output.txt');
  const out = fs.openSync(outFile, 'w');
  const startedAt = performance.now();
  const child = spawn(exe, [], { env, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  const client = {
    home, cloud, child, startedAt, exited, env,
    output: () => fs.readFileSync(outFile, 'utf8'),
    // The start-up marks so far: { at (this process's performance clock), name }.
    trace: () => (fs.existsSync(traceFile) ? fs.readFileSync(traceFile, 'utf8') : '').split('\n').filter(Boolean).map((line) => {
      const space = line.indexOf(' ');
      return { at: Number(line.slice(0, space)) - performance.timeOrigin, name: line.slice(space + 1) };
    }),
    running: () => child.exitCode === null && child.signalCode === null,
    // The client's largest mapped window (the main window).
    mainWindow: () => largestWindow(child.pid),
    // Runs `body` (an async function body) in the main window's page and
    // answers its result; a thrown error or a rejection fails the call.
    async inPage(body, limitMs = 30_000) {
      if (pageFd === null) throw new Error('the client was started without { page: true }');
      const id = ++pageCalls;
      fs.writeSync(pageFd, `${JSON.stringify({ id, body })}\n`);
      const answer = await until(`the page's answer to script ${id}`, () => {
        if (!client.running()) throw new Error(`the client exited early:\n${client.output()}`);
        if (!fs.existsSync(`${pagePipe}.answers`)) return null;
        // Whole lines only: the client may be writing the last one.
        const lines = fs.readFileSync(`${pagePipe}.answers`, 'utf8').split('\n').slice(0, -1);
        return lines.map((l) => JSON.parse(l)).find((a) => a.id === id);
      }, limitMs);
      if (!answer.ok) throw new Error(`script ${id} failed in the page: ${answer.error}`);
      return answer.value;
    },
    async close() {
      await stop(child);
      if (pageFd !== null) fs.closeSync(pageFd);
      for (const p of bus.procs.reverse()) await stop(p);
      if (!sharedCloud) {
        const closed = new Promise((resolve) => cloud.server.close(resolve));
        cloud.server.closeAllConnections();
        await closed;
      }
      if (!keep) fs.rmSync(home, { recursive: true, force: true });
    },
  };
  return client;
}

// A screenshot of one window: the pixels (RGB) and, when `file` is given, a
// PNG of it on disk.
export async function screenshot(windowId, file) {
  const ppm = await run('import', ['-window', String(windowId), '-depth', '8', 'ppm:-'], { encoding: 'buffer' });
  const img = parsePpm(ppm);
  if (file) await run('convert', ['ppm:-', file], { input: ppm });
  return img;
}

export function parsePpm(buf) {
  // P6 <w> <h> <max>\n<bytes>; header fields separated by whitespace.
  const fields = [];
  let i = 0;
  while (fields.length < 4) {
    while (/\s/.test(String.fromCharCode(buf[i]))) i++;
    let j = i;
    while (!/\s/.test(String.fromCharCode(buf[j]))) j++;
    fields.push(buf.toString('latin1', i, j));
    i = j;
  }
  if (fields[0] !== 'P6' || fields[3] !== '255') throw new Error(`not an 8-bit PPM (${fields.join(' ')})`);
  const width = Number(fields[1]), height = Number(fields[2]);
  const pixels = buf.subarray(i + 1, i + 1 + width * height * 3);
  if (pixels.length !== width * height * 3) throw new Error('short PPM');
  return { width, height, pixels };
}

// How many distinct colours, and the share of the most common one.
export function colourStats({ pixels }) {
  const counts = new Map();
  for (let p = 0; p < pixels.length; p += 3) {
    const c = (pixels[p] << 16) | (pixels[p + 1] << 8) | pixels[p + 2];
    counts.set(c, (counts.get(c) ?? 0) + 1);
  }
  let top = 0;
  for (const n of counts.values()) top = Math.max(top, n);
  return { distinct: counts.size, dominantShare: top / (pixels.length / 3) };
}

// Pixels of a colour within `tolerance` per channel.
export function countColour({ pixels }, [r, g, b], tolerance = 6) {
  let n = 0;
  for (let p = 0; p < pixels.length; p += 3)
    if (Math.abs(pixels[p] - r) <= tolerance && Math.abs(pixels[p + 1] - g) <= tolerance && Math.abs(pixels[p + 2] - b) <= tolerance) n++;
  return n;
}

// Share of pixels that differ between two screenshots of the same size.
export function differingShare(a, b) {
  if (a.width !== b.width || a.height !== b.height) return 1;
  let n = 0;
  for (let p = 0; p < a.pixels.length; p += 3)
    if (a.pixels[p] !== b.pixels[p] || a.pixels[p + 1] !== b.pixels[p + 1] || a.pixels[p + 2] !== b.pixels[p + 2]) n++;
  return n / (a.pixels.length / 3);
}

// A page, not a blank or one-colour window.
export function looksPainted(img) {
  const { distinct, dominantShare } = colourStats(img);
  return distinct >= 64 && dominantShare < 0.98;
}

// The sign-in screen of the default light theme: a painted page with the
// accent-coloured submit button in it (the boot splash has no accent area).
export const ACCENT = [0x2f, 0x5f, 0xd0];
export function looksLikeSignIn(img) {
  return countColour(img, ACCENT) >= 2_000 && looksPainted(img);
}

export async function xdotool(...args) {
  return run('xdotool', args.map(String));
}

// The main window with the sign-in screen in it, settled (two screenshots
// alike: the interface font may still swap in after the first paint).
export async function settledSignIn(client) {
  const alive = () => {
    if (!client.running()) throw new Error(`the client exited early:\n${client.output()}`);
  };
  const win = await until('the main window', async () => { alive(); return client.mainWindow(); }, 30_000, 100);
  let signIn = null;
  await until('the sign-in screen', async () => {
    alive();
    const img = await screenshot(win.id);
    const settled = signIn && looksLikeSignIn(img) && differingShare(signIn, img) === 0;
    signIn = img;
    return settled;
  }, 30_000, 100);
  return { win, signIn };
}

// Waits until two screenshots of `win` in a row differ in small spots only
// (the caret blinks and live labels pulse); answers the last one.
export async function settledScreen(client, win, what, limitMs = 20_000) {
  let last = null;
  let img = null;
  await until(what, async () => {
    if (!client.running()) throw new Error(`the client exited early:\n${client.output()}`);
    img = await screenshot(win.id);
    const same = last && differingShare(last, img) < 0.003;
    last = img;
    return same;
  }, limitMs, 150);
  return img;
}

// A second start of the program with one argument, as the desktop runs a
// link handler: it hands the link to the running client and ends.
export function launchWithLink(exe, client, link) {
  return new Promise((resolve, reject) => {
    const p = spawn(exe, [link], { env: client.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    p.stderr.on('data', (d) => (out += d));
    const t = setTimeout(() => { p.kill('SIGKILL'); reject(new Error(`the second launch did not end:\n${out}`)); }, 30_000);
    p.on('exit', (code) => { clearTimeout(t); code === 0 ? resolve() : reject(new Error(`the second launch exited ${code}:\n${out}`)); });
  });
}

// Signs in on the sign-in screen with the keyboard, as a person would.
export async function signInByKeyboard(win, email, password) {
  await xdotool('windowfocus', '--sync', win.id);
  await xdotool('mousemove', '--window', win.id, 12, Math.floor(win.height / 2));
  await xdotool('click', 1);
  await xdotool('key', 'Tab');
  await xdotool('type', '--delay', 10, email);
  await xdotool('key', 'Tab');
  await xdotool('type', '--delay', 10, password);
  await xdotool('key', 'Return');
}
