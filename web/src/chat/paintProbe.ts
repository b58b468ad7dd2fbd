// Paint timings of the stand-in cloud's benchmark turn, for development builds
// talking to a loopback stand-in only (never loaded against the service). A
// turn sent as "/bench-paint <tokens> <extras>" is watched from the moment its
// frames reach the page to the display frames that show them; when its stream
// closes and its last word is on screen, the figures go to the stand-in, where
// the benchmark reads them. Nothing else is recorded or sent.
import type { ChatFrame } from './types';
import { installTransport, transport } from './transport';

export const PROBE_PREFIX = '/bench-paint ';
export const FIGURES_PATH = '/v2/dev/paint-figures';

export interface PaintFigures {
  tokens: number;
  frames: number;
  /** From the first frame's arrival to the paint that held the last token. */
  totalMs: number;
  fps: number;
  /** Display frames each token waited after the one that could first have shown it. */
  meanWaitFrames: number;
  /** The longest time between two display frames while the turn streamed. */
  longestFrameGapMs: number;
  /** From the long-task timing API where the engine has it, else null. */
  longestTaskMs: number | null;
  longTasks: number | null;
  /** The five longest tasks: [start after the first frame, duration] in ms. */
  longestTasks: Array<[number, number]>;
  engine: string;
}

/** The words of the live answer on screen: what the benchmark's tokens add. */
function paintedTokens(): number {
  const m = document.querySelector('[data-slot="chat-message-assistant"][data-live="true"]')
    ?? document.querySelector('[data-slot="chat-message-assistant"]:last-of-type');
  if (!m) return 0;
  let n = 0;
  for (const el of m.querySelectorAll('[data-slot="chat-markdown"]')) n += (el.textContent?.match(/\bw\d+\b/g) ?? []).length;
  return n;
}

/** Mean display frames a token waited, given arrivals [time, tokens so far] and paints [time, tokens shown]. */
export function meanWaitFrames(arrivals: Array<[number, number]>, paints: Array<[number, number]>): number {
  if (arrivals.length === 0) return 0;
  let waited = 0;
  let p = 0;
  let f = 0;
  for (const [at, count] of arrivals) {
    while (p < paints.length && paints[p][1] < count) p++;
    // Frames after the arrival up to and including the one that showed it.
    while (f < paints.length && paints[f][0] <= at) f++;
    const shown = p < paints.length ? p : paints.length - 1;
    waited += Math.max(0, shown - f);
  }
  return waited / arrivals.length;
}

function watch(): { onFrame: (frame: ChatFrame) => void; onClose: () => void } {
  const arrivals: Array<[number, number]> = [];
  const paints: Array<[number, number]> = [];
  const longTasks: Array<[number, number]> = [];
  const taskTiming = typeof PerformanceObserver !== 'undefined' && PerformanceObserver.supportedEntryTypes?.includes('longtask');
  const observer = taskTiming ? new PerformanceObserver((list) => { for (const e of list.getEntries()) longTasks.push([e.startTime, e.duration]); }) : null;
  observer?.observe({ type: 'longtask', buffered: false });
  let frames = 0;
  let tokens = 0;
  let start = 0;
  let closed = false;
  let lastFrame = 0;
  let longestGap = 0;
  const finish = (end: number) => {
    observer?.disconnect();
    const totalMs = end - start;
    const figures: PaintFigures = {
      tokens, frames, totalMs, fps: paints.length / (totalMs / 1000), meanWaitFrames: meanWaitFrames(arrivals, paints),
      longestFrameGapMs: longestGap, longestTaskMs: observer ? Math.max(0, ...longTasks.map(([, d]) => d)) : null, longTasks: observer ? longTasks.filter(([, d]) => d > 50).length : null,
      longestTasks: [...longTasks].sort((a, b) => b[1] - a[1]).slice(0, 5).map(([at, d]) => [Math.round(at - start), Math.round(d)]),
      engine: navigator.userAgent,
    };
    void transport().post(FIGURES_PATH, figures).catch(() => undefined);
  };
  // The page's text changes only inside display-frame callbacks (the token
  // flush and the once-per-frame reads of the store), and this loop's callback
  // is queued first in each frame, before any of them: what it reads is what
  // the previous frame painted.
  const loop = (t: number) => {
    if (lastFrame) {
      longestGap = Math.max(longestGap, t - lastFrame);
      paints.push([lastFrame, paintedTokens()]);
    }
    lastFrame = t;
    const shown = paints.at(-1)?.[1] ?? 0;
    if (closed && (shown >= tokens || t - start > 120_000)) finish(paints.at(-1)?.[0] ?? t);
    else requestAnimationFrame(loop);
  };
  return {
    onFrame: (frame) => {
      const now = performance.now();
      if (frames++ === 0) {
        start = now;
        requestAnimationFrame(loop);
      }
      if (frame.kind === 'token') arrivals.push([now, ++tokens]);
    },
    onClose: () => { closed = true; },
  };
}

/** Wraps the chat transport so that benchmark turns are watched. */
export function installPaintProbe(): void {
  const inner = transport();
  installTransport({
    ...inner,
    stream: (cmd, options) => {
      const text = (options.args.body as { text?: unknown } | undefined)?.text;
      if (cmd !== 'chat_stream' || typeof text !== 'string' || !text.startsWith(PROBE_PREFIX)) return inner.stream(cmd, options);
      const w = watch();
      return inner.stream(cmd, {
        ...options,
        onFrame: (frame) => {
          w.onFrame(frame);
          options.onFrame(frame);
        },
        onClose: (error) => {
          w.onClose();
          options.onClose(error);
        },
      });
    },
  });
}
