// Stream command calls: frame channels with a bounded drain, chat-family
// subscriptions grouped by scope, the inbox subscription and the thread stream.
import { createChannel, invoke, type NativeChannel } from './core';
import { normalizeCommandError } from '../gateway/errors';
import { hooks } from '../gateway/hooks';

export const DRAIN_TIMEOUT_MS = 5_000;

export interface FrameChannel<T> {
  channel: NativeChannel<T>;
  drained: Promise<void>;
}

export function openFrameChannel<T>(onFrame: (frame: T) => void): FrameChannel<T> {
  const channel = createChannel<T>(onFrame);
  let resolveDrained!: () => void;
  const drained = new Promise<void>((resolve) => (resolveDrained = resolve));
  if ('onclose' in channel) {
    const previous = channel.onclose;
    channel.onclose = () => {
      try {
        previous?.call(channel);
      } finally {
        resolveDrained();
      }
    };
  } else {
    resolveDrained();
  }
  return { channel, drained };
}

export function waitForDrain(drained: Promise<void>, timeoutMs = DRAIN_TIMEOUT_MS): Promise<void> {
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, timeoutMs);
    void drained.then(() => {
      clearTimeout(timer);
      resolve();
    });
  });
}

const scopes = new Map<string, Set<string>>();

export function scopeSubIds(scope: string): string[] {
  return [...(scopes.get(scope) ?? [])];
}

export async function unsubscribeChatStream(subId: string): Promise<void> {
  try {
    await invoke('chat_stream_unsubscribe', { subId });
  } catch {
    // unsubscribe failures are ignored everywhere
  }
}

/** Stops every chat-family stream of a scope. */
export function unsubscribeScope(scope: string): void {
  const ids = scopes.get(scope);
  if (!ids) return;
  scopes.delete(scope);
  for (const id of ids) void unsubscribeChatStream(id);
}

export type ChatFamilyCommand = 'chat_stream' | 'chat_thread_subscribe' | 'chat_run_replay';

export interface ChatFamilyOptions<F> {
  args: Record<string, unknown>;
  onFrame: (frame: F) => void;
  onClose: (error?: Error) => void;
  scope?: string;
  onSubscribed?: (cancel: () => void) => void;
  drainTimeoutMs?: number;
}

export async function chatFamilyCall<F>(cmd: ChatFamilyCommand, options: ChatFamilyOptions<F>): Promise<void> {
  const subId = crypto.randomUUID();
  const { channel, drained } = openFrameChannel<F>(options.onFrame);
  const { scope } = options;
  if (scope !== undefined) {
    let set = scopes.get(scope);
    if (!set) scopes.set(scope, (set = new Set()));
    set.add(subId);
  }
  let cancelled = false;
  if (cmd === 'chat_thread_subscribe' && options.onSubscribed) {
    options.onSubscribed(() => {
      cancelled = true;
      void unsubscribeChatStream(subId);
    });
  }
  const stillWanted = () => !cancelled && (scope === undefined || (scopes.get(scope)?.has(subId) ?? false));
  try {
    try {
      await hooks.beforeRequest?.();
    } catch {
      // a failed refresh still lets the call try with the current token
    }
    if (!stillWanted()) {
      options.onClose();
      return;
    }
    try {
      await invoke(cmd, { ...options.args, subId, onFrame: channel });
    } catch (e) {
      options.onClose(normalizeCommandError(e));
      return;
    }
    await waitForDrain(drained, options.drainTimeoutMs);
    options.onClose();
  } finally {
    if (scope !== undefined) {
      const set = scopes.get(scope);
      set?.delete(subId);
      if (set && set.size === 0) scopes.delete(scope);
    }
  }
}

export interface InboxSubscription {
  unsubscribe: () => void;
  done: Promise<void>;
}

export function subscribeInbox<F>(onFrame: (frame: F) => void, onClose: (error?: Error) => void): InboxSubscription {
  const subId = crypto.randomUUID();
  let active = true;
  const channel = createChannel<F>((frame) => {
    if (active) onFrame(frame);
  });
  const done = invoke('inbox_subscribe', { subId, onFrame: channel }).then(
    () => {
      if (active) onClose();
    },
    (e: unknown) => {
      if (active) onClose(e instanceof Error ? e : new Error(typeof e === 'string' ? e : JSON.stringify(e)));
    },
  );
  const unsubscribe = () => {
    if (!active) return;
    active = false;
    channel.onmessage = () => undefined;
    invoke('inbox_unsubscribe', { subId }).catch(() => undefined);
  };
  return { unsubscribe, done };
}

export interface StreamEventFrame {
  type: string;
  data: unknown;
}

/**
 * One `thread_stream_subscribe` call: the session token is refreshed first;
 * `onClose` runs once when the command answers (with the error when it
 * failed), never after `unsubscribe`.
 */
export function subscribeThreadStream(threadId: string, onFrame: (frame: StreamEventFrame) => void, onClose: (error?: Error) => void): InboxSubscription {
  const subId = crypto.randomUUID();
  let active = true;
  const channel = createChannel<StreamEventFrame>((frame) => {
    if (active) onFrame(frame);
  });
  const done = (async () => {
    try {
      await hooks.beforeRequest?.();
    } catch {
      // a failed refresh still lets the call try with the current token
    }
    if (!active) return;
    try {
      await invoke('thread_stream_subscribe', { threadId, subId, onFrame: channel });
      if (active) onClose();
    } catch (e) {
      if (active) onClose(normalizeCommandError(e));
    }
  })();
  const unsubscribe = () => {
    if (!active) return;
    active = false;
    channel.onmessage = () => undefined;
    invoke('thread_stream_unsubscribe', { subId }).catch(() => undefined);
  };
  return { unsubscribe, done };
}
