// The live work the layout's pill gathers beyond the chat: inbox gates,
// jobs of spaces someone is looking at, executing runs, and the outcomes
// of finished runs. Also feeds the live-activity registry, with the agents
// at work on the boards of the spaces being looked at.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import type { LiveTarget, LiveWorkItem } from '../chat/liveWork';
import { queryClient } from '../gateway/queryClient';
import { useStore } from '../lib/store';
import { isSignedIn, session } from '../session/session';
import { removeActivitySource, setActivitySource } from './activity';
import type { Job } from './jobs';
import { readJob } from './jobs';
import { executingItems, inboxGateItems, jobItems, liveAgents, runOutcomes, type LiveInputs } from './live';
import { useAgentsDirectory } from '../lib/directory';
import { useInboxFeed, useProbeSources } from './runtime';
import { inboxStore, itemList, type InboxState } from './store';
import { useStoreInTransition } from './transitionStore';
import { watchSpaceBoards } from '../spaces/board';

/** Job lists of spaces whose job query has observers, by space id. */
function observedJobs(): Record<string, Job[]> {
  const out: Record<string, Job[]> = {};
  for (const q of queryClient.getQueryCache().findAll({ queryKey: ['spaces-v2'] })) {
    const [, spaceId, what] = q.queryKey as [string, string, string];
    if (what !== 'jobs' || q.getObserversCount() === 0 || !Array.isArray(q.state.data)) continue;
    out[spaceId] = (q.state.data as unknown[]).map(readJob).filter((j): j is Job => j !== null);
  }
  return out;
}

let jobsVersion = 0;
const subscribeJobs = (onChange: () => void) => queryClient.getQueryCache().subscribe((e) => {
  const key = e.query.queryKey;
  if (key[0] === 'spaces-v2' && key[2] === 'jobs') {
    jobsVersion += 1;
    onChange();
  }
});

const selectItems = (s: InboxState) => s.items;
const selectExpired = (s: InboxState) => s.expiredCause;

export type ExtraLive = Omit<LiveInputs, 'chat'> & { outcome: (item: LiveWorkItem) => { state: 'done' | 'failed'; target: LiveTarget } | null | undefined };

export function useExtraLiveWork(): ExtraLive {
  const signedIn = useStore(session, (s) => isSignedIn(s));
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  useInboxFeed(signedIn);
  const executing = useProbeSources(signedIn);
  // Gathered in transitions: regathering thousands of items waits behind
  // input and the screens' own renders.
  const items = useStoreInTransition(inboxStore, selectItems, inboxStore.get().items);
  const expired = useStoreInTransition(inboxStore, selectExpired, inboxStore.get().expiredCause);
  const version = useSyncExternalStore(subscribeJobs, () => jobsVersion);
  const extra = useMemo(() => {
    const inboxItems = itemList(items);
    const jobsBySpace = observedJobs();
    const outcomes = runOutcomes({}, inboxItems);
    const outcome = (item: LiveWorkItem) => {
      if (item.source === 'job') {
        for (const jobs of Object.values(jobsBySpace)) {
          for (const job of jobs) {
            const step = job.steps.find((s) => s.runId && s.runId === item.runId);
            const state = step?.status ?? (item.key === `job:${job.id}` ? job.state : undefined);
            if (state === 'done' || state === 'failed') return { state, target: item.target };
          }
        }
        return null;
      }
      if (item.source === 'background' || item.source === 'handoff') {
        const o = item.runId ? outcomes.outcome.get(item.runId) : undefined;
        if (o) return { state: o, target: item.target };
      }
      return undefined;
    };
    return {
      jobs: jobItems(jobsBySpace, memberId),
      executing: executingItems(executing.data ?? []),
      inbox: inboxGateItems(inboxItems, expired),
      inboxItems, outcomes, outcome,
    };
  }, [items, expired, executing.data, memberId, version]); // eslint-disable-line react-hooks/exhaustive-deps
  // Agent names come from the directory, fetched only while some item lacks one.
  const nameless = extra.inbox.some((i) => i.agentId && !i.agentName) || extra.jobs.some((i) => i.agentId && !i.agentName) || extra.executing.length > 0;
  useAgentsDirectory(signedIn && nameless);
  useEffect(() => () => removeActivitySource('live-work'), []);
  useEffect(() => watchSpaceBoards(queryClient), []);
  return extra;
}

export const publishLiveAgents = (items: LiveWorkItem[]) => setActivitySource('live-work', liveAgents(items));
