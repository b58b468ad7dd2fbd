// Where a page benchmark's main thread spent its time, from a CPU profile
// (CDP Profiler) and a trace taken alongside: the heaviest functions by self
// time, and each task over a threshold with its time by kind of work (script,
// style, layout, paint, GC) and the functions (inclusive time) that filled it.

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
  const ev = (trace.traceEvents ?? trace).filter((e) => e.ph === 'X' && typeof e.dur === 'number' && /^(RunTask|ThreadControllerImpl::RunTask|FunctionCall|EventDispatch|TimerFire|FireAnimationFrame|v8.callFunction|RunMicrotasks|Layout|UpdateLayoutTree|PrePaint|Paint|Layerize|MinorGC|MajorGC)$/.test(e.name));
  const main = new Set((trace.traceEvents ?? trace).filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  // Chromium names a task RunTask or (newer, under the toplevel category) ThreadControllerImpl::RunTask.
  const tasks = ev.filter((e) => /RunTask$/.test(e.name) && main.has(`${e.pid}:${e.tid}`) && e.dur > overMs * 1000);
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
    // Wall time of each kind of work, counting only its outermost events.
    const spent = new Map();
    for (const o of inner) {
      if (inner.some((p) => p !== o && p.name === o.name && p.ts <= o.ts && p.ts + p.dur >= o.ts + o.dur)) continue;
      spent.set(o.name, (spent.get(o.name) ?? 0) + o.dur / 1000);
    }
    const kinds = [...spent].sort((a, b) => b[1] - a[1]).map(([k, v]) => `${k} ${v.toFixed(0)}`).join(', ');
    const ranked = [...incl].sort((a, b) => b[1] - a[1]);
    // The framework's own frames fill the top; components (capitalised) and the page's functions outside the framework's chunk say where.
    const own = ranked.filter(([k]) => /^[A-Z]/.test(k) || !/^\S+ (index-|:)/.test(k)).slice(0, 12);
    const top = [...ranked.slice(0, 8), ...own.filter((e) => !ranked.slice(0, 8).includes(e))].map(([k, v]) => `    ${v.toFixed(0)} ms ${k}`);
    return `  task ${(task.dur / 1000).toFixed(0)} ms wall, ${((task.tdur ?? 0) / 1000).toFixed(0)} ms CPU (${kinds})\n${top.join('\n')}`;
  }).join('\n');
}
