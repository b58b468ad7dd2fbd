import { beforeEach, describe, expect, it } from 'vitest';
import { directoryState, favoriteLink, favoritesShowing, favoritesView, pickerMatches, showArea, showFavorites, threadTooltip, unreadOf } from '../../src/layout/favorites';
import { moveFavorite, preferencesOf, sidebarPrefs, SIDEBAR_PREFS_KEY, toggleFavorite, type Favorite } from '../../src/layout/sidebarPrefs';

const scope = JSON.stringify(['mem_1', 'org_1']);
const agent = (id: string): Favorite => ({ kind: 'agent', id, label: id });
const space = (id: string): Favorite => ({ kind: 'space', id, label: id });
const ids = () => preferencesOf(scope).favorites.map((f) => f.id);

describe('favourites list', () => {
  beforeEach(() => {
    localStorage.clear();
    sidebarPrefs.set({ scopes: {} });
    for (const f of [agent('a1'), space('s1'), agent('a2'), space('s2'), agent('a3')]) toggleFavorite(scope, f);
  });

  it.each([
    // index, direction, kinds, order after
    [0, 1, undefined, ['s1', 'a1', 'a2', 's2', 'a3']],
    [0, -1, undefined, ['a1', 's1', 'a2', 's2', 'a3']],
    [4, 1, undefined, ['a1', 's1', 'a2', 's2', 'a3']],
    // Pinned agents move past the spaces between them.
    [0, 1, ['agent'], ['a2', 's1', 'a1', 's2', 'a3']],
    [4, -1, ['agent'], ['a1', 's1', 'a3', 's2', 'a2']],
    [1, 1, ['space', 'thread'], ['a1', 's2', 'a2', 's1', 'a3']],
    // The last space has no space after it: nothing moves.
    [3, 1, ['space', 'thread'], ['a1', 's1', 'a2', 's2', 'a3']],
  ] as const)('moving %s by %s among %j gives %j', (index, direction, kinds, after) => {
    moveFavorite(scope, index, direction, kinds ? [...kinds] : undefined);
    expect(ids()).toEqual(after);
    expect(JSON.parse(localStorage.getItem(SIDEBAR_PREFS_KEY)!)[scope].favorites.map((f: Favorite) => f.id)).toEqual(after);
  });

  it('toggling removes by identity, a thread is told apart by its space, and nothing changes without a scope', () => {
    toggleFavorite(scope, { kind: 'agent', id: 'a2', label: 'renamed' });
    expect(ids()).toEqual(['a1', 's1', 's2', 'a3']);
    toggleFavorite(scope, { kind: 'thread', id: 't1', spaceId: 's1', label: 'Plan' });
    toggleFavorite(scope, { kind: 'thread', id: 't1', spaceId: 's2', label: 'Plan' });
    expect(preferencesOf(scope).favorites.filter((f) => f.kind === 'thread')).toHaveLength(2);
    toggleFavorite(null, agent('a9'));
    expect(ids()).not.toContain('a9');
  });
});

describe('favourites view', () => {
  it('shows while scope and location both match, and leaves on any other', () => {
    showFavorites(scope, '/chat?x=1');
    const view = favoritesView.get();
    expect(favoritesShowing(view, scope, '/chat?x=1')).toBe(true);
    expect(favoritesShowing(view, scope, '/chat')).toBe(false);
    expect(favoritesShowing(view, JSON.stringify(['mem_1', 'org_2']), '/chat?x=1')).toBe(false);
    showArea();
    expect(favoritesShowing(favoritesView.get(), scope, '/chat?x=1')).toBe(false);
    showFavorites(null, '/chat');
    expect(favoritesView.get().favoritesScope).toBeNull();
  });

  it.each([
    [{ kind: 'agent', id: 'ag_1', label: '' }, '/agents/ag_1'],
    [{ kind: 'space', id: 'sp 1', label: '' }, '/spaces/sp%201'],
    [{ kind: 'chat', id: 'c_1', label: '' }, '/chat/c_1'],
    [{ kind: 'thread', id: 'th/1', spaceId: 'sp_1', label: '' }, '/spaces/sp_1/threads/th%2F1'],
  ] as Array<[Favorite, string]>)('%j leads to %s', (f, to) => {
    expect(favoriteLink(f)).toBe(to);
  });

  it('a thread row names its space, or "Space thread" when the space is unknown', () => {
    expect(threadTooltip('Launch', 'Finance')).toBe('Launch · Finance');
    expect(threadTooltip('Launch', null)).toBe('Launch · Space thread');
  });
});

describe('picker and directory', () => {
  it.each([
    ['', ['Octavia'], true],
    ['  OCTA ', ['Octavia', null, 'octavia'], true],
    ['analyst', ['Octavia', 'Research analyst', 'octavia'], true],
    ['via res', ['Octavia', 'Research analyst'], true],
    ['cato', ['Octavia', 'Research analyst', 'octavia'], false],
  ] as const)('query %j against %j matches: %s', (query, fields, expected) => {
    expect(pickerMatches(query, [...fields])).toBe(expected);
  });

  const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `a${i}` }));
  it.each([
    ['loading', { loading: true, failed: false, items: undefined }, [], { kind: 'loading' }],
    ['failed', { loading: false, failed: true, items: undefined }, [], { kind: 'failed' }],
    ['empty organisation', { loading: false, failed: false, items: [] }, [], { kind: 'none' }],
    ['all favourites', { loading: false, failed: false, items: rows(2) }, [agent('a0'), agent('a1')], { kind: 'hidden' }],
    ['a space favourite does not hide an agent of its id', { loading: false, failed: false, items: rows(1) }, [space('a0')], { kind: 'rows', rows: rows(1), more: false }],
  ] as const)('%s', (_name, load, favorites, expected) => {
    expect(directoryState({ ...load, items: load.items ? [...load.items] : undefined }, [...favorites], 'agent')).toEqual(expected);
  });

  it('shows the first twelve of those not yet favourites, with "View all" past that', () => {
    const thirteen = directoryState({ loading: false, failed: false, items: rows(14) }, [agent('a3')], 'agent');
    expect(thirteen).toMatchObject({ kind: 'rows', more: true });
    expect(thirteen.kind === 'rows' && thirteen.rows.map((r) => r.id)).toEqual(['a0', 'a1', 'a2', ...rows(14).slice(4, 13).map((r) => r.id)]);
    const twelve = directoryState({ loading: false, failed: false, items: rows(13) }, [agent('a12')], 'agent');
    expect(twelve).toMatchObject({ kind: 'rows', more: false });
  });

  it.each([
    [{ sp_1: 3 }, 3],
    [{ sp_1: 0 }, 0],
    [{ sp_1: '4' }, 0],
    [{ sp_1: 2.7 }, 2],
    [null, 0],
    [{}, 0],
  ])('unread map %j reads %s', (map, n) => {
    expect(unreadOf(map, 'sp_1')).toBe(n);
  });
});
