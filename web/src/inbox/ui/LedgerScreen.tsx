// The ledger ("/inbox/ledger"): everything archived, newest first, grouped
// by day, with the merge decisions below.
import { useInfiniteQuery } from '@tanstack/react-query';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Skeleton } from '../../kit/Skeleton';
import { useStore } from '../../lib/store';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { fetchInbox, INBOX_ROOT_KEY } from '../api';
import { timeOf, type InboxItem } from '../types';
import { kindLabel } from './Card';

const PAGE = 50;

export function dayGroup(item: InboxItem, now: Date): string {
  const at = timeOf(item);
  const start = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  if (at >= start) return 'Today';
  if (at >= start - 86_400_000) return 'Yesterday';
  return new Intl.DateTimeFormat(undefined, { weekday: 'long', month: 'long', day: 'numeric' }).format(new Date(at));
}

function usePaged(scope: string, query: Parameters<typeof fetchInbox>[0]) {
  const orgId = useStore(session, (s) => s.activeOrgId);
  return useInfiniteQuery({
    queryKey: [...INBOX_ROOT_KEY, orgId, scope],
    queryFn: ({ pageParam }) => fetchInbox({ ...query, limit: PAGE, cursor: pageParam }),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.pagination.hasMore ? last.pagination.nextCursor : null),
  });
}

function Rows({ items }: { items: InboxItem[] }) {
  const groups: Array<{ title: string; rows: InboxItem[] }> = [];
  const now = new Date();
  for (const item of items) {
    const title = dayGroup(item, now);
    const last = groups[groups.length - 1];
    if (last?.title === title) last.rows.push(item);
    else groups.push({ title, rows: [item] });
  }
  return (
    <>
      {groups.map((g) => (
        <section key={g.title} aria-label={g.title}>
          <h3 className="mb-1 text-[0.8125rem] font-medium text-text-tertiary">{g.title}</h3>
          <ul className="flex flex-col divide-y divide-line rounded-xl border border-line bg-surface">
            {g.rows.map((i) => (
              <li key={i.id} data-slot="ledger-row" className="flex items-center gap-2 px-3 py-2">
                <Badge tone="neutral">{kindLabel(i.kind)}</Badge>
                <span className="min-w-0 flex-1 truncate">{i.title}</span>
                {i.autoArchived && <Badge tone="accent" title="Filed on arrival — never needed you">Auto</Badge>}
              </li>
            ))}
          </ul>
        </section>
      ))}
    </>
  );
}

export function LedgerScreen() {
  useTitle('Ledger');
  const archived = usePaged('__ledger', { state: 'archived', sort: 'recency' });
  const merges = usePaged('__merges', { state: 'actioned', kind: 'recommendation', sort: 'recency' });
  const items = archived.data?.pages.flatMap((p) => p.items) ?? [];
  const mergeItems = merges.data?.pages.flatMap((p) => p.items) ?? [];
  return (
    <section data-slot="inbox-ledger" className="mx-auto flex w-full max-w-3xl flex-col gap-4 overflow-y-auto px-6 py-6">
      <header>
        <h1 className="text-xl font-semibold">Ledger</h1>
        <p className="text-text-secondary">Everything archived — receipts filed automatically and cards you cleared.</p>
      </header>
      {archived.isPending ? <Skeleton className="h-24" /> : archived.isError ? (
        <p className="text-text-secondary">Couldn’t load the ledger. <Button variant="link" size="sm" onClick={() => void archived.refetch()}>Try again</Button></p>
      ) : <Rows items={items} />}
      {archived.hasNextPage ? (
        <Button variant="secondary" size="sm" className="self-center" disabled={archived.isFetchingNextPage} onClick={() => void archived.fetchNextPage()}>Load more</Button>
      ) : archived.data && <p className="text-center text-[0.8125rem] text-text-tertiary">That’s everything</p>}
      {mergeItems.length > 0 && (
        <section aria-label="Merge decisions" className="flex flex-col gap-2">
          <h2 className="font-medium">Merge decisions</h2>
          <Rows items={mergeItems} />
        </section>
      )}
    </section>
  );
}
