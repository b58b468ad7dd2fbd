// A long list drawn a window at a time: only the rows near the scrolled view
// are in the page, the rest stand in as padding of the list's measured or
// estimated height, so a list of thousands scrolls and updates like a short one.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';

/** Offsets of each row's top from the list's top, and the total height as the last entry. */
export function rowOffsets(keys: readonly string[], heights: ReadonlyMap<string, number>, estimate: number): number[] {
  const out = new Array<number>(keys.length + 1);
  let y = 0;
  for (let i = 0; i < keys.length; i++) {
    out[i] = y;
    y += heights.get(keys[i]) ?? estimate;
  }
  out[keys.length] = y;
  return out;
}

/**
 * The rows to draw: those that meet the view from `top` (relative to the
 * list's top) for `height` pixels, widened by `overscan` pixels each way.
 * Answers [start, end) with start < end unless the list is empty.
 */
export function windowRange(offsets: readonly number[], top: number, height: number, overscan: number): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, 0];
  const from = top - overscan;
  const to = top + Math.max(0, height) + overscan;
  // The last row starting at or above `from`, found by halving.
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= from) lo = mid;
    else hi = mid - 1;
  }
  let end = lo + 1;
  while (end < count && offsets[end] < to) end++;
  return [lo, end];
}

/** How far the list scroller must move so the row [rowTop, rowBottom) is in view; 0 when it is. */
export function revealDelta(rowTop: number, rowBottom: number, viewTop: number, viewHeight: number): number {
  if (rowTop < viewTop) return rowTop - viewTop;
  if (rowBottom > viewTop + viewHeight) return Math.min(rowTop - viewTop, rowBottom - (viewTop + viewHeight));
  return 0;
}

export interface WindowedRows {
  /** Rows [start, end) are drawn. */
  start: number;
  end: number;
  /** Padding above and below the drawn rows, standing in for the others. */
  padTop: number;
  padBottom: number;
  /** Reads the drawn rows' heights now (the hook also reads them by itself once the browser has laid them out). */
  measure: () => void;
  /** Scrolls the row at `index` into view when it is not. */
  reveal: (index: number) => void;
}

export const DEFAULT_ROW_ESTIMATE = 36;
const OVERSCAN_PX = 200;

/**
 * Windowing for a list inside a scroller. `listRef` is the list element whose
 * element children are the drawn rows, each with `data-key` set to its key.
 */
export function useWindowedRows(keys: readonly string[], scrollerOf: () => HTMLElement | null, listRef: RefObject<HTMLElement | null>): WindowedRows {
  const heights = useRef(new Map<string, number>());
  const [measured, setMeasured] = useState(0);
  // Rows not yet drawn count as tall as the first row drawn.
  const [estimate, setEstimate] = useState(DEFAULT_ROW_ESTIMATE);
  const estimated = useRef(false);
  const [view, setView] = useState({ top: 0, height: 800 });
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const offsets = useMemo(() => rowOffsets(keys, heights.current, estimate), [keys, measured, estimate]);

  const readView = useCallback(() => {
    const scroller = scrollerOf();
    const list = listRef.current;
    if (!scroller || !list) return null;
    const top = scroller.getBoundingClientRect().top - list.getBoundingClientRect().top;
    return { top, height: scroller.clientHeight };
  }, [scrollerOf, listRef]);

  useEffect(() => {
    const scroller = scrollerOf();
    if (!scroller) return;
    let frame = 0;
    const onScroll = () => {
      if (frame) return;
      frame = requestAnimationFrame(() => {
        frame = 0;
        const v = readView();
        if (v) setView((cur) => (cur.top === v.top && cur.height === v.height ? cur : v));
      });
    };
    onScroll();
    scroller.addEventListener('scroll', onScroll, { passive: true });
    window.addEventListener('resize', onScroll);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      scroller.removeEventListener('scroll', onScroll);
      window.removeEventListener('resize', onScroll);
    };
  }, [scrollerOf, readView]);

  const [start, end] = windowRange(offsets, view.top, view.height, OVERSCAN_PX);

  const measure = useCallback(() => {
    const list = listRef.current;
    if (!list) return;
    let changed = false;
    let first: number | null = null;
    for (const el of Array.from(list.children) as HTMLElement[]) {
      const key = el.dataset.key;
      if (!key) continue;
      // Without the row's borders: a divider between rows falls on all but
      // the last drawn one, and a height that changed with the row's place in
      // the window would move the window, which moves the place, and so on.
      const h = el.clientHeight;
      if (h <= 0) continue;
      first ??= h;
      if (heights.current.get(key) !== h) {
        heights.current.set(key, h);
        changed = true;
      }
    }
    if (first !== null && !estimated.current) {
      estimated.current = true;
      setEstimate(first);
    }
    if (changed) setMeasured((n) => n + 1);
  }, [listRef]);

  // Drawn rows are read once the browser has laid them out (a resize
  // observer's turn), not by forcing a layout in the commit: the commit of
  // a new window and its layout then cost two shorter tasks, not one long.
  const observer = useRef<ResizeObserver | null>(null);
  const measureRef = useRef(measure);
  measureRef.current = measure;
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!list || typeof ResizeObserver === 'undefined') return;
    observer.current ??= new ResizeObserver(() => measureRef.current());
    const ro = observer.current;
    ro.disconnect();
    for (const el of Array.from(list.children)) if ((el as HTMLElement).dataset.key) ro.observe(el);
  });
  useEffect(() => () => observer.current?.disconnect(), []);

  const offsetsRef = useRef(offsets);
  offsetsRef.current = offsets;
  const reveal = useCallback((index: number) => {
    const scroller = scrollerOf();
    const v = readView();
    const o = offsetsRef.current;
    if (!scroller || !v || index < 0 || index >= o.length - 1) return;
    const delta = revealDelta(o[index], o[index + 1], v.top, v.height);
    if (delta !== 0) scroller.scrollTop += delta;
  }, [scrollerOf, readView]);

  return { start, end, padTop: offsets[start] ?? 0, padBottom: Math.max(0, (offsets[keys.length] ?? 0) - (offsets[end] ?? 0)), measure, reveal };
}
