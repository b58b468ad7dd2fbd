// An artifact an agent delivered in its answer: badge, title, a preview of
// its kind, and saving it as a file.
import { lazy, Suspense, useEffect, useRef } from 'react';
import { Download, PanelRightOpen } from 'lucide-react';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { Spinner } from '../kit/Spinner';
import { toast } from '../lib/toast';
import { useStore } from '../lib/store';
import { docPane } from '../chat/ui/docPane';
import { log } from '../lib/log';
import { saveTextFile } from '../uploads/saves';
import { ArtifactFrame } from './ArtifactFrame';
import type { BlockArtifact } from './blocks';
import { KIND_BADGE, KIND_TITLE, exportFilename, htmlForSaving } from './kinds';
import type { Resolved } from './revisions';
import { ViewFrame } from './ViewFrame';
import { guardViewSource } from './viewGuard';

const Markdown = lazy(() => import('../chat/ui/Markdown'));
const ReportView = lazy(() => import('./ReportView'));
const PanelView = lazy(() => import('./PanelView'));

/** Calls `onMount` once it is drawn; inside a Suspense boundary, once what it waited for is. */
export function Mounted({ onMount }: { onMount?: () => void }) {
  const ran = useRef(false);
  useEffect(() => {
    if (ran.current) return;
    ran.current = true;
    onMount?.();
  }, [onMount]);
  return null;
}

/**
 * An artifact's surface of its kind: in its card, or filling the chat's
 * document panel (`fill`). `onReady` is called once the surface is drawn: a
 * frame when it loaded, a live view when it rendered (or refused to run).
 */
export function ArtifactPreview({ artifact, content, conversationId, fill = false, onReady }: {
  artifact: BlockArtifact; content: string; conversationId?: string; fill?: boolean; onReady?: () => void;
}) {
  const target = conversationId ? { conversationId, viewId: artifact.id } : null;
  if (fill) {
    switch (artifact.type) {
      case 'app':
        return <ViewFrame source={content} title={artifact.title} target={target} fill onReady={onReady} />;
      case 'html':
        return <ArtifactFrame content={content} title={`${artifact.title} preview`} fill onLoad={onReady} />;
      case 'svg':
        return <ArtifactFrame content={`<div style="display:flex;justify-content:center;padding:12px">${content}</div>`} title={`${artifact.title} preview`} fill onLoad={onReady} />;
      default:
        return <div className="h-full overflow-auto"><ArtifactPreview artifact={artifact} content={content} conversationId={conversationId} onReady={onReady} /></div>;
    }
  }
  switch (artifact.type) {
    case 'app':
      return <div className="p-2"><ViewFrame source={content} title={artifact.title} target={target} onReady={onReady} /></div>;
    case 'view-spec':
      return <Suspense fallback={<Spinner />}><PanelView source={content} title={artifact.title} target={target} /><Mounted onMount={onReady} /></Suspense>;
    case 'html':
      return <ArtifactFrame content={content} title={`${artifact.title} preview`} onLoad={onReady} />;
    case 'svg':
      return <ArtifactFrame content={`<div style="display:flex;justify-content:center;padding:12px">${content}</div>`} title={`${artifact.title} preview`} onLoad={onReady} />;
    case 'markdown':
      return <Suspense fallback={<Spinner />}><div className="px-4 py-3"><Markdown text={content} /></div><Mounted onMount={onReady} /></Suspense>;
    case 'report':
      return <Suspense fallback={<Spinner />}><ReportView source={content} target={target} /><Mounted onMount={onReady} /></Suspense>;
    default:
      return <><pre data-slot="artifact-card-code" className="max-h-80 overflow-auto p-3 font-mono text-[0.8125rem]"><code>{content}</code></pre><Mounted onMount={onReady} /></>;
  }
}

export function ArtifactCard({ artifact: block, resolved, streaming, conversationId, onOpen }: {
  artifact: BlockArtifact; resolved: Resolved; streaming: boolean; conversationId?: string;
  /** Shows the artifact in the document panel beside the conversation. */
  onOpen?: (artifact: BlockArtifact, content: string) => void;
}) {
  // A patch names no title of its own: it keeps the one of the artifact it revises.
  const artifact = block.patch && resolved.ok && resolved.title ? { ...block, title: resolved.title } : block;
  // From the click until the panel has drawn it.
  const preparing = useStore(docPane, (s) => s.preparing?.kind === 'artifact' && s.preparing.artifact.id === artifact.id && resolved.ok && s.preparing.content === resolved.content);
  const save = async (content: string) => {
    try {
      await saveTextFile(exportFilename({ title: artifact.title, id: artifact.id, kind: artifact.type, lang: artifact.lang }), artifact.type === 'html' ? htmlForSaving(content, artifact.title) : content);
    } catch (e) {
      log.warn('[artifact] save failed', e);
      toast('error', 'This file couldn’t be saved. Try again.');
    }
  };
  return (
    <section data-slot="artifact-card" data-kind={artifact.type} className="my-2 overflow-hidden rounded-[var(--wendral-radius)] border border-line bg-surface">
      <header className="flex items-center gap-2 border-b border-line px-3 py-2">
        <Badge>{KIND_BADGE[artifact.type]}</Badge>
        <p className="min-w-0 flex-1 truncate font-medium" title={KIND_TITLE[artifact.type]}>{artifact.title}</p>
        {artifact.type === 'app' && resolved.ok && <ReadsLine source={resolved.content} />}
        {resolved.ok && onOpen && (
          <Button size="sm" variant="ghost" data-slot="artifact-card-open" disabled={preparing} aria-busy={preparing || undefined} onClick={() => onOpen(artifact, resolved.content)}>
            {preparing ? <><Spinner />Preparing to open…</> : <><PanelRightOpen aria-hidden="true" />Open in panel</>}
          </Button>
        )}
        {resolved.ok && (
          <Button size="sm" variant="ghost" onClick={() => void save(resolved.content)}><Download aria-hidden="true" />Save</Button>
        )}
      </header>
      {resolved.ok ? (
        <ArtifactPreview artifact={artifact} content={resolved.content} conversationId={conversationId} />
      ) : streaming ? (
        <p className="flex items-center gap-2 px-3 py-3 text-text-secondary"><Spinner />Updating…</p>
      ) : (
        <p data-slot="artifact-card-failed" className="px-3 py-3 text-text-secondary">This update could not be applied — ask for the page again.</p>
      )}
    </section>
  );
}

/** What a live view reads, as its card says it. */
function ReadsLine({ source }: { source: string }) {
  const g = guardViewSource(source);
  if (!g.ok || g.reads.length === 0) return null;
  const names = [...new Set(g.reads.map((r) => [r.integration, ...r.path].join('.')))];
  return <span data-slot="artifact-card-reads" className="truncate text-[0.8125rem] text-text-tertiary">reads {names.join(' · ')}</span>;
}

/** A block the reply was still writing (or stopped in). */
export function OpenArtifactCard({ streaming }: { streaming: boolean }) {
  return (
    <section data-slot="artifact-card-open" className="my-2 rounded-[var(--wendral-radius)] border border-line bg-surface px-3 py-3 text-text-secondary">
      {streaming ? <span className="flex items-center gap-2"><Spinner />Building preview…</span> : 'Preview interrupted — the reply stopped before the artifact finished.'}
    </section>
  );
}
