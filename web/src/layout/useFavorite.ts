// A screen's own favourite toggle (a space thread's header pins itself), on the
// same per-member, per-organisation favourites as the sidebar's rows.
import { useStore } from '../lib/store';
import { activeMembership, session } from '../session/session';
import { isFavorite } from './favorites';
import { preferencesOf, scopeKey, sidebarPrefs, toggleFavorite, type Favorite } from './sidebarPrefs';

export function useFavorite(favorite: Favorite): { scope: string | null; on: boolean; toggle: () => void } {
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const orgId = useStore(session, (s) => activeMembership(s)?.id ?? null);
  const scope = scopeKey(memberId, orgId);
  const favorites = useStore(sidebarPrefs, (s) => preferencesOf(scope, s.scopes).favorites);
  return { scope, on: isFavorite(favorites, favorite), toggle: () => toggleFavorite(scope, favorite) };
}
