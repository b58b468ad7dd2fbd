// The inbox stream manager: one live subscription shared by every screen
// that wants it, restarted after it ends (slower after authorisation errors,
// with a forced token refresh before the later tries).
import { clock, type TimerHandle } from '../chat/clock';
import { subscribeInbox } from '../ipc/streams';
import { flushFrames, queueFrame, setConnection, type InboxFrame } from './store';

export const AUTH_RESTART_WAITS_MS = [2_000, 5_000, 10_000];
export const RESTART_WAIT_MS = 2_000;

export interface InboxStreamDeps {
  subscribe: (onFrame: (f: InboxFrame) => void, onClose: (error?: Error) => void) => { unsubscribe: () => void };
  hasToken: () => boolean;
  forceRefresh: () => Promise<boolean>;
  /** Refetches the cached inbox answers (every start after the first). */
  refetch: () => void;
}

let deps: InboxStreamDeps = {
  subscribe: (onFrame, onClose) => subscribeInbox<InboxFrame>(onFrame, onClose),
  hasToken: () => false,
  forceRefresh: async () => false,
  refetch: () => undefined,
};

/** Wires the manager to the session and the query cache (and tests to fakes). */
export function configureInboxStream(next: Partial<InboxStreamDeps>): void {
  deps = { ...deps, ...next };
}

const m = {
  users: 0,
  sub: null as { unsubscribe: () => void } | null,
  timer: null as TimerHandle | null,
  everRan: false,
  authRestarts: 0,
  lastAuthCode: null as string | null,
  authError: false,
  generation: 0,
};

function start(): void {
  setConnection('live');
  if (m.everRan) deps.refetch();
  m.everRan = true;
  m.authError = false;
  const generation = ++m.generation;
  m.sub = deps.subscribe(
    (frame) => {
      if (generation !== m.generation) return;
      const code = frame.data?.code;
      if (frame.kind === 'error' && (code === 'unauthorized' || code === 'forbidden')) {
        m.authError = true;
        m.lastAuthCode = code;
      } else if (frame.kind !== 'error' && frame.kind !== 'done') {
        m.authRestarts = 0;
      }
      queueFrame(frame);
    },
    () => {
      if (generation === m.generation) closed();
    },
  );
}

function closed(): void {
  m.sub = null;
  if (m.users === 0) return;
  if (m.timer) {
    setConnection('closed');
    return;
  }
  const auth = m.authError;
  let wait: number;
  if (auth) {
    if (!deps.hasToken() || m.authRestarts >= AUTH_RESTART_WAITS_MS.length) {
      setConnection('closed');
      return;
    }
    wait = AUTH_RESTART_WAITS_MS[m.authRestarts];
    m.authRestarts += 1;
    setConnection('reconnecting');
  } else {
    wait = RESTART_WAIT_MS;
    setConnection('closed');
  }
  const nth = m.authRestarts;
  m.timer = clock.setTimeout(() => {
    m.timer = null;
    void restart(auth, nth);
  }, wait);
}

async function restart(auth: boolean, nth: number): Promise<void> {
  if (m.users === 0) return;
  if (!auth) {
    start();
    return;
  }
  if (nth > 1 && m.lastAuthCode === 'unauthorized') {
    let ok: boolean;
    try {
      ok = await deps.forceRefresh();
    } catch {
      ok = false;
    }
    if (!ok) {
      setConnection('closed');
      return;
    }
  }
  if (m.users > 0 && !m.sub && deps.hasToken()) start();
  else if (!m.sub) setConnection('closed');
}

/** Counts one more user of the stream (starting it for the first); the answer releases once. */
export function acquireInboxStream(): () => void {
  m.users += 1;
  if (m.users === 1 && !m.sub && !m.timer) start();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    m.users -= 1;
    if (m.users > 0) return;
    clock.clearTimeout(m.timer);
    m.timer = null;
    m.generation += 1;
    const sub = m.sub;
    m.sub = null;
    sub?.unsubscribe();
    setConnection('idle');
  };
}

/** Restarts the stream when it is wanted and neither running nor waiting (after a new token). */
export function resumeInboxStream(): void {
  if (m.users > 0 && !m.sub && !m.timer) start();
}

/** Forgets every count (tests). */
export function resetInboxStreamForTests(): void {
  flushFrames();
  clock.clearTimeout(m.timer);
  Object.assign(m, { users: 0, sub: null, timer: null, everRan: false, authRestarts: 0, lastAuthCode: null, authError: false });
  m.generation += 1;
}
