import { describe, expect, it } from 'vitest';
import { activeOf, cycleFilter, deckList, deckReducer, estimateMinutes, filterCycle, initialDeck, readDeckPrefs, writeDeckPrefs, type DeckState } from '../../src/inbox/deck';
import type { InboxItem } from '../../src/inbox/types';

const item = (id: string, kind: string, rank: number, minute: number, agentId?: string): InboxItem => ({
  id, kind, priorityRank: rank, state: 'unread', createdAt: new Date(Date.UTC(2026, 6, 1, 10, minute)).toISOString(),
  actor: agentId ? { kind: 'agent', agentId } : { kind: 'system' },
});
const items = [
  item('a', 'approval', 50, 1, 'ag2'), item('b', 'report', 90, 2, 'ag1'), item('c', 'update', 10, 3, 'ag1'),
  item('d', 'elicitation', 50, 4), item('e', 'digest', 10, 5), item('f', 'update', 10, 5),
];
const ids = (list: InboxItem[]) => list.map((i) => i.id);

describe('deck order and filters', () => {
  it.each([
    ['priority: rank first, newest first on ties', { kind: 'all' }, 'priority', ['b', 'd', 'a', 'f', 'e', 'c']],
    ['recency: newest first, ties by id descending', { kind: 'all' }, 'recency', ['f', 'e', 'd', 'c', 'b', 'a']],
    ['action bucket: gates and rank 80+', { kind: 'bucket', bucket: 'action' }, 'priority', ['b', 'd', 'a']],
    ['quick bucket: the rest', { kind: 'bucket', bucket: 'quick' }, 'recency', ['f', 'e', 'c']],
    ['one agent', { kind: 'agent', agentId: 'ag1' }, 'priority', ['b', 'c']],
  ] as const)('%s', (_name, filter, sortMode, expected) => {
    expect(ids(deckList(items, { filter, sortMode }))).toEqual(expected);
  });

  it('cycles all, action, quick, then each agent, both ways', () => {
    expect(filterCycle(items).map((f) => JSON.stringify(f))).toEqual([
      '{"kind":"all"}', '{"kind":"bucket","bucket":"action"}', '{"kind":"bucket","bucket":"quick"}', '{"kind":"agent","agentId":"ag1"}', '{"kind":"agent","agentId":"ag2"}',
    ]);
    expect(cycleFilter({ kind: 'agent', agentId: 'ag2' }, items, 1)).toEqual({ kind: 'all' });
    expect(cycleFilter({ kind: 'all' }, items, -1)).toEqual({ kind: 'agent', agentId: 'ag2' });
  });

  it.each([
    [[], 0],
    [[item('q', 'update', 0, 1)], 1],
    [[item('x', 'approval', 0, 1), item('y', 'approval', 0, 1)], 1],
    [[item('x', 'approval', 0, 1), item('y', 'approval', 0, 1), item('z', 'update', 0, 1)], 2],
  ] as Array<[InboxItem[], number]>)('estimate of %j is %i min', (list, minutes) => {
    expect(estimateMinutes(list)).toBe(minutes);
  });
});

describe('deck reducer', () => {
  const list = deckList(items, { filter: { kind: 'all' }, sortMode: 'priority' }); // b d a f e c
  const run = (state: DeckState, ...actions: Parameters<typeof deckReducer>[1][]) => actions.reduce(deckReducer, state);

  it('starts on the action bucket by priority, at the first card', () => {
    const s = initialDeck();
    expect(s.filter).toEqual({ kind: 'bucket', bucket: 'action' });
    expect(activeOf(list, s).item?.id).toBe('b');
  });

  it.each([
    ['skip forward twice', [{ type: 'skip', delta: 1, list }, { type: 'skip', delta: 1, list }], 'a', 'forward'],
    ['skip back past the first is clamped', [{ type: 'skip', delta: -1, list }], 'b', 'back'],
    ['skip past the last is clamped', [{ type: 'setActive', id: 'c', list }, { type: 'skip', delta: 1, list }], 'c', 'forward'],
  ] as const)('%s', (_name, actions, active, direction) => {
    const s = run(initialDeck(), ...(actions as unknown as Parameters<typeof deckReducer>[1][]));
    expect(activeOf(list, s).item?.id).toBe(active);
    expect(s.direction).toBe(direction);
  });

  it('when the active card leaves, the deck shows the card now at its place, clamped to the last', () => {
    const s = run(initialDeck(), { type: 'setActive', id: 'f', list });
    const without = list.filter((i) => i.id !== 'f');
    expect(activeOf(without, s).item?.id).toBe('e');
    const atEnd = run(initialDeck(), { type: 'setActive', id: 'c', list });
    expect(activeOf(list.filter((i) => i.id !== 'c'), atEnd).item?.id).toBe('e');
  });

  it('a new filter keeps the active card when it is still listed, else takes the first', () => {
    const s = run(initialDeck(), { type: 'setActive', id: 'd', list });
    const action = deckList(items, { filter: { kind: 'bucket', bucket: 'action' }, sortMode: 'priority' });
    expect(deckReducer(s, { type: 'setFilter', filter: { kind: 'bucket', bucket: 'action' }, list: action }).activeId).toBe('d');
    const quick = deckList(items, { filter: { kind: 'bucket', bucket: 'quick' }, sortMode: 'priority' });
    expect(deckReducer(s, { type: 'setFilter', filter: { kind: 'bucket', bucket: 'quick' }, list: quick }).activeId).toBe('f');
  });

  it('undo makes the cleared card active again, once', () => {
    let s = run(initialDeck(), { type: 'setActive', id: 'd', list }, { type: 'clear', itemId: 'd', action: 'archive', at: 1, list });
    expect(s.lastCleared).toMatchObject({ itemId: 'd', action: 'archive' });
    s = deckReducer(s, { type: 'skip', delta: 1, list: list.filter((i) => i.id !== 'd') });
    s = deckReducer(s, { type: 'undo' });
    expect(s.activeId).toBe('d');
    expect(s.lastCleared).toBeNull();
    expect(deckReducer(s, { type: 'undo' })).toBe(s);
  });

  it('reset returns to the initial state', () => {
    const s = run(initialDeck(), { type: 'setSortMode', sortMode: 'recency' }, { type: 'setActive', id: 'a', list });
    expect(deckReducer(s, { type: 'reset' })).toEqual(initialDeck());
  });

  it('prefs keep a bucket filter and the sort per member; an agent filter is not stored', () => {
    localStorage.clear();
    writeDeckPrefs('mem_1', { filter: { kind: 'bucket', bucket: 'quick' }, sortMode: 'recency' });
    writeDeckPrefs('mem_1', { filter: { kind: 'agent', agentId: 'ag1' }, sortMode: 'recency' });
    expect(readDeckPrefs('mem_1')).toEqual({ filter: { kind: 'bucket', bucket: 'quick' }, sortMode: 'recency' });
    expect(readDeckPrefs('mem_2')).toEqual({});
    localStorage.setItem('inbox.deckPrefs.mem_3', '{"filter":{"kind":"bucket","bucket":"later"},"sortMode":"size"}');
    expect(readDeckPrefs('mem_3')).toEqual({});
  });
});
