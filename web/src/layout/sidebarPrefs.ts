// Sidebar personalisation per member and organisation, kept in local
// storage under "wendral.sidebar.v1" and cleaned on every read.
import { createStore } from '../lib/store';

export const SIDEBAR_PREFS_KEY = 'wendral.sidebar.v1';

export type Favorite =
  | { kind: 'agent' | 'space' | 'chat'; id: string; label: string }
  | { kind: 'thread'; id: string; spaceId: string; label: string };

export interface SidebarPreferences {
  favorites: Favorite[];
  collapsedSections: Record<string, boolean>;
  showInbox: boolean;
  showChats: boolean;
  showSpaces: boolean;
  showAgents: boolean;
  showIntegrations: boolean;
  showArtifacts: boolean;
  showRecent: boolean;
  recentCount: 3 | 5 | 8;
}

const FLAGS = ['showInbox', 'showChats', 'showSpaces', 'showAgents', 'showIntegrations', 'showArtifacts', 'showRecent'] as const;
const RESERVED = new Set(['__proto__', 'constructor', 'prototype']);

export function defaultPreferences(): SidebarPreferences {
  return {
    favorites: [], collapsedSections: {}, showInbox: true, showChats: true, showSpaces: true, showAgents: true,
    showIntegrations: true, showArtifacts: true, showRecent: true, recentCount: 3,
  };
}

/** The scope key of a member in an organisation, or null without both. */
export function scopeKey(memberId: string | null | undefined, orgId: string | null | undefined): string | null {
  return memberId && orgId ? JSON.stringify([memberId, orgId]) : null;
}

export function favoriteIdentity(f: Favorite): string {
  return JSON.stringify([f.kind, f.kind === 'thread' ? f.spaceId : '', f.id]);
}

const text = (v: unknown): v is string => typeof v === 'string';

function cleanFavorite(raw: unknown): Favorite | null {
  if (typeof raw !== 'object' || raw === null) return null;
  const f = raw as Record<string, unknown>;
  if (!text(f.id) || f.id === '' || !text(f.label)) return null;
  if (f.kind === 'agent' || f.kind === 'space' || f.kind === 'chat') return { kind: f.kind, id: f.id, label: f.label };
  if (f.kind === 'thread' && text(f.spaceId) && f.spaceId !== '') return { kind: 'thread', id: f.id, spaceId: f.spaceId, label: f.label };
  return null;
}

export function cleanPreferences(raw: unknown): SidebarPreferences {
  const out = defaultPreferences();
  if (typeof raw !== 'object' || raw === null || Array.isArray(raw)) return out;
  const r = raw as Record<string, unknown>;
  for (const flag of FLAGS) if (typeof r[flag] === 'boolean') out[flag] = r[flag] as boolean;
  if (r.recentCount === 3 || r.recentCount === 5 || r.recentCount === 8) out.recentCount = r.recentCount;
  if (typeof r.collapsedSections === 'object' && r.collapsedSections !== null && !Array.isArray(r.collapsedSections)) {
    for (const [id, value] of Object.entries(r.collapsedSections as Record<string, unknown>)) {
      if (id.length >= 1 && id.length <= 200 && !RESERVED.has(id) && typeof value === 'boolean') out.collapsedSections[id] = value;
    }
  }
  if (Array.isArray(r.favorites)) {
    const seen = new Set<string>();
    for (const item of r.favorites) {
      const f = cleanFavorite(item);
      if (!f) continue;
      const key = favoriteIdentity(f);
      if (seen.has(key)) continue;
      seen.add(key);
      out.favorites.push(f);
    }
  }
  return out;
}

export function readAll(storage: Pick<Storage, 'getItem'> | null): Record<string, SidebarPreferences> {
  try {
    const raw = storage?.getItem(SIDEBAR_PREFS_KEY);
    const parsed: unknown = raw ? JSON.parse(raw) : {};
    if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) return {};
    const out: Record<string, SidebarPreferences> = {};
    for (const [scope, prefs] of Object.entries(parsed as Record<string, unknown>)) out[scope] = cleanPreferences(prefs);
    return out;
  } catch {
    return {};
  }
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const sidebarPrefs = createStore<{ scopes: Record<string, SidebarPreferences> }>({ scopes: readAll(storage()) });

// One shared default object, so store selectors answer the same value each time.
const DEFAULTS: SidebarPreferences = Object.freeze(defaultPreferences()) as SidebarPreferences;

export function preferencesOf(scope: string | null, scopes = sidebarPrefs.get().scopes): SidebarPreferences {
  return (scope && scopes[scope]) || DEFAULTS;
}

function write(scope: string, next: SidebarPreferences): void {
  const scopes = { ...sidebarPrefs.get().scopes, [scope]: next };
  sidebarPrefs.set({ scopes });
  try {
    storage()?.setItem(SIDEBAR_PREFS_KEY, JSON.stringify(scopes));
  } catch {
    // a failed write is ignored
  }
}

export function toggleFavorite(scope: string | null, favorite: Favorite): void {
  if (!scope) return;
  const prefs = preferencesOf(scope);
  const key = favoriteIdentity(favorite);
  const has = prefs.favorites.some((f) => favoriteIdentity(f) === key);
  write(scope, { ...prefs, favorites: has ? prefs.favorites.filter((f) => favoriteIdentity(f) !== key) : [...prefs.favorites, favorite] });
}

export function moveFavorite(scope: string | null, index: number, direction: 1 | -1, kinds?: Favorite['kind'][]): void {
  if (!scope) return;
  const prefs = preferencesOf(scope);
  const list = [...prefs.favorites];
  if (index < 0 || index >= list.length) return;
  let other = index + direction;
  while (other >= 0 && other < list.length && kinds && !kinds.includes(list[other].kind)) other += direction;
  if (other < 0 || other >= list.length) return;
  [list[index], list[other]] = [list[other], list[index]];
  write(scope, { ...prefs, favorites: list });
}

export function setSectionCollapsed(scope: string | null, sectionId: string, collapsed: boolean): void {
  if (!scope || sectionId.length < 1 || sectionId.length > 200 || RESERVED.has(sectionId)) return;
  const prefs = preferencesOf(scope);
  write(scope, { ...prefs, collapsedSections: { ...prefs.collapsedSections, [sectionId]: collapsed } });
}

export function setPreferences(scope: string | null, patch: Partial<Omit<SidebarPreferences, 'favorites' | 'collapsedSections'>>): void {
  if (!scope) return;
  write(scope, cleanPreferences({ ...preferencesOf(scope), ...patch }));
}

export function resetPreferences(scope: string | null): void {
  if (!scope) return;
  write(scope, { ...defaultPreferences(), favorites: preferencesOf(scope).favorites });
}
