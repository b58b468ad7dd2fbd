// The PDF page renderer: a few pages at a time drawn onto canvases, with the
// engine's worker code run in the page. It stands in when the PDF viewer
// cannot open a file, and draws attachment previews.
import { useCallback, useEffect, useRef, useState } from 'react';
import type { PDFDocumentProxy } from 'pdfjs-dist';
import { ChevronDown, ChevronUp, FileWarning } from 'lucide-react';
import { Button } from '../kit/Button';
import { Spinner } from '../kit/Spinner';
import { captureWarning } from '../lib/crash';
import { log } from '../lib/log';
import { openPdfOnPage } from './pdfEngine';
import {
  failureOf, failureOutcome, nextWindow, PAGE_EDGE, pageWindow, PdfFailureReporter, previousWindow, tooLargeForPages, windowLabel,
  type PdfFailure, type PdfStage,
} from './pdfPages';
import { findInPages, type TextItem } from './pdfText';
import type { PdfTarget } from './PdfViewer';

export const PAGES_UNAVAILABLE = 'This document can’t be previewed here. Download it to open it.';
export const PAGES_FAILED = 'Couldn\'t open this document.';

const reporter = new PdfFailureReporter((r) => captureWarning(r.message, r.tags, r.extra));

type Shown =
  | { state: 'opening' }
  | { state: 'open'; doc: PDFDocumentProxy; first: number; last: number }
  | { state: 'failed' }
  | { state: 'unavailable' }
  | { state: 'too-large' };

export interface PdfPagesProps {
  bytes: ArrayBuffer;
  mediaType?: string;
  target?: PdfTarget;
  surface: 'fallback' | 'attachment';
  /** The way to the file itself, shown with every failure. */
  download?: React.ReactNode;
}

export default function PdfPages({ bytes, mediaType = 'application/pdf', target, surface, download }: PdfPagesProps) {
  const [shown, setShown] = useState<Shown>(() => (tooLargeForPages(bytes.byteLength) ? { state: 'too-large' } : { state: 'opening' }));
  const previous = useRef<PdfFailure | null>(null);
  const [attempt, setAttempt] = useState(0);

  const fail = useCallback((stage: PdfStage, error: unknown) => {
    const failure = failureOf(stage, error);
    log.warn('[pdf-pages] a preview failed', { stage, name: failure.name });
    reporter.report(surface, failure, mediaType, bytes.byteLength);
    const outcome = failureOutcome(failure, previous.current);
    previous.current = failure;
    setShown({ state: outcome });
  }, [surface, mediaType, bytes]);

  useEffect(() => {
    if (tooLargeForPages(bytes.byteLength)) return;
    let live = true;
    let opened: PDFDocumentProxy | null = null;
    setShown({ state: 'opening' });
    (async () => {
      let stage: PdfStage = 'load_library';
      try {
        const doc = await openPdfOnPage(bytes).catch((e: unknown) => {
          // The engine's own refusal of the file is a document failure; anything else is its loading.
          if (e instanceof Error && /PDF|Password/i.test(e.name)) stage = 'load_document';
          throw e;
        });
        opened = doc;
        if (!live) return void doc.destroy();
        const [first, last] = pageWindow(target?.page ?? 1, doc.numPages);
        setShown({ state: 'open', doc, first, last });
      } catch (e) {
        if (live) fail(stage, e);
      }
    })();
    return () => {
      live = false;
      void opened?.destroy();
    };
  }, [bytes, target?.page, attempt, fail]);

  const notice = (text: string, retry?: () => void) => (
    <div data-slot="pdf-page-renderer-notice" role="status" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <FileWarning className="size-6 text-text-tertiary" aria-hidden="true" />
      <p className="max-w-sm text-text-secondary">{text}</p>
      <div className="flex gap-2">
        {retry && <Button variant="secondary" onClick={retry}>Try again</Button>}
        {download}
      </div>
    </div>
  );
  if (shown.state === 'too-large') return notice('This file is too large to preview here.');
  if (shown.state === 'unavailable') return notice(PAGES_UNAVAILABLE);
  if (shown.state === 'failed') return notice(PAGES_FAILED, () => setAttempt((n) => n + 1));
  if (shown.state === 'opening') {
    return <div data-slot="pdf-page-renderer" data-state="opening" className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>;
  }
  const { doc, first, last } = shown;
  const total = doc.numPages;
  const go = ([f, l]: [number, number]) => setShown({ state: 'open', doc, first: f, last: l });
  const pages: number[] = [];
  for (let p = first; p <= last; p++) pages.push(p);
  return (
    <div data-slot="pdf-page-renderer" data-state="open" data-first={first} data-last={last} className="flex h-full min-h-0 flex-col">
      <div className="flex shrink-0 items-center gap-2 border-b border-line px-2 py-1 text-[0.8125rem]">
        <span data-slot="pdf-page-renderer-label" className="flex-1 tabular-nums text-text-secondary">{windowLabel(first, last, total)}</span>
        <Button size="sm" variant="ghost" disabled={first <= 1} onClick={() => go(previousWindow(first, total))}><ChevronUp aria-hidden="true" />Previous pages</Button>
        <Button size="sm" variant="ghost" disabled={last >= total} onClick={() => go(nextWindow(last, total))}><ChevronDown aria-hidden="true" />Next pages</Button>
      </div>
      <div className="min-h-0 flex-1 overflow-auto bg-deep p-4">
        <div className="mx-auto flex max-w-[900px] flex-col items-center gap-4">
          {pages.map((p) => (
            <PageCanvas key={`${first}:${p}`} doc={doc} page={p} quote={target && target.page === p ? target.quote : undefined}
              scrollTo={!!target && p === Math.min(Math.max(1, target.page), total)} onFail={(e) => fail('render_page', e)} />
          ))}
        </div>
      </div>
    </div>
  );
}

function PageCanvas({ doc, page, quote, scrollTo, onFail }: { doc: PDFDocumentProxy; page: number; quote?: string; scrollTo: boolean; onFail: (e: unknown) => void }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [drawn, setDrawn] = useState(false);
  const [marks, setMarks] = useState<Array<{ left: number; top: number; width: number; height: number }>>([]);
  useEffect(() => {
    let live = true;
    let cancel: (() => void) | null = null;
    (async () => {
      try {
        const p = await doc.getPage(page);
        const el = canvas.current;
        if (!live || !el) return;
        const width = Math.min(900, (el.parentElement?.parentElement?.clientWidth ?? 800));
        const base = p.getViewport({ scale: 1 });
        const viewport = p.getViewport({ scale: width / base.width });
        const ratio = Math.min(2, window.devicePixelRatio || 1);
        el.width = Math.floor(viewport.width * ratio);
        el.height = Math.floor(viewport.height * ratio);
        el.style.width = `${Math.floor(viewport.width)}px`;
        el.style.height = `${Math.floor(viewport.height)}px`;
        const task = p.render({ canvas: el, canvasContext: el.getContext('2d')!, viewport, transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined });
        cancel = () => task.cancel();
        await task.promise;
        if (!live) return;
        setDrawn(true);
        if (quote) {
          const content = await p.getTextContent();
          const items = content.items.filter((i): i is typeof i & TextItem & { transform: number[]; width: number; height: number } => 'str' in i);
          const [match] = findInPages([items], quote);
          if (match && live) {
            const rects = items.slice(match.start.item, match.end.item + 1).map((i) => {
              const [x1, y1, x2, y2] = viewport.convertToViewportRectangle([i.transform[4], i.transform[5], i.transform[4] + i.width, i.transform[5] + (i.height || Math.abs(i.transform[3]))]);
              return { left: Math.min(x1, x2), top: Math.min(y1, y2), width: Math.abs(x2 - x1), height: Math.abs(y2 - y1) };
            });
            setMarks(rects);
          }
        }
      } catch (e) {
        if (live && !(e instanceof Error && e.name === 'RenderingCancelledException')) onFail(e);
      }
    })();
    return () => {
      live = false;
      cancel?.();
    };
    // onFail changes with every render of the parent; the drawing does not depend on it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [doc, page, quote]);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!drawn || !scrollTo) return;
    const mark = box.current?.querySelector('[data-slot="pdf-page-renderer-mark"]');
    (mark ?? box.current)?.scrollIntoView({ block: mark ? 'center' : 'start' });
  }, [drawn, scrollTo, marks]);
  return (
    <div ref={box} data-page={page} data-drawn={drawn || undefined} aria-label={`Page ${page}`} className={`relative bg-white ${PAGE_EDGE}`}>
      <canvas ref={canvas} className="block" />
      {marks.map((m, i) => (
        <span key={i} data-slot="pdf-page-renderer-mark" className="pointer-events-none absolute rounded-sm bg-yellow-300/50 mix-blend-multiply"
          style={{ left: m.left, top: m.top, width: m.width, height: m.height }} />
      ))}
    </div>
  );
}
