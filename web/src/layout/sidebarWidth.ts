// The contextual sidebar's width: stored in local storage, clamped to
// 208-400 px, and never wider than 40 % of the window (but at least 208).
import { createStore } from '../lib/store';

export const SIDEBAR_WIDTH_KEY = 'wendral.sidebar.width';
export const SIDEBAR_MIN = 208;
export const SIDEBAR_MAX = 400;
export const SIDEBAR_DEFAULT = 248;
export const SIDEBAR_CSS_PROPERTY = '--wendral-app-sidebar-preferred-width';

export function clampWidth(width: number): number {
  if (!Number.isFinite(width)) return SIDEBAR_DEFAULT;
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.round(width)));
}

/** The widest the sidebar may be in a window of this inner width. */
export function maxWidthFor(windowWidth: number): number {
  return Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, Math.floor(windowWidth * 0.4)));
}

export function effectiveWidth(width: number, windowWidth: number): number {
  return Math.min(clampWidth(width), maxWidthFor(windowWidth));
}

export function readStoredWidth(storage: Pick<Storage, 'getItem'> | null): number {
  try {
    const raw = storage?.getItem(SIDEBAR_WIDTH_KEY);
    if (raw === null || raw === undefined) return SIDEBAR_DEFAULT;
    const value: unknown = JSON.parse(raw);
    return typeof value === 'number' && Number.isFinite(value) ? clampWidth(value) : SIDEBAR_DEFAULT;
  } catch {
    return SIDEBAR_DEFAULT;
  }
}

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export const sidebarWidth = createStore<{ width: number }>({ width: readStoredWidth(storage()) });

export function publishWidth(px: number, root: HTMLElement = document.documentElement): void {
  root.style.setProperty(SIDEBAR_CSS_PROPERTY, `${Math.round(px)}px`);
}

/** Stores a new width (clamped); a failed write is ignored. */
export function storeWidth(width: number): number {
  const next = clampWidth(width);
  try {
    storage()?.setItem(SIDEBAR_WIDTH_KEY, JSON.stringify(next));
  } catch {
    // storage failures keep the width for this page only
  }
  sidebarWidth.set({ width: next });
  return next;
}
