// Intents: a view asking the agent something, or telling it what the user selected.
import type { Clock, Post } from './clock';
import type { RefIndex } from './refs';

export const ASK_INTERVAL_MS = 1200;
export const SELECT_INTERVAL_MS = 200;

export interface Intent {
  define(...args: unknown[]): void;
  ask(intentId: unknown, target?: unknown): void;
  select(target?: unknown): void;
}

export function createIntent(post: Post, refs: RefIndex, clock: Clock): Intent {
  let lastAsk: number | null = null;
  let lastSelect: number | null = null;
  const send = (method: string, params: Record<string, unknown>): void => {
    post({ type: 'wendral-view:intent', jsonrpc: '2.0', method, params });
  };
  return Object.freeze({
    define() {},
    ask(intentId: unknown, target?: unknown) {
      if (typeof intentId !== 'string') return;
      const now = clock.now();
      if (lastAsk !== null && now - lastAsk < ASK_INTERVAL_MS) return;
      lastAsk = now;
      const ref = refs.get(target);
      send('ui/message', ref ? { intentId, ref } : { intentId });
    },
    select(target?: unknown) {
      const now = clock.now();
      if (lastSelect !== null && now - lastSelect < SELECT_INTERVAL_MS) return;
      lastSelect = now;
      const ref = refs.get(target);
      send('ui/update-model-context', { selection: ref ? [ref] : [] });
    },
  });
}
