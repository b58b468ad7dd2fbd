// Mounts the command palette one tick after the layout (its code loads on
// demand) and owns its keys: Cmd/Ctrl+K, the open event, and the "g" jumps.
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { isMacPlatform } from '../lib/platform';
import { createGoChords, isPaletteChord } from './model';

const CommandPalette = lazy(() => import('./CommandPalette'));
export const OPEN_PALETTE_EVENT = 'wendral:open-command-palette';

/** Splits "/chat?ask=x" into the path and its search values for the router. */
export function splitTarget(to: string): { to: string; search?: Record<string, string> } {
  const u = new URL(to, 'http://page.invalid');
  const search = Object.fromEntries(u.searchParams);
  return Object.keys(search).length ? { to: u.pathname, search } : { to: u.pathname };
}

export function PaletteHost({ navigate }: { navigate: (target: { to: string; search?: Record<string, string> }) => void }) {
  const [mounted, setMounted] = useState(false);
  const [open, setOpen] = useState(false);
  const openRef = useRef(open);
  openRef.current = open;
  const nav = useRef<(to: string) => void>(() => undefined);
  nav.current = (to: string) => navigate(splitTarget(to));

  useEffect(() => {
    const tick = setTimeout(() => setMounted(true), 0);
    const mac = isMacPlatform();
    const chords = createGoChords((to) => nav.current(to), () => openRef.current);
    const onKey = (e: KeyboardEvent) => {
      if (isPaletteChord(e, mac)) {
        e.preventDefault();
        setMounted(true);
        setOpen((o) => !o);
        return;
      }
      chords(e);
    };
    const onOpen = () => {
      setMounted(true);
      setOpen(true);
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener(OPEN_PALETTE_EVENT, onOpen);
    return () => {
      clearTimeout(tick);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener(OPEN_PALETTE_EVENT, onOpen);
    };
  }, []);

  if (!mounted) return null;
  return <Suspense fallback={null}><CommandPalette open={open} onOpenChange={setOpen} navigate={(to) => nav.current(to)} /></Suspense>;
}
