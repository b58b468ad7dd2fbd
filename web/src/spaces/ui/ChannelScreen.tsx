// One channel of a space: the space's column, who is at work, and the
// channel's feed (history, then live entries from the space stream) with its
// jobs, or its conversations, or its tasks.
import { useEffect, useMemo, useRef } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate, useParams, useSearch } from '@tanstack/react-router';
import { api, apiPath, withQuery } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Avatar, StateDot } from '../../kit/Avatar';
import { Badge } from '../../kit/Badge';
import { Skeleton } from '../../kit/Skeleton';
import { Tabs, TabsList, TabsTrigger } from '../../kit/Tabs';
import { spaceFullQuery } from '../../lib/spaces';
import { useStore } from '../../lib/store';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { jobsKey, jobsPollMs, readJob, type Job } from '../../inbox/jobs';
import { directoryName } from '../../inbox/runtime';
import { useAgentsDirectory } from '../../lib/directory';
import { relativeTime } from '../../inbox/summary';
import { fetchSpaceEntries, SPACES_UNREAD_KEY, type SpaceRecord } from '../api';
import type { Entry } from '../stream';
import { boardPhase, fetchSpaceNow, SPACE_NOW_POLL_MS, spaceNowKey } from '../board';
import { entryText, fetchSpaceTasks, fetchSpaceThreads, latestActivity, markSpaceRead, spaceTasksKey, spaceThreadsKey } from '../work';
import { ChannelMenu } from './ChannelMenu';
import { JobCard } from './JobCard';
import { SpaceFrame } from './SpaceNav';
import { useLiveView } from './useLiveView';

const WAITING_PHASES = ['waiting_for_approval', 'waiting_for_input', 'waiting_on_human'];

export function ChannelScreen() {
  const { id, channelId } = useParams({ from: '/_app/spaces/$id/channels/$channelId' });
  const { view } = useSearch({ from: '/_app/spaces/$id/channels/$channelId' });
  const navigate = useNavigate();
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
  const now = useQuery({ queryKey: spaceNowKey(id), queryFn: () => fetchSpaceNow(id), refetchInterval: SPACE_NOW_POLL_MS });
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
  const threads = useQuery({ queryKey: spaceThreadsKey(id), queryFn: () => fetchSpaceThreads(id), enabled: view === 'threads' });
  const tasks = useQuery({ queryKey: spaceTasksKey(id), queryFn: () => fetchSpaceTasks(id), enabled: view === 'tasks' });
  // The read marker follows the newest activity the member has seen here.
  const marked = useRef(0);
  const newest = latestActivity(feed);
  useEffect(() => {
    if (newest <= marked.current) return;
    const at = newest;
    marked.current = at;
    markSpaceRead(id, at).then(
      () => void queryClient.invalidateQueries({ queryKey: SPACES_UNREAD_KEY }),
      () => {
        // a failed mark lets the next activity try again
        if (marked.current === at) marked.current = 0;
      },
    );
  }, [id, newest]);

  if (full.isError) {
    const status = (full.error as { status?: number }).status;
    return <p className="p-8 text-center text-text-secondary">{status === 404 ? 'This space could not be found.' : status === 403 ? 'You don’t have access to this space.' : 'Could not load this space.'}</p>;
  }
  const setView = (next: string) => void navigate({ to: '/spaces/$id/channels/$channelId', params: { id, channelId }, search: next === 'feed' ? {} : { view: next as 'threads' | 'tasks' }, replace: true });
  const inChannel = <T extends { channelId?: string | null }>(rows: T[] | undefined) => (rows ?? []).filter((r) => !r.channelId || r.channelId === channelId);
  return (
    <SpaceFrame spaceId={id} channelId={channelId} slot="space-channel">
      <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto px-6 py-4">
        <header className="flex items-center gap-2">
          <h2 className="text-base font-semibold">#{channel?.name ?? channelId}</h2>
          {space && <ChannelMenu space={space} channelId={channelId} />}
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
        {(now.data?.items ?? []).length > 0 && (
          <section aria-label="Now" data-slot="space-now" className="rounded-xl border border-line bg-surface px-3 py-2">
            <h3 className="text-[0.75rem] font-medium text-text-tertiary">Now</h3>
            <ul className="flex flex-col">
              {(now.data?.items ?? []).slice(0, 5).map((n) => (
                <li key={n.id} data-slot="space-now-item" className="flex items-center gap-2 py-1 text-[0.8125rem]">
                  <StateDot state={n.status === 'waiting_on_human' || boardPhase(n.phase) === 'waiting' ? 'waiting' : 'working'} />
                  {n.taskId ? (
                    <Link to="/spaces/$id/tasks/$taskId" params={{ id, taskId: n.taskId }} search={{ from: 'tasks' }} className="min-w-0 flex-1 truncate hover:underline">{n.title}</Link>
                  ) : <span className="min-w-0 flex-1 truncate">{n.title}</span>}
                  {n.agentId && <span className="text-text-tertiary">{directoryName(directory.data, n.agentId) ?? 'Agent'}</span>}
                </li>
              ))}
            </ul>
          </section>
        )}
        <Tabs value={view ?? 'feed'} onValueChange={setView}>
          <TabsList>
            <TabsTrigger value="feed">Feed</TabsTrigger>
            <TabsTrigger value="threads">Conversations</TabsTrigger>
            <TabsTrigger value="tasks">Tasks</TabsTrigger>
          </TabsList>
        </Tabs>
        {live.error && live.error !== 'command_unavailable' && <p className="text-[0.75rem] text-text-tertiary">Live updates paused — reconnecting.</p>}
        {view === 'threads' ? (
          threads.isPending ? <Skeleton className="h-24" /> : threads.isError ? <p className="text-danger">Could not load the conversations.</p> : inChannel(threads.data).length === 0 ? (
            <p className="py-8 text-center text-text-secondary">No conversations in this channel yet.</p>
          ) : (
            <ul data-slot="space-threads" className="flex flex-col divide-y divide-line rounded-xl border border-line bg-surface">
              {inChannel(threads.data).map((t) => (
                <li key={t.id}>
                  <Link to="/spaces/$id/threads/$threadId" params={{ id, threadId: t.id }} className="flex items-center gap-2 px-3 py-2 hover:bg-surface-hover">
                    <span className="min-w-0 flex-1 truncate">{t.title?.trim() || 'Untitled conversation'}</span>
                    <span className="text-[0.75rem] text-text-tertiary">{relativeTime(t.updatedAt, Date.now())}</span>
                  </Link>
                </li>
              ))}
            </ul>
          )
        ) : view === 'tasks' ? (
          tasks.isPending ? <Skeleton className="h-24" /> : tasks.isError ? <p className="text-danger">Could not load the tasks.</p> : inChannel(tasks.data).length === 0 ? (
            <p className="py-8 text-center text-text-secondary">No tasks in this channel yet.</p>
          ) : (
            <ul data-slot="space-tasks" className="flex flex-col divide-y divide-line rounded-xl border border-line bg-surface">
              {inChannel(tasks.data).map((t) => (
                <li key={t.id}>
                  <Link to="/spaces/$id/tasks/$taskId" params={{ id, taskId: t.id }} search={{ from: 'tasks' }} className="flex items-center gap-2 px-3 py-2 hover:bg-surface-hover">
                    <span className="min-w-0 flex-1 truncate">{t.title?.trim() || 'Untitled task'}</span>
                    {t.status && <Badge tone={t.status === 'waiting_on_human' ? 'warning' : 'neutral'}>{t.status.replace(/_/g, ' ')}</Badge>}
                  </Link>
                </li>
              ))}
            </ul>
          )
        ) : (
          <>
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
                      {e.threadId && <Link to="/spaces/$id/threads/$threadId" params={{ id, threadId: e.threadId }} className="text-[0.75rem] text-accent hover:underline">Open the conversation</Link>}
                    </div>
                  </li>
                ))}
              </ol>
            )}
            {Object.values(live.runs).filter((r) => !r.done && r.text).map((r) => (
              <p key={r.runId} data-slot="space-live-run" className="rounded-xl border border-dashed border-line p-3 text-text-secondary">{r.text}</p>
            ))}
          </>
        )}
      </div>
    </SpaceFrame>
  );
}
