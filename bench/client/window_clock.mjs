// Timing a program's window from outside under Xvfb, and weighing the
// program with every process it started. Shared by the start-up benchmark
// and the side-by-side one.
//
// A window is polled with one screenshot after another until one shows what
// the caller looks for. With a damage watcher (wendral-damage-watch, built
// under bench/client) the X server also reports every change of the window's
// pixels, and the figure is the last change before that screenshot ended: the
// moment the window reached what the screenshot shows, or a little later.
// Without it, the figure is the end of that screenshot, at most one capture
// interval late.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import readline from 'node:readline';
import { screenshot, until } from '../../tests/client/client.mjs';

export function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  if (!s.length) return null;
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// The window's paint times (on this process's performance clock).
export async function watchDamage(damageWatch, windowId) {
  const child = spawn(damageWatch, [String(windowId)], { stdio: ['pipe', 'pipe', 'inherit'] });
  const times = [];
  let ready;
  const isReady = new Promise((resolve, reject) => {
    ready = resolve;
    child.once('exit', (code) => reject(new Error(`wendral-damage-watch ended (${code})`)));
  });
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    if (line === 'ready') ready();
    else times.push(Number(line) - performance.timeOrigin);
  });
  await isReady;
  return { times, stop: () => child.stdin.end() };
}

// Milliseconds from `t0` (performance clock) until `win` shows what `looks`
// accepts in a screenshot. `alive` throws when the program has gone.
// Answers { paintMs, paintedAt, fromDamage, firstChangeMs, resolutionMs }.
export async function timeToScreen({ win, t0, looks, alive, damageWatch, what, limitMs = 60_000 }) {
  const damage = damageWatch ? await watchDamage(damageWatch, win.id) : null;
  const intervals = [];
  let paintedAt = null;
  let fromDamage = false;
  let lastCapture = -Infinity;
  try {
    await until(what, async () => {
      alive();
      // With paint reports, a new screenshot only after a change: polling
      // less leaves more of the machine to the program.
      if (damage && damage.times.at(-1) === undefined) return false;
      if (damage && damage.times.at(-1) <= lastCapture) return false;
      const start = performance.now();
      lastCapture = start;
      const img = await screenshot(win.id);
      const end = performance.now();
      intervals.push(end - start);
      if (!looks(img)) return false;
      // The grab happened before `end`, so the change that brought this
      // screen is at or before the last change up to `end`.
      const last = damage?.times.filter((t) => t <= end).at(-1);
      fromDamage = last !== undefined;
      paintedAt = fromDamage ? last : end;
      return true;
    }, limitMs, damage ? 5 : 0);
  } finally {
    damage?.stop();
  }
  const firstChangeMs = damage?.times[0] !== undefined ? damage.times[0] - t0 : null;
  return { paintMs: paintedAt - t0, paintedAt, fromDamage, firstChangeMs, resolutionMs: median(intervals) };
}

// The process and every process below it, from /proc.
export function processTree(root) {
  const children = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;  // gone meanwhile
    }
    // "pid (comm) state ppid ...": the name may hold spaces and brackets.
    const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(Number(name));
  }
  const tree = [];
  const queue = [root];
  while (queue.length) {
    const pid = queue.shift();
    tree.push(pid);
    queue.push(...(children.get(pid) ?? []));
  }
  return tree;
}

// Proportional set size summed over the tree, in KiB, with each process's
// name and share: a page shared by n processes counts 1/n in each. Pages of
// shared libraries are shared with every other program that maps them, so
// PSS drops while other programs run on the same libraries; `anonKib` (the
// anonymous and shared-memory part) is what the tree itself allocated, and
// moves only with the tree.
export function treePss(root) {
  const processes = [];
  for (const pid of processTree(root)) {
    try {
      const rollup = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? NaN);
      const kib = field('Pss');
      const anonKib = field('Pss_Anon') + field('Pss_Shmem');
      const name = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (Number.isFinite(kib)) processes.push({ pid, name, kib, anonKib: Number.isFinite(anonKib) ? anonKib : null });
    } catch {
      // A process that ended between the walk and the read weighs nothing.
    }
  }
  const sum = (k) => processes.reduce((total, p) => total + (p[k] ?? 0), 0);
  return { kib: sum('kib'), anonKib: sum('anonKib'), processes };
}

export function loadAverage() {
  return fs.readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).map(Number);
}
