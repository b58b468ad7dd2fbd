// The files of a set as a tree of folders: keyboard navigation, expansion
// kept per set, and only the visible rows drawn once the tree is long.
import { memo, useCallback, useId, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ChevronRight, FileText, Folder } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import {
  fileBadge, fileLabel, folderCountText, formatSize, initialExpansion, OVERSCAN, ROW_HEIGHT, rowWindow, treeKey, visibleRows,
  VIRTUAL_FROM, type SetFile, type TreeFolder, type TreeRow,
} from '../model';

/** The most of the window's height the tree's box takes. */
const MAX_VIEW = 0.7;

const storageKey = (setId: string) => `wendral.setTree.${setId}`;

function readStored(setId: string): string[] | null {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(storageKey(setId)) ?? 'null');
    return Array.isArray(v) && v.every((x) => typeof x === 'string') ? v : null;
  } catch {
    return null;
  }
}

/** The tree of a set's files (built as they were read, see `fetchSetFiles`). */
export function SetTree({ setId, root, filter, onOpen }: { setId: string; root: TreeFolder; filter: string; onOpen: (f: SetFile) => void }) {
  const expansionKey = `${setId}|${filter}`;
  const [expansion, setExpansion] = useState<{ key: string; open: Set<string> }>(() => ({ key: expansionKey, open: initialExpansion(root, filter, filter === 'all' ? readStored(setId) : null) }));
  let open = expansion.open;
  if (expansion.key !== expansionKey) {
    // Expansion restarts when the filter changes, not on every poll of the files.
    open = initialExpansion(root, filter, filter === 'all' ? readStored(setId) : null);
    setExpansion({ key: expansionKey, open });
  }
  const setOpen = (next: Set<string>) => setExpansion({ key: expansionKey, open: next });
  const rows = useMemo(() => visibleRows(root, open), [root, open]);
  const [focus, setFocus] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  // Until the box is measured, a long tree draws as if it were as tall as it
  // may be: rows below the view, never a gap at its bottom.
  const [viewport, setViewport] = useState(() => Math.ceil(window.innerHeight * MAX_VIEW));
  const box = useRef<HTMLDivElement | null>(null);
  // The view's height comes from its box once that is there and whenever it
  // changes size. The observer hears it after the page's layout and the rows
  // for it are drawn in a task of their own; reading it in the commit that
  // made the box would lay the whole page out in that task.
  const observer = useRef<ResizeObserver | null>(null);
  const setBox = useCallback((el: HTMLDivElement | null) => {
    box.current = el;
    observer.current?.disconnect();
    observer.current = null;
    if (!el) return;
    observer.current = new ResizeObserver(() => { if (el.clientHeight > 0) setViewport(el.clientHeight); });
    observer.current.observe(el);
  }, []);

  const remember = (next: Set<string>) => {
    setOpen(next);
    if (filter === 'all') {
      try {
        localStorage.setItem(storageKey(setId), JSON.stringify([...next]));
      } catch {
        // storage full or unavailable: the expansion is only kept for this view
      }
    }
  };
  const toggle = (path: string) => {
    const next = new Set(open);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    remember(next);
  };

  const focusRow = (i: number) => {
    const at = Math.max(0, Math.min(i, rows.length - 1));
    setFocus(at);
    const el = box.current;
    if (el) {
      const top = at * ROW_HEIGHT;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
      // The window moves in this render, not in another after the scroll event.
      setScrollTop(el.scrollTop);
    }
    // Focused now when drawn and nothing renders again; else after the render.
    const drawn = at === current ? box.current?.querySelector<HTMLElement>(`[data-row="${at}"]`) : null;
    if (drawn) drawn.focus();
    else wantFocus.current = at;
  };
  // The row to focus may be drawn only after the scroll's render: it takes
  // the focus once it is there.
  const wantFocus = useRef<number | null>(null);
  useLayoutEffect(() => {
    const at = wantFocus.current;
    const el = at === null ? null : box.current?.querySelector<HTMLElement>(`[data-row="${at}"]`);
    if (el) {
      wantFocus.current = null;
      el.focus();
      return;
    }
    // A focused row that scrolled out of view gave its element to another
    // row: the focus leaves the tree, as it did when the row's own element
    // was removed.
    const active = document.activeElement;
    if (at === null && active instanceof HTMLElement && active.dataset.row !== undefined && Number(active.dataset.row) !== current && box.current?.contains(active)) active.blur();
  });

  const onKey = (e: KeyboardEvent, at: number) => {
    const result = treeKey(rows, at, e.key);
    if (!result) return;
    e.preventDefault();
    if (result.toggle !== undefined) toggle(result.toggle);
    if (result.focus !== undefined) focusRow(result.focus);
    if (result.open !== undefined) {
      const row = rows[at];
      if (row.kind === 'file') onOpen(row.file);
    }
  };

  const virtual = rows.length > VIRTUAL_FROM;
  // The window follows the scroll at once (deferring it measured slower on a
  // flat set, where every step replaces every row); rows that stay are kept.
  const { start, end } = rowWindow(rows.length, scrollTop, viewport);
  const current = Math.min(focus, Math.max(0, rows.length - 1));
  // A long tree draws its window in slots, one element each: row i sits in
  // slot i modulo the most rows a window holds. A row keeps its element while
  // it stays in view and a row coming into view takes the element of one that
  // left, so a scroll step changes text and position instead of building rows
  // (keyed by file, a jump past the window replaced every row). Elements stay
  // in slot order, never moved; the tree lists its rows in their order for
  // assistive technology (aria-owns).
  const treeId = useId();
  const slots = Math.max(end - start, Math.ceil(viewport / ROW_HEIGHT) + 1 + 2 * OVERSCAN);
  const bySlot: number[] = [];
  if (virtual) {
    const first = start + ((slots - (start % slots)) % slots);
    for (let i = first; i < end; i++) bySlot.push(i);
    for (let i = start; i < first && i < end; i++) bySlot.push(i);
  }
  const owns = virtual ? Array.from({ length: end - start }, (_, k) => `${treeId}-${(start + k) % slots}`).join(' ') : undefined;
  // Rows get one handler object that stays the same between renders and
  // reads the latest state when called, so unchanged rows skip rendering.
  const latest = useRef({ onKey, setFocus, toggle, onOpen });
  latest.current = { onKey, setFocus, toggle, onOpen };
  const handlers = useMemo<RowHandlers>(() => ({
    key: (e, i) => latest.current.onKey(e, i),
    focus: (i) => latest.current.setFocus(i),
    toggle: (i, path) => { latest.current.setFocus(i); latest.current.toggle(path); },
    open: (i, file) => { latest.current.setFocus(i); latest.current.onOpen(file); },
  }), []);

  if (rows.length === 0) return null;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex gap-1">
        <Button size="sm" variant="ghost" onClick={() => remember(initialExpansion(root, 'expand-all', null))}>Expand all</Button>
        <Button size="sm" variant="ghost" onClick={() => remember(new Set())}>Collapse all</Button>
      </div>
      <div ref={setBox} role="tree" aria-label="Files" aria-owns={owns} data-slot="set-tree" className="min-h-0 flex-1 overflow-auto" style={{ maxHeight: `${MAX_VIEW * 100}vh` }}
        onScroll={(e) => setScrollTop((e.target as HTMLDivElement).scrollTop)}>
        <div style={virtual ? { height: rows.length * ROW_HEIGHT, position: 'relative' } : undefined}>
          {virtual
            ? bySlot.map((i) => <Row key={i % slots} id={`${treeId}-${i % slots}`} row={rows[i]} index={i} current={i === current} virtual on={handlers} />)
            : rows.map((row, i) => <Row key={row.key} row={row} index={i} current={i === current} virtual={false} on={handlers} />)}
        </div>
      </div>
    </div>
  );
}

interface RowHandlers {
  key: (e: KeyboardEvent, i: number) => void;
  focus: (i: number) => void;
  toggle: (i: number, path: string) => void;
  open: (i: number, file: SetFile) => void;
}

const rowClass = 'flex items-center gap-2 rounded-[var(--wendral-radius)] pr-2 outline-none hover:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent';
const currentRowClass = cn(rowClass, 'bg-surface-hover/60');
const metaClass = 'text-[0.75rem] text-text-tertiary';
// Made once: an unchanged element is not drawn again when its row is.
const folderIcon = <Folder className="size-4 shrink-0 text-text-secondary" aria-hidden="true" />;
const fileIcon = <FileText className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />;
const spacer = <span className="size-3.5 shrink-0" />;
const badgeTone = { positive: 'accent', warning: 'warning', secondary: 'outline', neutral: 'outline' } as const;

// Folder and file rows share one shape, so an element that moves from one
// kind of row to the other keeps most of its children.
const Row = memo(function Row({ id, row, index: i, current, virtual, on }: { id?: string; row: TreeRow; index: number; current: boolean; virtual: boolean; on: RowHandlers }) {
  const folder = row.kind === 'folder';
  const label = folder ? row.folder.name : fileLabel(row.file);
  let meta: string;
  if (folder) meta = folderCountText(row.folder.counts);
  else {
    const { size, pages } = row.file;
    const sizeText = typeof size === 'number' ? formatSize(size) : '';
    const pagesText = typeof pages === 'number' ? (pages === 1 ? '1 page' : `${pages} pages`) : '';
    meta = sizeText && pagesText ? `${sizeText} · ${pagesText}` : sizeText || pagesText;
  }
  const badge = folder ? null : fileBadge(row.file);
  return (
    <div id={id} role="treeitem" aria-level={row.depth + 1} aria-expanded={folder ? row.open : undefined} aria-label={label} data-kind={row.kind} data-row={i}
      tabIndex={current ? 0 : -1} className={current ? currentRowClass : rowClass}
      // A drawn window's rows have a fixed box: each lays itself out and paints alone.
      style={{ height: ROW_HEIGHT, paddingLeft: 8 + row.depth * 18, ...(virtual ? { position: 'absolute', top: i * ROW_HEIGHT, left: 0, right: 0, contain: 'strict' } : {}) }}
      onKeyDown={(e) => on.key(e, i)} onFocus={() => on.focus(i)}
      onClick={() => (row.kind === 'folder' ? on.toggle(i, row.folder.path) : on.open(i, row.file))}>
      {folder
        // Keyed by folder, so a chevron turns only when its own folder opens or closes.
        ? <ChevronRight key={row.folder.path} className={cn('size-3.5 shrink-0 text-text-tertiary transition-transform', row.open && 'rotate-90')} aria-hidden="true" />
        : spacer}
      {folder ? folderIcon : fileIcon}
      <span className={folder ? 'min-w-0 flex-1 truncate font-medium' : 'min-w-0 flex-1 truncate'} title={folder ? undefined : row.file.relativePath ?? row.file.name}>{label}</span>
      {meta && <span className={metaClass}>{meta}</span>}
      {badge && <Badge tone={badgeTone[badge.tone]}>{badge.text}</Badge>}
    </div>
  );
});
