// Reading the chat store at most once per display frame. Frames of a turn
// change the store as they arrive, often several times between two paints;
// views that draw whole conversations see those changes once, right before
// the paint, instead of after every change. A change made inside a frame
// callback (the token flush) is drawn in that same frame.
import { useSyncExternalStore } from 'react';
import { clock, inFrame } from '../clock';
import { chatStore, type ChatState } from '../store';

const listeners = new Set<() => void>();
let snapshot: ChatState = chatStore.get();
let scheduled = false;
let detach: (() => void) | null = null;

function publish(): void {
  scheduled = false;
  const next = chatStore.get();
  if (next === snapshot) return;
  snapshot = next;
  for (const l of [...listeners]) l();
}

/** Calls `listener` at most once per display frame after the chat state changed; answers the unsubscribe. */
export function subscribeFramedChat(listener: () => void): () => void {
  listeners.add(listener);
  if (!detach) {
    snapshot = chatStore.get();
    detach = chatStore.subscribe(() => {
      if (inFrame()) publish();
      else if (!scheduled) {
        scheduled = true;
        clock.nextFrame(publish);
      }
    });
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0 && detach) {
      detach();
      detach = null;
    }
  };
}

/** The chat state as of the last display frame (the live state while nothing listens). */
export const framedChatState = (): ChatState => (detach ? snapshot : chatStore.get());

export function useFramedChat<T>(select: (s: ChatState) => T): T {
  return useSyncExternalStore(subscribeFramedChat, () => select(framedChatState()), () => select(framedChatState()));
}
