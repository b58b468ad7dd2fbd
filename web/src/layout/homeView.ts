// The home view store: which screen "/" opens, kept in local storage
// "wendral.homeView" (read before routing) and in the app-state store.
import { setPersisted } from '../lib/appState';
import { createStore } from '../lib/store';

export type HomeView = 'chat' | 'inbox' | 'spaces';
export const HOME_VIEW_KEY = 'wendral.homeView';

export function readHomeView(storage: Pick<Storage, 'getItem'> | null): HomeView {
  try {
    const v = storage?.getItem(HOME_VIEW_KEY);
    return v === 'inbox' || v === 'spaces' ? v : 'chat';
  } catch {
    return 'chat';
  }
}

const local = () => {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
};

export const homeView = createStore<{ home: HomeView }>({ home: readHomeView(local()) });

export function setHome(home: HomeView): void {
  homeView.set({ home });
  try {
    local()?.setItem(HOME_VIEW_KEY, home);
  } catch {
    // a failed write is ignored
  }
  void setPersisted('home.view', home);
}
