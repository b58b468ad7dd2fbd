// The inbox screen under load, in Debian's Chromium: an inbox of 5,000 items
// (1,000 that need the member, 4,000 quick reads) is loaded into the deck,
// the quick-read list is scrolled to its end, and then 100 inbox frames a
// second arrive for 5 s while the deck is stepped with "j". Reports the
// longest main-thread task of each phase and how long a "j" took to move the
// card under the frames. Each phase is traced; its longest task is read from
// the trace, by wall time and on the main thread's own clock (CPU time), with
// how many tasks the page's long-task observer saw over 50 ms: on a loaded
// machine a task's wall time mostly measures waiting for a core. A "j" is
// timed twice: round trip from the harness (key press to the moved card seen
// by the harness's poll) and inside the page (the key event's time stamp to
// the active card's change in the document).
//   node bench/inbox/page_inbox.mjs [--items N] [--rate N] [--seconds N]
// WENDRAL_BENCH_PROFILE=1 builds without minifying and lists, per phase, the
// heaviest functions and each main-thread task over 40 ms with what filled it.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, '../../web');
const args = process.argv.slice(2);
const opt = (name, dflt) => (args.includes(name) ? Number(args[args.indexOf(name) + 1]) : dflt);
const ITEMS = opt('--items', 5000);
const RATE = opt('--rate', 100);
const SECONDS = opt('--seconds', 5);
const PROFILE = !!process.env.WENDRAL_BENCH_PROFILE;

const out = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-bench-inbox-'));
const build = spawnSync(process.execPath, [path.join(web, 'node_modules/vite/bin/vite.js'), 'build', ...(PROFILE ? ['--minify', 'false'] : []), '--outDir', out, '--emptyOutDir', '--logLevel', 'error'], { cwd: web, stdio: 'inherit' });
if (build.status !== 0) process.exit(1);
process.env.WENDRAL_PAGE_DIST = out;
const { launch, newClient, serveDist, waitForAccount } = await import(path.join(web, 'tests/page/harness.mjs'));
const { inboxItem, installInbox } = await import(path.join(web, 'tests/page/inbox-cloud.mjs'));
const { TRACE_CATEGORIES, longTasks, taskSummary, topSelf } = await import(path.join(here, '../page_profile.mjs'));

const site = await serveDist(out);
const browser = await launch();
try {
  const client = await newClient(browser, site.baseUrl);
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const items = Array.from({ length: ITEMS }, (_, n) => (n % 5 === 0
    ? inboxItem(`a${n}`, 'approval', { priorityRank: 50 + (n % 40), payload: { gateId: `g${n}`, summary: `Approve step ${n}` } })
    : inboxItem(`q${n}`, n % 3 ? 'update' : 'digest', { actor: { kind: 'agent', agentId: n % 2 ? 'ag_ledger' : 'ag_scout' } })));
  installInbox(client.cloud, items);
  let stream;
  client.shell.onLiveStream = (st) => {
    if (st.cmd === 'inbox_subscribe') stream = st;
  };
  const page = await client.open('main', '/');
  await waitForAccount(page, 'Ada', 'Acme');
  await page.evaluate(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push(e.duration); }).observe({ type: 'longtask' });
  });
  const traceFile = path.join(out, 'phase-trace.json');
  const cdp = PROFILE ? await page.context().newCDPSession(page) : null;
  if (cdp) await cdp.send('Profiler.enable');
  const phase = async (fn, name) => {
    await page.evaluate(() => (window.__longTasks = []));
    // The profiler starts before the trace and stops after it: stopping it is itself a long main-thread task.
    if (cdp) await cdp.send('Profiler.start');
    await browser.startTracing(page, { path: traceFile, categories: PROFILE ? TRACE_CATEGORIES : TRACE_CATEGORIES.filter((c) => c !== 'v8') });
    await fn();
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100))));
    await browser.stopTracing();
    const profile = cdp ? (await cdp.send('Profiler.stop')).profile : null;
    const trace = JSON.parse(fs.readFileSync(traceFile, 'utf8'));
    if (profile) console.log(`${name}: heaviest functions\n${topSelf(profile)}\n${longTasks(trace, profile)}`);
    const t = taskSummary(trace);
    // No task in the trace means the categories missed them: a figure of 0 would read as a pass.
    if (!t.count) throw new Error(`${name}: the trace holds no main-thread task`);
    return { wall: t.longestWall, cpu: t.longestCpu, tasks: t.count, over50: await page.evaluate(() => window.__longTasks.length) };
  };

  const load = await phase(async () => {
    await page.getByRole('link', { name: 'Inbox' }).first().click();
    await page.locator('[data-slot="inbox-card"][data-active]').waitFor();
    await page.getByText(`1 of ${ITEMS / 5}`).waitFor({ timeout: 60_000 });
  }, 'loading the deck');
  const scroll = await phase(async () => {
    await page.getByRole('tab', { name: 'Quick reads' }).click();
    await page.locator('[data-slot="inbox-quick-row"]').first().waitFor();
    for (let i = 0; i < 80; i++) {
      await page.mouse.move(700, 400);
      await page.mouse.wheel(0, 2_000);
      await page.waitForTimeout(16);
    }
  }, 'scrolling the quick reads');
  const rows = await page.locator('[data-slot="inbox-quick-row"]').count();
  await page.getByRole('tab', { name: 'Needs you' }).click();
  await page.locator('[data-slot="inbox-card"][data-active]').waitFor();
  while (!stream) await new Promise((r) => setTimeout(r, 10));
  const channel = Number(String(stream.args.onFrame).split(':')[1]);
  const steps = [];
  const inPage = [];
  // The page's own time for a "j": from the key event's time stamp to the active card changing in the document.
  await page.evaluate(() => {
    window.__jDown = 0;
    window.__jMoved = [];
    document.addEventListener('keydown', (e) => { if (e.key === 'j') window.__jDown = e.timeStamp; }, true);
    new MutationObserver(() => {
      const id = document.querySelector('[data-slot="inbox-card"][data-active]')?.getAttribute('data-item');
      if (window.__jDown && id !== window.__jFrom) {
        window.__jMoved.push(performance.now() - window.__jDown);
        window.__jDown = 0;
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-active', 'data-item'] });
  });
  const frames = await phase(async () => {
    await page.evaluate(({ channel, rate, seconds, count }) => new Promise((resolve) => {
      let n = 0;
      const total = rate * seconds;
      const t = setInterval(() => {
        for (let k = 0; k < rate / 100; k++, n++) {
          const id = n % 2 ? `q${(n * 7) % count}` : `live${n}`;
          window.__mockFrame(channel, { kind: n % 2 ? 'updated' : 'created', data: { item: { id, kind: n % 10 === 0 ? 'approval' : 'update', state: 'unread', priorityRank: 10, createdAt: new Date().toISOString(), title: `Live ${n}`, actor: { kind: 'system' }, payload: n % 10 === 0 ? { gateId: `lg${n}` } : {} } } });
        }
        if (n >= total) {
          clearInterval(t);
          resolve();
        }
      }, 10);
    }), { channel, rate: RATE, seconds: SECONDS, count: ITEMS });
  }, 'frames');
  // Stepping while frames arrive: run the frames again and press "j" meanwhile.
  const under = page.evaluate(({ channel, rate, seconds }) => new Promise((resolve) => {
    let n = 0;
    const t = setInterval(() => {
      for (let k = 0; k < rate / 100; k++, n++) window.__mockFrame(channel, { kind: 'created', data: { item: { id: `more${n}`, kind: 'update', state: 'unread', priorityRank: 5, createdAt: new Date().toISOString(), title: `More ${n}`, actor: { kind: 'system' } } } });
      if (n >= rate * seconds) {
        clearInterval(t);
        resolve();
      }
    }, 10);
  }), { channel, rate: RATE, seconds: SECONDS });
  const stepping = async () => {
    for (let i = 0; i < 10; i++) {
      const before = await page.locator('[data-slot="inbox-card"][data-active]').getAttribute('data-item');
      await page.evaluate((b) => (window.__jFrom = b), before);
      const t0 = Date.now();
      await page.keyboard.press('j');
      await page.waitForFunction((b) => document.querySelector('[data-slot="inbox-card"][data-active]')?.getAttribute('data-item') !== b, before);
      steps.push(Date.now() - t0);
      await page.waitForTimeout(200);
    }
  };
  const step = await phase(stepping, 'stepping with "j" under frames');
  await under;
  inPage.push(...(await page.evaluate(() => window.__jMoved)));
  await client.close();
  steps.sort((a, b) => a - b);
  inPage.sort((a, b) => a - b);
  const fig = (p) => `${p.wall.toFixed(0)} ms (${p.cpu.toFixed(0)} ms CPU; ${p.over50} over 50 ms of ${p.tasks} tasks)`;
  console.log(`load average ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} cores`);
  console.log(`inbox of ${ITEMS} items: longest main-thread task ${fig(load)} loading the deck, ${fig(scroll)} scrolling the quick reads (${rows} rows drawn)`);
  console.log(`${RATE} frames/s for ${SECONDS} s: longest task ${fig(frames)}; stepping with "j" under frames: longest task ${fig(step)}`);
  console.log(`"j" moved the card in ${steps[Math.floor(steps.length / 2)]} ms (median), ${steps[steps.length - 1]} ms (slowest of ${steps.length}) round trip from the harness; in the page ${inPage[Math.floor(inPage.length / 2)]?.toFixed(1)} ms (median), ${inPage[inPage.length - 1]?.toFixed(1)} ms (slowest of ${inPage.length}) from the key event to the card's change`);
} finally {
  await browser.close();
  await site.close();
  fs.rmSync(out, { recursive: true, force: true });
}
