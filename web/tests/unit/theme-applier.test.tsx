import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ThemeApplier } from '../../src/theme/ThemeApplier';
import { setSystemDark, theme } from '../../src/theme/theme';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

// A system colour scheme the test switches, with the listeners the page added.
function fakeScheme(dark: boolean) {
  const listeners = new Set<(e: { matches: boolean }) => void>();
  const query = {
    get matches() { return dark; },
    addEventListener: (_: string, f: (e: { matches: boolean }) => void) => listeners.add(f),
    removeEventListener: (_: string, f: (e: { matches: boolean }) => void) => listeners.delete(f),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    listeners,
    // The system switches; `notify` false is a switch that fired before anyone listened.
    set(next: boolean, notify = true) {
      dark = next;
      if (notify) for (const f of [...listeners]) f({ matches: next });
    },
  };
}

afterEach(() => vi.unstubAllGlobals());

describe('ThemeApplier and the system scheme', () => {
  it.each([
    { name: 'a switch to light before the listener was added', store: true, system: false },
    { name: 'a switch to dark before the listener was added', store: false, system: true },
    { name: 'no switch', store: true, system: true },
  ])('$name: the theme follows the system once mounted', ({ store, system }) => {
    setSystemDark(store);
    const scheme = fakeScheme(store);
    scheme.set(system, false);
    const host = document.createElement('div');
    const root = createRoot(host);
    act(() => root.render(<ThemeApplier><span /></ThemeApplier>));
    expect(theme.get().systemDark).toBe(system);
    expect(document.documentElement.getAttribute('data-theme')?.startsWith(system ? 'dark' : 'light')).toBe(true);
    // Later switches arrive through the listener, and unmounting removes it.
    act(() => scheme.set(!system));
    expect(theme.get().systemDark).toBe(!system);
    act(() => root.unmount());
    expect(scheme.listeners.size).toBe(0);
  });
});
