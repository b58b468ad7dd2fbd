// The chat page under a long streamed answer, in Debian's Chromium: the
// stand-in's benchmark turn (a 4,000-token answer with 200 tool and reasoning
// frames) goes through the conversation store and the chat screen, fed from
// inside the page as fast as timers allow. The page's own paint probe (the
// one bench/client/chat_paint.mjs reads from the real client's web view)
// reports frames per second, how many animation frames each token waited
// before it was painted, the longest main-thread task and the longest gap
// between two frames; the longest main-thread task in a trace of each run
// (the long-task timing sees only tasks over 50 ms), overall and from the
// first frame on; then the JavaScript fetched to reach the chat screen after
// sign-in (gzip).
//   node bench/chat/page_stream.mjs [--tokens N] [--extras N] [--runs N] [--profile] [--against DIR|REF]
// --profile (or WENDRAL_BENCH_PROFILE=1) records the main thread of the first
// run with the DevTools profiler and a trace, prints the functions that took
// the most time themselves and lists each task over 40 ms (or
// WENDRAL_BENCH_TASKS_OVER_MS) with the functions
// that filled it (an unminified build, for readable names);
// WENDRAL_BENCH_PROFILE_OUT=FILE also keeps the raw profile and trace there.
// --against DIR also streams into a page already built into DIR, or built
// from a git revision REF (the same page from other sources, e.g. before a
// change), run for run interleaved with this one, and prints both.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { fileURLToPath } from 'node:url';
import { baselineWeb, buildPage, removeBuilds } from '../page_builds.mjs';
import { longTasks, taskSummary, topSelf, TRACE_CATEGORIES } from '../page_profile.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const args = process.argv.slice(2);
const opt = (name, dflt) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : dflt);
const TOKENS = opt('--tokens', 4000);
const EXTRAS = opt('--extras', 200);
const RUNS = opt('--runs', 3);
const PROFILE = args.includes('--profile') || !!process.env.WENDRAL_BENCH_PROFILE;
const AGAINST_ARG = args.includes('--against') ? args[args.indexOf('--against') + 1] : null;
if (PROFILE) process.env.WENDRAL_BENCH_PROFILE = '1';
// A folder holding a built page, or a git revision whose page is built here.
const AGAINST = !AGAINST_ARG ? null
  : fs.existsSync(path.join(path.resolve(AGAINST_ARG), 'index.html')) ? path.resolve(AGAINST_ARG) : buildPage(baselineWeb(AGAINST_ARG), 'wendral-bench-base-page-');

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

/** The longest main-thread task of a trace, and the longest from the first frame fed on (ms). */
function traceTasks(trace) {
  const all = trace.traceEvents ?? trace;
  const main = new Set(all.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const tasks = all.filter((e) => e.ph === 'X' && /RunTask$/.test(e.name) && typeof e.dur === 'number' && main.has(`${e.pid}:${e.tid}`));
  const mark = all.find((e) => e.name === 'TimeStamp' && e.args?.data?.message === 'wendral-first-frame');
  const longest = (list) => list.reduce((a, t) => Math.max(a, t.dur / 1000), 0);
  return { tracedLongestMs: longest(tasks), tracedLongestStreamingMs: mark ? longest(tasks.filter((t) => t.ts + t.dur >= mark.ts)) : NaN };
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
  // Every run is traced: the long-task timing sees only tasks over 50 ms, the trace all of them.
  const cdp = profile ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  await browser.startTracing(page, { categories: profile ? TRACE_CATEGORIES : TRACE_CATEGORIES.filter((c) => c !== 'v8') });
  await page.getByRole('textbox', { name: 'Message' }).fill(`/bench-paint ${TOKENS} ${EXTRAS}`);
  await page.getByRole('textbox', { name: 'Message' }).press('Enter');
  while (!stream) await new Promise((r) => setTimeout(r, 10));
  const channel = Number(String(stream.args.onFrame).split(':')[1]);
  // The frames the native side makes of the stand-in's benchmark turn, fed
  // from inside the page in 4 ms slices; the page's probe measures.
  const frames = paintBenchEvents(TOKENS, EXTRAS).map(([event, data]) => ({ kind: FRAME_KIND[event], data }));
  const feedMs = await page.evaluate(async ({ channel, frames }) => {
    const start = performance.now();
    console.timeStamp('wendral-first-frame');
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
  // Traced until the finished answer has drawn every row, and a frame more.
  await page.waitForFunction(() => !document.querySelector('[data-slot="chat-item-pending"]'), null, { timeout: 30_000 });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const trace = JSON.parse((await browser.stopTracing()).toString());
  const traced = traceTasks(trace);
  if (cdp) {
    const { profile: recorded } = await cdp.send('Profiler.stop');
    if (process.env.WENDRAL_BENCH_PROFILE_OUT) fs.writeFileSync(process.env.WENDRAL_BENCH_PROFILE_OUT, JSON.stringify({ profile: recorded, trace }));
    console.log(`self time, first run:\n${topSelf(recorded, 15)}`);
    // The trace's own tasks, beside the page's long-task timing: the two should agree.
    const t = taskSummary(trace);
    console.log(`trace: ${t.count} main-thread tasks, longest ${t.longestWall.toFixed(0)} ms wall (${t.longestCpu.toFixed(0)} ms CPU); ${t.kinds}`);
    const over = Number(process.env.WENDRAL_BENCH_TASKS_OVER_MS ?? 40);
    console.log(`tasks over ${over} ms:\n${longTasks(trace, recorded, over)}`);
  }
  await client.close();
  if (!figures) throw new Error('the page posted no figures');
  return { ...figures, feedMs, ...traced };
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
  const most = (k) => Math.max(...runs.map((r) => r[k]));
  console.log(`${label}traced tasks: longest ${median('tracedLongestMs').toFixed(0)} ms (at most ${most('tracedLongestMs').toFixed(0)}), from the first frame on ${median('tracedLongestStreamingMs').toFixed(0)} ms (at most ${most('tracedLongestStreamingMs').toFixed(0)}); median of ${runs.length} runs`);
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
  removeBuilds();
}
