// A review block of a report: each document a row, each question a column,
// grouped as the agent grouped them. Manual columns are filled in by people
// into the review's state document; a chunked review lists its parts, each
// opened from its own artifact.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { cn } from '../kit/cn';
import { Input } from '../kit/Input';
import { Spinner } from '../kit/Spinner';
import { log } from '../lib/log';
import type { ReportBlock } from './report';
import type { FormatContext } from './reportFormat';
import { answerText, groupRows, MANUAL_SCOPE, manualEdit, manualText, readReviewChunk, ReviewIssue, type ReviewColumn, type ReviewDataset, type ReviewRow } from './reviewBlock';
import { ChunkMissing, loadChunkSource } from './reviewChunks';
import { stateApi, type ViewTarget } from './viewData';
import { ViewStateSync, type SaveStatus, type ServerDocument } from './viewState';

const card = 'rounded-[var(--wendral-radius)] border border-line bg-surface p-4';
const SAVE_TEXT: Record<SaveStatus, string | null> = { idle: null, saving: 'Saving…', saved: 'Saved.', not_saved: 'Not saved.' };

export interface ManualState {
  entries: Record<string, unknown> | undefined;
  /** Null when answers cannot be entered here (no saved place, a preview, or not read yet). */
  write: ((rowKey: string, columnKey: string, typed: string) => string | null) | null;
  status: SaveStatus;
  error: string | null;
}

/** The review's state document, read once and written through the paced state writer. */
export function useManualState(target: ViewTarget | null | undefined, docKey: string, enabled: boolean): ManualState {
  const [docs, setDocs] = useState<ServerDocument[] | null>(null);
  const [local, setLocal] = useState<Record<string, unknown>>({});
  const [status, setStatus] = useState<SaveStatus>('idle');
  const [error, setError] = useState<string | null>(null);
  const sync = useRef<ViewStateSync | null>(null);
  const key = target ? `${target.artifactId ?? ''}|${target.conversationId}|${target.viewId}` : '';
  useEffect(() => {
    if (!target || !enabled) return;
    const s = new ViewStateSync(stateApi(target), {
      push: (d) => setDocs(d as ServerDocument[]),
      refused: (w, reason) => {
        log.warn('[report] review answer refused', reason);
        setError('An answer couldn’t be saved. Try again.');
        setLocal((l) => {
          const next = { ...l };
          for (const op of w.ops) delete next[op.entryKey];
          return next;
        });
      },
      status: setStatus,
      log: (m, d) => log.warn(m, d),
    }, (d) => d.map((x) => ({ ...x, entries: Object.fromEntries(Object.entries(x.entries).map(([k, v]) => [k, typeof v === 'object' && v !== null && 'v' in v ? (v as { v: unknown }).v : v])) })));
    sync.current = s;
    void s.read();
    return () => {
      s.detach();
      sync.current = null;
    };
    // The target's identity is its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, enabled]);
  const doc = docs?.find((d) => d.scope === MANUAL_SCOPE && d.docKey === docKey);
  const entries = useMemo(() => ({ ...(doc?.entries ?? {}), ...local }), [doc, local]);
  const writable = !!target && !target.preview && docs !== null;
  return {
    entries,
    status,
    error,
    write: writable ? (rowKey, columnKey, typed) => {
      const edit = manualEdit(rowKey, columnKey, typed);
      if (!edit.ok) return edit.reason;
      if ((entries[edit.op.entryKey] ?? '') === (edit.op.op === 'set' ? edit.op.value : '')) return null;
      setError(null);
      setLocal((l) => ({ ...l, [edit.op.entryKey]: edit.op.op === 'set' ? edit.op.value : undefined }));
      sync.current?.write({ scope: MANUAL_SCOPE, docKey, ops: [edit.op] });
      return null;
    } : null,
  };
}

/** A manual cell: the answer people gave, edited in place where it can be saved. */
function ManualCell({ row, column, label, manual }: { row: ReviewRow; column: ReviewColumn; label: string; manual: ManualState }) {
  const saved = manualText(manual.entries, row._key, column.key);
  const [draft, setDraft] = useState(saved);
  const [issue, setIssue] = useState<string | null>(null);
  useEffect(() => setDraft(saved), [saved]);
  if (!manual.write) return <span className={cn(!saved && 'text-text-tertiary')}>{saved || '—'}</span>;
  const commit = () => setIssue(manual.write?.(row._key, column.key, draft) ?? null);
  return (
    <>
      <Input value={draft} aria-label={`${column.label ?? column.key} for ${label}`} aria-invalid={issue ? true : undefined} placeholder={column.prompt ?? 'Add an answer'}
        className="h-7 min-w-32 px-1.5 text-[0.8125rem]"
        onChange={(e) => setDraft(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            setDraft(saved);
            setIssue(null);
          }
        }} />
      {issue && <p role="alert" className="mt-0.5 text-[0.75rem] text-danger">{issue}</p>}
    </>
  );
}

function ReviewRows({ data, columns, manual }: { data: ReviewDataset; columns: ReviewColumn[]; manual: ManualState }) {
  const name = (row: ReviewRow) => (row._files ?? []).map((i) => data.fileNames?.[i] ?? data.files[i]).join(', ') || row._key;
  return (
    <div className="overflow-x-auto">
      <table className="w-full border-collapse text-[0.8125rem]">
        <thead>
          <tr className="border-b border-line text-left text-text-secondary">
            <th scope="col" className="py-1.5 pr-3 font-medium">Document</th>
            {columns.map((c) => <th key={c.key} scope="col" title={c.prompt} data-type={c.type} className="py-1.5 pr-3 font-medium">{c.label ?? c.key}</th>)}
          </tr>
        </thead>
        {groupRows(data.rows ?? []).map(({ group, rows }) => (
          <tbody key={group ?? ''}>
            {group && <tr><th scope="rowgroup" colSpan={columns.length + 1} className="pt-3 pb-1 text-left text-[0.75rem] font-medium uppercase tracking-wide text-text-tertiary">{group}</th></tr>}
            {rows.map((r) => (
              <tr key={r._key} data-row={r._key} className="border-b border-line/60 align-top">
                <th scope="row" className="py-1.5 pr-3 text-left font-medium">{name(r)}</th>
                {columns.map((c) => {
                  if (c.type === 'manual') return <td key={c.key} data-column={c.key} className="py-1 pr-3"><ManualCell row={r} column={c} label={name(r)} manual={manual} /></td>;
                  const v = data.cells?.[`${r._key}.${c.key}`];
                  return (
                    <td key={c.key} data-column={c.key} className={cn('py-1.5 pr-3', c.type === 'verbatim' && 'italic', (v === null || v === undefined) && 'text-text-tertiary')}>
                      {c.type === 'tag' || c.type === 'tags'
                        ? (Array.isArray(v) ? v : v == null ? [] : [v]).map((t) => <Badge key={String(t)} className="mr-1">{String(t)}</Badge>)
                        : answerText(c, v)}
                      {(c.type === 'tag' || c.type === 'tags') && (v === null || v === undefined || (Array.isArray(v) && v.length === 0)) && '—'}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        ))}
      </table>
    </div>
  );
}

/** One part of a chunked review, read from its artifact once opened. */
function ChunkPart({ chunk, columns, parent, spaceId, manual }: { chunk: { ref: string; from: string; to: string }; columns: ReviewColumn[]; parent: ReviewDataset; spaceId: string | null; manual: ManualState }) {
  const q = useQuery({
    queryKey: ['review-chunk', spaceId, chunk.ref],
    queryFn: async () => readReviewChunk(await loadChunkSource(chunk.ref, spaceId), columns, parent, chunk),
    staleTime: 300_000,
    retry: false,
  });
  if (q.isPending) return <p data-slot="review-part-state" className="flex items-center gap-2 py-2 text-text-secondary"><Spinner />Opening this part…</p>;
  if (q.isError) {
    const e = q.error;
    const text = e instanceof ChunkMissing ? 'This part isn’t available yet.' : e instanceof ReviewIssue ? `This part couldn't be read (${e.path}: ${e.message}).` : 'Couldn’t open this part.';
    return (
      <div data-slot="review-part-state" role="alert" className="flex items-center gap-3 py-2 text-text-secondary">
        <p>{text}</p>
        {!(e instanceof ReviewIssue) && <Button size="sm" variant="secondary" onClick={() => void q.refetch()}>Try again</Button>}
      </div>
    );
  }
  return <ReviewRows data={q.data} columns={columns} manual={manual} />;
}

export function ReviewView({ block: b, data, ctx, target, spaceId }: { block: ReportBlock; data: ReviewDataset | undefined; ctx: FormatContext; target?: ViewTarget | null; spaceId?: string | null }) {
  const columns = b.columns as ReviewColumn[];
  const hasManual = columns.some((c) => c.type === 'manual');
  const manual = useManualState(target, String(b.state), hasManual && !!data);
  const [open, setOpen] = useState<number | null>(null);
  const run = b.run as { at: string };
  const at = new Date(run.at);
  const when = Number.isNaN(at.getTime()) ? run.at : new Intl.DateTimeFormat(ctx.locale, { dateStyle: 'medium', timeStyle: 'short' }).format(at);
  const saving = hasManual ? SAVE_TEXT[manual.status] : null;
  const header = (
    <header className="mb-3 flex flex-col gap-1">
      <div className="flex items-baseline gap-2">
        <h3 className="min-w-0 flex-1 font-semibold">{String(b.title)}</h3>
        {saving && <span data-slot="review-save-status" role="status" className="text-[0.75rem] text-text-tertiary">{saving}</span>}
      </div>
      <p className="text-[0.8125rem] text-text-tertiary">Reviewed {when}{data ? ` · ${data.files.length} ${data.files.length === 1 ? 'document' : 'documents'}` : ''}</p>
      {typeof b.instructions === 'string' && <p className="whitespace-pre-wrap text-text-secondary">{b.instructions}</p>}
      {manual.error && <p role="alert" className="text-[0.8125rem] text-danger">{manual.error}</p>}
    </header>
  );
  if (!data) {
    return <section data-slot="report-review" className={card}>{header}<p className="text-text-secondary">This review has no rows.</p></section>;
  }
  if (data.chunks) {
    const chunks = data.chunks;
    return (
      <section data-slot="report-review" data-chunked="true" lang={typeof b.language === 'string' ? b.language : undefined} className={card}>
        {header}
        <p className="mb-2 text-text-secondary">This review comes in {chunks.length} parts. Open one to see its documents.</p>
        <ol className="flex flex-col gap-1">
          {chunks.map((c, i) => (
            <li key={c.ref} data-slot="review-part" data-open={open === i ? 'true' : 'false'}>
              <div className="flex items-center gap-2">
                <span className="min-w-0 flex-1 truncate">Part {i + 1} <span className="text-text-tertiary">· {c.from} – {c.to}</span></span>
                <Button size="sm" variant={open === i ? 'secondary' : 'ghost'} aria-expanded={open === i} onClick={() => setOpen(open === i ? null : i)}>
                  {open === i ? `Close part ${i + 1}` : `Open part ${i + 1}`}
                </Button>
              </div>
              {open === i && <ChunkPart chunk={c} columns={columns} parent={data} spaceId={spaceId ?? null} manual={manual} />}
            </li>
          ))}
        </ol>
      </section>
    );
  }
  return (
    <section data-slot="report-review" lang={typeof b.language === 'string' ? b.language : undefined} className={card}>
      {header}
      <ReviewRows data={data} columns={columns} manual={manual} />
    </section>
  );
}
