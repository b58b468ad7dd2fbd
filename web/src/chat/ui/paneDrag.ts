// Pointer dragging of a pane divider, shared by the chat's dividers: the
// pointer is captured while down, `preview` follows it without storing,
// Escape or leaving the window puts the width back, and `commit` stores the
// width once when the drag ends somewhere new.
import { useEffect, useRef, type PointerEvent } from 'react';

interface Drag { pointerId: number; startX: number; startWidth: number; current: number }

export interface PaneDragOptions {
  /** The width when the drag starts. */
  width: number;
  /** The width for a pointer moved `dx` pixels from where the drag started. */
  widthAt: (startWidth: number, dx: number) => number;
  preview: (px: number | null) => void;
  commit: (px: number) => void;
}

export function usePaneDrag({ width, widthAt, preview, commit }: PaneDragOptions) {
  const drag = useRef<Drag | null>(null);
  const handle = useRef<HTMLDivElement>(null);
  const end = (keep: boolean) => {
    const d = drag.current;
    if (!d) return;
    drag.current = null;
    document.documentElement.removeAttribute('data-pane-resizing');
    try {
      handle.current?.releasePointerCapture(d.pointerId);
    } catch {
      // capture already gone
    }
    if (keep && d.current !== d.startWidth) commit(d.current);
    preview(null);
  };
  const endRef = useRef(end);
  endRef.current = end;
  useEffect(() => {
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape' && drag.current) {
        e.preventDefault();
        e.stopPropagation();
        endRef.current(false);
      }
    };
    const onBlur = () => endRef.current(false);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onBlur);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onBlur);
    };
  }, []);
  return {
    dragging: () => drag.current !== null,
    props: {
      ref: handle,
      onPointerDown: (e: PointerEvent<HTMLDivElement>) => {
        if (e.button !== 0 || drag.current) return;
        e.preventDefault();
        e.currentTarget.setPointerCapture(e.pointerId);
        drag.current = { pointerId: e.pointerId, startX: e.clientX, startWidth: width, current: width };
        document.documentElement.setAttribute('data-pane-resizing', '');
      },
      onPointerMove: (e: PointerEvent<HTMLDivElement>) => {
        const d = drag.current;
        if (!d || e.pointerId !== d.pointerId) return;
        d.current = widthAt(d.startWidth, e.clientX - d.startX);
        preview(d.current);
      },
      onPointerUp: () => end(true),
      onPointerCancel: () => end(false),
      onLostPointerCapture: () => end(true),
    },
  };
}
