// The integrations catalogue: category rail, search, the ordered and paged
// list, connecting by OAuth or key, and the detail of one integration.
import { useEffect, useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate, useSearch } from '@tanstack/react-router';
import { Plug } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { EmptyState } from '../../kit/EmptyState';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { cn } from '../../kit/cn';
import { toast } from '../../lib/toast';
import { useDebounced } from '../../lib/useDebounced';
import { useTitle } from '../../views/useTitle';
import {
  categoryRail, chosenCategory, connectMode, displayState, listedEntries, pageOf, STATE_TEXT, type CatalogueEntry,
} from '../catalogue';
import { catalogueKey, connectOAuth, fetchCatalogue } from '../data';
import { IntegrationDetail } from './IntegrationDetail';
import { KeyDialog } from './KeyDialog';

export function IntegrationsScreen() {
  useTitle('Integrations');
  const search = useSearch({ strict: false }) as { app?: string; category?: string; connectionId?: string };
  const navigate = useNavigate();
  const list = useQuery({ queryKey: catalogueKey, queryFn: fetchCatalogue });
  const [input, setInput] = useState('');
  const [page, setPage] = useState(1);
  const [keyFor, setKeyFor] = useState<CatalogueEntry | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const query = useDebounced(input);
  const all = useMemo(() => (list.data ?? []).filter((e) => e.slug !== 'custom-mcp'), [list.data]);
  const rail = useMemo(() => categoryRail(all), [all]);
  const category = chosenCategory(search.category, rail);
  const listed = useMemo(() => listedEntries(all, category, query), [all, category, query]);
  const shown = pageOf(listed, page);
  useEffect(() => setPage(1), [category, query]);

  const chooseCategory = (id: string) =>
    void navigate({ to: '/integrations', search: (s: Record<string, unknown>) => ({ ...s, category: id === 'all' ? undefined : id }) as never });
  const openDetail = (slug: string | undefined) =>
    void navigate({ to: '/integrations', search: (s: Record<string, unknown>) => ({ ...s, app: slug, connectionId: undefined }) as never });

  const connect = async (entry: CatalogueEntry) => {
    const mode = connectMode(entry);
    if (mode === 'key') return setKeyFor(entry);
    setBusy(entry.slug);
    const outcome = await connectOAuth(entry.slug);
    setBusy(null);
    if (outcome.kind === 'failed') toast('error', outcome.message);
    else if (outcome.kind === 'done') toast('success', outcome.message);
  };

  const detail = search.app ? (list.data ?? []).find((e) => e.slug === search.app) : undefined;

  return (
    <section data-slot="integrations" className="mx-auto flex w-full max-w-5xl flex-col gap-4 px-6 py-6">
      <header>
        <h1 className="text-xl font-semibold">Integrations</h1>
        <p className="text-text-secondary">Connect your tools so Wendral can work across them.</p>
      </header>
      {search.app ? (
        <IntegrationDetail slug={search.app} entry={detail} onBack={() => openDetail(undefined)} onConnect={(e) => void connect(e)} busy={busy === search.app} />
      ) : (
        <div className="flex gap-6">
          <nav aria-label="Categories" className="flex w-48 shrink-0 flex-col gap-0.5">
            {list.data && rail.map((r) => (
              <Button key={r.id} variant="ghost" size="sm" aria-current={r.id === category ? 'true' : undefined}
                className={cn('justify-between', r.id === category && 'bg-surface-pressed text-text')} onClick={() => chooseCategory(r.id)}>
                <span>{r.label}</span><span className="tabular-nums text-text-tertiary">{r.count}</span>
              </Button>
            ))}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col gap-3">
            <Input type="search" autoFocus placeholder="Search integrations…" aria-label="Search integrations" value={input} onChange={(e) => setInput(e.target.value)} />
            {list.isPending && <div className="flex flex-col gap-2">{[0, 1, 2, 3].map((i) => <Skeleton key={i} className="h-16" />)}</div>}
            {list.isError && (
              <EmptyState alert title="Couldn't load integrations" text="Check your connection and try again."
                action={<Button onClick={() => void list.refetch()}>Try again</Button>} />
            )}
            {list.data && all.length === 0 && <EmptyState title="No integrations yet" />}
            {list.data && all.length > 0 && listed.length === 0 && (
              <EmptyState title="No matches" action={<Button variant="outline" onClick={() => setInput('')}>Clear search</Button>} />
            )}
            <ul className="flex flex-col gap-2" aria-label="Integrations">
              {shown.items.map((e) => (
                <EntryRow key={e.id} entry={e} busy={busy === e.slug} onOpen={() => openDetail(e.slug)} onConnect={() => void connect(e)} />
              ))}
            </ul>
            {shown.pages > 1 && (
              <nav aria-label="Pages" className="flex items-center gap-1">
                <Button variant="ghost" size="sm" disabled={shown.page === 1} onClick={() => setPage(shown.page - 1)}>Previous</Button>
                {Array.from({ length: shown.pages }, (_, i) => i + 1).map((p) => (
                  <Button key={p} size="sm" variant={p === shown.page ? 'secondary' : 'ghost'} aria-label={`Go to page ${p}`}
                    aria-current={p === shown.page ? 'page' : undefined} onClick={() => setPage(p)}>{p}</Button>
                ))}
                <Button variant="ghost" size="sm" disabled={shown.page === shown.pages} onClick={() => setPage(shown.page + 1)}>Next</Button>
              </nav>
            )}
          </div>
        </div>
      )}
      {keyFor && <KeyDialog entry={keyFor} onClose={() => setKeyFor(null)} />}
    </section>
  );
}

function EntryRow({ entry, busy, onOpen, onConnect }: { entry: CatalogueEntry; busy: boolean; onOpen: () => void; onConnect: () => void }) {
  const state = displayState(entry);
  const canConnect = state === 'available' || state === 'needs_reauth';
  return (
    <li data-slot="integration-row" data-slug={entry.slug} data-state={state}
      className="flex items-center gap-3 rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface px-3 py-2.5">
      <span className="flex size-9 shrink-0 items-center justify-center rounded-[var(--wendral-radius)] bg-deep text-text-secondary">
        <Plug className="size-4" aria-hidden="true" />
      </span>
      <button type="button" onClick={onOpen} className="min-w-0 flex-1 text-left outline-none focus-visible:underline">
        <span className="flex items-center gap-2">
          <span className="truncate font-medium">{entry.displayName}</span>
          {STATE_TEXT[state] && <Badge tone={state === 'connected' ? 'accent' : state === 'needs_reauth' ? 'warning' : 'outline'}>{STATE_TEXT[state]}</Badge>}
        </span>
        {entry.tagline && <span className="block truncate text-[0.8125rem] text-text-secondary">{entry.tagline}</span>}
      </button>
      {canConnect && (
        <Button size="sm" variant={state === 'needs_reauth' ? 'default' : 'outline'} disabled={busy} onClick={onConnect} aria-label={`Connect ${entry.displayName}`}>
          {state === 'needs_reauth' ? 'Reconnect' : 'Connect'}
        </Button>
      )}
    </li>
  );
}
