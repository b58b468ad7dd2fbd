// Where a page benchmark's main thread spent its time, from a CPU profile
// (CDP Profiler) and a trace taken alongside: the heaviest functions by self
// time, and each task over a threshold with its time by kind of work (script,
// style, layout, paint, GC) and the functions (inclusive time) that filled it.

/** Trace categories `longTasks` reads: this Chromium records its tasks (RunTask, or ThreadControllerImpl::RunTask under toplevel) only in these, not in the plain timeline. */
export const TRACE_CATEGORIES = ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8'];

/** Self time per function over a CPU profile, the heaviest first. */
export function topSelf(profile, n = 12) {
  const self = new Map();
  const dt = profile.timeDeltas ?? [];
  const byId = new Map(profile.nodes.map((x) => [x.id, x]));
  (profile.samples ?? []).forEach((id, i) => {
    const x = byId.get(id);
    const k = `${x.callFrame.functionName || '(anon)'} ${x.callFrame.url.split('/').pop()}:${x.callFrame.lineNumber}`;
    self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, n).map(([k, v]) => `  ${v.toFixed(0)} ms ${k}`).join('\n');
}

/** The outermost tasks of a trace longer than `overMs`, each with its heaviest functions. */
export function longTasks(trace, profile, overMs = 40) {
  const ev = (trace.traceEvents ?? trace).filter((e) => e.ph === 'X' && typeof e.dur === 'number' && /^(RunTask|ThreadControllerImpl::RunTask|FunctionCall|EventDispatch|TimerFire|FireAnimationFrame|v8.callFunction|RunMicrotasks|Layout|UpdateLayoutTree|PrePaint|Paint|Layerize|Commit|MinorGC|MajorGC)$/.test(e.name));
  const main = new Set((trace.traceEvents ?? trace).filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  // Chromium names a task RunTask or (newer, under the toplevel category) ThreadControllerImpl::RunTask.
  const runs = ev.filter((e) => /RunTask$/.test(e.name) && main.has(`${e.pid}:${e.tid}`) && e.dur > overMs * 1000);
  // The two names nest (one task, recorded twice): the outermost stands for it.
  const tasks = runs.filter((e) => !runs.some((o) => o !== e && o.tid === e.tid && o.ts <= e.ts && o.ts + o.dur >= e.ts + e.dur && (o.dur > e.dur || o.ts < e.ts || o.name.length > e.name.length)));
  const byId = new Map(profile.nodes.map((x) => [x.id, x]));
  const parent = new Map();
  for (const x of profile.nodes) for (const c of x.children ?? []) parent.set(c, x.id);
  const stamps = [];
  let t = profile.startTime;
  (profile.samples ?? []).forEach((id, k) => { t += profile.timeDeltas[k]; stamps.push([t, id, profile.timeDeltas[k + 1] ?? 0]); });
  return tasks.map((task) => {
    const incl = new Map();
    for (const [at, id, d] of stamps) {
      if (at < task.ts || at > task.ts + task.dur) continue;
      const seen = new Set();
      for (let n = id; n !== undefined; n = parent.get(n)) {
        const f = byId.get(n).callFrame;
        const k = `${f.functionName || '(anon)'} ${f.url.split('/').pop()}:${f.lineNumber}:${f.columnNumber}`;
        if (seen.has(k)) continue;
        seen.add(k);
        incl.set(k, (incl.get(k) ?? 0) + d / 1000);
      }
    }
    const inner = ev.filter((o) => o !== task && o.tid === task.tid && o.ts >= task.ts && o.ts + o.dur <= task.ts + task.dur && !/RunTask$/.test(o.name));
    // Time of each kind of work in the task (an event inside one of its own kind counts once).
    const spent = new Map();
    const until = new Map();
    for (const o of [...inner].sort((a, b) => a.ts - b.ts)) {
      if (o.ts < (until.get(o.name) ?? 0)) continue;
      until.set(o.name, o.ts + o.dur);
      spent.set(o.name, (spent.get(o.name) ?? 0) + o.dur / 1000);
    }
    const kinds = [...spent].map(([k, v]) => `${k} ${v.toFixed(0)} ms`).join(', ');
    const ranked = [...incl].sort((a, b) => b[1] - a[1]);
    // The framework's own frames fill the top; components (capitalised) and the page's functions outside the framework's chunk say where.
    const own = ranked.filter(([k]) => /^[A-Z]/.test(k) || !/^\S+ (index-|:)/.test(k)).slice(0, 12);
    const top = [...ranked.slice(0, 8), ...own.filter((e) => !ranked.slice(0, 8).includes(e))].map(([k, v]) => `    ${v.toFixed(0)} ms ${k}`);
    return `  task ${(task.dur / 1000).toFixed(0)} ms wall, ${((task.tdur ?? 0) / 1000).toFixed(0)} ms CPU (${kinds})\n${top.join('\n')}`;
  }).join('\n');
}

/** The main thread's tasks in a trace: how many, the longest by wall and by CPU time, their CPU time together, and the wall time of each kind of work in them (ms). */
export function taskSummary(trace) {
  const all = trace.traceEvents ?? trace;
  const main = new Set(all.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  const onMain = all.filter((e) => e.ph === 'X' && typeof e.dur === 'number' && main.has(`${e.pid}:${e.tid}`)).sort((a, b) => a.ts - b.ts);
  const tasks = onMain.filter((e) => e.name === 'RunTask');
  const ms = (us) => (us ?? 0) / 1000;
  const spent = new Map();
  const until = new Map();
  for (const e of onMain) {
    if (!/^(FunctionCall|UpdateLayoutTree|Layout|PrePaint|Paint|Layerize|Commit|MinorGC|MajorGC)$/.test(e.name) || e.ts < (until.get(e.name) ?? 0)) continue;
    until.set(e.name, e.ts + e.dur);
    spent.set(e.name, (spent.get(e.name) ?? 0) + ms(e.dur));
  }
  return {
    count: tasks.length,
    longestWall: tasks.reduce((a, t) => Math.max(a, ms(t.dur)), 0),
    longestCpu: tasks.reduce((a, t) => Math.max(a, ms(t.tdur)), 0),
    cpu: tasks.reduce((a, t) => a + ms(t.tdur), 0),
    kinds: [...spent].map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', '),
  };
}
