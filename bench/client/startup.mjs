// Start-up of the whole client, measured from outside: the time from spawning
// the process to the first screenshot of its window that shows the sign-in
// screen, over N starts against the stand-in cloud, each with a fresh home
// (a first start: no WebKit caches, no stored session), or with --warm one
// home for every start after an unmeasured first one (a later start).
//
// Run (from the repository, after building the client with the loopback
// cloud option):
//   xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
//     node bench/client/startup.mjs build/<folder>/src/shell/wendral [--runs 10] [--warm] \
//       [--damage-watch build/<folder>/bench/client/wendral-damage-watch] [--json]
// or `cmake --build build/<folder> --target client_startup_bench`.
//
// With --damage-watch the figure is the window's last change before the
// screenshot that showed the sign-in screen (see window_clock.mjs).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { looksLikeSignIn, startClient, until } from '../../tests/client/client.mjs';
import { median, timeToScreen } from './window_clock.mjs';

const args = process.argv.slice(2);
const exe = args[0] && !args[0].startsWith('--') ? args[0] : null;
const opt = (name, dflt) => { const i = args.indexOf(name); return i >= 0 ? args[i + 1] : dflt; };
const runs = Number(opt('--runs', '10'));
const damageWatch = opt('--damage-watch', null);
if (!exe || !Number.isInteger(runs) || runs < 1) {
  console.error('usage: startup.mjs <wendral executable> [--runs N] [--warm] [--damage-watch <wendral-damage-watch>] [--json]');
  process.exit(2);
}
if (!process.env.DISPLAY) {
  console.error('startup: no DISPLAY; run under xvfb-run');
  process.exit(2);
}

const since = (t0) => performance.now() - t0;

const warmHome = args.includes('--warm') ? fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-bench-')) : null;

async function once() {
  const client = await startClient(exe, { home: warmHome });
  try {
    const t0 = client.startedAt;
    const alive = () => {
      if (!client.running()) throw new Error(`the client exited:\n${client.output()}`);
    };
    const win = await until('the main window', async () => { alive(); return client.mainWindow(); }, 60_000, 10);
    const windowMs = since(t0);
    const { paintMs, fromDamage, firstChangeMs, resolutionMs } =
      await timeToScreen({ win, t0, looks: looksLikeSignIn, alive, damageWatch, what: 'the sign-in screen' });
    // The page's first request: its script runs and has started the gateway.
    const firstRequest = client.cloud.state.log[0];
    const firstRequestMs = firstRequest ? firstRequest.at - t0 : null;
    return { windowMs, firstChangeMs, firstRequestMs, paintMs, fromDamage, resolutionMs };
  } finally {
    await client.close();
  }
}

const results = [];
if (warmHome) await once();
for (let i = 0; i < runs; i++) {
  const r = await once();
  results.push(r);
  if (!args.includes('--json'))
    console.error(`run ${i + 1}/${runs}: window mapped ${r.windowMs.toFixed(0)} ms, ` +
      (r.firstChangeMs !== null ? `first paint ${r.firstChangeMs.toFixed(0)} ms, ` : '') +
      (r.firstRequestMs !== null ? `page's first request ${r.firstRequestMs.toFixed(0)} ms, ` : '') +
      `sign-in painted ${r.paintMs.toFixed(0)} ms`);
}
const summary = (key) => {
  const xs = results.map((r) => r[key]).filter((x) => x !== null);
  if (!xs.length) return null;
  return { min: Math.min(...xs), median: median(xs), max: Math.max(...xs) };
};
if (warmHome) fs.rmSync(warmHome, { recursive: true, force: true });
const report = {
  runs,
  start: warmHome ? 'later (same home)' : 'first (fresh home)',
  signInPaintedMs: summary('paintMs'),
  windowMappedMs: summary('windowMs'),
  firstPaintMs: summary('firstChangeMs'),
  firstRequestMs: summary('firstRequestMs'),
  resolutionMs: median(results.map((r) => r.resolutionMs)),
  timedByDamage: results.filter((r) => r.fromDamage).length,
};
if (args.includes('--json')) {
  console.log(JSON.stringify(report));
} else {
  const f = (s) => `min ${s.min.toFixed(0)} ms, median ${s.median.toFixed(0)} ms, max ${s.max.toFixed(0)} ms`;
  console.log(`process start -> sign-in screen painted (${runs} runs, ${report.start} start): ${f(report.signInPaintedMs)}`);
  console.log(`process start -> main window mapped: ${f(report.windowMappedMs)}`);
  if (report.firstPaintMs) console.log(`process start -> first change of the window's pixels: ${f(report.firstPaintMs)}`);
  if (report.firstRequestMs) console.log(`process start -> the page's first request to the stand-in: ${f(report.firstRequestMs)}`);
  console.log(`capture resolution: ${report.resolutionMs.toFixed(0)} ms per screenshot; ` +
    `${report.timedByDamage} of ${runs} runs timed by the window's last change before the screenshot`);
}
