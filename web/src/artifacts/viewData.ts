// Where a live view or a panel gets its data and its state: the cloud's
// view query (for a view in a conversation, or for a saved artifact), the
// latest snapshot, the view's saved results, and the state documents.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { api, apiPath, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { parseViewQuery, type StateOp, type ViewResult } from './liveView';
import { savedResults } from './viewSnapshots';
import type { ServerDocument, StateApi, StateFailure } from './viewState';

/** Which view: one in a conversation, or a saved artifact's (then its id is known). */
export interface ViewTarget {
  conversationId: string;
  viewId: string;
  artifactId?: string;
  /** Shown in a space's channel (only the query error's words differ). */
  inChannel?: boolean;
  /** A read-only preview: it never writes state. */
  preview?: boolean;
}

const READY_WAITS = [300, 600, 1_200, 2_400];
const notReady = (e: unknown) => e instanceof ApiServerError && e.status === 404 && e.code === 'view_not_ready';

export async function queryView(t: ViewTarget): Promise<ViewResult[]> {
  const body = t.artifactId
    ? await api.api.postRaw(apiPath('artifacts', t.artifactId, 'query'), {})
    : await api.api.postRaw(apiPath('views', 'query'), { conversationId: t.conversationId, viewId: t.viewId });
  return parseViewQuery(body);
}

export interface ViewSnapshot {
  results: ViewResult[];
  at: number;
  nextRunAt?: string | null;
  cadence?: string | null;
  lastRunFailed?: boolean;
  stopped?: string | null;
  scheduleOwner?: boolean;
}

/** The latest snapshot of a view; none on 404 and 409. */
export async function viewSnapshot(t: ViewTarget): Promise<ViewSnapshot | null> {
  try {
    const raw = await api.api.get<{ results?: unknown; takenAt?: string; nextRunAt?: string | null; cadence?: string | null; lastRunFailed?: boolean; stopped?: string | null; scheduleOwner?: boolean }>(
      t.artifactId ? apiPath('artifacts', t.artifactId, 'snapshot') : withQuery(apiPath('views', 'snapshot'), { conversationId: t.conversationId, viewId: t.viewId }));
    if (!raw || !Array.isArray(raw.results)) return null;
    return {
      results: parseViewQuery({ ok: true, results: raw.results }),
      at: raw.takenAt ? Date.parse(raw.takenAt) : 0,
      nextRunAt: raw.nextRunAt ?? null, cadence: raw.cadence ?? null, lastRunFailed: raw.lastRunFailed === true, stopped: raw.stopped ?? null, scheduleOwner: raw.scheduleOwner === true,
    };
  } catch (e) {
    if (e instanceof ApiServerError && (e.status === 404 || e.status === 409)) return null;
    throw e;
  }
}

export const viewQueryKey = (t: ViewTarget) => ['views', t.artifactId ?? t.conversationId, t.viewId, 'query'] as const;

export interface ViewData {
  results: ViewResult[] | null;
  /** When the shown results were read (ms), null before any. */
  at: number | null;
  fresh: boolean;
  fetching: boolean;
  error: unknown;
  snapshot: ViewSnapshot | null;
  refresh(): void;
}

/**
 * The results a view shows: its saved results or the latest snapshot,
 * whichever is newer, until the query answers; the answer is saved for the
 * next time the same source opens.
 */
export function useViewData(t: ViewTarget, source: string, enabled: boolean): ViewData {
  const [early, setEarly] = useState<{ results: ViewResult[]; at: number } | null>(null);
  const snapshot = useQuery({ queryKey: ['views', t.artifactId ?? t.conversationId, t.viewId, 'snapshot'], queryFn: () => viewSnapshot(t), enabled, staleTime: 60_000, retry: false, refetchOnWindowFocus: false });
  const query = useQuery({
    queryKey: viewQueryKey(t),
    queryFn: () => queryView(t),
    enabled,
    staleTime: 60_000,
    refetchOnWindowFocus: false,
    retry: (n, e) => notReady(e) && n < READY_WAITS.length,
    retryDelay: (n) => READY_WAITS[Math.min(n, READY_WAITS.length - 1)],
  });
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    void savedResults.read(t.conversationId, t.viewId, source).then((s) => { if (live && s) setEarly(s); });
    return () => {
      live = false;
    };
  }, [enabled, t.conversationId, t.viewId, source]);
  useEffect(() => {
    if (query.data) void savedResults.write(t.conversationId, t.viewId, source, query.data);
  }, [query.data, t.conversationId, t.viewId, source]);
  // A snapshot re-read 30 s after its next scheduled run, when that is within six hours.
  const next = snapshot.data?.nextRunAt ? Date.parse(snapshot.data.nextRunAt) : NaN;
  const { refetch: refetchSnapshot } = snapshot;
  useEffect(() => {
    if (!Number.isFinite(next)) return;
    const wait = next - Date.now() + 30_000;
    if (wait < 0 || wait > 6 * 3_600_000 + 30_000) return;
    const h = setTimeout(() => void refetchSnapshot(), wait);
    return () => clearTimeout(h);
  }, [next, refetchSnapshot]);

  let results: ViewResult[] | null = null;
  let at: number | null = null;
  if (query.data) {
    results = query.data;
    at = query.dataUpdatedAt;
  } else {
    const snap = snapshot.data ?? null;
    const pick = snap && (!early || snap.at >= early.at) ? snap : early;
    if (pick) {
      results = pick.results;
      at = pick.at;
    }
  }
  return {
    results, at, fresh: query.data !== undefined, fetching: query.isFetching, error: query.error, snapshot: snapshot.data ?? null,
    refresh: () => void query.refetch(),
  };
}

function failure(e: unknown): StateFailure {
  if (e instanceof ApiServerError) {
    const d = e.details as { retryAfterSeconds?: unknown } | undefined;
    return { status: e.status, code: e.code, ...(typeof d?.retryAfterSeconds === 'number' ? { retryAfterSeconds: d.retryAfterSeconds } : {}) };
  }
  return { status: 0 };
}

/** The state calls of a view, at the view's or at the saved artifact's paths. */
export function stateApi(t: ViewTarget): StateApi {
  const q = { conversationId: t.conversationId, viewId: t.viewId };
  return {
    async read() {
      try {
        const answer = await api.api.get<{ documents?: ServerDocument[] }>(t.artifactId
          ? withQuery(apiPath('artifacts', t.artifactId, 'state'), { reviewState: 2 })
          : withQuery(apiPath('views', 'state'), q));
        return answer?.documents ?? [];
      } catch (e) {
        throw failure(e);
      }
    },
    async write(scope, docKey, ops: StateOp[], ifVersion) {
      try {
        const path = t.artifactId
          ? withQuery(apiPath('artifacts', t.artifactId, 'state', scope, docKey), { reviewState: 2 })
          : withQuery(apiPath('views', 'state', scope, docKey), q);
        return await api.api.post<{ version?: number }>(path, { ops, ...(ifVersion !== undefined ? { ifVersion } : {}) });
      } catch (e) {
        throw failure(e);
      }
    },
  };
}

/** The code of a failed view query, when the cloud gave one. */
export const queryErrorCode = (e: unknown): string | null => (e instanceof ApiServerError ? e.code : null);
