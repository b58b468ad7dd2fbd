import { useEffect, type ReactNode } from 'react';
import { useStore } from '../lib/store';
import { applyTheme, setSystemDark, theme } from './theme';

export function ThemeApplier({ children }: { children: ReactNode }) {
  const state = useStore(theme, (s) => s);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const query = matchMedia('(prefers-color-scheme: dark)');
    const onChange = (e: MediaQueryListEvent) => setSystemDark(e.matches);
    query.addEventListener('change', onChange);
    // The store read the scheme when its module loaded: a change before this
    // listener existed fired no event for it.
    if (query.matches !== theme.get().systemDark) setSystemDark(query.matches);
    return () => query.removeEventListener('change', onChange);
  }, []);
  useEffect(() => applyTheme(state), [state]);
  return <>{children}</>;
}
