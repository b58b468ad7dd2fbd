// Suggested edits of Word files under an assistant message: one group per
// edited document, with the member's accept and reject choices, applying
// them, and the Word viewer for reviewing an edit in place.
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Check, FileText, X } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Notice } from '../../kit/Notice';
import { Spinner } from '../../kit/Spinner';
import { cn } from '../../kit/cn';
import { log } from '../../lib/log';
import { useStore } from '../../lib/store';
import { downloadChatFile } from '../../uploads/saves';
import { isDarkTheme, theme, themeName } from '../../theme/theme';
import { ViewerBoundary } from '../../viewers/DocumentPanel';
import { saveCopy } from '../../viewers/documents';
import type { RevisionDecision } from '../../viewers/DocxViewer';
import { reviewCalls } from '../calls';
import {
  applyDecisions, applyingLabel, applyLabel, decideAll, docxEditRefs, documentTitle, loadChanges, outcomeNotice, reasonLabel, saveViewerDecisions,
  shownText, statusLabel, toggle, VIEWER_SAVE_FAILED, type ApplyOutcome, type Decision, type DocxChanges, type DocxEditRef, type SuggestedEdit,
} from '../edits';

const DocxViewer = lazy(() => import('../../viewers/DocxViewer'));

export const changesKey = (conversationId: string, fileId: string) => ['conversations', conversationId, 'files', fileId, 'docx-changes'];

function EditText({ label, value, truncated, removed }: { label: string; value: string; truncated: boolean; removed?: boolean }) {
  if (!value) return null;
  const shown = shownText(value, truncated);
  return (
    <p className="whitespace-pre-wrap break-words">
      <span className="text-text-tertiary">{label} </span>
      <span className={removed ? 'text-danger line-through' : 'text-accent'}>{shown.text}</span>
      {shown.shortened && <span className="text-text-tertiary"> (text shortened)</span>}
    </p>
  );
}

function EditRow({ edit, number, decision, busy, onDecide, onOpen }: {
  edit: SuggestedEdit; number: number; decision: Decision | undefined; busy: boolean; onDecide: (d: Decision) => void; onOpen: (() => void) | null;
}) {
  const status = statusLabel(edit, decision);
  const pending = edit.status === 'pending';
  return (
    <li data-slot="docx-edit" data-edit-id={edit.id} data-status={status} className="flex flex-col gap-1.5 border-t border-line px-3 py-2.5 first:border-t-0">
      <div className="flex items-center gap-2">
        <p className="flex-1 font-medium">Suggested edit {number}</p>
        <Badge className={cn(edit.status === 'not_applied' && 'text-warning', (decision || edit.status === 'accepted') && 'text-accent')}>{status}</Badge>
      </div>
      <EditText label="Removed:" value={edit.removed} truncated={edit.truncated} removed />
      <EditText label="Added:" value={edit.added} truncated={edit.truncated} />
      {edit.status === 'not_applied' && <p className="text-text-secondary">Not applied: {reasonLabel(edit.reason)}</p>}
      {pending && (
        <div className="flex flex-wrap gap-1">
          <Button size="sm" variant={decision === 'accept' ? 'default' : 'secondary'} aria-pressed={decision === 'accept'} disabled={busy} onClick={() => onDecide('accept')}>
            <Check aria-hidden="true" />Accept
          </Button>
          <Button size="sm" variant={decision === 'reject' ? 'default' : 'secondary'} aria-pressed={decision === 'reject'} disabled={busy} onClick={() => onDecide('reject')}>
            <X aria-hidden="true" />Reject
          </Button>
          {onOpen && <Button size="sm" variant="ghost" disabled={busy} onClick={onOpen}>Open in viewer to review</Button>}
        </div>
      )}
    </li>
  );
}

type ViewerLoad = { state: 'loading' } | { state: 'ready'; bytes: ArrayBuffer } | { state: 'failed' };

/** The Word viewer in a dialog; whatever was decided in it is saved when it closes. */
function ReviewDialog({ conversationId, changes, focusRevision, onClosed }: {
  conversationId: string; changes: DocxChanges; focusRevision: string; onClosed: (saved: boolean) => void;
}) {
  const [load, setLoad] = useState<ViewerLoad>({ state: 'loading' });
  const [saving, setSaving] = useState(false);
  const [failed, setFailed] = useState(false);
  const latest = useRef<Uint8Array | null>(null);
  const side = useStore(theme, (t) => (isDarkTheme(themeName(t)) ? 'dark' : 'light'));

  useEffect(() => {
    let live = true;
    downloadChatFile(conversationId, changes.baseFileId).then(
      (bytes) => live && setLoad({ state: 'ready', bytes }),
      (e: unknown) => {
        log.warn('[docx-edits] the document failed to load', e);
        if (live) setLoad({ state: 'failed' });
      },
    );
    return () => { live = false; };
  }, [conversationId, changes.baseFileId]);

  const close = async () => {
    if (saving) return;
    const bytes = latest.current;
    if (!bytes) return onClosed(false);
    setSaving(true);
    setFailed(false);
    try {
      await saveViewerDecisions(reviewCalls, conversationId, changes, bytes);
      onClosed(true);
    } catch (e) {
      log.warn('[docx-edits] the reviewed document was not saved', e);
      setFailed(true);
      setSaving(false);
    }
  };

  const name = changes.name || 'document.docx';
  return (
    <Dialog open onOpenChange={(open) => { if (!open) void close(); }}>
      <DialogContent data-slot="docx-review-dialog" className="top-[5vh] flex h-[88vh] w-[min(72rem,calc(100vw-2rem))] flex-col gap-3" aria-describedby={undefined}>
        <DialogTitle>{name}</DialogTitle>
        <div className="min-h-0 flex-1 overflow-hidden rounded-[var(--wendral-radius)] border border-line">
          {load.state === 'loading' && <div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>}
          {load.state === 'failed' && <p role="alert" className="flex h-full items-center justify-center text-text-secondary">Couldn’t open the document.</p>}
          {load.state === 'ready' && (
            <ViewerBoundary fallback={<p role="alert" className="flex h-full items-center justify-center text-text-secondary">This document can’t be shown here. Download it to review it in Word.</p>}>
              <Suspense fallback={<div className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>}>
                <DocxViewer bytes={load.bytes} name={name} side={side} initialMode="viewing" focusRevision={focusRevision}
                  onSaveCopy={(bytes, n) => void saveCopy(bytes, n).catch((e: unknown) => log.warn('[docx-edits] save copy failed', e))}
                  onRevisionDecision={(d: RevisionDecision) => { latest.current = d.bytes; }} />
              </Suspense>
            </ViewerBoundary>
          )}
        </div>
        {failed && <p role="alert" className="text-danger">{VIEWER_SAVE_FAILED}</p>}
        <DialogFooter>
          <Button disabled={saving} onClick={() => void close()}>{saving ? <><Spinner />Saving</> : 'Done'}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function DocumentEdits({ conversationId, doc }: { conversationId: string; doc: DocxEditRef }) {
  const queryClient = useQueryClient();
  const key = changesKey(conversationId, doc.fileId);
  const query = useQuery({ queryKey: key, queryFn: () => loadChanges(reviewCalls, conversationId, doc), retry: false, staleTime: 30_000 });
  const [decisions, setDecisions] = useState<Map<string, Decision>>(new Map());
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const [outcome, setOutcome] = useState<ApplyOutcome | null>(null);
  const [reviewing, setReviewing] = useState<string | null>(null);
  const changes = query.data;
  const name = changes?.name || doc.name;
  const version = changes?.version ?? doc.version;
  const busy = progress !== null;

  const refresh = async () => {
    await queryClient.invalidateQueries({ queryKey: key });
    setDecisions(new Map());
  };
  const apply = async () => {
    if (!changes) return;
    setOutcome(null);
    const result = await applyDecisions(reviewCalls, conversationId, changes, decisions, (done, total) => setProgress({ done, total }));
    setProgress(null);
    setOutcome(result);
    if (result.kind !== 'failed') await refresh();
  };

  const pending = changes?.edits.filter((e) => e.status === 'pending') ?? [];
  const chosen = pending.filter((e) => decisions.has(e.id)).length;
  const notice = outcome ? outcomeNotice(outcome) : null;
  return (
    <section data-slot="docx-edits" data-file-id={doc.fileId} className="overflow-hidden rounded-[var(--wendral-radius)] border border-line bg-surface text-[0.875rem]">
      <header className="flex items-center gap-2 border-b border-line px-3 py-2">
        <FileText className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
        <h3 className="min-w-0 flex-1 truncate font-medium">{documentTitle(name)}</h3>
        {version !== null && <Badge>v{version}</Badge>}
      </header>
      {query.isPending && <p className="flex items-center gap-2 px-3 py-3 text-text-secondary"><Spinner />Loading suggested edits…</p>}
      {query.isError && (
        <div className="flex items-center gap-2 px-3 py-3 text-text-secondary">
          <p className="flex-1">These suggested edits couldn’t load.</p>
          <Button size="sm" variant="secondary" onClick={() => void query.refetch()}>Try again</Button>
        </div>
      )}
      {changes && (
        <>
          <ol>
            {changes.edits.map((e, i) => (
              <EditRow key={e.id} edit={e} number={i + 1} decision={decisions.get(e.id)} busy={busy}
                onDecide={(d) => setDecisions((m) => toggle(m, e.id, d))}
                onOpen={e.revisionId ? () => setReviewing(e.revisionId) : null} />
            ))}
          </ol>
          {(pending.length > 0 || notice) && (
            <footer className="flex flex-col gap-2 border-t border-line px-3 py-2.5">
              {notice && <Notice data-slot="docx-edits-notice" tone={notice.tone}>{notice.text}</Notice>}
              {pending.length > 0 && (
                <div className="flex flex-wrap items-center gap-1">
                  <Button size="sm" variant="ghost" disabled={busy} onClick={() => setDecisions(decideAll(changes.edits, 'accept'))}>Accept all</Button>
                  <Button size="sm" variant="ghost" disabled={busy} onClick={() => setDecisions(decideAll(changes.edits, 'reject'))}>Reject all</Button>
                  <span className="flex-1" />
                  {progress && <span data-slot="docx-edits-progress" className="text-text-secondary">{applyingLabel(progress.done, progress.total)}</span>}
                  <Button size="sm" disabled={busy || chosen === 0} onClick={() => void apply()}>{applyLabel(chosen)}</Button>
                </div>
              )}
            </footer>
          )}
        </>
      )}
      {changes && reviewing && (
        <ReviewDialog conversationId={conversationId} changes={changes} focusRevision={reviewing}
          onClosed={(saved) => {
            setReviewing(null);
            if (saved) void refresh();
          }} />
      )}
    </section>
  );
}

/** The suggested edits a message carries, one group per document. */
export default function DocxEdits({ conversationId, edits }: { conversationId: string; edits: unknown }) {
  const docs = docxEditRefs(edits);
  if (docs.length === 0) return null;
  return (
    <div data-slot="chat-docx-edits" className="flex flex-col gap-2">
      {docs.map((d) => <DocumentEdits key={d.fileId} conversationId={conversationId} doc={d} />)}
    </div>
  );
}
