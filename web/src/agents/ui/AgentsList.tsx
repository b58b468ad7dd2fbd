// The organisation's agents: search, the list with each agent's autonomy,
// and the way to a new one.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { Plus } from 'lucide-react';
import { Avatar } from '../../kit/Avatar';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { EmptyState } from '../../kit/EmptyState';
import { Input } from '../../kit/Input';
import { Skeleton } from '../../kit/Skeleton';
import { useDebounced } from '../../lib/useDebounced';
import { useTitle } from '../../views/useTitle';
import { agentsKey, AUTONOMY_LEVELS, fetchAgents } from '../data';

export function AgentsList() {
  useTitle('Agents');
  const [input, setInput] = useState('');
  const q = useDebounced(input.trim());
  const list = useQuery({ queryKey: agentsKey(q), queryFn: () => fetchAgents(q) });
  const agents = list.data ?? [];
  return (
    <section data-slot="agents" className="mx-auto flex w-full max-w-3xl flex-col gap-4 px-6 py-6">
      <header className="flex items-start justify-between gap-4">
        <div>
          <h1 className="text-xl font-semibold">Agents</h1>
          <p className="text-text-secondary">Your organization’s AI teammates: how much they act on their own, what they know and how they speak.</p>
        </div>
        <Button asChild><Link to="/agents/new"><Plus className="size-4" aria-hidden="true" />New agent</Link></Button>
      </header>
      <Input type="search" placeholder="Search agents" aria-label="Search agents" value={input} onChange={(e) => setInput(e.target.value)} />
      {list.isPending && <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-14" />)}</div>}
      {list.isError && <EmptyState alert title="Couldn’t load agents" text="Check your connection and try again." action={<Button onClick={() => void list.refetch()}>Try again</Button>} />}
      {list.data && agents.length === 0 && (q
        ? <EmptyState title="No matches" text="Try a different word." />
        : <EmptyState title="No agents yet" text="Create your first agent to hand it work." action={<Button asChild><Link to="/agents/new">New agent</Link></Button>} />)}
      <ul className="flex flex-col gap-1" aria-label="Agents">
        {agents.map((a) => {
          const level = AUTONOMY_LEVELS.find((l) => l.value === (a.autonomyLevel ?? a.trust));
          return (
            <li key={a.id}>
              <Link to="/agents/$id" params={{ id: a.id }} data-slot="agent-row"
                className="flex items-center gap-3 rounded-[var(--wendral-radius)] px-2 py-2 hover:bg-surface-hover">
                <Avatar name={a.name} src={a.avatarUrl ?? undefined} size={32} />
                <span className="min-w-0 flex-1">
                  <span className="block truncate font-medium">{a.name}</span>
                  <span className="block truncate text-[0.8125rem] text-text-tertiary">@{a.handle}{a.roleTitle || a.title ? ` · ${a.roleTitle ?? a.title}` : ''}</span>
                </span>
                {level && <Badge tone="outline">{level.label}</Badge>}
              </Link>
            </li>
          );
        })}
      </ul>
    </section>
  );
}
