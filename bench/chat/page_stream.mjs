// The chat page under a long streamed answer, in Debian's Chromium: a
// 4,000-token answer with 200 tool and reasoning frames goes through the
// conversation store and the chat screen, fed from inside the page as fast as
// timers allow. Reports frames per second, how many animation frames each
// token waited before it was painted, and the longest main-thread task; then
// the JavaScript fetched to reach the chat screen after sign-in (gzip).
//   node bench/chat/page_stream.mjs [--tokens N] [--extras N] [--runs N] [--profile]
// --profile records the main thread of the first run with the DevTools
// profiler and prints the functions that took the most time themselves.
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
const PROFILE = args.includes('--profile');

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-bench-page-'));
const build = spawnSync(process.execPath, [path.join(web, 'node_modules/vite/bin/vite.js'), 'build', '--outDir', out, '--emptyOutDir', '--logLevel', 'error', ...(PROFILE ? ['--minify', 'false'] : [])], { cwd: web, stdio: 'inherit' });
if (build.status !== 0) process.exit(1);
process.env.WENDRAL_PAGE_DIST = out;
const { launch, newClient, serveDist, waitForAccount } = await import(path.join(web, 'tests/page/harness.mjs'));

const site = await serveDist(out);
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

async function streamRun(profile = false) {
  const client = await newClient(browser, site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.cloud.on(({ path: p }) => (p.startsWith('/v2/conversations') ? { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } } : undefined));
  let stream;
  client.shell.onStream = (st) => void (stream = st);
  const page = await client.open('main', '/chat');
  await waitForAccount(page, 'Ada', 'Acme');
  await page.getByRole('textbox', { name: 'Message' }).fill('Write the long report');
  await page.getByRole('textbox', { name: 'Message' }).press('Enter');
  while (!stream) await new Promise((r) => setTimeout(r, 10));
  const channel = Number(String(stream.args.onFrame).split(':')[1]);
  const cdp = profile ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  const result = await page.evaluate(async ({ channel, tokens, extras }) => {
    const longTasks = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push(e.duration); }).observe({ type: 'longtask', buffered: false });
    const frames = [];
    const word = (i) => `word${i % 97} `;
    for (let i = 0; i < tokens; i++) {
      frames.push({ kind: 'token', data: { text: word(i) } });
      if (i % Math.floor(tokens / extras) === 0 && frames.length < tokens + extras) {
        const k = Math.floor(i / Math.floor(tokens / extras));
        if (k % 2 === 0) frames.push({ kind: 'reasoning', data: { text: `considering part ${k}. ` } });
        else {
          frames.push({ kind: 'step_start', data: { callId: `c${k}`, toolName: k % 4 === 1 ? 'run_command' : 'search_docs', args: { q: k } } });
          frames.push({ kind: 'step_finish', data: { callId: `c${k}`, result: { results: [k] } } });
        }
      }
    }
    const live = () => document.querySelector('[data-slot="chat-message-assistant"][data-live="true"]');
    // Painted tokens: the words of the answer's markdown bodies.
    const textLength = () => {
      const m = live() ?? document.querySelector('[data-slot="chat-message-assistant"]:last-of-type');
      if (!m) return 0;
      let n = 0;
      for (const el of m.querySelectorAll('[data-slot="chat-markdown"]')) n += (el.textContent.match(/word\d+/g) ?? []).length;
      return n;
    };
    const arrivals = []; // [time, cumulative text length after this token]
    let cumulative = 0;
    const paints = []; // [time, painted length]
    let rafs = 0;
    let running = true;
    const loop = (t) => {
      rafs++;
      paints.push([t, textLength()]);
      if (running) requestAnimationFrame(loop);
    };
    requestAnimationFrame(loop);
    const start = performance.now();
    await new Promise((resolve) => {
      let i = 0;
      const pump = () => {
        const until = performance.now() + 4;
        while (i < frames.length && performance.now() < until) {
          const f = frames[i++];
          window.__mockFrame(channel, f);
          if (f.kind === 'token') {
            cumulative += 1;
            arrivals.push([performance.now(), cumulative]);
          }
        }
        if (i < frames.length) setTimeout(pump, 0);
        else resolve();
      };
      pump();
    });
    const fed = performance.now();
    const deadline = performance.now() + 60_000;
    while (textLength() < cumulative && performance.now() < deadline) await new Promise((r) => requestAnimationFrame(r));
    const end = performance.now();
    await new Promise((r) => setTimeout(r, 100));
    running = false;
    // For each token: the animation frames between its arrival and the first
    // paint whose text holds it.
    let waitFrames = 0;
    let p = 0;
    for (const [at, len] of arrivals) {
      while (p < paints.length && (paints[p][1] < len)) p++;
      const before = paints.filter(([t]) => t > at && (p >= paints.length || t <= paints[p][0])).length;
      waitFrames += Math.max(0, before - 1);
    }
    return {
      frames: frames.length, feedMs: fed - start, totalMs: end - start, fps: (rafs / ((end - start) / 1000)),
      meanWaitFrames: waitFrames / arrivals.length, longestTaskMs: longTasks.length ? Math.max(...longTasks) : 0, longTasks: longTasks.length,
    };
  }, { channel, tokens: TOKENS, extras: EXTRAS });
  if (cdp) {
    const { profile: recorded } = await cdp.send('Profiler.stop');
    console.log('self time (ms), first run:');
    for (const [name, ms] of topSelfTime(recorded)) console.log(`  ${ms.toFixed(1).padStart(8)}  ${name}`);
  }
  stream.end();
  await client.close();
  return result;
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

try {
  const runs = [];
  for (let i = 0; i < RUNS; i++) runs.push(await streamRun(PROFILE && i === 0));
  const median = (k) => runs.map((r) => r[k]).sort((a, b) => a - b)[Math.floor(runs.length / 2)];
  console.log(`stream: ${runs[0].frames} frames (${TOKENS} tokens + ${EXTRAS} tool/reasoning) in ${median('totalMs').toFixed(0)} ms (fed in ${median('feedMs').toFixed(0)} ms); ` +
    `${median('fps').toFixed(1)} animation frames/s; a token waited ${median('meanWaitFrames').toFixed(2)} frames on average before its paint; ` +
    `longest main-thread task ${median('longestTaskMs').toFixed(0)} ms (${median('longTasks')} tasks over 50 ms); median of ${RUNS} runs`);
  const w = await scriptWeight();
  console.log(`script: sign-in screen ${w.signinKB.toFixed(1)} KB gzip; reaching the chat screen after sign-in fetched ${w.afterSigninKB.toFixed(1)} KB gzip more in ${w.chatFiles} files`);
} finally {
  await browser.close();
  await site.close();
  fs.rmSync(out, { recursive: true, force: true });
}
