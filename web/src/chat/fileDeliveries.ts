// A conversation's files list goes stale when an answer delivers files: run
// artifacts attached to it, artifact blocks in its text, or a tool that
// answered with the file it wrote. The watcher re-reads the list (by
// invalidating its query) once such an answer has settled, so an open files
// panel shows them without being reopened.
import type { Store } from '../lib/store';
import { ARTIFACT_INFO, artifactsOf } from '../artifacts/blocks';
import type { Conversation, Message } from './types';

const hasFileId = (v: unknown): boolean =>
  typeof v === 'object' && v !== null && typeof (v as { fileId?: unknown }).fileId === 'string' && (v as { fileId: string }).fileId !== '';

/** How many files the answers of `messages` delivered. */
export function deliveredCount(messages: readonly Message[]): number {
  let n = 0;
  for (const m of messages) {
    if (m.kind !== 'assistant') continue;
    n += m.artifacts?.length ?? 0;
    for (const p of m.parts) {
      if (p.type === 'text' && p.text.includes(ARTIFACT_INFO)) n += artifactsOf(p.text).length;
      else if (p.type === 'tool' && p.call.status === 'complete' && hasFileId(p.call.result)) n += 1;
    }
  }
  return n;
}

const settled = (c: Conversation) => c.turnState !== 'streaming' && c.turnState !== 'awaiting_confirm';

/**
 * Calls `refetch` with a conversation's ids (its own and the server's) each
 * time more files are delivered in it than before, counted only while no
 * turn runs. A conversation seen for the first time, or filled from history
 * while it had no messages, sets the count without a re-read: whoever shows
 * its files reads them then anyway.
 */
export function watchFileDeliveries(
  store: Store<{ conversations: Record<string, Conversation> }>,
  refetch: (conversationIds: string[]) => void,
): () => void {
  const seen = new Map<string, { messages: readonly Message[]; settled: boolean; count: number }>();
  const check = () => {
    for (const c of Object.values(store.get().conversations)) {
      const before = seen.get(c.id);
      const now = settled(c);
      if (before && before.messages === c.messages && before.settled === now) continue;
      // While a turn runs, only what it was counted at before is kept.
      const count = now ? deliveredCount(c.messages) : (before?.count ?? deliveredCount(c.messages));
      seen.set(c.id, { messages: c.messages, settled: now, count });
      if (now && before && before.messages.length > 0 && count > before.count) {
        refetch(c.serverConversationId && c.serverConversationId !== c.id ? [c.id, c.serverConversationId] : [c.id]);
      }
    }
  };
  check();
  return store.subscribe(check);
}
