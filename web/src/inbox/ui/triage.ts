// Clearing a card from the screen: the optimistic change, its toast with
// "Undo", and the error when the cloud refuses.
import { toast } from '../../lib/toast';
import { triageCall, type TriageAction } from '../api';
import { inboxStore, restoreItem, triage } from '../store';
import type { InboxItem } from '../types';

export const CLEAR_TOASTS: Record<Exclude<TriageAction, 'seen'>, string> = { dismiss: 'Dismissed', archive: 'Archived', snooze: 'Snoozed' };
export const TRIAGE_FAILED = 'Could not update that item. Try again.';

/** Puts cleared items back in the store and keeps them on the cloud (as seen). */
export async function restoreCleared(items: InboxItem[]): Promise<void> {
  for (const item of items) restoreItem(item);
  const results = await Promise.allSettled(items.map((i) => triageCall(i.id, 'seen')));
  results.forEach((r, n) => {
    if (r.status === 'fulfilled' && r.value && r.value.id === items[n].id && inboxStore.get().items.has(r.value.id)) restoreItem(r.value);
  });
  if (results.some((r) => r.status === 'rejected')) toast('error', TRIAGE_FAILED);
}

/** Clears one card; the answer's `undo` (also the toast's "Undo") takes it back once. */
export function clearItem(item: InboxItem, action: Exclude<TriageAction, 'seen'>, onUndo: (item: InboxItem) => void, snoozedUntil?: string): { done: Promise<boolean>; undo: () => void } {
  const before = inboxStore.get().items.get(item.id) ?? item;
  const done = triage(item, action, snoozedUntil).then(
    () => true,
    () => {
      toast('error', TRIAGE_FAILED);
      return false;
    },
  );
  let undone = false;
  const undo = () => {
    if (undone) return;
    undone = true;
    void done.then((ok) => {
      if (!ok) return;
      void restoreCleared([before]);
      onUndo(before);
      toast('normal', 'Restored');
    });
  };
  toast('normal', CLEAR_TOASTS[action], undefined, { action: { label: 'Undo', onClick: undo } });
  return { done, undo };
}

export function markSeen(item: InboxItem): void {
  if (item.state !== 'unread') return;
  void triage(item, 'seen').catch(() => toast('error', TRIAGE_FAILED));
}
