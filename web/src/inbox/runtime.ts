// Wiring of the inbox data layer into the page: the stream manager's session
// and cache hooks, the list query that fills the store, the counts it
// invalidates, and the probes of running work.
import { useEffect } from 'react';
import { useQuery, type QueryClient } from '@tanstack/react-query';
import { api, apiPath } from '../gateway/api';
import type { DirectoryAgent } from '../lib/directory';
import { ApiServerError } from '../gateway/errors';
import { queryClient } from '../gateway/queryClient';
import { useStore } from '../lib/store';
import { forceRefresh, onSessionReset, session } from '../session/session';
import { fetchExecuting, fetchInbox, INBOX_COUNTS_KEY, INBOX_ROOT_KEY, inboxListKey } from './api';
import { removeActivitySource, setActivitySource, type Activity } from './activity';
import { clearInbox, inboxStore, setItems } from './store';
import { acquireInboxStream, configureInboxStream, resumeInboxStream } from './stream';

let installed = false;

/** Once per page: the stream manager learns the session and the cache; a new token resumes it. */
export function installInboxRuntime(client: QueryClient = queryClient): void {
  if (installed) return;
  installed = true;
  configureInboxStream({
    hasToken: () => session.get().hasToken,
    forceRefresh,
    refetch: () => void client.refetchQueries({ queryKey: [...INBOX_ROOT_KEY] }),
  });
  onSessionReset(clearInbox);
  let had = session.get().hasToken;
  session.subscribe(() => {
    const has = session.get().hasToken;
    if (has && !had) resumeInboxStream();
    had = has;
  });
}

export const COUNTS_DELAY_MS = 400;

/** Holds the live inbox and keeps the store filled from the first page of 100 while enabled. */
export function useInboxFeed(enabled: boolean): { isError: boolean; isPending: boolean; refetch: () => void } {
  const orgId = useStore(session, (s) => s.activeOrgId);
  useEffect(() => {
    if (!enabled) return;
    installInboxRuntime();
    return acquireInboxStream();
  }, [enabled]);
  const list = useQuery({
    queryKey: inboxListKey(orgId),
    queryFn: () => fetchInbox({ limit: 100 }),
    enabled,
    refetchOnWindowFocus: true,
    refetchOnReconnect: true,
  });
  useEffect(() => {
    if (list.data) setItems(list.data.items);
  }, [list.data]);
  // The rail's counts follow the items, 400 ms after they last changed;
  // watched on the store itself, so a busy stream redraws nothing here.
  useEffect(() => {
    if (!enabled) return;
    let t: ReturnType<typeof setTimeout> | undefined;
    let last = inboxStore.get().items;
    const later = () => {
      clearTimeout(t);
      t = setTimeout(() => void queryClient.invalidateQueries({ queryKey: INBOX_COUNTS_KEY }), COUNTS_DELAY_MS);
    };
    later();
    const off = inboxStore.subscribe(() => {
      const now = inboxStore.get().items;
      if (now === last) return;
      last = now;
      later();
    });
    return () => {
      off();
      clearTimeout(t);
    };
  }, [enabled]);
  return { isError: list.isError, isPending: list.isPending, refetch: () => void list.refetch() };
}

export const PROBE_MS = 20_000;

export function useExecutingRuns(enabled: boolean) {
  const orgId = useStore(session, (s) => s.activeOrgId);
  return useQuery({
    queryKey: [...INBOX_ROOT_KEY, orgId, '__executing'],
    queryFn: fetchExecuting,
    enabled: enabled && !!orgId,
    refetchInterval: PROBE_MS,
    refetchIntervalInBackground: false,
  });
}

const is404 = (e: unknown) => e instanceof ApiServerError && e.status === 404;

export function useActiveAgents(enabled: boolean) {
  const orgId = useStore(session, (s) => s.activeOrgId);
  return useQuery({
    queryKey: [...INBOX_ROOT_KEY, orgId, '__active-agents'],
    queryFn: async () => (await api.api.get<{ agents?: Array<{ agentId?: string; id?: string }> }>(apiPath('members', 'me', 'active-agents')))?.agents ?? [],
    enabled: enabled && !!orgId,
    // A 404 means this cloud has no such list: stop asking.
    refetchInterval: (q) => (is404(q.state.error) ? false : PROBE_MS),
    retry: (n, e) => !is404(e) && n < 2,
  });
}

/** The agent's directory name, or null when the directory does not know it. */
export const directoryName = (agents: DirectoryAgent[] | undefined, id: string): string | null => {
  const a = agents?.find((x) => x.id === id);
  return (a?.displayName || a?.name || '').trim() || null;
};

/**
 * Polls the executing runs and the active agents while `enabled`, and keeps
 * the live-activity sources "executing" and "active" in step (removed on
 * unmount).
 */
export function useProbeSources(enabled: boolean) {
  const executing = useExecutingRuns(enabled);
  const active = useActiveAgents(enabled);
  useEffect(() => {
    const agents: Record<string, Activity> = {};
    for (const r of executing.data ?? []) if (r.agentId) agents[r.agentId] = 'working';
    setActivitySource('executing', agents);
  }, [executing.data]);
  useEffect(() => {
    const agents: Record<string, Activity> = {};
    for (const a of active.data ?? []) {
      const id = a.agentId ?? a.id;
      if (id) agents[id] = 'working';
    }
    setActivitySource('active', agents);
  }, [active.data]);
  useEffect(() => () => {
    removeActivitySource('executing');
    removeActivitySource('active');
  }, []);
  return executing;
}
