// One channel of a space: the space's header and channels, who is at work,
// the channel's feed (history, then live entries from the space stream) and
// its jobs.
import { useMemo } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useParams } from '@tanstack/react-router';
import { Hash, Settings, Users } from 'lucide-react';
import { api, apiPath, withQuery } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Avatar, StateDot } from '../../kit/Avatar';
import { cn } from '../../kit/cn';
import { Skeleton } from '../../kit/Skeleton';
import { spaceFullQuery } from '../../lib/spaces';
import { useStore } from '../../lib/store';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { jobsKey, jobsPollMs, readJob, type Job } from '../../inbox/jobs';
import { directoryName } from '../../inbox/runtime';
import { useAgentsDirectory } from '../../lib/directory';
import { relativeTime } from '../../inbox/summary';
import { fetchSpaceEntries, type SpaceRecord } from '../api';
import type { Entry } from '../stream';
import { JobCard } from './JobCard';
import { useLiveView } from './useLiveView';

const WAITING_PHASES = ['waiting_for_approval', 'waiting_for_input', 'waiting_on_human'];

function entryText(e: Entry): string {
  const p = e.payload ?? {};
  return typeof p.text === 'string' ? p.text : typeof p.summary === 'string' ? p.summary : e.entryType === 'state_change' ? 'Updated the task' : '';
}

export function ChannelScreen() {
  const { id, channelId } = useParams({ from: '/_app/spaces/$id/channels/$channelId' });
  const full = useQuery(spaceFullQuery(id));
  const space = full.data as SpaceRecord | undefined;
  const channel = space?.channels?.find((c) => c.id === channelId);
  useTitle(channel ? `#${channel.name} · ${space?.name}` : space?.name ?? 'Space');
  const directory = useAgentsDirectory(true);
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const entries = useQuery({ queryKey: ['spaces-v2', id, 'entries', channelId], queryFn: () => fetchSpaceEntries(id, channelId) });
  const jobs = useQuery({
    queryKey: jobsKey(id),
    queryFn: async () => (await api.api.getList<unknown>(withQuery(apiPath('spaces', id, 'jobs'), { state: 'recent', channelId, limit: 50 }))).items.map(readJob).filter((j): j is Job => j !== null),
    refetchInterval: (q) => jobsPollMs(q.state.data),
  });
  const live = useLiveView('space', id, () => {
    void queryClient.invalidateQueries({ queryKey: ['spaces-v2', id] });
  });
  const feed = useMemo(() => {
    const seen = new Set<string>();
    const out: Entry[] = [];
    for (const e of [...(entries.data?.items ?? []), ...live.entries]) {
      if (seen.has(e.id)) continue;
      seen.add(e.id);
      out.push(e);
    }
    return out;
  }, [entries.data, live.entries]);
  const who = (e: Entry) => {
    if (e.authorKind === 'agent') return (e.authorId && directoryName(directory.data, e.authorId)) || 'Agent';
    if (e.authorKind === 'human') return !e.authorId || e.authorId === memberId ? 'You' : 'A teammate';
    return 'System';
  };
  const presence = Object.values(live.presence);

  if (full.isError) {
    const status = (full.error as { status?: number }).status;
    return <p className="p-8 text-center text-text-secondary">{status === 404 ? 'This space could not be found.' : status === 403 ? 'You don’t have access to this space.' : 'Could not load this space.'}</p>;
  }
  return (
    <section data-slot="space-channel" className="flex h-full min-h-0">
      <nav aria-label="Channels" className="flex w-52 shrink-0 flex-col gap-0.5 border-r border-line p-2">
        <h1 className="truncate px-2 py-1 font-semibold">{space?.name ?? <Skeleton className="h-5 w-24" />}</h1>
        {(space?.channels ?? []).map((c) => (
          <Link key={c.id} to="/spaces/$id/channels/$channelId" params={{ id, channelId: c.id }}
            className={cn('flex items-center gap-1.5 rounded-[var(--wendral-radius)] px-2 py-1 hover:bg-surface-hover', c.id === channelId && 'bg-surface-hover font-medium')}>
            <Hash className="size-3.5 text-text-tertiary" aria-hidden="true" />{c.name}
          </Link>
        ))}
        <Link to="/spaces/$id/members" params={{ id }} className="mt-auto flex items-center gap-1.5 rounded-[var(--wendral-radius)] px-2 py-1 text-text-secondary hover:bg-surface-hover">
          <Users className="size-3.5 text-text-tertiary" aria-hidden="true" />Members
        </Link>
        <Link to="/spaces/$id/settings" params={{ id }} className="flex items-center gap-1.5 rounded-[var(--wendral-radius)] px-2 py-1 text-text-secondary hover:bg-surface-hover">
          <Settings className="size-3.5 text-text-tertiary" aria-hidden="true" />Settings
        </Link>
      </nav>
      <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto px-6 py-4">
        <header className="flex items-center gap-2">
          <h2 className="text-base font-semibold">#{channel?.name ?? channelId}</h2>
          {presence.length > 0 && (
            <ul data-slot="space-presence" aria-label="At work" className="ml-auto flex items-center gap-2">
              {presence.map((p) => (
                <li key={p.agentId} className="flex items-center gap-1 text-[0.75rem] text-text-secondary">
                  <Avatar name={directoryName(directory.data, p.agentId) ?? 'Agent'} size={18} />
                  <StateDot state={WAITING_PHASES.includes(p.phase ?? '') ? 'waiting' : 'working'} />
                  {p.label ?? directoryName(directory.data, p.agentId) ?? 'Agent'}
                </li>
              ))}
            </ul>
          )}
        </header>
        {live.error && live.error !== 'command_unavailable' && <p className="text-[0.75rem] text-text-tertiary">Live updates paused — reconnecting.</p>}
        {(jobs.data ?? []).map((j) => <JobCard key={j.id} job={j} />)}
        {entries.isPending ? <Skeleton className="h-24" /> : feed.length === 0 ? (
          <div className="py-12 text-center">
            <p className="font-medium">Nothing here yet</p>
            <p className="text-text-secondary">Send a message to get started — humans and agents share this feed.</p>
          </div>
        ) : (
          <ol data-slot="space-feed" className="flex flex-col gap-3">
            {feed.map((e) => (
              <li key={e.id} data-slot="space-entry" data-entry={e.id} className="flex gap-2">
                <Avatar name={who(e)} size={24} />
                <div className="min-w-0">
                  <p className="text-[0.8125rem]"><span className="font-medium">{who(e)}</span> <span className="text-text-tertiary">{relativeTime(e.createdAt, Date.now())}</span></p>
                  <p className="whitespace-pre-wrap">{entryText(e)}</p>
                </div>
              </li>
            ))}
          </ol>
        )}
        {Object.values(live.runs).filter((r) => !r.done && r.text).map((r) => (
          <p key={r.runId} data-slot="space-live-run" className="rounded-xl border border-dashed border-line p-3 text-text-secondary">{r.text}</p>
        ))}
      </div>
    </section>
  );
}
