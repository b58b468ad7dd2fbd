// The Word viewer: the document drawn by docx-preview with its tracked
// changes marked, and a review pane whose decisions are applied to the
// package itself and handed back as the document's new bytes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Check, ChevronDown, ChevronUp, Save, X } from 'lucide-react';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { Spinner } from '../kit/Spinner';
import { cn } from '../kit/cn';
import { log } from '../lib/log';
import type { OfficeViewerProps } from './officeProps';
import { changesLabel, decideChanges, listChanges, type Decision, type TrackedChange } from './docxReview';
import './docx.css';

export type DocxMode = 'viewing' | 'suggesting' | 'editing';

export interface RevisionDecision {
  revisionIds: string[];
  decision: Decision;
  bytes: Uint8Array;
}

export interface DocxViewerProps extends OfficeViewerProps {
  initialMode?: DocxMode;
  /** A revision id to scroll to once the document is drawn. */
  focusRevision?: string;
  onRevisionDecision?: (d: RevisionDecision) => void;
}

type Drawn = { state: 'drawing' } | { state: 'ready' } | { state: 'failed'; error: unknown };

export default function DocxViewer({ bytes: initial, name, onSaveCopy, focusRevision, onRevisionDecision }: DocxViewerProps) {
  const [bytes, setBytes] = useState<ArrayBuffer>(initial);
  const [changes, setChanges] = useState<TrackedChange[]>([]);
  const [decided, setDecided] = useState(0);
  const [index, setIndex] = useState(0);
  const [busy, setBusy] = useState(false);
  const [failedDecision, setFailedDecision] = useState(false);
  const [drawn, setDrawn] = useState<Drawn>({ state: 'drawing' });
  const body = useRef<HTMLDivElement>(null);
  const styles = useRef<HTMLDivElement>(null);
  const focused = useRef(false);

  useEffect(() => setBytes(initial), [initial]);
  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const [{ renderAsync }, list] = await Promise.all([import('docx-preview'), listChanges(bytes)]);
        const b = body.current;
        const s = styles.current;
        if (!live || !b || !s) return;
        await renderAsync(bytes, b, s, {
          className: 'docx', inWrapper: true, breakPages: true, ignoreLastRenderedPageBreak: true, renderChanges: true, renderComments: false,
          // Images and fonts as data: addresses, which the page policy allows.
          useBase64URL: true, experimental: false,
        });
        if (!live) return;
        setChanges(list);
        setDrawn({ state: 'ready' });
      } catch (error) {
        if (live) setDrawn({ state: 'failed', error });
      }
    })();
    return () => { live = false; };
  }, [bytes]);

  // Changes are marked in the drawn body in document order.
  const markOf = useCallback((i: number) => body.current?.querySelectorAll<HTMLElement>('ins, del')[i] ?? null, []);
  const focus = useCallback((i: number) => {
    body.current?.querySelectorAll('[data-review-current]').forEach((e) => e.removeAttribute('data-review-current'));
    const mark = markOf(i);
    if (!mark) return;
    mark.setAttribute('data-review-current', '');
    mark.scrollIntoView({ block: 'center' });
  }, [markOf]);

  useEffect(() => {
    if (drawn.state !== 'ready' || changes.length === 0) return;
    let at = Math.min(index, changes.length - 1);
    if (!focused.current && focusRevision) {
      focused.current = true;
      const wanted = changes.findIndex((c) => c.id === focusRevision);
      if (wanted >= 0) at = wanted;
    }
    if (at !== index) setIndex(at);
    focus(at);
  }, [drawn, changes, index, focusRevision, focus]);

  const decide = async (ids: string[], decision: Decision) => {
    setBusy(true);
    setFailedDecision(false);
    try {
      const next = await decideChanges(bytes, ids, decision);
      onRevisionDecision?.({ revisionIds: ids, decision, bytes: next });
      setDecided((n) => n + ids.length);
      setDrawn({ state: 'drawing' });
      setBytes(next.slice().buffer);
    } catch (e) {
      log.warn('[docx-viewer] a decision failed', e);
      setFailedDecision(true);
    } finally {
      setBusy(false);
    }
  };

  if (drawn.state === 'failed') throw drawn.error instanceof Error ? drawn.error : new Error(String(drawn.error));
  const total = changes.length;
  const current = changes[Math.min(index, total - 1)];
  return (
    // In a narrow panel the review pane goes under the document instead of taking most of its width.
    <div data-slot="docx-viewer" data-changes={drawn.state === 'ready' ? total : undefined} className="@container/docx h-full min-h-0">
    <div className="flex h-full min-h-0 flex-col @min-[40rem]/docx:flex-row">
      <div className="relative min-h-0 flex-1 overflow-auto bg-deep">
        {drawn.state === 'drawing' && <div className="absolute inset-0 z-[1] flex items-center justify-center gap-2 bg-deep/70 text-text-secondary"><Spinner />Loading document…</div>}
        <div ref={styles} />
        <div ref={body} data-slot="docx-body" className="docx-review" />
      </div>
      {(total > 0 || decided > 0) && (
        <aside data-slot="docx-review" aria-label="Review" className="flex max-h-[45%] shrink-0 flex-col gap-3 overflow-y-auto border-t border-line bg-surface p-3 text-[0.8125rem] @min-[40rem]/docx:max-h-none @min-[40rem]/docx:w-72 @min-[40rem]/docx:border-t-0 @min-[40rem]/docx:border-l">
          <header className="flex items-center justify-between">
            <h2 className="font-semibold">Review</h2>
            <span className="text-text-secondary" title="Read the document and its markup">Viewing</span>
          </header>
          {total === 0 ? (
            <div data-slot="docx-review-done" className="flex flex-col gap-2">
              <p className="font-medium">All changes reviewed</p>
              <p className="text-text-secondary">Save a copy to keep the result.</p>
              <Button size="sm" variant="secondary" onClick={() => onSaveCopy(bytes, name)}><Save aria-hidden="true" />Save copy</Button>
            </div>
          ) : (
            <>
              <div className="flex items-center gap-1">
                <Badge>Changes</Badge>
                <span data-slot="docx-review-count" className="flex-1 text-text-secondary">{changesLabel(total)}</span>
                <Button size="icon-sm" variant="ghost" aria-label="Previous change" disabled={busy} onClick={() => setIndex((index - 1 + total) % total)}><ChevronUp aria-hidden="true" /></Button>
                <span data-slot="docx-review-position" className="tabular-nums text-text-tertiary">{Math.min(index, total - 1) + 1} of {total}</span>
                <Button size="icon-sm" variant="ghost" aria-label="Next change" disabled={busy} onClick={() => setIndex((index + 1) % total)}><ChevronDown aria-hidden="true" /></Button>
              </div>
              {current && (
                <div data-slot="docx-change" data-kind={current.kind} className="flex flex-col gap-1.5 rounded-[var(--wendral-radius)] border border-line p-2">
                  <p className="text-text-secondary">{current.author} · {current.kind === 'insertion' ? 'Inserted' : 'Deleted'}</p>
                  <p className={cn('whitespace-pre-wrap break-words', current.kind === 'deletion' ? 'text-danger line-through' : 'text-accent')}>{current.text || '(formatting)'}</p>
                  <div className="flex gap-1">
                    <Button size="sm" disabled={busy} onClick={() => void decide([current.id], 'accept')}><Check aria-hidden="true" />Accept</Button>
                    <Button size="sm" variant="secondary" disabled={busy} onClick={() => void decide([current.id], 'reject')}><X aria-hidden="true" />Reject</Button>
                  </div>
                </div>
              )}
              {failedDecision && <p role="alert" className="text-danger">That change couldn't be updated. Try again.</p>}
              <div className="mt-auto flex gap-1">
                <Button size="sm" variant="secondary" disabled={busy} onClick={() => void decide(changes.map((c) => c.id), 'accept')}>Accept all</Button>
                <Button size="sm" variant="ghost" disabled={busy} onClick={() => void decide(changes.map((c) => c.id), 'reject')}>Reject all</Button>
              </div>
            </>
          )}
        </aside>
      )}
    </div>
    </div>
  );
}
