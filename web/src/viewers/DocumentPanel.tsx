// The document panel: loads a file's bytes through the blob cache and shows
// it in the viewer of its kind, with a download alternative wherever a
// viewer cannot show it.
import { Component, lazy, Suspense, useCallback, useEffect, useState, type ReactNode } from 'react';
import { Download, ExternalLink, FileWarning, FolderOpen } from 'lucide-react';
import { Button } from '../kit/Button';
import { Spinner } from '../kit/Spinner';
import { log } from '../lib/log';
import { benchMark } from '../lib/benchMarks';
import { toast } from '../lib/toast';
import { useStore } from '../lib/store';
import { isDarkTheme, theme, themeName } from '../theme/theme';
import type { BlobLease } from './blobCache';
import { documentKind, documentSource, downloadDocument, OFFICE_KINDS, saveCopy, tooLargeToPreview, type DocumentRef } from './documents';
import { extensionOf, mediaPlayback } from './kind';
import { CANT_PLAY, MediaPlayer } from './MediaPlayer';
import { warmPdfWorker } from './pdfEngine';
import type { PdfTarget } from './PdfViewer';
import type { Side } from './officeProps';
import { canOpenElsewhere, OPEN_FAILED, openElsewhere, showInFolder } from './openWith';

// The PDF viewer's code and engine (its worker started) are fetched beside the file's bytes and
// waited for with them, so the viewer is not suspended once the bytes are in:
// a suspended viewer's reveal is held back (React's fallback throttling) by
// up to 300 ms.
let pdfViewerCode: typeof import('./PdfViewer') | null = null;
const loadPdfViewerCode = () => import('./PdfViewer').then((m) => (pdfViewerCode = m));
const PdfViewer = lazy(loadPdfViewerCode);
const viewerCode = (kind: string): Promise<unknown> | null =>
  (kind === 'pdf' && !pdfViewerCode ? Promise.all([loadPdfViewerCode(), warmPdfWorker()]) : null);
const SheetViewer = lazy(() => import('./SheetViewer'));
const DocxViewer = lazy(() => import('./DocxViewer'));
const PptxViewer = lazy(() => import('./PptxViewer'));
const PdfPages = lazy(() => import('./PdfPages'));
const DiagramView = lazy(() => import('../artifacts/DiagramView').then((m) => ({ default: m.DiagramView })));

export const CANT_PREVIEW = 'This document can’t be previewed here. Download it to open it.';

function DownloadInstead({ doc, variant = 'secondary' }: { doc: DocumentRef; variant?: 'secondary' | 'ghost' }) {
  const download = async () => {
    try {
      await downloadDocument(doc);
    } catch (e) {
      log.warn('[doc-panel] download failed', e);
      toast('error', 'This file couldn’t be downloaded. Try again.');
    }
  };
  return <Button variant={variant} onClick={() => void download()}><Download aria-hidden="true" />Download instead</Button>;
}

function Notice({ doc, text, retry, slot }: { doc: DocumentRef; text: string; retry?: () => void; slot: string }) {
  return (
    <div data-slot={slot} role="status" className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center">
      <FileWarning className="size-6 text-text-tertiary" aria-hidden="true" />
      <p className="max-w-sm text-text-secondary">{text}</p>
      <div className="flex gap-2">
        {retry && <Button variant="secondary" onClick={retry}>Try again</Button>}
        <DownloadInstead doc={doc} variant={retry ? 'ghost' : 'secondary'} />
      </div>
    </div>
  );
}

/** Opens a private copy in the desktop's application for the file, or shows it in the file manager. */
function OpenElsewhere({ doc, bytes }: { doc: DocumentRef; bytes: ArrayBuffer }) {
  const [busy, setBusy] = useState(false);
  const id = 'id' in doc ? doc.id : `${doc.runId}-${doc.name}`;
  const act = async (what: 'open' | 'show') => {
    setBusy(true);
    try {
      if (what === 'open') {
        const notice = await openElsewhere(id, doc.name, bytes, null);
        if (notice) toast('info', notice.title, notice.detail);
      } else {
        await showInFolder(id, doc.name, bytes);
      }
    } catch (e) {
      log.warn('[doc-panel] opening a copy failed', e);
      toast('error', OPEN_FAILED);
    } finally {
      setBusy(false);
    }
  };
  return (
    <div data-slot="doc-panel-open-with" className="flex shrink-0 justify-end gap-1 border-b border-line px-2 py-1">
      <Button size="sm" variant="ghost" disabled={busy} onClick={() => void act('open')}><ExternalLink aria-hidden="true" />Open in Default app</Button>
      <Button size="sm" variant="ghost" disabled={busy} onClick={() => void act('show')}><FolderOpen aria-hidden="true" />Show in folder</Button>
    </div>
  );
}

/** Catches a viewer that fails while rendering and shows what stands in for it. */
export class ViewerBoundary extends Component<{ children: ReactNode; fallback: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown) {
    log.warn('[doc-panel] a document viewer failed to render', error);
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}

type Load = { state: 'loading' } | { state: 'ready'; lease: BlobLease } | { state: 'failed' };

/** Holds the file's bytes from the blob cache while the panel shows it. */
function useDocumentBytes(doc: DocumentRef, kind: string, skip: boolean) {
  const [load, setLoad] = useState<Load>({ state: 'loading' });
  const [attempt, setAttempt] = useState(0);
  const source = documentSource(doc);
  const { cache, key } = source;
  useEffect(() => {
    if (skip) return;
    let live = true;
    let held: BlobLease | null = null;
    setLoad({ state: 'loading' });
    const { load: fetchBytes } = documentSource(doc);
    benchMark('bytes-asked');
    // A viewer that fails to load is the viewer boundary's to handle, as before.
    const code = viewerCode(kind)?.catch(() => undefined);
    cache.acquire(key, fetchBytes, doc.mimeType).then(async (lease) => {
      benchMark('bytes-arrived');
      await code;
      if (!live) return lease.release();
      held = lease;
      setLoad({ state: 'ready', lease });
    }, (e: unknown) => {
      log.warn('[doc-panel] the document failed to load', e);
      if (live) setLoad({ state: 'failed' });
    });
    return () => {
      live = false;
      held?.release();
    };
    // The reference's identity is its cache key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [cache, key, skip, attempt]);
  const retry = useCallback(() => {
    cache.invalidate(key);
    setAttempt((n) => n + 1);
  }, [cache, key]);
  return { load, retry };
}

export function DocumentPanel({ doc, target }: { doc: DocumentRef; target?: PdfTarget }) {
  const kind = documentKind(doc);
  const tooLarge = tooLargeToPreview(doc);
  const media = kind === 'audio' || kind === 'video' ? mediaPlayback(doc.name, doc.mimeType) : null;
  const { load, retry } = useDocumentBytes(doc, kind, tooLarge || kind === 'none' || media?.plays === false);
  const side: Side = useStore(theme, (t) => (isDarkTheme(themeName(t)) ? 'dark' : 'light'));
  const [unplayable, setUnplayable] = useState(false);

  if (kind === 'none') return <Notice doc={doc} slot="doc-panel-none" text={CANT_PREVIEW} />;
  if (tooLarge) return <Notice doc={doc} slot="doc-panel-too-large" text="This file is too large to preview here." />;
  if (media && (!media.plays || unplayable)) return <Notice doc={doc} slot="doc-panel-cant-play" text={CANT_PLAY} />;
  if (load.state === 'loading') {
    return <div data-slot="doc-panel-loading" className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>;
  }
  if (load.state === 'failed') return <Notice doc={doc} slot="doc-panel-failed" text="Couldn't open this document." retry={retry} />;
  const { lease } = load;
  const cantPreview = <Notice doc={doc} slot="doc-panel-unavailable" text={CANT_PREVIEW} />;
  const onSaveCopy = (bytes: ArrayBuffer | Uint8Array, name: string) => {
    saveCopy(bytes, name).catch((e: unknown) => {
      log.warn('[doc-panel] save copy failed', e);
      toast('error', 'This copy couldn\'t be saved. Try again.');
    });
  };
  const office = { bytes: lease.bytes, name: doc.name, side, onSaveCopy };

  let body: ReactNode;
  if (kind === 'pdf') {
    // A PDF the viewer cannot open is drawn by the page renderer instead.
    const pages = (
      <Suspense fallback={<div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>}>
        <PdfPages bytes={lease.bytes} mediaType={doc.mimeType} target={target} surface="fallback" download={<DownloadInstead doc={doc} />} />
      </Suspense>
    );
    body = (
      <ViewerBoundary key={lease.bytes.byteLength} fallback={pages}>
        <Suspense fallback={<div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>}>
          {pdfViewerCode ? <pdfViewerCode.default {...office} target={target} /> : <PdfViewer {...office} target={target} />}
        </Suspense>
      </ViewerBoundary>
    );
  } else if (kind === 'pptx') {
    body = (
      <ViewerBoundary key={lease.bytes.byteLength} fallback={cantPreview}>
        <Suspense fallback={<div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>}>
          <PptxViewer {...office} />
        </Suspense>
      </ViewerBoundary>
    );
  } else if (kind === 'sheet' || kind === 'docx') {
    body = (
      <ViewerBoundary key={lease.bytes.byteLength} fallback={cantPreview}>
        <Suspense fallback={<div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>}>
          {kind === 'sheet' ? <SheetViewer {...office} /> : <DocxViewer {...office} initialMode="viewing" />}
        </Suspense>
      </ViewerBoundary>
    );
  } else if (kind === 'image') {
    body = <div data-slot="image-viewer" className="flex h-full items-center justify-center overflow-auto bg-deep p-4"><img src={lease.url()} alt={doc.name} className="max-h-full max-w-full object-contain" /></div>;
  } else if (media && (kind === 'audio' || kind === 'video')) {
    body = <MediaPlayer url={lease.url()} kind={kind} mediaType={media.mediaType} name={doc.name} onUnplayable={() => setUnplayable(true)} />;
  } else if (kind === 'text' && ['mmd', 'mermaid'].includes(extensionOf(doc.name))) {
    body = <div className="h-full overflow-auto"><Suspense fallback={<Spinner />}><DiagramView source={new TextDecoder().decode(lease.bytes)} /></Suspense></div>;
  } else if (kind === 'text') {
    body = <pre data-slot="text-viewer" className="h-full overflow-auto p-4 font-mono text-[0.8125rem] leading-relaxed whitespace-pre-wrap">{new TextDecoder().decode(lease.bytes)}</pre>;
  } else {
    body = cantPreview;
  }
  return (
    <div data-slot="doc-panel" data-kind={kind} data-office={OFFICE_KINDS.has(kind) || undefined} className="flex h-full min-h-0 flex-col">
      {canOpenElsewhere(doc.name) && <OpenElsewhere doc={doc} bytes={lease.bytes} />}
      <div className="min-h-0 flex-1">{body}</div>
    </div>
  );
}
