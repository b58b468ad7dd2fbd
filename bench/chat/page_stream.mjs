// The chat page under a long streamed answer, in Debian's Chromium: the
// stand-in's benchmark turn (a 4,000-token answer with 200 tool and reasoning
// frames) goes through the conversation store and the chat screen, fed from
// inside the page as fast as timers allow. The page's own paint probe (the
// one bench/client/chat_paint.mjs reads from the real client's web view)
// reports frames per second, how many animation frames each token waited
// before it was painted, the longest main-thread task and the longest gap
// between two frames; then the JavaScript fetched to reach the chat screen
// after sign-in (gzip).
//   node bench/chat/page_stream.mjs [--tokens N] [--extras N] [--runs N] [--profile] [--against DIR]
// --profile (or WENDRAL_BENCH_PROFILE=1) records the main thread of the first
// run with the DevTools profiler and a trace, prints the functions that took
// the most time themselves and lists each task over 40 ms with the functions
// that filled it (an unminified build, for readable names);
// WENDRAL_BENCH_PROFILE_OUT=FILE also keeps the raw profile and trace there.
// --against DIR also streams into a page already built into DIR (the same
// page from other sources, e.g. before a change), run for run interleaved
// with this one, and prints both.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const args = process.argv.slice(2);
const opt = (name, dflt) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : dflt);
const TOKENS = opt('--tokens', 4000);
const EXTRAS = opt('--extras', 200);
const RUNS = opt('--runs', 3);
const PROFILE = args.includes('--profile') || !!process.env.WENDRAL_BENCH_PROFILE;
const AGAINST = args.includes('--against') ? path.resolve(args[args.indexOf('--against') + 1]) : null;

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-bench-page-'));
const build = spawnSync(process.execPath, [path.join(web, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'error', ...(PROFILE ? ['--minify', 'false'] : [])], { cwd: web, stdio: 'inherit' });
if (build.status !== 0) process.exit(1);
process.env.WENDRAL_PAGE_DIST = out;
const { launch, newClient, serveDist, waitForAccount } = await import(path.join(web, 'tests/page/harness.mjs'));
const { paintBenchEvents } = await import(path.join(here, '../../cloud/routes/chat.mjs'));
const FIGURES_PATH = '/v2/dev/paint-figures';
const FRAME_KIND = { 'agent-text': 'token', 'agent-thinking': 'reasoning', 'step-start': 'step_start', 'step-finish': 'step_finish' };

const site = await serveDist(out);
const against = AGAINST ? await serveDist(AGAINST) : null;
const browser = await launch();

/** The functions with the most self time in a DevTools CPU profile. */
function topSelfTime(profile, count = 15) {
  const self = new Map();
  const dt = profile.timeDeltas;
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const time = new Map();
  for (let i = 0; i < profile.samples.length; i++) time.set(profile.samples[i], (time.get(profile.samples[i]) ?? 0) + (dt[i] ?? 0) / 1000);
  for (const [id, ms] of time) {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || '(anonymous)'} ${path.basename(f.url || '')}:${f.lineNumber + 1}:${f.columnNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + ms);
  }
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, count);
}

/** The page's tasks over 40 ms in a trace, each with the functions (inclusive time, from the profile taken alongside) that filled it. */
function longTasks(trace, profile) {
  const ev = (trace.traceEvents ?? trace).filter((e) => e.ph === 'X' && typeof e.dur === 'number' && /^(FunctionCall|EventDispatch|TimerFire|FireAnimationFrame|v8.callFunction|RunMicrotasks|ParseHTML|Layout|UpdateLayoutTree|Paint|RunTask)$/.test(e.name));
  const tasks = ev.filter((e) => e.name !== 'RunTask' && e.dur > 40_000 && !ev.some((o) => o !== e && o.name !== 'RunTask' && o.tid === e.tid && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur && o.dur > e.dur));
  const byId = new Map(profile.nodes.map((x) => [x.id, x]));
  const parent = new Map();
  for (const x of profile.nodes) for (const c of x.children ?? []) parent.set(c, x.id);
  const stamps = [];
  let t = profile.startTime;
  profile.samples.forEach((id, k) => { t += profile.timeDeltas[k]; stamps.push([t, id, profile.timeDeltas[k + 1] ?? 0]); });
  const t0 = Math.min(...ev.map((e) => e.ts));
  return tasks.map((task) => {
    const incl = new Map();
    const self = new Map();
    for (const [at, id, d] of stamps) {
      if (at < task.ts || at > task.ts + task.dur) continue;
      const f0 = byId.get(id).callFrame;
      const k0 = `${f0.functionName || '(anonymous)'} ${path.basename(f0.url || '')}:${f0.lineNumber + 1}`;
      self.set(k0, (self.get(k0) ?? 0) + d / 1000);
      const seen = new Set();
      for (let n = id; n !== undefined; n = parent.get(n)) {
        const f = byId.get(n).callFrame;
        const k = `${f.functionName || '(anonymous)'} ${path.basename(f.url || '')}:${f.lineNumber + 1}`;
        if (seen.has(k)) continue;
        seen.add(k);
        incl.set(k, (incl.get(k) ?? 0) + d / 1000);
      }
    }
    // What the engine did in the task besides script: style, layout, paint.
    const inside = ev.filter((e) => e.tid === task.tid && e.ts >= task.ts && e.ts + e.dur <= task.ts + task.dur && /^(Layout|UpdateLayoutTree|Paint)$/.test(e.name));
    const engine = ['UpdateLayoutTree', 'Layout', 'Paint'].map((n) => `${n} ${(inside.filter((e) => e.name === n).reduce((s, e) => s + e.dur, 0) / 1000).toFixed(0)} ms`).join(', ');
    const top = [...incl].sort((a, b) => b[1] - a[1]).slice(0, 25).map(([k, v]) => `  ${v.toFixed(0).padStart(5)} ms ${k}`);
    const own = [...self].sort((a, b) => b[1] - a[1]).slice(0, 10).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
    return `task ${(task.dur / 1000).toFixed(0)} ms at ${((task.ts - t0) / 1000).toFixed(0)} ms (${task.name}; ${engine})\n  self: ${own}\n${top.join('\n')}`;
  }).join('\n');
}

async function streamRun(profile = false, baseUrl = site.baseUrl) {
  const client = await newClient(browser, baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  let figures = null;
  client.cloud.on(({ path: p, body }) => {
    if (p === FIGURES_PATH) {
      figures = typeof body === 'string' ? JSON.parse(body) : body;
      return { status: 200, body: {} };
    }
    return p.startsWith('/v2/conversations') ? { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } } : undefined;
  });
  let stream;
  client.shell.onStream = (st) => void (stream = st);
  const page = await client.open('main', '/chat');
  await waitForAccount(page, 'Ada', 'Acme');
  // Profiled from before the message is written: sending it is part of the turn.
  const cdp = profile ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
    await browser.startTracing(page, { categories: ['devtools.timeline'] });
  }
  await page.getByRole('textbox', { name: 'Message' }).fill(`/bench-paint ${TOKENS} ${EXTRAS}`);
  await page.getByRole('textbox', { name: 'Message' }).press('Enter');
  while (!stream) await new Promise((r) => setTimeout(r, 10));
  const channel = Number(String(stream.args.onFrame).split(':')[1]);
  // The frames the native side makes of the stand-in's benchmark turn, fed
  // from inside the page in 4 ms slices; the page's probe measures.
  const frames = paintBenchEvents(TOKENS, EXTRAS).map(([event, data]) => ({ kind: FRAME_KIND[event], data }));
  const feedMs = await page.evaluate(async ({ channel, frames }) => {
    const start = performance.now();
    await new Promise((resolve) => {
      let i = 0;
      const pump = () => {
        const until = performance.now() + 4;
        while (i < frames.length && performance.now() < until) window.__mockFrame(channel, frames[i++]);
        if (i < frames.length) setTimeout(pump, 0);
        else resolve();
      };
      pump();
    });
    return performance.now() - start;
  }, { channel, frames });
  stream.end();
  const deadline = Date.now() + 120_000;
  while (!figures && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  if (cdp) {
    const { profile: recorded } = await cdp.send('Profiler.stop');
    const trace = JSON.parse((await browser.stopTracing()).toString());
    if (process.env.WENDRAL_BENCH_PROFILE_OUT) fs.writeFileSync(process.env.WENDRAL_BENCH_PROFILE_OUT, JSON.stringify({ profile: recorded, trace }));
    console.log('self time (ms), first run:');
    for (const [name, ms] of topSelfTime(recorded)) console.log(`  ${ms.toFixed(1).padStart(8)}  ${name}`);
    console.log(longTasks(trace, recorded));
  }
  await client.close();
  if (!figures) throw new Error('the page posted no figures');
  return { ...figures, feedMs };
}

async function scriptWeight() {
  const client = await newClient(browser, site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.cloud.on(({ path: p }) => (p.startsWith('/v2/conversations') ? { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } } : undefined));
  const loaded = [];
  let phase = 'signin';
  client.context.on('response', (r) => {
    const u = new URL(r.url());
    if (u.pathname.endsWith('.js')) loaded.push({ phase, file: u.pathname });
  });
  const page = await client.open('main', '/signin');
  await page.getByRole('heading', { name: 'Sign in to Wendral' }).waitFor();
  await page.waitForLoadState('networkidle');
  phase = 'chat';
  await page.getByLabel('Email').fill('ada@example.com');
  await page.getByLabel('Password').fill('pw');
  await page.getByRole('button', { name: 'Sign in' }).click();
  await page.locator('[data-slot="chat-composer"]').waitFor();
  await page.waitForLoadState('networkidle');
  await client.close();
  const gz = (file) => zlib.gzipSync(fs.readFileSync(path.join(out, file)), { level: 9 }).length;
  const sum = (p) => [...new Set(loaded.filter((l) => l.phase === p).map((l) => l.file))].reduce((n, f) => n + gz(f), 0);
  return { signinKB: sum('signin') / 1024, afterSigninKB: sum('chat') / 1024, chatFiles: new Set(loaded.filter((l) => l.phase === 'chat').map((l) => l.file)).size };
}

function summary(label, runs) {
  // The longest task once the answer streams (of the five longest a run lists; the
  // send and what loads with it come before the first frame).
  for (const r of runs) r.longestStreamingTaskMs = Math.max(0, ...r.longestTasks.filter(([at]) => at >= 0).map(([, d]) => d));
  const median = (k) => runs.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
  console.log(`${label}longest tasks of each run ([ms after the first frame, ms]): ${runs.map((r) => JSON.stringify(r.longestTasks)).join(' ')}`);
  console.log(`${label}stream: ${runs[0].frames} frames (${TOKENS} tokens + ${EXTRAS} tool/reasoning) in ${median('totalMs').toFixed(0)} ms (fed in ${median('feedMs').toFixed(0)} ms); ` +
    `${median('fps').toFixed(1)} animation frames/s; a token waited ${median('meanWaitFrames').toFixed(2)} frames on average before its paint; ` +
    `longest main-thread task ${median('longestTaskMs').toFixed(0)} ms (${median('longTasks')} tasks over 50 ms; after the first frame ${median('longestStreamingTaskMs').toFixed(0)} ms), longest gap between frames ${median('longestFrameGapMs').toFixed(0)} ms; median of ${runs.length} runs`);
}

try {
  const runs = [];
  const before = [];
  for (let i = 0; i < RUNS; i++) {
    if (against) before.push(await streamRun(false, against.baseUrl));
    runs.push(await streamRun(PROFILE && i === 0));
  }
  if (against) summary(`against ${AGAINST}: `, before);
  summary(against ? 'this page: ' : '', runs);
  const w = await scriptWeight();
  console.log(`script: sign-in screen ${w.signinKB.toFixed(1)} KB gzip; reaching the chat screen after sign-in fetched ${w.afterSigninKB.toFixed(1)} KB gzip more in ${w.chatFiles} files`);
} finally {
  await browser.close();
  await site.close();
  await against?.close();
  fs.rmSync(out, { recursive: true, force: true });
}
