// A scripted stand-in for the chat engine's transport: each stream call is
// recorded with its frame handler, and the test drives frames and the end.
import { ManualClock, settle, installClock } from '../../src/chat/clock';
import { resetChat } from '../../src/chat/store';
import { installTransport, type ChatTransport } from '../../src/chat/transport';
import type { ChatFrame } from '../../src/chat/types';

export interface ScriptedStream {
  cmd: string;
  args: Record<string, unknown>;
  scope?: string;
  frame: (kind: string, data?: Record<string, unknown>) => void;
  close: (error?: Error) => void;
  closed: boolean;
}

export interface ScriptedThreadStream {
  threadId: string;
  frame: (type: string, data?: unknown) => void;
  end: (error?: Error) => void;
  unsubscribed: boolean;
}

export function chatHarness() {
  const clock = new ManualClock();
  const streams: ScriptedStream[] = [];
  const posts: Array<{ path: string; body: unknown }> = [];
  const gets: string[] = [];
  const notices: Array<{ title: string; body: string }> = [];
  const routes = new Map<string, (path: string, body?: unknown) => unknown>();
  const threadStreams: ScriptedThreadStream[] = [];
  const transport: ChatTransport = {
    stream: (cmd, options) => new Promise<void>((resolve) => {
      const s: ScriptedStream = {
        cmd, args: options.args, scope: options.scope, closed: false,
        frame: (kind, data = {}) => options.onFrame({ kind, data } as ChatFrame),
        close: (error) => {
          if (s.closed) return;
          s.closed = true;
          options.onClose(error);
          resolve();
        },
      };
      streams.push(s);
    }),
    threadStream: (threadId, onFrame, onClose) => {
      let open = true;
      const t: ScriptedThreadStream = {
        threadId, unsubscribed: false,
        frame: (type, data = null) => open && onFrame({ type, data }),
        end: (error) => {
          if (!open) return;
          open = false;
          onClose(error);
        },
      };
      threadStreams.push(t);
      return { unsubscribe: () => { open = false; t.unsubscribed = true; } };
    },
    unsubscribeScope: (scope) => {
      for (const s of streams) if (s.scope === scope && !s.closed) s.close();
    },
    get: async <T>(path: string) => {
      gets.push(path);
      const r = [...routes].find(([prefix]) => path.startsWith(prefix));
      if (!r) throw new Error(`no route for GET ${path}`);
      return (await r[1](path)) as T;
    },
    post: async <T>(path: string, body?: unknown) => {
      posts.push({ path, body });
      const r = [...routes].find(([prefix]) => `POST ${path}`.startsWith(prefix));
      return (r ? await r[1](path, body) : {}) as T;
    },
    notify: (title, body) => void notices.push({ title, body }),
    windowFocused: () => false,
  };
  const previousTransport = installTransport(transport);
  const previousClock = installClock(clock);
  resetChat();
  return {
    clock, streams, posts, gets, notices, routes, threadStreams,
    last: () => streams[streams.length - 1],
    /** Applies pending token frames as the next display frame would (one `elapsedMs` into its time). */
    paint: async (elapsedMs = 0) => {
      clock.flushFrames(elapsedMs);
      await settle();
    },
    restore: () => {
      resetChat();
      installTransport(previousTransport);
      installClock(previousClock);
    },
  };
}
