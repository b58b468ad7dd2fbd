// The document panel beside the conversation column: a file, a court
// decision or an artifact opened from a message, and the divider that shares
// the page between the column and the panel.
import { lazy, Suspense, useEffect, useRef, type KeyboardEvent, type ReactNode } from 'react';
import { X } from 'lucide-react';
import { Button } from '../../kit/Button';
import { Spinner } from '../../kit/Spinner';
import { ViewerBoundary } from '../../viewers/DocumentPanel';
import { usePaneDrag } from './paneDrag';
import { closePanel, COLUMN_MIN, openDocTitle, openingKey, PANEL_MIN, panelReady, sharePct, storePanePct, type OpenDoc } from './docPane';

const DocumentPanel = lazy(() => import('../../viewers/DocumentPanel').then((m) => ({ default: m.DocumentPanel })));
const LegalDecisionView = lazy(() => import('../../viewers/LegalDecisionView').then((m) => ({ default: m.LegalDecisionView })));
const ArtifactPreview = lazy(() => import('../../artifacts/ArtifactCard').then((m) => ({ default: m.ArtifactPreview })));
const Mounted = lazy(() => import('../../artifacts/ArtifactCard').then((m) => ({ default: m.Mounted })));

const waiting = <div className="flex h-full items-center justify-center"><Spinner label="Loading document…" /></div>;

function Body({ open, conversationId }: { open: OpenDoc; conversationId: string }) {
  switch (open.kind) {
    case 'file':
      return <DocumentPanel doc={open.doc} target={open.target} />;
    case 'decision':
      return <LegalDecisionView id={open.id} page={open.page} />;
    case 'artifact':
      return (
        <ViewerBoundary fallback={<p className="p-6 text-center text-text-secondary">This artifact couldn't be opened.<Mounted onMount={() => panelReady(open)} /></p>}>
          <ArtifactPreview artifact={open.artifact} content={open.content} conversationId={conversationId} fill onReady={() => panelReady(open)} />
        </ViewerBoundary>
      );
  }
}

/**
 * `overlay` covers the column when the page cannot hold both, leaving
 * `overlayRight` px on the right to the side panel; `actions` go in the
 * header before Close.
 */
export function ChatDocumentPanel({ open, conversationId, overlay, overlayRight = 0, actions }: {
  open: OpenDoc; conversationId: string; overlay: boolean; overlayRight?: number; actions?: ReactNode;
}) {
  const panel = useRef<HTMLElement>(null);
  const key = openingKey(open);
  // Focus moves into the panel with each new opening, so that Escape closes it from there.
  useEffect(() => {
    panel.current?.focus({ preventScroll: true });
  }, [key]);
  const title = openDocTitle(open);
  return (
    <aside ref={panel} tabIndex={-1} data-slot="chat-document-panel" data-kind={open.kind === 'file' ? 'file' : open.kind} data-overlay={overlay || undefined}
      aria-label={title} style={overlay && overlayRight > 0 ? { right: overlayRight } : undefined}
      onKeyDown={(e) => {
        // Viewers that use Escape themselves (find bars) keep it, and so do
        // popovers and menus they open, whose keys reach here through portals.
        if (e.key === 'Escape' && !e.defaultPrevented && e.currentTarget.contains(e.target as Node)) {
          e.preventDefault();
          closePanel();
        }
      }}
      className={overlay
        ? 'absolute inset-0 z-20 flex min-w-0 flex-col bg-surface outline-none'
        : 'flex min-w-[380px] flex-1 flex-col border-l border-line bg-surface outline-none'}>
      <header className="flex h-11 shrink-0 items-center gap-2 border-b border-line px-3">
        <h2 data-slot="chat-document-title" title={title} className="min-w-0 flex-1 truncate font-medium">{title}</h2>
        {actions}
        <Button size="icon-sm" variant="ghost" aria-label="Close" title="Close" onClick={closePanel}><X aria-hidden="true" /></Button>
      </header>
      <div className="min-h-0 flex-1">
        <Suspense fallback={waiting}>
          <Body key={key} open={open} conversationId={conversationId} />
        </Suspense>
      </div>
    </aside>
  );
}

/**
 * The divider between the column and the panel: dragged by pointer (Escape
 * while dragging puts it back) or moved by the arrow keys, Home and End; the
 * share is stored when the drag ends. `preview` moves the column while the
 * pointer is down without storing anything.
 */
export function PaneDivider({ column, total, pct, preview }: { column: number; total: number; pct: number; preview: (px: number | null) => void }) {
  const clampPx = (px: number) => Math.min(total - PANEL_MIN, Math.max(COLUMN_MIN, px));
  const { dragging, props } = usePaneDrag({
    width: column,
    widthAt: (startWidth, dx) => clampPx(startWidth + dx),
    preview,
    commit: (px) => storePanePct(sharePct(px, total)),
  });
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (dragging()) return;
    const step = e.shiftKey ? 5 : 1;
    let next: number | null = null;
    if (e.key === 'ArrowLeft') next = pct - step;
    else if (e.key === 'ArrowRight') next = pct + step;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = 100;
    if (next === null) return;
    e.preventDefault();
    storePanePct(sharePct((total * next) / 100, total));
  };
  const min = Math.round((COLUMN_MIN / total) * 100);
  const max = Math.round(((total - PANEL_MIN) / total) * 100);
  return (
    <div {...props} role="separator" aria-orientation="vertical" aria-label="Resize document panel" tabIndex={0}
      aria-valuemin={min} aria-valuemax={max} aria-valuenow={Math.round((column / total) * 100)}
      data-slot="chat-pane-divider" onKeyDown={onKeyDown}
      className="group relative z-10 -mx-1 w-2 shrink-0 cursor-col-resize touch-none outline-none">
      <span className="absolute inset-y-0 left-1/2 w-px -translate-x-1/2 bg-transparent transition-colors group-hover:bg-accent/60 group-focus-visible:bg-accent" />
    </div>
  );
}
