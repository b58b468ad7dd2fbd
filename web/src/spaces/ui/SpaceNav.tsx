// The column beside every screen of a space: its name, its channels, its
// pinned windows, its agents with their live dots, and the links to members
// and settings.
import type { ReactNode } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { FileText, Hash, Plug, Settings, Users } from 'lucide-react';
import { cn } from '../../kit/cn';
import { Avatar } from '../../kit/Avatar';
import { Skeleton } from '../../kit/Skeleton';
import { spaceFullQuery } from '../../lib/spaces';
import { useStore } from '../../lib/store';
import { activityRegistry, mergeActivity } from '../../inbox/activity';
import type { SpaceRecord } from '../api';
import { fetchSpaceDirectory, spaceDirectoryKey } from '../board';
import { SpaceWindows } from './SpaceWindows';

const row = 'flex items-center gap-1.5 rounded-[var(--wendral-radius)] px-2 py-1 hover:bg-surface-hover';

export function SpaceNav({ spaceId, channelId }: { spaceId: string; channelId?: string }) {
  const full = useQuery(spaceFullQuery(spaceId));
  const space = full.data as SpaceRecord | undefined;
  return (
    <nav aria-label="Channels" className="flex w-52 shrink-0 flex-col gap-0.5 overflow-y-auto border-r border-line p-2">
      <h1 className="truncate px-2 py-1 font-semibold">{space?.name ?? <Skeleton className="h-5 w-24" />}</h1>
      {(space?.channels ?? []).map((c) => (
        <Link key={c.id} to="/spaces/$id/channels/$channelId" params={{ id: spaceId, channelId: c.id }} className={cn(row, c.id === channelId && 'bg-surface-hover font-medium')}>
          <Hash className="size-3.5 text-text-tertiary" aria-hidden="true" />{c.name}
        </Link>
      ))}
      <SpaceWindows spaceId={spaceId} channels={space?.channels ?? []} />
      <SpaceAgents spaceId={spaceId} />
      <Link to="/spaces/$id/files" params={{ id: spaceId }} className={cn(row, 'mt-auto text-text-secondary')}>
        <FileText className="size-3.5 text-text-tertiary" aria-hidden="true" />Files
      </Link>
      <Link to="/spaces/$id/members" params={{ id: spaceId }} className={cn(row, 'text-text-secondary')}>
        <Users className="size-3.5 text-text-tertiary" aria-hidden="true" />Members
      </Link>
      <Link to="/spaces/$id/integrations" params={{ id: spaceId }} className={cn(row, 'text-text-secondary')}>
        <Plug className="size-3.5 text-text-tertiary" aria-hidden="true" />Integrations
      </Link>
      <Link to="/spaces/$id/settings" params={{ id: spaceId }} className={cn(row, 'text-text-secondary')}>
        <Settings className="size-3.5 text-text-tertiary" aria-hidden="true" />Settings
      </Link>
    </nav>
  );
}

/** The space's agents from its directory, each with its live dot (from every source of the registry). */
function SpaceAgents({ spaceId }: { spaceId: string }) {
  const directory = useQuery({ queryKey: spaceDirectoryKey(spaceId), queryFn: () => fetchSpaceDirectory(spaceId) });
  const sources = useStore(activityRegistry, (s) => s.sources);
  const agents = directory.data?.agents ?? [];
  if (agents.length === 0) return null;
  const activity = Object.fromEntries(mergeActivity(sources).map((a) => [a.agentId, a.activity]));
  return (
    <section aria-label="Agents" data-slot="space-agents" className="mt-3 flex flex-col gap-0.5">
      <h2 className="px-2 text-[0.75rem] font-medium text-text-tertiary">Agents</h2>
      {agents.map((a) => {
        const name = a.displayName || a.name || 'Agent';
        const state = activity[a.id] ?? null;
        return (
          <Link key={a.id} to="/agents/$id" params={{ id: a.id }} data-slot="space-agent" data-agent={a.id} data-state={state ?? undefined} className={cn(row, 'text-text-secondary')}>
            <Avatar name={name} size={18} state={state} aria-hidden="true" />
            <span className="min-w-0 flex-1 truncate">{name}</span>
            {state && <span className="sr-only">{state === 'waiting' ? 'Needs you' : 'Working'}</span>}
          </Link>
        );
      })}
    </section>
  );
}

/** A space screen: the space's column and the screen beside it. */
export function SpaceFrame({ spaceId, channelId, slot, children }: { spaceId: string; channelId?: string; slot: string; children: ReactNode }) {
  return (
    <section data-slot={slot} className="flex h-full min-h-0">
      <SpaceNav spaceId={spaceId} channelId={channelId} />
      {children}
    </section>
  );
}
