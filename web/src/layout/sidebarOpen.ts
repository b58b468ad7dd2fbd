// Whether the contextual sidebar is open, remembered in the cookie
// "sidebar_state" for seven days; on narrow windows it is a sheet instead.
import { createStore } from '../lib/store';

export const SIDEBAR_COOKIE = 'sidebar_state';
export const SIDEBAR_COOKIE_MAX_AGE = 604_800;
export const NARROW_WINDOW_PX = 768;

function readCookie(): boolean {
  try {
    const match = document.cookie.split('; ').find((c) => c.startsWith(`${SIDEBAR_COOKIE}=`));
    return match ? match.slice(SIDEBAR_COOKIE.length + 1) !== 'false' : true;
  } catch {
    return true;
  }
}

export const sidebarOpen = createStore<{ open: boolean; sheetOpen: boolean }>({
  open: typeof document === 'undefined' ? true : readCookie(),
  sheetOpen: false,
});

export function setSidebarOpen(open: boolean): void {
  sidebarOpen.set({ open });
  try {
    document.cookie = `${SIDEBAR_COOKIE}=${open}; path=/; max-age=${SIDEBAR_COOKIE_MAX_AGE}`;
  } catch {
    // cookies unavailable: the state lasts for this page
  }
}

export function setSheetOpen(sheetOpen: boolean): void {
  sidebarOpen.set({ sheetOpen });
}
