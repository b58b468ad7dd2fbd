// What the chat engine needs from outside: the chat-family stream calls, the
// thread stream, the cloud API and a desktop notice. Tests swap it for
// scripted stand-ins.
import { api } from '../gateway/api';
import { chatFamilyCall, subscribeThreadStream, unsubscribeScope, type ChatFamilyCommand, type ChatFamilyOptions, type StreamEventFrame } from '../ipc/streams';
import { log } from '../lib/log';
import type { ChatFrame } from './types';

export interface ChatTransport {
  stream(cmd: ChatFamilyCommand, options: ChatFamilyOptions<ChatFrame>): Promise<void>;
  unsubscribeScope(scope: string): void;
  /** The live thread stream of a conversation; `onClose` runs when the call ends or fails, not after `unsubscribe`. */
  threadStream(threadId: string, onFrame: (frame: StreamEventFrame) => void, onClose: (error?: Error) => void): { unsubscribe(): void };
  get<T>(path: string): Promise<T>;
  post<T>(path: string, body?: unknown): Promise<T>;
  notify(title: string, body: string): void;
  windowFocused(): boolean;
}

export const defaultTransport: ChatTransport = {
  stream: (cmd, options) => chatFamilyCall<ChatFrame>(cmd, options),
  unsubscribeScope,
  threadStream: (threadId, onFrame, onClose) => subscribeThreadStream(threadId, onFrame, onClose),
  get: (path) => api.api.get(path),
  post: (path, body) => api.api.post(path, body ?? {}),
  notify: (title, body) => {
    void import('../ipc/core').then(({ invoke, isDesktopShell }) => {
      if (!isDesktopShell()) return;
      invoke('plugin:notification|notify', { options: { title, body } }).catch((e) => log.debug('desktop notice failed', e));
    });
  },
  windowFocused: () => typeof document !== 'undefined' && document.visibilityState === 'visible' && document.hasFocus(),
};

let current: ChatTransport = defaultTransport;
export const transport = (): ChatTransport => current;
export function installTransport(next: ChatTransport): ChatTransport {
  const previous = current;
  current = next;
  return previous;
}
