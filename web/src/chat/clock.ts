// The one clock of the chat engine: recovery waits, watchdogs, backstops,
// polls and backoffs all read and schedule through it, so tests move time
// instead of sleeping.
export type TimerHandle = { readonly id: number };

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): TimerHandle;
  clearTimeout(handle: TimerHandle | null | undefined): void;
  /** Runs `fn` once before the next paint (coalescing token frames). */
  nextFrame(fn: () => void): void;
  /** Inside a `nextFrame` callback: the milliseconds its display frame has taken so far, where known. */
  frameElapsed?(): number;
}

let seq = 0;
// When the display frame whose callbacks run now began (performance.now() time), where frames are real.
let frameBegan: number | null = null;
const realHandles = new Map<number, ReturnType<typeof setTimeout>>();

export const realClock: Clock = {
  now: () => Date.now(),
  setTimeout(fn, ms) {
    const id = ++seq;
    realHandles.set(id, setTimeout(() => {
      realHandles.delete(id);
      fn();
    }, ms));
    return { id };
  },
  clearTimeout(handle) {
    if (!handle) return;
    const t = realHandles.get(handle.id);
    if (t !== undefined) clearTimeout(t);
    realHandles.delete(handle.id);
  },
  nextFrame(fn) {
    if (typeof requestAnimationFrame === 'function') {
      requestAnimationFrame((t) => {
        frameBegan = t;
        fn();
      });
    } else setTimeout(fn, 16);
  },
  frameElapsed: () => (frameBegan !== null ? Math.max(0, performance.now() - frameBegan) : 0),
};

let current: Clock = realClock;
let framing = 0;

/** Whether a `nextFrame` callback is running: what changes now is painted in this frame. */
export const inFrame = (): boolean => framing > 0;

/** Inside a `nextFrame` callback of a real display frame: the milliseconds the frame has taken so far; else 0. */
export const frameElapsed = (): number => (framing > 0 ? current.frameElapsed?.() ?? 0 : 0);

export const clock: Clock = {
  now: () => current.now(),
  setTimeout: (fn, ms) => current.setTimeout(fn, ms),
  clearTimeout: (h) => current.clearTimeout(h),
  nextFrame: (fn) => current.nextFrame(() => {
    framing++;
    try {
      fn();
    } finally {
      framing--;
    }
  }),
};

/** Swaps the clock (tests); answers the previous one. */
export function installClock(next: Clock): Clock {
  const previous = current;
  current = next;
  return previous;
}

/** A clock that moves only when told: timers fire in order as time advances. */
export class ManualClock implements Clock {
  private time: number;
  private timers: Array<{ id: number; at: number; fn: () => void }> = [];
  private frames: Array<() => void> = [];
  private late = 0;
  constructor(start = 1_700_000_000_000) {
    this.time = start;
  }
  now(): number {
    return this.time;
  }
  setTimeout(fn: () => void, ms: number): TimerHandle {
    const id = ++seq;
    this.timers.push({ id, at: this.time + Math.max(0, ms), fn });
    return { id };
  }
  clearTimeout(handle: TimerHandle | null | undefined): void {
    if (handle) this.timers = this.timers.filter((t) => t.id !== handle.id);
  }
  nextFrame(fn: () => void): void {
    this.frames.push(fn);
  }
  /** Runs the pending animation-frame callbacks, in a display frame that has taken `elapsedMs` so far. */
  flushFrames(elapsedMs = 0): void {
    const frames = this.frames;
    this.frames = [];
    this.late = elapsedMs;
    try {
      for (const f of frames) f();
    } finally {
      this.late = 0;
    }
  }
  frameElapsed(): number {
    return this.late;
  }
  get pendingTimers(): number {
    return this.timers.length;
  }
  /** Moves time forward, firing due timers in order (and awaiting their promises' follow-ups). */
  async advance(ms: number): Promise<void> {
    const end = this.time + ms;
    for (;;) {
      this.timers.sort((a, b) => a.at - b.at || a.id - b.id);
      const next = this.timers[0];
      if (!next || next.at > end) break;
      this.timers.shift();
      this.time = next.at;
      next.fn();
      await settle();
    }
    this.time = end;
    await settle();
  }
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 20): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}
