// The theme store: mode, tint, contrast, density and radius, remembered in
// local storage (read by the first-paint script) and in the app-state store.
import { setPersisted } from '../lib/appState';
import { createStore } from '../lib/store';

export type Mode = 'light' | 'dark' | 'system';
export type Tint = 'warm' | 'neutral' | 'pure';
export type Density = 'compact' | 'regular' | 'spacious';
export type Radius = 'square' | 'soft' | 'pillow';
export type ThemeName = 'dark' | 'dark-neutral' | 'dark-pure' | 'light' | 'light-neutral' | 'light-pure';

export interface ThemeState {
  mode: Mode;
  tint: Tint;
  contrast: number | null;
  density: Density;
  radius: Radius;
  systemDark: boolean;
}

const MODES: Mode[] = ['light', 'dark', 'system'];
const TINTS: Tint[] = ['warm', 'neutral', 'pure'];
const DENSITY_FACTOR: Record<Density, number> = { compact: 0.85, regular: 1, spacious: 1.18 };
const RADIUS_FACTOR: Record<Radius, number> = { square: 0.2, soft: 1, pillow: 1.6 };
const DEFAULT_CONTRAST: Record<ThemeName, number> = {
  dark: 1, 'dark-neutral': 1, 'dark-pure': 1.05, light: 1, 'light-neutral': 1.05, 'light-pure': 1.05,
};
const KEY = (field: string) => `wendral.theme.${field}`;

export function themeName(s: Pick<ThemeState, 'mode' | 'tint' | 'systemDark'>): ThemeName {
  const base = s.mode === 'dark' || (s.mode === 'system' && s.systemDark) ? 'dark' : 'light';
  return (s.tint === 'warm' ? base : `${base}-${s.tint}`) as ThemeName;
}
export const isDarkTheme = (name: ThemeName) => name.startsWith('dark');
export function effectiveContrast(s: ThemeState): number {
  return s.contrast ?? DEFAULT_CONTRAST[themeName(s)];
}

function oneOf<T extends string>(value: string | null, allowed: readonly T[], fallback: T): T {
  return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : fallback;
}

/** A stored contrast that is not a positive number counts as automatic. */
export function parseContrast(text: string | null): number | null {
  if (text === null || text.trim() === '') return null;
  const n = Number.parseFloat(text);
  return Number.isFinite(n) && n > 0 ? n : null;
}

function systemPrefersDark(): boolean {
  try {
    return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  } catch {
    return false;
  }
}

export function readStoredTheme(storage: Storage | null = safeStorage()): ThemeState {
  const get = (k: string) => {
    try {
      return storage?.getItem(KEY(k)) ?? null;
    } catch {
      return null;
    }
  };
  return {
    mode: oneOf(get('mode'), MODES, 'system'),
    tint: oneOf(get('tint'), TINTS, 'neutral'),
    contrast: parseContrast(get('contrast')),
    density: oneOf(get('density'), ['compact', 'regular', 'spacious'] as const, 'regular'),
    radius: oneOf(get('radius'), ['square', 'soft', 'pillow'] as const, 'soft'),
    systemDark: systemPrefersDark(),
  };
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const theme = createStore<ThemeState>(readStoredTheme());

function remember(field: 'mode' | 'tint' | 'contrast' | 'density' | 'radius', value: string | number | null): void {
  try {
    const storage = safeStorage();
    if (value === null) storage?.removeItem(KEY(field));
    else storage?.setItem(KEY(field), String(value));
  } catch {
    // storage failures are ignored
  }
  void setPersisted(`theme.${field}`, value);
}

export const setMode = (mode: Mode) => (theme.set({ mode }), remember('mode', mode));
export const setTint = (tint: Tint) => (theme.set({ tint }), remember('tint', tint));
export const setDensity = (density: Density) => (theme.set({ density }), remember('density', density));
export const setRadius = (radius: Radius) => (theme.set({ radius }), remember('radius', radius));
export const setContrast = (contrast: number | null) => (theme.set({ contrast }), remember('contrast', contrast));
export const setSystemDark = (systemDark: boolean) => theme.set({ systemDark });
export const toggleTheme = () => setMode(isDarkTheme(themeName(theme.get())) ? 'light' : 'dark');
export const cycleTint = () => setTint(({ warm: 'neutral', neutral: 'pure', pure: 'warm' } as const)[theme.get().tint]);
export const resetContrast = () => setContrast(null);
export const resetTweaks = () => (setDensity('regular'), setRadius('soft'));

/** Puts the theme on the document element. */
export function applyTheme(s: ThemeState, root: HTMLElement = document.documentElement): void {
  const name = themeName(s);
  root.setAttribute('data-theme', name);
  root.classList.toggle('dark', isDarkTheme(name));
  if (s.contrast === null) root.style.removeProperty('--wendral-contrast');
  else root.style.setProperty('--wendral-contrast', String(s.contrast));
  root.style.setProperty('--wendral-density', String(DENSITY_FACTOR[s.density]));
  root.style.setProperty('--wendral-radius-x', String(RADIUS_FACTOR[s.radius]));
}
