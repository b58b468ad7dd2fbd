// Start-up and memory of the whole client beside two yardsticks, interleaved
// in one run (the order turns from round to round), each start with a fresh
// home:
//   the client      the real client against the stand-in cloud, to its
//                   sign-in screen painted;
//   bare WebKitGTK  the bare program of bench/platform (one window, one web
//                   view, hardware acceleration off) on a fixed 20 KB page;
//   Chromium --app  Debian's Chromium in app mode on the same page, with a
//                   fresh profile.
// For each start: process start -> the screen painted (timed as
// window_clock.mjs says), and the proportional set size summed over every
// process of its tree 2 s after that paint. Then the same client signs in,
// sends one chat turn, sees it stream, has its approval granted at the
// stand-in and finish, and is weighed again 2 s after the finished turn.
// Prints medians and the ratios to the yardsticks (of the medians, and the
// median of each round's own ratio).
//
// Run (from the repository, after building with the loopback cloud option):
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//     node bench/client/side_by_side.mjs build/<folder>/src/shell/wendral \
//       --bare build/<folder>/src/platform/platform_bare_webkit \
//       [--damage-watch build/<folder>/bench/client/wendral-damage-watch] \
//       [--runs 7] [--vs <another wendral executable>] [--no-chat] [--trace] [--chromium /usr/bin/chromium] [--json]
// or `cmake --build build/<folder> --target client_side_by_side_bench`.
// --vs adds a second build of the client to every round (a lever measured
// before and after in one run); its row says "client B". --trace has each
// client and the bare program write their start-up marks (the bare program
// under the client's names) and prints their median times from process start
// beside the first change and the paint: where start-up goes, step by step.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  ACCENT, countColour, largestWindow, looksLikeSignIn, looksPainted, privateBus, settledScreen, settledSignIn,
  signInByKeyboard, sleep, startClient, stop, until, xdotool,
} from '../../tests/client/client.mjs';
import { loadAverage, median, processTree, timeToScreen, treePss } from './window_clock.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGE = path.join(here, 'page20k.html');
// The client's main window opens at this size; the yardsticks get the same.
const WIDTH = 1280, HEIGHT = 832;
const EMAIL = 'ada@wendral.test';
const PASSWORD = 'wendral-stand-in-password';

const args = process.argv.slice(2);
const exe = args[0] && !args[0].startsWith('--') ? args[0] : null;
const opt = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const runs = Number(opt('--runs', '7'));
const bare = opt('--bare', null);
const chromium = opt('--chromium', '/usr/bin/chromium');
const damageWatch = opt('--damage-watch', null);
const other = opt('--vs', null);
const settleMs = Number(opt('--settle-ms', '2000'));
const chat = !args.includes('--no-chat');
const json = args.includes('--json');
const trace = args.includes('--trace');
if (!exe || !bare || !Number.isInteger(runs) || runs < 1 || !(settleMs >= 0)) {
  console.error('usage: side_by_side.mjs <wendral executable> --bare <platform_bare_webkit> [--damage-watch <wendral-damage-watch>] ' +
    '[--runs N] [--vs <wendral executable>] [--no-chat] [--trace] [--chromium <chromium>] [--settle-ms N] [--json]');
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('side_by_side: no DISPLAY; run under xvfb-run');
  process.exit(2);
}
for (const f of [exe, bare, chromium, other, damageWatch].filter(Boolean))
  if (!fs.existsSync(f)) {
    console.error(`side_by_side: no such program: ${f}`);
    process.exit(2);
  }

// The 20 KB page: its header band in the accent colour, and text.
const looksLikePage = (img) => countColour(img, ACCENT) >= 20_000 && looksPainted(img);

// Waits until `settleMs` after `at` (performance clock), then weighs the tree.
async function weighAfter(at, pid) {
  const wait = at + settleMs - performance.now();
  if (wait > 0) await sleep(wait);
  return treePss(pid);
}

async function runClient(program) {
  const client = await startClient(program, { trace });
  const { state } = client.cloud;
  const alive = () => {
    if (!client.running()) throw new Error(`the client exited:\n${client.output()}`);
  };
  try {
    const t0 = client.startedAt;
    const win = await until('the main window', async () => { alive(); return client.mainWindow(); }, 60_000, 10);
    const painted = await timeToScreen({ win, t0, looks: looksLikeSignIn, alive, damageWatch, what: 'the sign-in screen' });
    const signIn = await weighAfter(painted.paintedAt, client.child.pid);
    const firstRequest = state.log[0];
    const result = {
      paintMs: painted.paintMs,
      firstChangeMs: painted.firstChangeMs,
      firstRequestMs: firstRequest ? firstRequest.at - t0 : null,
      pssKib: signIn.kib,
      anonKib: signIn.anonKib,
      processes: signIn.processes,
      // Each mark's first time from process start.
      marks: trace ? Object.fromEntries(client.trace().reverse().map((m) => [m.name, m.at - t0])) : undefined,
    };
    if (!chat) return result;

    // Signed in, on the chat screen, one streamed turn finished.
    await settledSignIn(client);
    await signInByKeyboard(win, EMAIL, PASSWORD);
    await until('the chat screen after sign-in', () => state.log.some((e) => e.path === '/v2/conversations' && e.status !== null), 60_000);
    await settledScreen(client, win, 'the settled chat screen', 60_000);
    // The composer has the keyboard focus once the chat screen has settled.
    await xdotool('type', '--delay', 10, 'How did the quarter go?');
    await xdotool('key', 'Return');
    const conversation = await until('the turn at the stand-in', () => [...state.conversations.values()][0], 60_000);
    // The approval is granted at the stand-in, as from another device: the
    // page sees it resolved and the turn streams to its end.
    await until('the approval gate held open', () => conversation.gates.size === 1, 60_000, 20);
    [...conversation.gates.values()][0](true);
    await until('the finished turn', () => conversation.streams.size === 0 && conversation.entries.some((e) => e.authorKind === 'agent'), 60_000, 20);
    await settledScreen(client, win, 'the finished turn on screen', 60_000);
    const afterTurn = await weighAfter(performance.now(), client.child.pid);
    return { ...result, chatPssKib: afterTurn.kib, chatAnonKib: afterTurn.anonKib, chatProcesses: afterTurn.processes };
  } finally {
    await client.close();
  }
}

// Each mark's first time from `t0` (this process's performance clock).
function readMarks(file, t0) {
  const lines = fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
  const marks = {};
  for (const line of lines) {
    const space = line.indexOf(' ');
    const name = line.slice(space + 1);
    if (!(name in marks)) marks[name] = Number(line.slice(0, space)) - performance.timeOrigin - t0;
  }
  return marks;
}

function yardstickCommand(kind, home) {
  if (kind === 'bare') return [bare, [here, 'never', '--page', path.basename(PAGE), '--size', `${WIDTH}x${HEIGHT}`, '--stay']];
  return [chromium, [`--app=file://${PAGE}`, `--user-data-dir=${path.join(home, 'profile')}`, '--no-sandbox', '--disable-gpu',
    '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    `--window-size=${WIDTH},${HEIGHT}`]];
}

async function runYardstick(kind) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), `wendral-yardstick-${kind}-`));
  // A session of its own as the client gets one: a bus with an unlocked
  // keyring (Chromium keeps its storage key there).
  const bus = await privateBus(home);
  const env = { ...process.env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'), DBUS_SESSION_BUS_ADDRESS: bus.address };
  const traceFile = path.join(home, 'start-trace.txt');
  if (trace && kind === 'bare') env.WENDRAL_START_TRACE = traceFile;
  const outFile = path.join(home, 'output.txt');
  const out = fs.openSync(outFile, 'w');
  const [cmd, argv] = yardstickCommand(kind, home);
  const t0 = performance.now();
  const child = spawn(cmd, argv, { env, stdio: ['ignore', out, out], detached: true });
  fs.closeSync(out);
  const running = () => child.exitCode === null && child.signalCode === null;
  const alive = () => {
    if (!running()) throw new Error(`${kind} exited:\n${fs.readFileSync(outFile, 'utf8')}`);
  };
  let tree = [];
  try {
    const win = await until(`the ${kind} window`, async () => { alive(); return largestWindow(child.pid); }, 60_000, 10);
    const painted = await timeToScreen({ win, t0, looks: looksLikePage, alive, damageWatch, what: `the page in ${kind}` });
    const weighed = await weighAfter(painted.paintedAt, child.pid);
    tree = processTree(child.pid);
    return { paintMs: painted.paintMs, firstChangeMs: painted.firstChangeMs, pssKib: weighed.kib, anonKib: weighed.anonKib,
      processes: weighed.processes, marks: trace && kind === 'bare' ? readMarks(traceFile, t0) : undefined };
  } finally {
    if (!tree.length) tree = processTree(child.pid);
    const gone = new Promise((resolve) => (running() ? child.once('exit', resolve) : resolve()));
    try { process.kill(-child.pid, 'SIGTERM'); } catch {}
    await Promise.race([gone, sleep(5_000)]);
    for (const pid of tree) try { process.kill(pid, 'SIGKILL'); } catch {}
    for (const p of bus.procs.reverse()) await stop(p);
    fs.rmSync(home, { recursive: true, force: true });
  }
}

const contenders = [
  { key: 'client', label: 'the client (sign-in)', run: () => runClient(exe) },
  ...(other ? [{ key: 'clientB', label: 'client B (sign-in)', run: () => runClient(other) }] : []),
  { key: 'bare', label: 'bare WebKitGTK (20 KB page)', run: () => runYardstick('bare') },
  { key: 'chromium', label: 'Chromium --app (20 KB page)', run: () => runYardstick('chromium') },
];
const rounds = [];
const loads = [loadAverage()];
for (let i = 0; i < runs; i++) {
  const round = {};
  // A different one first each round: none always starts on a machine the
  // one before it just left busy.
  for (let k = 0; k < contenders.length; k++) {
    const c = contenders[(i + k) % contenders.length];
    round[c.key] = await c.run();
  }
  rounds.push(round);
  loads.push(loadAverage());
  if (!json) {
    const parts = contenders.map((c) => `${c.key} ${round[c.key].paintMs.toFixed(0)} ms ${(round[c.key].pssKib / 1024).toFixed(0)} MiB`);
    const chatPart = chat ? `, after the chat turn ${(round.client.chatPssKib / 1024).toFixed(0)} MiB` : '';
    console.error(`round ${i + 1}/${runs}: ${parts.join(', ')}${chatPart}; load ${loads.at(-1).join(' ')}`);
  }
}

const col = (key, field) => rounds.map((r) => r[key][field]).filter((x) => x !== null && x !== undefined);
const med = (key, field) => median(col(key, field));
const processCount = (key, field = 'processes') => median(rounds.map((r) => r[key][field].length));
const ratio = (a, af, b, bf = af) => ({
  ofMedians: med(a, af) / med(b, bf),
  pairedMedian: median(rounds.map((r) => r[a][af] / r[b][bf])),
});
const report = {
  runs,
  settleMs,
  loadAverage: { before: loads[0], after: loads.at(-1), perRound: loads.slice(1) },
  medians: Object.fromEntries(contenders.map((c) => [c.key, {
    paintMs: med(c.key, 'paintMs'), firstChangeMs: med(c.key, 'firstChangeMs'), pssKib: med(c.key, 'pssKib'),
    anonKib: med(c.key, 'anonKib'), processes: processCount(c.key),
    ...(c.key.startsWith('client') ? { firstRequestMs: med(c.key, 'firstRequestMs') } : {}),
    ...(c.key.startsWith('client') && chat ? { chatPssKib: med(c.key, 'chatPssKib'), chatAnonKib: med(c.key, 'chatAnonKib'), chatProcesses: processCount(c.key, 'chatProcesses') } : {}),
  }])),
  ratios: {
    paintVsBare: ratio('client', 'paintMs', 'bare'),
    paintVsChromium: ratio('client', 'paintMs', 'chromium'),
    pssVsChromium: ratio('client', 'pssKib', 'chromium'),
    anonVsChromium: ratio('client', 'anonKib', 'chromium'),
    ...(chat ? { chatPssVsChromium: ratio('client', 'chatPssKib', 'chromium', 'pssKib') } : {}),
    ...(other ? { paintVsB: ratio('client', 'paintMs', 'clientB'), pssVsB: ratio('client', 'pssKib', 'clientB') } : {}),
  },
  // What each process of the last round weighed, to see where memory goes.
  lastRound: Object.fromEntries(contenders.map((c) => [c.key, rounds.at(-1)[c.key].processes])),
  rounds,
};

// A figure that is missing or not a positive number means a part of the
// benchmark broke: say so rather than print a table with holes.
const figures = Object.entries(report.medians).flatMap(([key, m]) =>
  Object.entries(m).filter(([field]) => field !== 'firstChangeMs' || damageWatch).map(([field, v]) => [`${key}.${field}`, v]));
const broken = figures.filter(([, v]) => !(Number.isFinite(v) && v > 0)).map(([name]) => name);
if (broken.length) {
  console.error(`side_by_side: no figure for ${broken.join(', ')}`);
  process.exitCode = 1;
}

if (json) {
  console.log(JSON.stringify(report));
} else {
  const ms = (x) => (x === null || x === undefined ? '-' : `${x.toFixed(0)} ms`);
  const mib = (x) => (x === null || x === undefined ? '-' : `${(x / 1024).toFixed(0)} MiB`);
  const rows = [['', 'start -> painted', 'first change', 'PSS +2 s', 'of it anonymous', 'processes']];
  for (const c of contenders) {
    const m = report.medians[c.key];
    rows.push([c.label, ms(m.paintMs), ms(m.firstChangeMs), mib(m.pssKib), mib(m.anonKib), String(m.processes)]);
    if (m.chatPssKib !== undefined)
      rows.push([`${c.key === 'client' ? 'the client' : 'client B'} (chat turn finished)`, '', '', mib(m.chatPssKib), mib(m.chatAnonKib),
        String(m.chatProcesses)]);
  }
  const widths = rows[0].map((_, i) => Math.max(...rows.map((r) => r[i].length)));
  console.log(`medians of ${runs} interleaved round(s), fresh homes, PSS summed over each process tree ${settleMs} ms after the paint`);
  for (const r of rows) console.log(r.map((cell, i) => (i === 0 ? cell.padEnd(widths[i]) : cell.padStart(widths[i]))).join('   '));
  const fmt = (r) => `${r.ofMedians.toFixed(2)}x (round by round ${r.pairedMedian.toFixed(2)}x)`;
  const t = report.ratios;
  console.log(`sign-in painted / bare WebKitGTK's paint: ${fmt(t.paintVsBare)}   target <= 1.25x`);
  console.log(`sign-in painted / Chromium's paint:       ${fmt(t.paintVsChromium)}   target <= 1.00x`);
  console.log(`PSS at sign-in / Chromium's:              ${fmt(t.pssVsChromium)}   target <= 0.65x`);
  if (t.chatPssVsChromium) console.log(`PSS after the chat turn / Chromium's:     ${fmt(t.chatPssVsChromium)}   target <= 0.80x`);
  console.log(`anonymous memory at sign-in / Chromium's: ${fmt(t.anonVsChromium)}   (beside PSS: what other programs on the same libraries do not move)`);
  if (t.paintVsB) console.log(`the client / client B: paint ${fmt(t.paintVsB)}, PSS ${fmt(t.pssVsB)}`);
  const m = report.medians.client;
  if (m.firstRequestMs !== null) console.log(`the client's page sent its first request at ${ms(m.firstRequestMs)} (median)`);
  console.log(`load average (1, 5, 15 min): ${loads[0].join(' ')} before, ${loads.at(-1).join(' ')} after, on ${os.cpus().length} cores`);
  if (trace) {
    const traced = contenders.filter((c) => c.key.startsWith('client') || c.key === 'bare');
    const names = new Set(traced.flatMap((c) => rounds.flatMap((r) => Object.keys(r[c.key].marks))));
    const markMedian = (key, name) => median(rounds.map((r) => r[key].marks[name]).filter((x) => x !== undefined));
    const phases = [...names].map((name) => ({ name, at: traced.map((c) => markMedian(c.key, name)) }));
    phases.push({ name: '(first change of the window)', at: traced.map((c) => report.medians[c.key].firstChangeMs) });
    phases.push({ name: '(sign-in / the page painted)', at: traced.map((c) => report.medians[c.key].paintMs) });
    phases.sort((a, b) => (a.at[0] ?? Infinity) - (b.at[0] ?? Infinity));
    const width = Math.max(...phases.map((p) => p.name.length));
    console.log(`start-up marks, median ms from process start (${traced.map((c) => c.key).join(', ')}):`);
    for (const p of phases) console.log(`  ${p.name.padEnd(width)}  ${p.at.map((x) => ms(x).padStart(8)).join('  ')}`);
  }
  const last = rounds.at(-1).client.processes.map((p) => `${p.name} ${mib(p.kib)}`).join(', ');
  console.log(`the client's processes in the last round: ${last}`);
}
