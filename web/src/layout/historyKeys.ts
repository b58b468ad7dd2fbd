// Back and forward by keyboard (Cmd/Ctrl with [ ] or the arrow keys), by the
// mouse's side buttons, and by the shell's "mouse-navigation" event.
import { isDesktopShell, listen } from '../ipc/core';

export interface HistoryMoves {
  back: () => void;
  forward: () => void;
}

export function historyKeyMove(e: Pick<KeyboardEvent, 'key' | 'metaKey' | 'ctrlKey' | 'altKey' | 'shiftKey'>, mac: boolean): 'back' | 'forward' | null {
  const mod = mac ? e.metaKey : e.ctrlKey;
  if (!mod || e.altKey || e.shiftKey) return null;
  if (e.key === '[' || e.key === 'ArrowLeft') return 'back';
  if (e.key === ']' || e.key === 'ArrowRight') return 'forward';
  return null;
}

function inTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.closest !== 'function') return false;
  return el.closest('input, textarea, [contenteditable=""], [contenteditable="true"]') !== null;
}

export function installHistoryKeys(moves: HistoryMoves, mac: boolean): () => void {
  const onKey = (e: KeyboardEvent) => {
    const move = historyKeyMove(e, mac);
    if (!move) return;
    // Cmd/Ctrl + arrows move the caret inside text; leave those alone there.
    if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && inTextField(e.target)) return;
    e.preventDefault();
    moves[move]();
  };
  const onMouse = (e: MouseEvent) => {
    if (e.button === 3) {
      e.preventDefault();
      moves.back();
    } else if (e.button === 4) {
      e.preventDefault();
      moves.forward();
    }
  };
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('mouseup', onMouse, true);
  let off: (() => void) | null = null;
  let gone = false;
  if (isDesktopShell()) {
    void listen<string>('mouse-navigation', (p) => {
      if (p === 'back') moves.back();
      else if (p === 'forward') moves.forward();
    }).then((o) => (gone ? o() : (off = o)), () => undefined);
  }
  return () => {
    gone = true;
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('mouseup', onMouse, true);
    off?.();
  };
}
