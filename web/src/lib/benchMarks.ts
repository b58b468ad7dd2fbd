// Named moments of one benchmark run, in ms after the run's start. Kept only
// while a development build's benchmark probe has armed them (see
// viewers/docProbe.ts); otherwise a mark is a single null check.
let since: number | null = null;
let marks: Array<[string, number]> = [];

export function benchMark(name: string): void {
  if (since !== null) marks.push([name, Math.round(performance.now() - since)]);
}

/** Starts a run at `t0` (a performance.now() time); the answer ends it and gives its marks. */
export function armBenchMarks(t0: number): () => Array<[string, number]> {
  since = t0;
  marks = [];
  return () => {
    since = null;
    return marks;
  };
}
