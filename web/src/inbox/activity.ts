// The live-activity registry: per source, which agents are working or
// waiting on the member. Waiting wins when sources disagree; the merged list
// puts waiting agents first, then by agent id.
import { createStore, useStore } from '../lib/store';
import type { LiveIndex } from '../chat/liveWork';

export type Activity = 'working' | 'waiting';
export type ActivitySource = 'live-work' | 'space-board' | 'executing' | 'active' | 'inbox';

export const activityRegistry = createStore<{ sources: Partial<Record<ActivitySource, Record<string, Activity>>> }>({ sources: {} });

const same = (a: Record<string, Activity> | undefined, b: Record<string, Activity>) =>
  !!a && Object.keys(a).length === Object.keys(b).length && Object.entries(b).every(([k, v]) => a[k] === v);

export function setActivitySource(source: ActivitySource, agents: Record<string, Activity>): void {
  if (same(activityRegistry.get().sources[source], agents)) return;
  activityRegistry.set((s) => ({ sources: { ...s.sources, [source]: agents } }));
}

export function removeActivitySource(source: ActivitySource): void {
  if (!(source in activityRegistry.get().sources)) return;
  activityRegistry.set((s) => {
    const sources = { ...s.sources };
    delete sources[source];
    return { sources };
  });
}

export function mergeActivity(sources: Partial<Record<ActivitySource, Record<string, Activity>>>): Array<{ agentId: string; activity: Activity }> {
  const merged = new Map<string, Activity>();
  for (const map of Object.values(sources)) {
    for (const [agentId, activity] of Object.entries(map ?? {})) {
      if (merged.get(agentId) !== 'waiting') merged.set(agentId, activity);
    }
  }
  return [...merged.entries()]
    .map(([agentId, activity]) => ({ agentId, activity }))
    .sort((a, b) => (a.activity === b.activity ? (a.agentId < b.agentId ? -1 : a.agentId > b.agentId ? 1 : 0) : a.activity === 'waiting' ? -1 : 1));
}

/** The live-work index by place, published by the live-work pill. */
export const liveIndexStore = createStore<LiveIndex>({ conversations: {}, spaces: {} });
export const publishLiveIndex = (index: LiveIndex) => liveIndexStore.set(index);
export const useLiveSpaces = () => useStore(liveIndexStore, (s) => s.spaces);

export const useMergedActivity = () => mergeActivity(useStore(activityRegistry, (s) => s.sources));
