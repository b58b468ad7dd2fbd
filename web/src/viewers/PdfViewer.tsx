// The PDF viewer: pages drawn as they come into view with a text layer to
// select and find in, zoom, the page field, thumbnails, copy, and the
// password prompt of a protected file.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import type { PDFDocumentProxy, PDFPageProxy } from 'pdfjs-dist';
import { ChevronDown, ChevronUp, Copy, Lock, PanelLeft, Search, X, ZoomIn, ZoomOut } from 'lucide-react';
import { Button } from '../kit/Button';
import { Input } from '../kit/Input';
import { Hint } from '../kit/Tooltip';
import { Spinner } from '../kit/Spinner';
import { cn } from '../kit/cn';
import { log } from '../lib/log';
import { benchMark } from '../lib/benchMarks';
import { loadPdfEngine, openPdf, PdfPasswordError } from './pdfEngine';
import { PAGE_EDGE } from './pdfPages';
import { findCountLabel, findInPages, fitWidthZoom, stepZoom, zoomLabel, type FindMatch, type TextItem } from './pdfText';
import type { OfficeViewerProps } from './officeProps';
import './pdf.css';

export interface PdfTarget {
  page: number;
  /** Quoted text to highlight on that page. */
  quote?: string;
}

export interface PdfViewerProps extends OfficeViewerProps {
  target?: PdfTarget;
}

type Opening =
  | { state: 'opening' }
  | { state: 'password'; wrong: boolean; busy: boolean }
  | { state: 'open'; doc: PDFDocumentProxy }
  | { state: 'failed'; reason: string };

const CSS_UNITS = 96 / 72;
benchMark('viewer-code');

export default function PdfViewer(props: PdfViewerProps) {
  const [opening, setOpening] = useState<Opening>({ state: 'opening' });
  const open = useCallback(async (password?: string) => {
    try {
      const doc = await openPdf(props.bytes, password);
      setOpening({ state: 'open', doc });
    } catch (e) {
      if (e instanceof PdfPasswordError) setOpening({ state: 'password', wrong: e.wrong, busy: false });
      else setOpening({ state: 'failed', reason: e instanceof Error ? e.message : String(e) });
    }
  }, [props.bytes]);
  useEffect(() => {
    setOpening({ state: 'opening' });
    void open();
  }, [open]);
  const doc = opening.state === 'open' ? opening.doc : null;
  useEffect(() => () => void doc?.destroy(), [doc]);

  // The panel's boundary catches this and falls back to the page renderer.
  if (opening.state === 'failed') throw new Error(`[pdf-viewer] document failed to open: ${opening.reason}`);
  if (opening.state === 'opening') {
    return <div data-slot="pdf-viewer" className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Opening</div>;
  }
  if (opening.state === 'password') {
    return (
      <PasswordPrompt wrong={opening.wrong} busy={opening.busy} onOpen={(pw) => {
        setOpening({ state: 'password', wrong: opening.wrong, busy: true });
        void open(pw);
      }} />
    );
  }
  return <OpenDocument doc={opening.doc} target={props.target} />;
}

function PasswordPrompt({ wrong, busy, onOpen }: { wrong: boolean; busy: boolean; onOpen: (password: string) => void }) {
  const [password, setPassword] = useState('');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (password) onOpen(password);
  };
  return (
    <div data-slot="pdf-viewer" className="flex h-full items-center justify-center p-6">
      <form data-slot="pdf-password" onSubmit={submit} className="flex w-full max-w-sm flex-col gap-3 rounded-[var(--wendral-radius)] border border-line bg-surface p-5">
        <Lock className="size-5 text-text-secondary" aria-hidden="true" />
        <h2 className="font-semibold">This PDF is password-protected</h2>
        <p className="text-text-secondary">Enter its password to open it.</p>
        <Input type="password" autoFocus aria-label="Password" placeholder="Password" value={password} aria-invalid={wrong || undefined}
          onChange={(e) => setPassword(e.target.value)} disabled={busy} />
        {wrong && !busy && <p role="alert" className="text-[0.8125rem] text-danger">That password didn’t open it. Try again.</p>}
        <Button type="submit" disabled={busy || !password}>{busy ? <><Spinner />Opening</> : 'Open'}</Button>
      </form>
    </div>
  );
}

/** Page sizes in points, read lazily: until a page is read it takes the first page's size. */
function usePageSizes(doc: PDFDocumentProxy) {
  const [first, setFirst] = useState<{ w: number; h: number } | null>(null);
  const [sizes, setSizes] = useState<Record<number, { w: number; h: number }>>({});
  useEffect(() => {
    let live = true;
    void doc.getPage(1).then((p) => {
      const v = p.getViewport({ scale: 1 });
      if (live) setFirst({ w: v.width, h: v.height });
    });
    return () => { live = false; };
  }, [doc]);
  const learn = useCallback((page: number, w: number, h: number) => {
    setSizes((s) => (s[page]?.w === w && s[page]?.h === h ? s : { ...s, [page]: { w, h } }));
  }, []);
  return { first, sizeOf: (page: number) => sizes[page] ?? first, learn };
}

function OpenDocument({ doc, target }: { doc: PDFDocumentProxy; target?: PdfTarget }) {
  const total = doc.numPages;
  const scroller = useRef<HTMLDivElement>(null);
  const { first, sizeOf, learn } = usePageSizes(doc);
  const [zoom, setZoom] = useState<number | 'fit'>('fit');
  const [width, setWidth] = useState(0);
  const [current, setCurrent] = useState(1);
  const [pageField, setPageField] = useState('1');
  const [thumbs, setThumbs] = useState(false);
  const [finding, setFinding] = useState(false);
  const [find, setFind] = useState<FindState>({ query: '', matches: [], index: 0, searching: false });
  const texts = useRef(new Map<number, Promise<TextItem[]>>());
  // Pages are drawn one at a time in the order they come into view, as
  // pdf.js's own viewer does: the first page is not slowed by the next ones.
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const inTurn = useCallback(<T,>(job: () => Promise<T>): Promise<T> => {
    const next = queue.current.then(job, job);
    queue.current = next.catch(() => undefined);
    return next;
  }, []);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setWidth(el.clientWidth));
    ro.observe(el);
    setWidth(el.clientWidth);
    return () => ro.disconnect();
  }, []);
  const scale = zoom === 'fit' ? (first ? fitWidthZoom(width - 48, first.w) : 1) : zoom;

  const textOf = useCallback((page: number) => {
    let t: Promise<TextItem[]> | undefined = texts.current.get(page);
    if (!t) {
      t = doc.getPage(page).then((p) => p.getTextContent()).then((c) => c.items.flatMap((i) => ('str' in i ? [{ str: i.str, hasEOL: i.hasEOL }] : [])));
      texts.current.set(page, t);
    }
    return t;
  }, [doc]);

  const goTo = useCallback((page: number, block: ScrollLogicalPosition = 'start') => {
    const p = Math.min(total, Math.max(1, Math.round(page)));
    scroller.current?.querySelector(`[data-page="${p}"]`)?.scrollIntoView({ block });
    setCurrent(p);
    setPageField(String(p));
  }, [total]);

  // A target page (and quote) is scrolled to once the first page's size is known.
  const targetDone = useRef(false);
  useEffect(() => {
    if (!first || !target || targetDone.current) return;
    targetDone.current = true;
    requestAnimationFrame(() => goTo(target.page));
    if (target.quote) {
      void textOf(Math.min(total, Math.max(1, target.page))).then((items) => {
        const matches = findInPages([items], target.quote!).map((m) => ({ ...m, page: target.page }));
        if (matches.length > 0) setFind({ query: target.quote!, matches, index: 0, searching: false });
      });
    }
  }, [first, target, goTo, textOf, total]);

  // The page most in view is the current one.
  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const mid = el.scrollTop + el.clientHeight / 3;
    for (const node of el.querySelectorAll<HTMLElement>('[data-page]')) {
      if (node.offsetTop + node.offsetHeight >= mid) {
        const p = Number(node.dataset.page);
        if (p !== current) {
          setCurrent(p);
          setPageField(String(p));
        }
        return;
      }
    }
  };

  const search = useSearch(total, textOf, setFind);
  const match = find.matches[find.index] ?? null;
  useEffect(() => {
    if (match) scroller.current?.querySelector(`[data-page="${match.page}"]`)?.scrollIntoView({ block: 'nearest' });
  }, [match]);
  const stepMatch = (dir: 1 | -1) => setFind((f) => (f.matches.length === 0 ? f : { ...f, index: (f.index + dir + f.matches.length) % f.matches.length }));

  useEffect(() => {
    const el = scroller.current?.parentElement;
    if (!el) return;
    const on = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        e.stopPropagation();
        setFinding(true);
      }
    };
    el.addEventListener('keydown', on);
    return () => el.removeEventListener('keydown', on);
  }, []);

  const copy = async () => {
    const text = window.getSelection()?.toString() ?? '';
    if (!text) return;
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      document.execCommand('copy');
    }
  };

  return (
    <div data-slot="pdf-viewer" data-pages={total} tabIndex={-1} className="flex h-full min-h-0 flex-col outline-none">
      <div data-slot="pdf-toolbar" className="flex flex-wrap items-center gap-1 border-b border-line px-2 py-1">
        <Hint label={thumbs ? 'Hide page thumbnails' : 'Show page thumbnails'}>
          <Button size="icon-sm" variant="ghost" aria-label={thumbs ? 'Hide page thumbnails' : 'Show page thumbnails'} aria-pressed={thumbs} onClick={() => setThumbs(!thumbs)}><PanelLeft aria-hidden="true" /></Button>
        </Hint>
        <form className="flex items-center gap-1 text-[0.8125rem] text-text-secondary" onSubmit={(e) => { e.preventDefault(); goTo(Number(pageField) || current); }}>
          <Input aria-label="Current page" inputMode="numeric" value={pageField} onChange={(e) => setPageField(e.target.value.replace(/\D/g, ''))}
            onBlur={() => setPageField(String(current))} className="h-7 w-12 px-1 text-center tabular-nums" />
          <span className="tabular-nums">/ {total}</span>
        </form>
        <span className="flex-1" />
        <Hint label="Zoom out">
          <Button size="icon-sm" variant="ghost" aria-label="Zoom out" disabled={scale <= 0.25} onClick={() => setZoom(stepZoom(scale, -1))}><ZoomOut aria-hidden="true" /></Button>
        </Hint>
        <span data-slot="pdf-zoom" aria-label={`Zoom ${zoomLabel(scale)}`} className="w-12 text-center text-[0.8125rem] tabular-nums text-text-secondary">{zoomLabel(scale)}</span>
        <Hint label="Zoom in">
          <Button size="icon-sm" variant="ghost" aria-label="Zoom in" disabled={scale >= 5} onClick={() => setZoom(stepZoom(scale, 1))}><ZoomIn aria-hidden="true" /></Button>
        </Hint>
        <Button size="sm" variant="ghost" aria-pressed={zoom === 'fit'} onClick={() => setZoom('fit')}>Fit to width</Button>
        <Hint label="Copy">
          <Button size="icon-sm" variant="ghost" aria-label="Copy" onClick={() => void copy()}><Copy aria-hidden="true" /></Button>
        </Hint>
        <Hint label="Find in document">
          <Button size="icon-sm" variant="ghost" aria-label="Find in document" aria-pressed={finding} onClick={() => setFinding(true)}><Search aria-hidden="true" /></Button>
        </Hint>
      </div>
      {finding && (
        <FindBar find={find} onQuery={(q) => search(q)} step={stepMatch}
          close={() => { setFinding(false); search(''); }} />
      )}
      <div className="flex min-h-0 flex-1">
        {thumbs && <Thumbnails doc={doc} total={total} current={current} go={goTo} />}
        <div ref={scroller} data-slot="pdf-pages" onScroll={onScroll} className="min-h-0 flex-1 overflow-auto bg-deep">
          <div className="flex flex-col items-center gap-4 px-6 py-4">
            {/* Drawn once the width is known, so the fitted scale does not change under a page being drawn. */}
            {first && width > 0 && Array.from({ length: total }, (_, i) => (
              <PageView key={i + 1} doc={doc} page={i + 1} scale={scale} size={sizeOf(i + 1) ?? first} learn={learn}
                matches={find.matches} current={match} inTurn={inTurn} />
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}

interface FindState {
  query: string;
  matches: FindMatch[];
  index: number;
  searching: boolean;
}

/** Searches every page's text, the latest query winning over one still running. */
function useSearch(total: number, textOf: (page: number) => Promise<TextItem[]>, setFind: (f: FindState) => void) {
  const run = useRef(0);
  return useCallback((query: string) => {
    const mine = ++run.current;
    if (!query.trim()) {
      setFind({ query, matches: [], index: 0, searching: false });
      return;
    }
    setFind({ query, matches: [], index: 0, searching: true });
    void Promise.all(Array.from({ length: total }, (_, i) => textOf(i + 1))).then((pages) => {
      if (mine === run.current) setFind({ query, matches: findInPages(pages, query), index: 0, searching: false });
    }, (e: unknown) => {
      log.warn('[pdf-viewer] find failed', e);
      if (mine === run.current) setFind({ query, matches: [], index: 0, searching: false });
    });
  }, [total, textOf, setFind]);
}

function FindBar({ find, onQuery, step, close }: { find: FindState; onQuery: (q: string) => void; step: (dir: 1 | -1) => void; close: () => void }) {
  const [text, setText] = useState(find.query);
  useEffect(() => {
    const t = setTimeout(() => { if (text !== find.query) onQuery(text); }, 150);
    return () => clearTimeout(t);
  }, [text, find.query, onQuery]);
  const status = !text.trim() ? '' : find.searching || text !== find.query ? 'Searching…' : findCountLabel(find.index, find.matches.length);
  return (
    <div data-slot="pdf-find" role="search" className="flex items-center gap-1 border-b border-line px-2 py-1">
      <Input autoFocus aria-label="Find in document" placeholder="Find in document" value={text} className="h-7 w-56"
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            if (text !== find.query) onQuery(text);
            else step(e.shiftKey ? -1 : 1);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }} />
      <span data-slot="pdf-find-count" aria-live="polite" className="min-w-20 text-[0.75rem] tabular-nums text-text-tertiary">{status}</span>
      <Button size="icon-sm" variant="ghost" aria-label="Previous match" disabled={find.matches.length === 0} onClick={() => step(-1)}><ChevronUp aria-hidden="true" /></Button>
      <Button size="icon-sm" variant="ghost" aria-label="Next match" disabled={find.matches.length === 0} onClick={() => step(1)}><ChevronDown aria-hidden="true" /></Button>
      <Button size="icon-sm" variant="ghost" aria-label="Close find" onClick={close}><X aria-hidden="true" /></Button>
    </div>
  );
}

/** Whether an element is near the scrolled view (pages are drawn a screen ahead). */
function useNearView<T extends Element>(margin = '100% 0px'): [React.RefObject<T | null>, boolean] {
  const ref = useRef<T>(null);
  const [near, setNear] = useState(false);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const io = new IntersectionObserver(([e]) => setNear(e.isIntersecting), { rootMargin: margin });
    io.observe(el);
    return () => io.disconnect();
  }, [margin]);
  return [ref, near];
}

function PageView({ doc, page, scale, size, learn, matches, current, inTurn }: {
  doc: PDFDocumentProxy; page: number; scale: number; size: { w: number; h: number };
  learn: (page: number, w: number, h: number) => void; matches: FindMatch[]; current: FindMatch | null;
  inTurn: <T>(job: () => Promise<T>) => Promise<T>;
}) {
  const [ref, near] = useNearView<HTMLDivElement>();
  const canvas = useRef<HTMLCanvasElement>(null);
  const layer = useRef<HTMLDivElement>(null);
  const [drawn, setDrawn] = useState<{ page: PDFPageProxy; divs: HTMLElement[]; strs: string[] } | null>(null);
  const [failed, setFailed] = useState(false);
  const css = scale * CSS_UNITS;

  useEffect(() => {
    if (!near) return;
    let live = true;
    let cancel: (() => void) | null = null;
    void inTurn(async () => {
      // A page that left the view before its turn is not drawn.
      if (!live) return;
      try {
        const pdfjs = await loadPdfEngine();
        const p = await doc.getPage(page);
        if (page === 1) benchMark('page1-read');
        const base = p.getViewport({ scale: 1 });
        learn(page, base.width, base.height);
        const viewport = p.getViewport({ scale: css });
        const c = canvas.current;
        const l = layer.current;
        if (!live || !c || !l) return;
        const ratio = Math.min(window.devicePixelRatio || 1, 2);
        c.width = Math.floor(viewport.width * ratio);
        c.height = Math.floor(viewport.height * ratio);
        // The text layer is laid out while the canvas is drawn: the engine draws
        // in chunks a display frame apart, and the worker reads the text meanwhile.
        l.replaceChildren();
        const text = new pdfjs.TextLayer({ textContentSource: p.streamTextContent(), container: l, viewport });
        const task = p.render({ canvas: c, canvasContext: c.getContext('2d')!, viewport, transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined });
        cancel = () => {
          task.cancel();
          text.cancel();
        };
        await Promise.all([
          task.promise.then(() => page === 1 && benchMark('page1-canvas')),
          text.render().then(() => page === 1 && benchMark('page1-text')),
        ]);
        if (live) setDrawn({ page: p, divs: text.textDivs, strs: text.textContentItemsStr });
      } catch (e) {
        if (!live || (e instanceof Error && e.name === 'RenderingCancelledException')) return;
        log.warn('[pdf-viewer] a page failed to draw', e);
        setFailed(true);
      }
    });
    return () => {
      live = false;
      cancel?.();
    };
  }, [near, doc, page, css, learn, inTurn]);

  useEffect(() => {
    if (!drawn) return;
    return highlight(drawn.divs, drawn.strs, matches.filter((m) => m.page === page), current?.page === page ? current : null);
  }, [drawn, matches, current, page]);

  return (
    <div ref={ref} data-page={page} aria-label={`Page ${page}`} data-drawn={drawn ? 'true' : undefined}
      className={`relative shrink-0 bg-white ${PAGE_EDGE}`}
      style={{ width: size.w * css, height: size.h * css, ['--total-scale-factor' as string]: css, ['--scale-round-x' as string]: '1px', ['--scale-round-y' as string]: '1px' }}>
      <canvas ref={canvas} className="absolute inset-0 size-full" />
      <div ref={layer} className="textLayer" />
      {failed && <p className="absolute inset-0 flex items-center justify-center text-[0.8125rem] text-neutral-500">This page couldn’t be drawn.</p>}
    </div>
  );
}

/** Marks the matches of one page in its text layer; returns the undo. */
function highlight(divs: HTMLElement[], strs: string[], matches: FindMatch[], current: FindMatch | null): () => void {
  const touched = new Set<number>();
  const ranges = new Map<number, Array<{ from: number; to: number; selected: boolean }>>();
  for (const m of matches) {
    const selected = m === current;
    for (let i = m.start.item; i <= m.end.item; i++) {
      const from = i === m.start.item ? m.start.offset : 0;
      const to = i === m.end.item ? m.end.offset : strs[i]?.length ?? 0;
      if (to > from) ranges.set(i, [...(ranges.get(i) ?? []), { from, to, selected }]);
    }
  }
  for (const [i, list] of ranges) {
    const div = divs[i];
    const str = strs[i];
    if (!div || str === undefined) continue;
    touched.add(i);
    const parts: Node[] = [];
    let at = 0;
    for (const r of list.sort((a, b) => a.from - b.from)) {
      if (r.from < at) continue;
      if (r.from > at) parts.push(document.createTextNode(str.slice(at, r.from)));
      const mark = document.createElement('span');
      mark.className = cn('highlight', r.selected && 'selected');
      mark.textContent = str.slice(r.from, r.to);
      parts.push(mark);
      at = r.to;
    }
    if (at < str.length) parts.push(document.createTextNode(str.slice(at)));
    div.replaceChildren(...parts);
  }
  if (current) divs[current.start.item]?.querySelector('.highlight.selected')?.scrollIntoView({ block: 'center', inline: 'nearest' });
  return () => {
    for (const i of touched) if (divs[i]) divs[i].textContent = strs[i];
  };
}

function Thumbnails({ doc, total, current, go }: { doc: PDFDocumentProxy; total: number; current: number; go: (page: number) => void }) {
  const pages = useMemo(() => Array.from({ length: total }, (_, i) => i + 1), [total]);
  return (
    <nav data-slot="pdf-thumbnails" aria-label="Page thumbnails" className="w-36 shrink-0 overflow-y-auto border-r border-line bg-surface p-2">
      <ol className="flex flex-col gap-2">
        {pages.map((p) => (
          <li key={p}>
            <button type="button" aria-label={`Page ${p}`} aria-current={p === current ? 'page' : undefined} onClick={() => go(p)}
              className="flex w-full flex-col items-center gap-1 rounded-[var(--wendral-radius)] p-1 text-[0.75rem] text-text-secondary outline-none hover:bg-deep focus-visible:ring-2 focus-visible:ring-accent aria-[current=page]:bg-deep aria-[current=page]:text-text">
              <Thumbnail doc={doc} page={p} />
              {p}
            </button>
          </li>
        ))}
      </ol>
    </nav>
  );
}

function Thumbnail({ doc, page }: { doc: PDFDocumentProxy; page: number }) {
  const [ref, near] = useNearView<HTMLCanvasElement>('50% 0px');
  useEffect(() => {
    if (!near) return;
    let live = true;
    let cancel: (() => void) | null = null;
    void doc.getPage(page).then(async (p) => {
      const c = ref.current;
      if (!live || !c) return;
      const base = p.getViewport({ scale: 1 });
      const viewport = p.getViewport({ scale: 100 / base.width });
      c.width = Math.floor(viewport.width);
      c.height = Math.floor(viewport.height);
      const task = p.render({ canvas: c, canvasContext: c.getContext('2d')!, viewport });
      cancel = () => task.cancel();
      await task.promise;
    }).catch(() => undefined);
    return () => {
      live = false;
      cancel?.();
    };
  }, [near, doc, page, ref]);
  return <canvas ref={ref} width={100} height={130} className={`w-24 bg-white ${PAGE_EDGE}`} />;
}
