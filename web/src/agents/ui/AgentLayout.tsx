// One agent: its header, the sub-screen links and their outlet; not found
// and load failures in the screen's words.
import { useQuery } from '@tanstack/react-query';
import { Link, Outlet, useParams } from '@tanstack/react-router';
import { ApiServerError } from '../../gateway/errors';
import { Avatar } from '../../kit/Avatar';
import { Button } from '../../kit/Button';
import { EmptyState } from '../../kit/EmptyState';
import { Skeleton } from '../../kit/Skeleton';
import { useTitle } from '../../views/useTitle';
import { agentKey, fetchAgent, type Agent } from '../data';

const TABS: Array<{ to: string; label: string }> = [
  { to: '', label: 'Overview' },
  { to: 'activity', label: 'Activity' },
  { to: 'autonomy', label: 'Autonomy' },
  { to: 'instructions', label: 'Instructions' },
  { to: 'personality', label: 'Personality' },
  { to: 'model', label: 'Model' },
  { to: 'profile', label: 'Profile' },
  { to: 'skills', label: 'Skills' },
  { to: 'memory', label: 'Memory' },
  { to: 'sharing', label: 'Sharing' },
  { to: 'inbox', label: 'Inbox' },
];

export function useAgentId(): string {
  return (useParams({ strict: false }) as { id?: string }).id ?? '';
}

export function useAgent() {
  const id = useAgentId();
  return useQuery({ queryKey: agentKey(id), queryFn: () => fetchAgent(id), enabled: id !== '' });
}

export function AgentLayout() {
  const agent = useAgent();
  useTitle(agent.data?.name ?? 'Agent');
  if (agent.isError) {
    const gone = agent.error instanceof ApiServerError && (agent.error.status === 404 || agent.error.status === 403);
    return (
      <section className="mx-auto w-full max-w-3xl px-6 py-10">
        {gone
          ? <EmptyState alert title="Agent not found" text="This agent doesn't exist or isn't available to you." action={<Button asChild variant="outline"><Link to="/agents">All agents</Link></Button>} />
          : <EmptyState alert title="Something went wrong" text="We couldn't load this agent. Please try again." action={<Button onClick={() => void agent.refetch()}>Try again</Button>} />}
      </section>
    );
  }
  if (!agent.data) return <section className="mx-auto w-full max-w-3xl px-6 py-6"><Skeleton className="h-16" /></section>;
  return <AgentFrame agent={agent.data} />;
}

function AgentFrame({ agent }: { agent: Agent }) {
  return (
    <section data-slot="agent" className="mx-auto flex w-full max-w-3xl flex-col gap-4 px-6 py-6">
      <header className="flex items-center gap-3">
        <Avatar name={agent.name} src={agent.avatarUrl ?? undefined} size={40} />
        <div className="min-w-0">
          <h1 className="truncate text-xl font-semibold">{agent.name}</h1>
          <p className="truncate text-text-secondary">@{agent.handle}{agent.roleTitle ? ` · ${agent.roleTitle}` : ''}</p>
        </div>
      </header>
      <nav aria-label="Agent sections" className="flex flex-wrap gap-1 border-b border-line">
        {TABS.map((t) => (
          <Link key={t.label} to={`/agents/$id${t.to ? `/${t.to}` : ''}` as '/agents/$id'} params={{ id: agent.id }} activeOptions={{ exact: true }}
            className="-mb-px border-b-2 border-transparent px-2.5 py-1.5 text-[0.8125rem] font-medium text-text-secondary hover:text-text data-[status=active]:border-accent data-[status=active]:text-text">
            {t.label}
          </Link>
        ))}
      </nav>
      <Outlet />
    </section>
  );
}
