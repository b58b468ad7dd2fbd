// Favourites in the sidebar: whether the Favorites sidebar shows, where each
// favourite leads, the picker's matching and the directory's rows.
import { createStore } from '../lib/store';
import { favoriteIdentity, type Favorite } from './sidebarPrefs';

/** The Favorites sidebar shows while both match the current scope and location. */
export const favoritesView = createStore<{ favoritesScope: string | null; favoritesNavigationKey: string | null }>({
  favoritesScope: null,
  favoritesNavigationKey: null,
});

export function showFavorites(scope: string | null, location: string): void {
  if (!scope) return;
  favoritesView.set({ favoritesScope: scope, favoritesNavigationKey: location });
}

export function showArea(): void {
  const s = favoritesView.get();
  if (s.favoritesScope === null && s.favoritesNavigationKey === null) return;
  favoritesView.set({ favoritesScope: null, favoritesNavigationKey: null });
}

export function favoritesShowing(view: { favoritesScope: string | null; favoritesNavigationKey: string | null }, scope: string | null, location: string): boolean {
  return scope !== null && view.favoritesScope === scope && view.favoritesNavigationKey === location;
}

export function favoriteLink(f: Favorite): string {
  const id = encodeURIComponent(f.id);
  switch (f.kind) {
    case 'agent': return `/agents/${id}`;
    case 'space': return `/spaces/${id}`;
    case 'chat': return `/chat/${id}`;
    case 'thread': return `/spaces/${encodeURIComponent(f.spaceId)}/threads/${id}`;
  }
}

/** The tooltip of a thread row: its name and its space's ("Space thread" when the space is unknown). */
export const threadTooltip = (name: string, spaceName: string | null | undefined) => `${name} · ${spaceName?.trim() || 'Space thread'}`;

export const isFavorite = (favorites: Favorite[], f: Favorite) => {
  const key = favoriteIdentity(f);
  return favorites.some((x) => favoriteIdentity(x) === key);
};

/** A picker row matches when its label, role title and slug, joined by blanks, hold the trimmed query (both lower-cased). */
export function pickerMatches(query: string, fields: Array<string | null | undefined>): boolean {
  const q = query.trim().toLowerCase();
  if (q === '') return true;
  return fields.map((f) => f ?? '').join(' ').toLowerCase().includes(q);
}

export const DIRECTORY_SHOWN = 12;

export type DirectoryState<T> =
  | { kind: 'loading' }
  | { kind: 'failed' }
  | { kind: 'none' }
  | { kind: 'hidden' }
  | { kind: 'rows'; rows: T[]; more: boolean };

/**
 * What the Directory section shows: the records not yet favourites, the first
 * twelve, "View all" past that; nothing at all once every record is a favourite.
 */
export function directoryState<T extends { id: string }>(
  load: { loading: boolean; failed: boolean; items: T[] | undefined },
  favorites: Favorite[],
  kind: 'agent' | 'space',
): DirectoryState<T> {
  if (!load.items) return load.failed ? { kind: 'failed' } : { kind: 'loading' };
  if (load.items.length === 0) return { kind: 'none' };
  const left = load.items.filter((item) => !isFavorite(favorites, { kind, id: item.id, label: '' }));
  if (left.length === 0) return { kind: 'hidden' };
  return { kind: 'rows', rows: left.slice(0, DIRECTORY_SHOWN), more: left.length > DIRECTORY_SHOWN };
}

/** The unread counts of spaces, from the cloud's map; anything else reads as none. */
export function unreadOf(map: unknown, spaceId: string): number {
  if (typeof map !== 'object' || map === null) return 0;
  const n = (map as Record<string, unknown>)[spaceId];
  return typeof n === 'number' && Number.isFinite(n) && n > 0 ? Math.floor(n) : 0;
}
