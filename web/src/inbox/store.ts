// The page-wide inbox store: the kept items (unread or seen), the unread
// count, the live stream's state, gate expiry marks, the item the member
// holds open (whose quiet updates wait) and optimistic triage.
import { createStore } from '../lib/store';
import { clock } from '../chat/clock';
import { triageCall, type TriageAction } from './api';
import { isKept, type ExpiredCause, type InboxItem } from './types';

export type InboxConnection = 'idle' | 'live' | 'reconnecting' | 'closed';

export interface InboxState {
  /** Kept items by id. A new map on every change (one copy per batch of frames), never changed in place. */
  items: ReadonlyMap<string, InboxItem>;
  unreadCount: number;
  connection: InboxConnection;
  expiredCause: Record<string, ExpiredCause>;
  activeHoldId: string | null;
  heldUpdates: Record<string, InboxItem>;
}

const initial = (): InboxState => ({ items: new Map(), unreadCount: 0, connection: 'idle', expiredCause: {}, activeHoldId: null, heldUpdates: {} });

export const inboxStore = createStore<InboxState>(initial());

// Items are listed through the map's own iterator: on a few thousand ids, an
// object's keys, values or spread cost far more than a Map's copy or values.
export const itemList = (items: ReadonlyMap<string, InboxItem>): InboxItem[] => [...items.values()];

const countUnread = (items: ReadonlyMap<string, InboxItem>) => {
  let n = 0;
  for (const i of items.values()) if (i.state === 'unread') n += 1;
  return n;
};
const unreadDelta = (before: InboxItem | undefined, after: InboxItem | undefined) => (after?.state === 'unread' ? 1 : 0) - (before?.state === 'unread' ? 1 : 0);

function pruneExpired(expired: Record<string, ExpiredCause>, items: ReadonlyMap<string, InboxItem>): Record<string, ExpiredCause> {
  let out: Record<string, ExpiredCause> | null = null;
  for (const id in expired) {
    if (items.has(id)) continue;
    out ??= { ...expired };
    delete out[id];
  }
  return out ?? expired;
}

/** The gate liveness an item brings: lapsed or dangling mark it, live clears it; a 409 mark stays. */
function withLiveness(expired: Record<string, ExpiredCause>, item: InboxItem): Record<string, ExpiredCause> {
  const current = expired[item.id];
  if (current === 'conflict409') return expired;
  if (item.liveness === 'lapsed' || item.liveness === 'dangling') return { ...expired, [item.id]: item.liveness };
  if (item.liveness === 'live' && current) {
    const next = { ...expired };
    delete next[item.id];
    return next;
  }
  return expired;
}

function put(s: InboxState, item: InboxItem): Pick<InboxState, 'items' | 'unreadCount' | 'expiredCause'> {
  const items = new Map(s.items);
  const before = items.get(item.id);
  const after = isKept(item.state) ? item : undefined;
  if (after) items.set(item.id, after);
  else items.delete(item.id);
  const expiredCause = pruneExpired(withLiveness(s.expiredCause, item), items);
  return { items, unreadCount: s.unreadCount + unreadDelta(before, after), expiredCause };
}

/** Replaces every item (a list answer); only kept ones stay. */
export function setItems(list: InboxItem[]): void {
  inboxStore.set((s) => {
    const items = new Map<string, InboxItem>();
    let expired = s.expiredCause;
    for (const item of list) {
      if (!item || typeof item.id !== 'string') continue;
      if (isKept(item.state)) items.set(item.id, item);
      expired = withLiveness(expired, item);
    }
    return { items, unreadCount: countUnread(items), expiredCause: pruneExpired(expired, items) };
  });
}

/** Puts one item in place (or removes it when its state is no longer kept). */
export function applyItem(item: InboxItem): void {
  inboxStore.set((s) => put(s, item));
}

export interface InboxFrame {
  kind: string;
  data?: { item?: InboxItem | null; code?: string; message?: string } | null;
}

const keepsState = (s: InboxState, item: InboxItem) => isKept(item.state) && s.items.get(item.id)?.state === item.state;

export function applyFrame(frame: InboxFrame): void {
  applyFrames([frame]);
}

/** Applies frames in order as one change of the store (one copy of the items for the lot). */
export function applyFrames(frames: InboxFrame[]): void {
  if (frames.length === 0) return;
  inboxStore.set((s) => {
    let items: Map<string, InboxItem> | null = null;
    let expired = s.expiredCause;
    let held = s.heldUpdates;
    let connection = s.connection;
    let unread = s.unreadCount;
    for (const frame of frames) {
      if (frame.kind === 'created' || frame.kind === 'updated') {
        const item = frame.data?.item;
        if (!item || typeof item !== 'object' || typeof item.id !== 'string') continue;
        const current = (items ?? s.items).get(item.id);
        // The card the member has open does not move under them.
        if (s.activeHoldId === item.id && isKept(item.state) && current?.state === item.state) {
          held = { ...held, [item.id]: item };
          continue;
        }
        items ??= new Map(s.items);
        const after = isKept(item.state) ? item : undefined;
        unread += unreadDelta(current, after);
        if (after) items.set(item.id, after);
        else items.delete(item.id);
        expired = withLiveness(expired, item);
      } else if (frame.kind === 'error') connection = 'reconnecting';
      else if (frame.kind === 'done') connection = 'closed';
    }
    if (!items) return { heldUpdates: held, connection };
    return { items, unreadCount: unread, expiredCause: pruneExpired(expired, items), heldUpdates: held, connection };
  });
}

/**
 * Frames gathered and applied every 50 ms (at once when 256 wait): each
 * batch copies the item map and redraws the deck, so a busy stream costs a
 * few of those a second, not one per display frame (at 60 a second the
 * copies of a 5,000-item inbox kept the garbage collector busy).
 */
export const FRAME_BATCH_MAX = 256;
export const FRAME_BATCH_MS = 50;
let queued: InboxFrame[] = [];
let scheduled = false;
export function queueFrame(frame: InboxFrame): void {
  queued.push(frame);
  if (queued.length >= FRAME_BATCH_MAX) {
    flushFrames();
    return;
  }
  if (scheduled) return;
  scheduled = true;
  // A timer, not an animation frame: a hidden window (the menubar one, or
  // the main window closed to the tray) gets no animation frames.
  clock.setTimeout(flushFrames, FRAME_BATCH_MS);
}
export function flushFrames(): void {
  scheduled = false;
  const frames = queued;
  queued = [];
  applyFrames(frames);
}

export function setConnection(connection: InboxConnection): void {
  if (inboxStore.get().connection !== connection) inboxStore.set({ connection });
}

/** Changes the held item: held updates of other items that still keep their state are applied. */
export function setActiveHold(id: string | null): void {
  inboxStore.set((s) => {
    if (s.activeHoldId === id) return {};
    let next: InboxState = { ...s, activeHoldId: id };
    const held: Record<string, InboxItem> = {};
    for (const [itemId, update] of Object.entries(s.heldUpdates)) {
      if (itemId === id) held[itemId] = update;
      else if (keepsState(next, update)) next = { ...next, ...put(next, update) };
    }
    return { ...next, heldUpdates: held };
  });
}

export function removeItem(id: string): void {
  inboxStore.set((s) => {
    const before = s.items.get(id);
    if (!before) return {};
    const items = new Map(s.items);
    items.delete(id);
    return { items, unreadCount: s.unreadCount + unreadDelta(before, undefined), expiredCause: pruneExpired(s.expiredCause, items) };
  });
}

/** Puts an earlier copy of an item back, as it was. */
export function restoreItem(item: InboxItem): void {
  inboxStore.set((s) => {
    const items = new Map(s.items);
    const before = items.get(item.id);
    items.set(item.id, item);
    return { items, unreadCount: s.unreadCount + unreadDelta(before, item) };
  });
}

export function markExpired(id: string, cause: ExpiredCause): void {
  inboxStore.set((s) => ({ expiredCause: { ...s.expiredCause, [id]: cause } }));
}

export function clearInbox(): void {
  inboxStore.set({ ...initial(), connection: inboxStore.get().connection });
}

function optimistic(item: InboxItem, action: TriageAction, snoozedUntil?: string): InboxItem {
  const now = new Date(clock.now()).toISOString();
  switch (action) {
    case 'seen': return { ...item, state: 'seen', seenAt: item.seenAt ?? now, updatedAt: now };
    case 'dismiss': return { ...item, state: 'dismissed', updatedAt: now };
    case 'archive': return { ...item, state: 'archived', archivedAt: now, updatedAt: now };
    case 'snooze': return { ...item, state: 'snoozed', snoozedUntil: snoozedUntil ?? null, updatedAt: now };
  }
}

/**
 * Applies the action at once, then asks the cloud; its answer takes the
 * item's place. When the cloud refuses, exactly this item goes back as it
 * was (other items changed meanwhile keep their changes) and the error is
 * thrown on.
 */
export async function triage(item: InboxItem, action: TriageAction, snoozedUntil?: string): Promise<void> {
  const before = inboxStore.get().items.get(item.id) ?? item;
  const changed = optimistic(before, action, snoozedUntil);
  applyItem(changed);
  try {
    const answer = await triageCall(item.id, action, snoozedUntil);
    if (answer && answer.id === item.id) applyItem(answer);
  } catch (e) {
    const now = inboxStore.get().items.get(item.id);
    // A newer copy from the stream wins over the rollback.
    if (!now || now === changed) restoreItem(before);
    throw e;
  }
}
