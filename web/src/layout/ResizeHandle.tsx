// The separator between sidebar and panel that changes the sidebar's width
// by pointer (with capture) or keyboard; double-click resets it.
import { useEffect, useRef, type KeyboardEvent, type PointerEvent } from 'react';
import { useStore } from '../lib/store';
import { effectiveWidth, maxWidthFor, publishWidth, SIDEBAR_DEFAULT, SIDEBAR_MIN, sidebarWidth, storeWidth } from './sidebarWidth';

interface Drag {
  pointerId: number;
  startX: number;
  startWidth: number;
  current: number;
}

export function ResizeHandle({ windowWidth }: { windowWidth: number }) {
  const width = useStore(sidebarWidth, (s) => s.width);
  const drag = useRef<Drag | null>(null);
  const handle = useRef<HTMLDivElement>(null);
  const max = maxWidthFor(windowWidth);
  const shown = effectiveWidth(width, windowWidth);

  const end = (store: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    document.documentElement.removeAttribute('data-sidebar-resizing');
    try {
      handle.current?.releasePointerCapture(d.pointerId);
    } catch {
      // capture already gone
    }
    if (store && d.current !== d.startWidth) storeWidth(d.current);
    publishWidth(effectiveWidth(sidebarWidth.get().width, window.innerWidth));
  };

  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape' && drag.current) end(false);
    };
    const onBlur = () => end(false);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
      end(false);
    };
  }, []);

  const onPointerDown = (e: PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0 || drag.current) return;
    e.preventDefault();
    e.currentTarget.setPointerCapture(e.pointerId);
    drag.current = { pointerId: e.pointerId, startX: e.clientX, startWidth: shown, current: shown };
    document.documentElement.setAttribute('data-sidebar-resizing', '');
  };
  const onPointerMove = (e: PointerEvent<HTMLDivElement>) => {
    const d = drag.current;
    if (!d || e.pointerId !== d.pointerId) return;
    d.current = effectiveWidth(d.startWidth + e.clientX - d.startX, window.innerWidth);
    publishWidth(d.current);
  };
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (drag.current) return;
    let next: number | null = null;
    if (e.key === 'ArrowLeft') next = shown - (e.shiftKey ? 24 : 8);
    else if (e.key === 'ArrowRight') next = shown + (e.shiftKey ? 24 : 8);
    else if (e.key === 'Home') next = SIDEBAR_MIN;
    else if (e.key === 'End') next = max;
    if (next === null) return;
    e.preventDefault();
    storeWidth(effectiveWidth(next, window.innerWidth));
  };

  return (
    <div
      ref={handle}
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize sidebar"
      aria-valuemin={SIDEBAR_MIN}
      aria-valuemax={max}
      aria-valuenow={shown}
      tabIndex={0}
      data-slot="sidebar-resize-handle"
      className="group relative z-10 -mx-1 w-2 shrink-0 cursor-col-resize outline-none"
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={() => end(true)}
      onPointerCancel={() => end(false)}
      onLostPointerCapture={() => end(false)}
      onKeyDown={onKeyDown}
      onDoubleClick={() => storeWidth(SIDEBAR_DEFAULT)}
    >
      <span aria-hidden="true" className="absolute inset-y-0 left-1/2 w-px -translate-x-1/2 bg-transparent transition-colors group-hover:bg-accent/60 group-focus-visible:bg-accent" />
    </div>
  );
}
