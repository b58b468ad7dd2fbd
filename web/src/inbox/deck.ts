// The inbox deck: order and filters of the cards, which one is active, and
// the reducer behind the deck's keys (skip, advance, filter, sort, clear and
// undo).
import { bucketOf, timeOf, type InboxItem } from './types';

export type DeckFilter = { kind: 'all' } | { kind: 'bucket'; bucket: 'action' | 'quick' } | { kind: 'agent'; agentId: string };
export type SortMode = 'priority' | 'recency';
export type ClearAction = 'dismiss' | 'archive' | 'snooze';

export interface DeckState {
  activeId: string | null;
  /** Where the active card stood, so the deck can stay there when it leaves. */
  activeIndex: number;
  direction: 'forward' | 'back';
  filter: DeckFilter;
  sortMode: SortMode;
  lastCleared: { itemId: string; action: ClearAction; snoozedUntil?: string; at: number } | null;
}

export const initialDeck = (prefs: Partial<Pick<DeckState, 'filter' | 'sortMode'>> = {}): DeckState => ({
  activeId: null, activeIndex: 0, direction: 'forward', filter: prefs.filter ?? { kind: 'bucket', bucket: 'action' }, sortMode: prefs.sortMode ?? 'priority', lastCleared: null,
});

const idDesc = (a: InboxItem, b: InboxItem) => (a.id < b.id ? 1 : a.id > b.id ? -1 : 0);

export function sortItems(items: InboxItem[], mode: SortMode): InboxItem[] {
  const list = [...items];
  if (mode === 'priority') list.sort((a, b) => (Number(b.priorityRank) || 0) - (Number(a.priorityRank) || 0) || timeOf(b) - timeOf(a) || idDesc(a, b));
  else list.sort((a, b) => timeOf(b) - timeOf(a) || idDesc(a, b));
  return list;
}

export function filterItems(items: InboxItem[], filter: DeckFilter): InboxItem[] {
  if (filter.kind === 'all') return items;
  if (filter.kind === 'bucket') return items.filter((i) => bucketOf(i) === filter.bucket);
  return items.filter((i) => i.actor?.kind === 'agent' && i.actor.agentId === filter.agentId);
}

export const deckList = (items: InboxItem[], state: Pick<DeckState, 'filter' | 'sortMode'>) => sortItems(filterItems(items, state.filter), state.sortMode);

/** The active card: the remembered one while it is in the list, else the one now at its place (clamped), else the first. */
export function activeOf(list: InboxItem[], state: DeckState): { item: InboxItem | null; index: number } {
  if (list.length === 0) return { item: null, index: 0 };
  const at = state.activeId ? list.findIndex((i) => i.id === state.activeId) : -1;
  if (at >= 0) return { item: list[at], index: at };
  if (state.activeId) {
    const index = Math.min(state.activeIndex, list.length - 1);
    return { item: list[index], index };
  }
  return { item: list[0], index: 0 };
}

/** The filter cycle: all, action, quick, then one per agent that has items. */
export function filterCycle(items: InboxItem[]): DeckFilter[] {
  const agents: string[] = [];
  for (const i of items) {
    const id = i.actor?.kind === 'agent' ? i.actor.agentId : null;
    if (id && !agents.includes(id)) agents.push(id);
  }
  agents.sort();
  return [{ kind: 'all' }, { kind: 'bucket', bucket: 'action' }, { kind: 'bucket', bucket: 'quick' }, ...agents.map((agentId) => ({ kind: 'agent' as const, agentId }))];
}

const sameFilter = (a: DeckFilter, b: DeckFilter) => JSON.stringify(a) === JSON.stringify(b);

export function cycleFilter(current: DeckFilter, items: InboxItem[], step: 1 | -1): DeckFilter {
  const cycle = filterCycle(items);
  const at = cycle.findIndex((f) => sameFilter(f, current));
  return cycle[((at < 0 ? 0 : at) + step + cycle.length) % cycle.length];
}

/** Minutes to clear: 30 s per action card and 5 s per quick one, rounded up; 0 only when empty. */
export function estimateMinutes(items: InboxItem[]): number {
  const seconds = items.reduce((n, i) => n + (bucketOf(i) === 'action' ? 30 : 5), 0);
  return seconds === 0 ? 0 : Math.max(1, Math.ceil(seconds / 60));
}

export type DeckAction =
  | { type: 'skip'; delta: number; list: InboxItem[] }
  | { type: 'advance'; list: InboxItem[] }
  | { type: 'setActive'; id: string; list: InboxItem[] }
  | { type: 'setFilter'; filter: DeckFilter; list: InboxItem[] }
  | { type: 'setSortMode'; sortMode: SortMode }
  | { type: 'clear'; itemId: string; action: ClearAction; snoozedUntil?: string; at: number; list: InboxItem[] }
  | { type: 'undo' }
  | { type: 'reset' };

export function deckReducer(state: DeckState, action: DeckAction): DeckState {
  switch (action.type) {
    case 'skip': {
      const { index } = activeOf(action.list, state);
      if (action.list.length === 0) return state;
      const next = Math.max(0, Math.min(action.list.length - 1, index + action.delta));
      return { ...state, activeId: action.list[next].id, activeIndex: next, direction: action.delta < 0 ? 'back' : 'forward' };
    }
    case 'advance': {
      const { item, index } = activeOf(action.list, state);
      return { ...state, activeId: item?.id ?? null, activeIndex: index, direction: 'forward' };
    }
    case 'setActive': {
      const index = action.list.findIndex((i) => i.id === action.id);
      return { ...state, activeId: action.id, activeIndex: Math.max(0, index) };
    }
    case 'setFilter': {
      const keep = state.activeId !== null && action.list.some((i) => i.id === state.activeId);
      const index = keep ? action.list.findIndex((i) => i.id === state.activeId) : 0;
      return { ...state, filter: action.filter, activeId: keep ? state.activeId : (action.list[0]?.id ?? null), activeIndex: index };
    }
    case 'setSortMode':
      return { ...state, sortMode: action.sortMode };
    case 'clear': {
      const index = action.list.findIndex((i) => i.id === action.itemId);
      return {
        ...state, activeIndex: index >= 0 ? index : state.activeIndex, direction: 'forward',
        lastCleared: { itemId: action.itemId, action: action.action, snoozedUntil: action.snoozedUntil, at: action.at },
      };
    }
    case 'undo':
      if (!state.lastCleared) return state;
      return { ...state, activeId: state.lastCleared.itemId, direction: 'back', lastCleared: null };
    case 'reset':
      return initialDeck();
  }
}

export const PREFS_KEY = (memberId: string) => `inbox.deckPrefs.${memberId}`;

/** The stored filter (all or a bucket) and sort of a member; anything else reads as the defaults. */
export function readDeckPrefs(memberId: string | null | undefined): Partial<Pick<DeckState, 'filter' | 'sortMode'>> {
  if (!memberId) return {};
  try {
    const raw = JSON.parse(localStorage.getItem(PREFS_KEY(memberId)) ?? 'null') as { filter?: DeckFilter; sortMode?: string } | null;
    const out: Partial<Pick<DeckState, 'filter' | 'sortMode'>> = {};
    const f = raw?.filter;
    if (f?.kind === 'all') out.filter = { kind: 'all' };
    else if (f?.kind === 'bucket' && (f.bucket === 'action' || f.bucket === 'quick')) out.filter = { kind: 'bucket', bucket: f.bucket };
    if (raw?.sortMode === 'priority' || raw?.sortMode === 'recency') out.sortMode = raw.sortMode;
    return out;
  } catch {
    return {};
  }
}

export function writeDeckPrefs(memberId: string | null | undefined, state: Pick<DeckState, 'filter' | 'sortMode'>): void {
  if (!memberId) return;
  const filter = state.filter.kind === 'agent' ? undefined : state.filter;
  try {
    const prev = readDeckPrefs(memberId);
    localStorage.setItem(PREFS_KEY(memberId), JSON.stringify({ filter: filter ?? prev.filter, sortMode: state.sortMode }));
  } catch {
    // storage full or blocked: the deck keeps working with the defaults
  }
}
