// Follows the server thread of the conversation on screen: entries that
// arrive on the thread stream join the conversation, and the connection
// state ("live", "reconnecting", "offline") is kept on it for the banner.
// A dropped stream comes back after 5 s, doubling up to 60 s; a connection
// that lasted a minute starts the doubling over.
import { clock, type TimerHandle } from './clock';
import { applyThreadEntry } from './history';
import * as store from './store';
import { transport } from './transport';
import type { ThreadEntry } from './types';

export const RETRY_BASE_MS = 5_000;
export const RETRY_MAX_MS = 60_000;
export const STEADY_MS = 60_000;

export const retryDelay = (retries: number): number => Math.min(RETRY_BASE_MS * 2 ** retries, RETRY_MAX_MS);

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const text = (v: unknown): string | null => (typeof v === 'string' ? v : null);

/** A thread stream "entry" frame as an entry of the conversation, or null when it lacks an id or a type. */
export function entryOfFrame(data: unknown, now: number): ThreadEntry | null {
  if (!isRecord(data) || typeof data.id !== 'string' || data.id === '' || typeof data.entryType !== 'string') return null;
  return {
    id: data.id, type: data.entryType, authorKind: text(data.authorKind) ?? 'system', authorId: text(data.authorId), channel: text(data.channel),
    payload: isRecord(data.payload) ? data.payload : null, runId: text(data.runId), createdAt: text(data.createdAt) ?? new Date(now).toISOString(),
  };
}

const offline = () => typeof navigator !== 'undefined' && navigator.onLine === false;

/** Starts following; the returned function stops it and leaves the conversation marked "live". */
export function followConversationThread(convId: string, threadId: string): () => void {
  let stopped = false;
  let retries = 0;
  let errored = false;
  let startedAt = 0;
  let timer: TimerHandle | null = null;
  let sub: { unsubscribe(): void } | null = null;

  const mark = (connection: 'live' | 'reconnecting' | 'offline') => {
    if (store.getConversation(convId)?.connection === connection) return;
    store.updateConversation(convId, (c) => void (c.connection = connection));
  };
  const trouble = () => mark(offline() ? 'offline' : 'reconnecting');

  const subscribe = () => {
    timer = null;
    if (stopped) return;
    startedAt = clock.now();
    sub = transport().threadStream(threadId, (frame) => {
      if (stopped) return;
      if (frame?.type === 'stream_error') {
        errored = true;
        trouble();
        return;
      }
      if (errored) {
        errored = false;
        retries = 0;
        mark('live');
      }
      if (frame?.type === 'entry') {
        const entry = entryOfFrame(frame.data, clock.now());
        if (entry) applyThreadEntry(convId, entry);
      }
    }, (error) => {
      sub = null;
      if (stopped) return;
      if (error && /not found|InvalidCommand/.test(error.message)) {
        // This build has no thread stream: stop following quietly.
        stopped = true;
        mark('live');
        return;
      }
      errored = true;
      trouble();
      if (clock.now() - startedAt >= STEADY_MS) retries = 0;
      timer = clock.setTimeout(subscribe, retryDelay(retries));
      retries++;
    });
  };

  const onOffline = () => mark('offline');
  const onOnline = () => {
    if (stopped) return;
    if (!errored) return mark('live');
    mark('reconnecting');
    if (timer !== null) {
      clock.clearTimeout(timer);
      subscribe();
    }
  };
  if (typeof window !== 'undefined') {
    window.addEventListener('offline', onOffline);
    window.addEventListener('online', onOnline);
  }
  subscribe();

  return () => {
    if (typeof window !== 'undefined') {
      window.removeEventListener('offline', onOffline);
      window.removeEventListener('online', onOnline);
    }
    stopped = true;
    clock.clearTimeout(timer);
    timer = null;
    sub?.unsubscribe();
    sub = null;
    mark('live');
  };
}
