// The artifacts list: tabs, search, and a card per artifact with who can see
// it, its shared state and, for live views, the refresh schedule.
import { useState } from 'react';
import { useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { FileText } from 'lucide-react';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { EmptyState } from '../../kit/EmptyState';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { Tabs, TabsList, TabsTrigger } from '../../kit/Tabs';
import { session } from '../../session/session';
import { useDebounced } from '../../lib/useDebounced';
import { useSeenOnce } from '../../lib/useInView';
import { useTitle } from '../../views/useTitle';
import { displayTitle } from '../../artifacts/artifactFile';
import { artifactsKey, detailKey, fetchArtifactsPage, fetchDetail, fetchState, resetAll, setVisibility } from '../data';
import { canReset, emptyState, isLiveView, resetOutcome, resettable, scopeChip, stateSummaryText, TABS, type ArtifactSummary, type Tab } from '../model';
import { ScheduleEditor } from './ScheduleEditor';

const when = (iso?: string | null) => (iso ? new Date(iso).toLocaleDateString(undefined, { dateStyle: 'medium' }) : '');

export function ArtifactsScreen() {
  useTitle('Artifacts');
  const [tab, setTab] = useState<Tab>('all');
  const [input, setInput] = useState('');
  const q = useDebounced(input.trim());
  const list = useInfiniteQuery({
    queryKey: artifactsKey(tab, q),
    queryFn: ({ pageParam }) => fetchArtifactsPage(tab, q, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.hasMore ? (last.nextCursor ?? undefined) : undefined),
    staleTime: 30_000,
  });
  const items = list.data?.pages.flatMap((p) => p.artifacts) ?? [];
  const empty = emptyState(tab, q !== '');
  return (
    <section data-slot="artifacts" className="mx-auto flex w-full max-w-6xl flex-col gap-4 px-6 py-6">
      <header>
        <h1 className="text-xl font-semibold">Artifacts</h1>
        <p className="text-text-secondary">Everything your agents have built — dashboards, documents, pages and diagrams.</p>
      </header>
      <div className="flex items-center justify-between gap-4">
        <Tabs value={tab} onValueChange={(v) => setTab(v as Tab)}>
          <TabsList aria-label="Artifact views">{TABS.map((t) => <TabsTrigger key={t.value} value={t.value}>{t.label}</TabsTrigger>)}</TabsList>
        </Tabs>
        <Input type="search" className="w-72" placeholder="Search artifacts" aria-label="Search artifacts" value={input} onChange={(e) => setInput(e.target.value)} />
      </div>
      {list.isPending && <div className="grid grid-cols-3 gap-3">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-56" />)}</div>}
      {list.isError && <EmptyState alert title="Artifacts could not be loaded." action={<Button onClick={() => void list.refetch()}>Try again</Button>} />}
      {list.data && items.length === 0 && <EmptyState title={empty.title} text={empty.text} />}
      <ul className="grid grid-cols-[repeat(auto-fill,minmax(16rem,1fr))] gap-3" aria-label="Artifacts">
        {items.map((a) => <ArtifactCard key={a.file.id} artifact={a} />)}
      </ul>
      {list.hasNextPage && <div><Button variant="ghost" onClick={() => void list.fetchNextPage()}>Load more</Button></div>}
    </section>
  );
}

function ArtifactCard({ artifact: a }: { artifact: ArtifactSummary }) {
  const [ref, seen] = useSeenOnce<HTMLLIElement>();
  const detail = useQuery({ queryKey: detailKey(a.file.id), queryFn: () => fetchDetail(a.file.id), enabled: seen, staleTime: 300_000 });
  const [sending, setSending] = useState(false);
  const [resetting, setResetting] = useState(false);
  const [status, setStatus] = useState<string | null>(null);
  const me = session.get().member?.id ?? null;
  const title = displayTitle(a.file);
  const visibility = a.file.visibility === 'org' ? 'org' : 'private';
  const changeable = a.container?.type === 'conversation' || a.container?.type === 'org';
  const summary = stateSummaryText(detail.data?.state);
  const sharedEntries = detail.data?.state?.shared?.entries ?? 0;
  const author = detail.data?.authorHumanId ?? a.authorHumanId ?? null;
  const live = isLiveView(a) && a.container?.type === 'conversation';
  const schedule = detail.data?.refreshSchedule ?? null;
  const owns = a.grantedVia === 'owner';

  const change = async (next: 'private' | 'org') => {
    if (next === visibility) return;
    setSending(true);
    try {
      await setVisibility(a.file.id, next);
      await queryClient.invalidateQueries({ queryKey: ['artifacts'] });
    } catch {
      setStatus('Couldn’t change who can see it. Try again.');
    } finally {
      setSending(false);
    }
  };
  const reset = async () => {
    setResetting(false);
    try {
      const docs = resettable(await fetchState(a.file.id));
      setStatus(resetOutcome(await resetAll(a.file.id, docs)));
      void queryClient.invalidateQueries({ queryKey: detailKey(a.file.id) });
    } catch {
      setStatus('Shared state couldn\'t be reset. Try again.');
    }
  };
  const people = detail.data?.state?.shared?.contributors?.length ?? 0;
  return (
    <li ref={ref} data-slot="artifact-card" data-file={a.file.id} className="flex flex-col overflow-hidden rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface">
      <Link to="/artifact/$fileId" params={{ fileId: a.file.id }} aria-label="Open" className="flex h-[132px] items-center justify-center bg-deep text-text-tertiary">
        <FileText className="size-8" aria-hidden="true" />
      </Link>
      <div className="flex flex-1 flex-col gap-1.5 p-3">
        <Link to="/artifact/$fileId" params={{ fileId: a.file.id }} className="truncate font-medium hover:underline">{title}</Link>
        <p className="text-[0.8125rem] text-text-tertiary">
          {isLiveView(a) && 'Live view · '}
          {`Updated ${when(a.file.updatedAt ?? a.file.createdAt)}`}
          {(a.file.version ?? 1) >= 2 && <> · <Link to="/artifact/$fileId" params={{ fileId: a.file.id }} search={{ versions: true } as never} title="Versions" className="hover:underline">v{a.file.version}</Link></>}
          {schedule?.scheduleText ? ` · ${schedule.scheduleText}` : ''}
        </p>
        <div className="flex flex-wrap items-center gap-2"><Badge tone="outline">{scopeChip(a)}</Badge></div>
        {summary && (
          <p className="flex items-center gap-2 text-[0.8125rem] text-text-secondary" data-slot="state-summary">
            {summary}
            {canReset(author, me, sharedEntries) && <Button size="sm" variant="link" onClick={() => setResetting(true)}>Reset</Button>}
          </p>
        )}
        {changeable && (
          <div role="radiogroup" aria-label="Change who can see this" className="flex gap-1">
            {(['private', 'org'] as const).map((v) => (
              <Button key={v} size="sm" role="radio" aria-checked={visibility === v} variant={visibility === v ? 'secondary' : 'ghost'} disabled={sending} onClick={() => void change(v)}>
                {v === 'private' ? 'Only me' : 'Shared'}
              </Button>
            ))}
          </div>
        )}
        {live && owns && detail.data && <ScheduleEditor artifactId={a.file.id} schedule={schedule} memberId={me} />}
        {status && <p role="status" className="text-[0.8125rem] text-text-secondary">{status}</p>}
      </div>
      <ConfirmDialog open={resetting} onOpenChange={setResetting} destructive confirmLabel="Reset"
        title={`Reset ${sharedEntries === 1 ? '1 shared item' : `${sharedEntries} shared items`} from ${people === 1 ? '1 person' : `${people} people`}?`}
        description="Everyone who opens this view will see it empty. Private notes are not affected. This cannot be undone." onConfirm={() => void reset()} />
    </li>
  );
}
