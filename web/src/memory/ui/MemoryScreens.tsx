// The memory tabs: the overview's figures and growth, browsing items with
// their source trail, versions and related items and the actions on them,
// inferred items to review, batch forgetting, the connected sources'
// content with each connection's settings, and themes.
import { lazy, Suspense, useState } from 'react';
import { useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Checkbox } from '../../kit/Checkbox';
import { ConfirmDialog, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { EmptyState } from '../../kit/EmptyState';
import { Field } from '../../kit/Field';
import { Input, Textarea } from '../../kit/Input';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { Switch } from '../../kit/Switch';
import { toast } from '../../lib/toast';
import { useDebounced } from '../../lib/useDebounced';
import {
  applyBatch, correct, fetchAnalytics, fetchCommunities, fetchConnection, fetchDetail, fetchFileText, fetchInferred, fetchItems, fetchSources, forget, forgetContent,
  memoryKey, reviewInferred, searchBatch, setConnectionScope, setIngestion, shareWithOrg, undoBatch, undoCorrection,
} from '../data';
import {
  batchChoice, forgetButtonText, forgottenText, growthSeries, itemsText, overviewFigures, provenanceText, SCOPE_LABELS, tierLabel,
  type BatchCandidate, type ContentSource, type MemoryItem, type MemoryView,
} from '../model';
import { useMemoryView } from './MemoryFrame';

const GrowthChart = lazy(() => import('./GrowthChart'));
const when = (iso?: string | null) => (iso ? new Date(iso).toLocaleDateString(undefined, { dateStyle: 'medium' }) : '');
const refresh = (v: MemoryView) => void queryClient.invalidateQueries({ queryKey: memoryKey(v) });
const failedText = (e: unknown, fallback: string) => (e instanceof ApiServerError && e.status === 403 && e.message ? e.message : fallback);

/** One action at a time: busy while it runs, its failure said in a toast. */
function useAction(): [boolean, (work: () => Promise<void>, failure: string) => Promise<void>] {
  const [busy, setBusy] = useState(false);
  const act = async (work: () => Promise<void>, failure: string) => {
    setBusy(true);
    try {
      await work();
    } catch (e) {
      toast('error', failedText(e, failure));
    } finally {
      setBusy(false);
    }
  };
  return [busy, act];
}

function LoadError({ what, retry }: { what: string; retry: () => void }) {
  return <EmptyState alert title={`${what} couldn’t be loaded.`} text="Check your connection and try again." action={<Button onClick={retry}>Try again</Button>} />;
}

export function MemoryOverview() {
  const view = useMemoryView();
  const analytics = useQuery({ queryKey: memoryKey(view, 'analytics'), queryFn: () => fetchAnalytics(view), staleTime: 60_000 });
  if (analytics.isError) return <LoadError what="Your memory" retry={() => void analytics.refetch()} />;
  if (!analytics.data) return <div className="grid grid-cols-4 gap-3">{[0, 1, 2, 3].map((i) => <Skeleton key={i} className="h-20" />)}</div>;
  const series = growthSeries(analytics.data.growth);
  return (
    <div data-slot="memory-overview" className="flex flex-col gap-4">
      <dl className="grid grid-cols-2 gap-3 sm:grid-cols-4">
        {overviewFigures(analytics.data).map((f) => (
          <div key={f.label} className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface px-4 py-3">
            <dt className="text-[0.8125rem] text-text-secondary">{f.label}</dt>
            <dd className="text-2xl font-semibold tabular-nums">{f.value}</dd>
          </div>
        ))}
      </dl>
      <section aria-label="Growth" className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-4">
        <h2 className="mb-2 font-medium">How it grew</h2>
        {series.length < 2
          ? <p className="text-text-secondary">The line appears once it has learned on two different days.</p>
          : <Suspense fallback={<Skeleton className="h-48" />}><GrowthChart points={series} /></Suspense>}
      </section>
    </div>
  );
}

/** The text Wendral read from a file a memory came from, in a dialog. */
function FileTextButton({ fileId, title }: { fileId: string; title: string }) {
  const view = useMemoryView();
  const [open, setOpen] = useState(false);
  const text = useQuery({ queryKey: memoryKey(view, 'file', fileId, 'text'), queryFn: () => fetchFileText(view, fileId), enabled: open, staleTime: 300_000 });
  return (
    <>
      <Button size="sm" variant="link" className="h-auto px-0" onClick={() => setOpen(true)}>Read the text</Button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent data-slot="memory-file-text" className="flex max-h-[80vh] max-w-2xl flex-col gap-3">
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>The text Wendral read from this file.</DialogDescription>
          {text.isPending && <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-4" />)}</div>}
          {text.isError && <LoadError what="This file’s text" retry={() => void text.refetch()} />}
          {text.data !== undefined && (text.data.trim() === ''
            ? <p className="text-text-secondary">No text was read from this file.</p>
            : <pre className="min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-words rounded-[var(--wendral-radius)] border border-line bg-canvas p-3 font-sans text-[0.8125rem]">{text.data}</pre>)}
          <DialogFooter><Button variant="secondary" onClick={() => setOpen(false)}>Close</Button></DialogFooter>
        </DialogContent>
      </Dialog>
    </>
  );
}

export function MemoryBrowse() {
  const view = useMemoryView();
  const [input, setInput] = useState('');
  const [keyword, setKeyword] = useState(false);
  const q = useDebounced(input.trim());
  const items = useInfiniteQuery({
    queryKey: memoryKey(view, 'list', q, keyword),
    queryFn: ({ pageParam }) => fetchItems(view, q, keyword, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.pagination.hasMore ? last.pagination.nextCursor : undefined),
  });
  const list = items.data?.pages.flatMap((p) => p.items) ?? [];
  return (
    <div data-slot="memory-browse" className="flex flex-col gap-4">
      <InferredReview />
      <div className="flex items-center gap-3">
        <Input type="search" className="flex-1" placeholder="Search what it knows" aria-label="Search memory" value={input} onChange={(e) => setInput(e.target.value)} />
        <label className="flex items-center gap-2 text-[0.8125rem] text-text-secondary">
          <Switch checked={keyword} onCheckedChange={setKeyword} aria-label="Exact words" />Exact words
        </label>
      </div>
      {items.isPending && <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-14" />)}</div>}
      {items.isError && <LoadError what="Memories" retry={() => void items.refetch()} />}
      {items.data && list.length === 0 && (q ? <EmptyState title="No matches" text="Try other words, or turn off exact words." /> : <EmptyState title="Nothing remembered yet" text="As you work with Wendral, what it learns shows up here." />)}
      <ul className="flex flex-col gap-2">{list.map((m) => <MemoryRow key={m.id} item={m} />)}</ul>
      {items.hasNextPage && <div><Button variant="ghost" size="sm" onClick={() => void items.fetchNextPage()}>Show more</Button></div>}
      <BatchForget />
    </div>
  );
}

function MemoryRow({ item }: { item: MemoryItem }) {
  const view = useMemoryView();
  const [open, setOpen] = useState(false);
  const [wrong, setWrong] = useState(false);
  const [asking, setAsking] = useState(false);
  const [busy, act] = useAction();
  const detail = useQuery({ queryKey: memoryKey(view, 'item', item.id), queryFn: () => fetchDetail(view, item.id), enabled: open });
  const doForget = () => act(async () => {
    await forget(view, item.id);
    setAsking(false);
    toast('success', 'Forgotten.');
    refresh(view);
  }, 'Couldn’t forget it. Try again.');
  const doShare = () => act(async () => {
    await shareWithOrg(item.id);
    toast('success', 'Shared with your organization.');
    refresh(view);
  }, 'Couldn’t share it. Try again.');
  return (
    <li data-slot="memory-row" className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface px-3 py-2">
      <div className="flex items-start gap-3">
        <button type="button" aria-expanded={open} className="min-w-0 flex-1 text-left outline-none focus-visible:ring-2 focus-visible:ring-accent" onClick={() => setOpen(!open)}>
          <p>{item.content}</p>
          <p className="text-[0.8125rem] text-text-tertiary">
            {[SCOPE_LABELS[item.scope] ?? item.scope, tierLabel(item.tier), item.updatedAt || item.createdAt ? `Updated ${when(item.updatedAt ?? item.createdAt)}` : ''].filter(Boolean).join(' · ')}
          </p>
        </button>
        <div className="flex shrink-0 gap-1">
          <Button size="sm" variant="ghost" onClick={() => setWrong(true)}>Mark as wrong</Button>
          {item.scope === 'personal' && view.scope === 'personal' && <Button size="sm" variant="ghost" disabled={busy} onClick={() => void doShare()}>Share with organization</Button>}
          <Button size="sm" variant="ghost" onClick={() => setAsking(true)}>Forget</Button>
        </div>
      </div>
      {open && (
        <div className="mt-2 grid gap-3 border-t border-line pt-2 sm:grid-cols-3">
          {detail.isPending && <Skeleton className="h-16 sm:col-span-3" />}
          {detail.isError && <p role="alert" className="text-text-secondary sm:col-span-3">The details couldn’t be loaded. <Button variant="link" onClick={() => void detail.refetch()}>Try again</Button></p>}
          {detail.data && (
            <>
              <section aria-label="Source trail">
                <h3 className="text-[0.8125rem] font-medium">Source trail</h3>
                {detail.data.provenance.length === 0 ? <p className="text-[0.8125rem] text-text-tertiary">No sources recorded.</p>
                  : <ol className="text-[0.8125rem] text-text-secondary">{detail.data.provenance.map((s, i) => (
                    <li key={i} className="flex items-center gap-2">
                      <span>{provenanceText(s)}{s.at ? ` · ${when(s.at)}` : ''}</span>
                      {s.kind === 'file' && typeof s.fileId === 'string' && s.fileId !== '' && <FileTextButton fileId={s.fileId} title={s.label || 'File'} />}
                    </li>
                  ))}</ol>}
              </section>
              <section aria-label="How this evolved">
                <h3 className="text-[0.8125rem] font-medium">How this evolved</h3>
                {detail.data.versions.length === 0 ? <p className="text-[0.8125rem] text-text-tertiary">It hasn’t changed.</p>
                  : <ol className="text-[0.8125rem] text-text-secondary">{detail.data.versions.map((v) => <li key={v.version}>v{v.version}: {v.content}</li>)}</ol>}
              </section>
              <section aria-label="Related">
                <h3 className="text-[0.8125rem] font-medium">Related</h3>
                {detail.data.related.length === 0 ? <p className="text-[0.8125rem] text-text-tertiary">Nothing related yet.</p>
                  : <ul className="text-[0.8125rem] text-text-secondary">{detail.data.related.map((r) => <li key={r.id}>{r.content}</li>)}</ul>}
              </section>
            </>
          )}
        </div>
      )}
      <CorrectDialog open={wrong} onOpenChange={setWrong} item={item} />
      <ConfirmDialog open={asking} onOpenChange={setAsking} title="Forget this memory?" description="Wendral stops using it right away." confirmLabel="Forget" destructive busy={busy} onConfirm={() => void doForget()} />
    </li>
  );
}

function CorrectDialog({ open, onOpenChange, item }: { open: boolean; onOpenChange: (open: boolean) => void; item: MemoryItem }) {
  const view = useMemoryView();
  const [text, setText] = useState('');
  const [busy, act] = useAction();
  const send = () => act(async () => {
    const answer = await correct(view, item.id, text);
    onOpenChange(false);
    setText('');
    refresh(view);
    const correctionId = answer?.correctionId;
    toast('success', 'Memory corrected.', undefined, correctionId ? {
      action: {
        label: 'Undo',
        onClick: () => void undoCorrection(view, correctionId).then(() => refresh(view), () => toast('error', 'Couldn’t undo the correction.')),
      },
    } : {});
  }, 'Couldn’t correct it. Try again.');
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent>
        <DialogTitle>Mark as wrong</DialogTitle>
        <DialogDescription>“{item.content}”</DialogDescription>
        <Field label="What’s right instead (optional)">
          <Textarea value={text} onChange={(e) => setText(e.target.value)} rows={3} />
        </Field>
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button disabled={busy} onClick={() => void send()}>Correct it</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function InferredReview() {
  const view = useMemoryView();
  const inferred = useQuery({ queryKey: memoryKey(view, 'inferred'), queryFn: () => fetchInferred(view) });
  const [busy, setBusy] = useState<string | null>(null);
  if (!inferred.data || inferred.data.length === 0) return null;
  const review = async (id: string, action: 'accept' | 'reject') => {
    setBusy(id);
    try {
      await reviewInferred(view, id, action);
      refresh(view);
    } catch (e) {
      toast('error', failedText(e, 'Couldn’t save your answer. Try again.'));
    } finally {
      setBusy(null);
    }
  };
  return (
    <section aria-label="To review" data-slot="memory-inferred" className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3">
      <h2 className="font-medium">It thinks it noticed</h2>
      <p className="text-[0.8125rem] text-text-secondary">Keep what is right; what you discard is forgotten.</p>
      <ul className="mt-2 flex flex-col gap-1">
        {inferred.data.map((m) => (
          <li key={m.id} className="flex items-center gap-3">
            <span className="min-w-0 flex-1">{m.content}</span>
            <Button size="sm" variant="outline" disabled={busy === m.id} onClick={() => void review(m.id, 'accept')}>Keep</Button>
            <Button size="sm" variant="ghost" disabled={busy === m.id} onClick={() => void review(m.id, 'reject')}>Discard</Button>
          </li>
        ))}
      </ul>
    </section>
  );
}

function BatchForget() {
  const view = useMemoryView();
  const [query, setQuery] = useState('');
  const [batch, setBatch] = useState<{ id: string; ordered: BatchCandidate[] } | null>(null);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [busy, act] = useAction();
  const search = () => act(async () => {
    if (query.trim() === '') return;
    const answer = await searchBatch(view, query);
    const { ordered, chosen: picked } = batchChoice(answer?.candidates ?? []);
    setBatch({ id: answer.batchId, ordered });
    setChosen(picked);
  }, 'Couldn’t search. Try again.');
  const apply = () => act(async () => {
    if (!batch) return;
    const ids = batch.ordered.filter((c) => chosen.has(c.id)).map((c) => c.id);
    await applyBatch(view, batch.id, ids);
    const id = batch.id;
    setBatch(null);
    refresh(view);
    toast('success', forgottenText(ids.length), undefined, {
      action: { label: 'Undo', onClick: () => void undoBatch(view, id, ids).then(() => refresh(view), () => toast('error', 'Couldn’t bring them back.')) },
    });
  }, 'Couldn’t forget them. Try again.');
  return (
    <section aria-label="Forget in bulk" data-slot="memory-batch" className="flex flex-col gap-2 border-t border-line pt-4">
      <h2 className="font-medium">Forget in bulk</h2>
      <form className="flex gap-2" onSubmit={(e) => { e.preventDefault(); void search(); }}>
        <Input className="flex-1" placeholder="Everything about…" aria-label="What to forget" value={query} onChange={(e) => setQuery(e.target.value)} />
        <Button type="submit" variant="outline" disabled={busy || query.trim() === ''}>Find</Button>
      </form>
      {batch && batch.ordered.length === 0 && <p className="text-text-secondary">Nothing it knows matches that.</p>}
      {batch && batch.ordered.length > 0 && (
        <>
          <ul className="flex flex-col gap-1">
            {batch.ordered.map((c) => (
              <li key={c.id}>
                <label className="flex items-center gap-2">
                  <Checkbox checked={chosen.has(c.id)}
                    onCheckedChange={(on) => { const next = new Set(chosen); if (on === true) next.add(c.id); else next.delete(c.id); setChosen(next); }} />
                  <span>{c.content}</span>
                </label>
              </li>
            ))}
          </ul>
          <div className="flex gap-2">
            <Button variant="destructive" disabled={busy || chosen.size === 0} onClick={() => void apply()}>{forgetButtonText(chosen.size)}</Button>
            <Button variant="ghost" onClick={() => setBatch(null)}>Cancel</Button>
          </div>
        </>
      )}
    </section>
  );
}

export function MemoryFiles() {
  const view = useMemoryView();
  const sources = useQuery({ queryKey: memoryKey(view, 'sources'), queryFn: () => fetchSources(view) });
  if (sources.isError) return <LoadError what="Your connected content" retry={() => void sources.refetch()} />;
  if (!sources.data) return <Skeleton className="h-24" />;
  if (sources.data.length === 0) return <EmptyState title="No connected content" text="Connect a tool on the Integrations page and what it shares shows up here." />;
  return <ul data-slot="memory-files" className="flex flex-col gap-3">{sources.data.map((s) => <SourceRow key={s.connectionId} source={s} />)}</ul>;
}

function SourceRow({ source }: { source: ContentSource }) {
  const view = useMemoryView();
  const settingsKey = memoryKey(view, 'connection', source.connectionId);
  const settings = useQuery({ queryKey: settingsKey, queryFn: () => fetchConnection(view, source.connectionId) });
  const [forgetting, setForgetting] = useState<{ key?: string; title: string } | null>(null);
  const [busy, act] = useAction();
  const change = (run: () => Promise<unknown>) => act(async () => {
    await run();
    await queryClient.invalidateQueries({ queryKey: settingsKey });
  }, 'Couldn’t change that. Try again.');
  const doForget = () => act(async () => {
    if (!forgetting) return;
    await forgetContent(view, source.connectionId, forgetting.key);
    setForgetting(null);
    toast('success', 'Forgotten.');
    refresh(view);
  }, 'Couldn’t forget it. Try again.');
  const s = settings.data;
  return (
    <li data-slot="memory-source" className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3">
      <div className="flex items-center gap-3">
        <div className="min-w-0 flex-1">
          <p className="font-medium">{source.name}</p>
          <p className="text-[0.8125rem] text-text-tertiary">{[itemsText(source.items), source.lastSyncedAt ? `Last read ${when(source.lastSyncedAt)}` : ''].filter(Boolean).join(' · ')}</p>
        </div>
        {s && (
          <>
            <label className="flex items-center gap-2 text-[0.8125rem] text-text-secondary">
              <Switch checked={s.ingestion?.enabled !== false} disabled={busy} aria-label={`Learn from ${source.name}`}
                onCheckedChange={(on) => void change(() => setIngestion(view, source.connectionId, on))} />Learn from it
            </label>
            <Select aria-label={`Who ${source.name} memories are for`} className="w-44" value={s.scope ?? 'personal'} disabled={busy}
              onChange={(e) => void change(() => setConnectionScope(view, source.connectionId, e.target.value as 'personal' | 'org'))}
              options={[{ value: 'personal', label: 'Only me' }, { value: 'org', label: 'My organization' }]} />
          </>
        )}
        <Button size="sm" variant="ghost" onClick={() => setForgetting({ title: source.name })}>Forget all</Button>
      </div>
      {(source.contents ?? []).length > 0 && (
        <ul className="mt-2 flex flex-col gap-1 border-t border-line pt-2">
          {(source.contents ?? []).map((c) => (
            <li key={c.key} className="flex items-center gap-3 text-[0.8125rem]">
              <span className="min-w-0 flex-1 truncate">{c.title}</span>
              <Badge tone="outline">{itemsText(c.items)}</Badge>
              <Button size="sm" variant="ghost" onClick={() => setForgetting({ key: c.key, title: c.title })}>Forget</Button>
            </li>
          ))}
        </ul>
      )}
      <ConfirmDialog open={forgetting !== null} onOpenChange={(o) => !o && setForgetting(null)} title={`Forget what it learned from ${forgetting?.title ?? ''}?`}
        description="The content stays where it is; Wendral stops remembering it." confirmLabel="Forget" destructive busy={busy} onConfirm={() => void doForget()} />
    </li>
  );
}

export function MemoryThemes() {
  const view = useMemoryView();
  const themes = useQuery({ queryKey: memoryKey(view, 'communities'), queryFn: () => fetchCommunities(view), staleTime: 60_000 });
  const [open, setOpen] = useState<string | null>(null);
  if (themes.isError) return <LoadError what="Themes" retry={() => void themes.refetch()} />;
  if (!themes.data) return <Skeleton className="h-24" />;
  if (themes.data.length === 0) return <EmptyState title="No themes yet" text="Themes appear once enough memories belong together." />;
  return (
    <ul data-slot="memory-themes" className="grid gap-3 sm:grid-cols-2">
      {themes.data.map((t) => (
        <li key={t.id} className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3">
          <button type="button" aria-expanded={open === t.id} className="w-full text-left outline-none focus-visible:ring-2 focus-visible:ring-accent" onClick={() => setOpen(open === t.id ? null : t.id)}>
            <p className="font-medium">{t.name}</p>
            {t.summary && <p className="text-[0.8125rem] text-text-secondary">{t.summary}</p>}
            <p className="text-[0.8125rem] text-text-tertiary">{itemsText(t.size ?? t.memories?.length ?? 0)}</p>
          </button>
          {open === t.id && <ul className="mt-2 list-disc pl-5 text-[0.8125rem]">{(t.memories ?? []).map((m) => <li key={m.id}>{m.content}</li>)}</ul>}
        </li>
      ))}
    </ul>
  );
}

