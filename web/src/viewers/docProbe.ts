// First-page timing of the document viewer, for development builds talking to
// a loopback stand-in only (never loaded against the service). A turn sent as
// "/bench-doc <artifact id>" is answered by the stand-in; half a second after
// its stream has closed (the answer on screen and the page settled, as when a
// person clicks a link) the page opens that artifact and times it from the
// ask, made at the start of a display frame, to the first
// display frame after page 1 has its canvas and its text layer, then posts
// the figures to the stand-in, where the benchmark reads them. Nothing else
// is watched, recorded or sent.
import type { ChatFrame } from '../chat/types';
import { installTransport, transport } from '../chat/transport';
import { FIGURES_PATH } from '../chat/paintProbe';
import { armBenchMarks } from '../lib/benchMarks';

export const DOC_PROBE = 'pdf-first-page';
const FIRST_PAGE = '[data-slot="pdf-pages"] [data-page="1"][data-drawn="true"]';
const LIMIT_MS = 60_000;
const SETTLE_MS = 500;

/** When each stage was first seen, in ms after the ask. */
const STAGES: Array<[string, string]> = [
  ['route', '[data-slot="artifact-page"]'],
  ['loading', '[data-slot="doc-panel-loading"]'],
  ['opening', '[data-slot="pdf-viewer"]:not([data-pages])'],
  ['open', '[data-slot="pdf-viewer"][data-pages]'],
  ['pageShell', '[data-slot="pdf-pages"] [data-page="1"]'],
];

export interface DocFigures {
  probe: typeof DOC_PROBE;
  artifactId: string;
  /** From the ask to the display frame after page 1 was drawn; null when it never was. */
  ms: number | null;
  pages: number | null;
  stages: Record<string, number>;
  /** The viewer's own moments: [name, ms after the ask]. */
  marks: Array<[string, number]>;
  /** The longest gaps between display frames while waiting: [start after the ask, length] in ms. */
  longestFrameGaps: Array<[number, number]>;
  engine: string;
}

/** Calls `open` and posts what it took for page 1 to be drawn under `root` (or that it was not, after `limitMs`). */
export function watchFirstPage(artifactId: string, open: () => void, post: (f: DocFigures) => void,
  { root = document, limitMs = LIMIT_MS }: { root?: ParentNode; limitMs?: number } = {}): void {
  const now = () => performance.now();
  const t0 = now();
  const takeMarks = armBenchMarks(t0);
  const stages: Record<string, number> = {};
  const gaps: Array<[number, number]> = [];
  let lastFrame = 0;
  let done = false;
  const finish = (ms: number | null) => {
    if (done) return;
    done = true;
    observer.disconnect();
    const pages = Number(root.querySelector('[data-slot="pdf-viewer"][data-pages]')?.getAttribute('data-pages') ?? NaN);
    post({
      probe: DOC_PROBE, artifactId, ms, marks: takeMarks(), pages: Number.isFinite(pages) ? pages : null, stages,
      longestFrameGaps: gaps.sort((a, b) => b[1] - a[1]).slice(0, 5), engine: navigator.userAgent,
    });
  };
  // Stages are read once a frame, as a person would see them.
  const frame = (t: number) => {
    if (done) return;
    if (lastFrame) gaps.push([Math.round(lastFrame - t0), Math.round(t - lastFrame)]);
    lastFrame = t;
    const at = Math.round(now() - t0);
    for (const [name, selector] of STAGES) if (!(name in stages) && root.querySelector(selector)) stages[name] = at;
    if (now() - t0 > limitMs) return finish(null);
    requestAnimationFrame(frame);
  };
  // The first page drawn is caught as it happens, not at the next frame.
  const observer = new MutationObserver(() => {
    if (!root.querySelector(FIRST_PAGE) || 'drawn' in stages) return;
    stages.drawn = Math.round(now() - t0);
    requestAnimationFrame(() => finish(now() - t0));
  });
  observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-drawn'] });
  requestAnimationFrame(frame);
  open();
}

/** Wraps the chat transport so that a benchmark turn opens and times its document. */
export function installDocProbe(): void {
  const inner = transport();
  installTransport({
    ...inner,
    stream: (cmd, options) => {
      const text = (options.args.body as { text?: unknown } | undefined)?.text;
      const m = cmd === 'chat_stream' && typeof text === 'string' ? /^\/bench-doc ([A-Za-z0-9_-]+)$/.exec(text) : null;
      if (!m) return inner.stream(cmd, options);
      const artifactId = m[1];
      let answered = false;
      return inner.stream(cmd, {
        ...options,
        onFrame: (frame: ChatFrame) => {
          answered = true;
          options.onFrame(frame);
        },
        onClose: (error) => {
          options.onClose(error);
          if (error || !answered) return;
          const post = (f: DocFigures) => void inner.post(FIGURES_PATH, f).catch(() => undefined);
          const ask = ({ router }: typeof import('../router')) => watchFirstPage(artifactId,
            () => void router.navigate({ to: '/artifact/$fileId', params: { fileId: artifactId } }), post);
          void import('../router').then((m) => setTimeout(() => requestAnimationFrame(() => ask(m)), SETTLE_MS));
        },
      });
    },
  });
}
