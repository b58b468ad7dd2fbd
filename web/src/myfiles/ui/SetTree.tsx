// The files of a set as a tree of folders: keyboard navigation, expansion
// kept per set, and only the visible rows drawn once the tree is long.
import { memo, startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { ChevronRight, FileText, Folder } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import {
  buildTree, buildTreeSliced, fileBadge, fileLabel, folderCountText, formatSize, initialExpansion, ROW_HEIGHT, rowWindow, treeKey, visibleRows,
  VIRTUAL_FROM, type SetFile, type TreeFolder, type TreeRow,
} from '../model';

const SLICED_FROM = 2_000;
const NONE = new Set<string>();
const EMPTY_ROOT: TreeFolder = { kind: 'folder', name: '', path: '', folders: [], files: [], counts: { files: 0, failed: 0, inProgress: 0 } };

const storageKey = (setId: string) => `wendral.setTree.${setId}`;

function readStored(setId: string): string[] | null {
  try {
    const v: unknown = JSON.parse(localStorage.getItem(storageKey(setId)) ?? 'null');
    return Array.isArray(v) && v.every((x) => typeof x === 'string') ? v : null;
  } catch {
    return null;
  }
}

export function SetTree({ setId, files, filter, onOpen }: { setId: string; files: SetFile[]; filter: string; onOpen: (f: SetFile) => void }) {
  // Long sets are built in slices so the page keeps answering; short ones at once.
  const [built, setBuilt] = useState<{ files: SetFile[]; root: TreeFolder } | null>(() => (files.length <= SLICED_FROM ? { files, root: buildTree(files) } : null));
  useEffect(() => {
    if (built?.files === files) return;
    if (files.length <= SLICED_FROM) return setBuilt({ files, root: buildTree(files) });
    let live = true;
    // Drawing the built tree is a background render, in slices, too.
    void buildTreeSliced(files).then((root) => { if (live) startTransition(() => setBuilt({ files, root })); });
    return () => { live = false; };
  }, [files, built]);
  const root = built?.root ?? EMPTY_ROOT;
  const [expansion, setExpansion] = useState<{ key: string; open: Set<string> } | null>(null);
  const expansionKey = `${setId}|${filter}|${built ? 'built' : 'pending'}`;
  if (built && expansion?.key !== expansionKey) {
    // Expansion restarts when the filter changes, not on every poll of the files.
    setExpansion({ key: expansionKey, open: initialExpansion(root, filter, filter === 'all' ? readStored(setId) : null) });
  }
  const open = expansion?.open ?? NONE;
  const setOpen = (next: Set<string>) => setExpansion({ key: expansionKey, open: next });
  const rows = useMemo(() => visibleRows(root, open), [root, open]);
  const [focus, setFocus] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(720);
  const box = useRef<HTMLDivElement>(null);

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

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setViewport(el.clientHeight || 720);
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const focusRow = (i: number) => {
    const at = Math.max(0, Math.min(i, rows.length - 1));
    setFocus(at);
    const el = box.current;
    if (el) {
      const top = at * ROW_HEIGHT;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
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
    if (at === null) return;
    const el = box.current?.querySelector<HTMLElement>(`[data-row="${at}"]`);
    if (!el) return;
    wantFocus.current = null;
    el.focus();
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

  if (!built) return <p role="status" className="text-text-secondary">Arranging {files.length} files…</p>;
  if (rows.length === 0) return null;
  return (
    <div className="flex min-h-0 flex-1 flex-col gap-2">
      <div className="flex gap-1">
        <Button size="sm" variant="ghost" onClick={() => remember(initialExpansion(root, 'expand-all', null))}>Expand all</Button>
        <Button size="sm" variant="ghost" onClick={() => remember(new Set())}>Collapse all</Button>
      </div>
      <div ref={box} role="tree" aria-label="Files" data-slot="set-tree" className="min-h-0 flex-1 overflow-auto" style={{ maxHeight: '70vh' }}
        onScroll={(e) => setScrollTop((e.target as HTMLDivElement).scrollTop)}>
        <div style={virtual ? { height: rows.length * ROW_HEIGHT, position: 'relative' } : undefined}>
          {rows.slice(start, end).map((row, k) => (
            <Row key={row.key} row={row} index={start + k} current={start + k === current} virtual={virtual} on={handlers} />
          ))}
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

const Row = memo(function Row({ row, index: i, current, virtual, on }: { row: TreeRow; index: number; current: boolean; virtual: boolean; on: RowHandlers }) {
  const common = {
    'data-row': i,
    tabIndex: current ? 0 : -1,
    onKeyDown: (e: KeyboardEvent) => on.key(e, i),
    onFocus: () => on.focus(i),
    style: { height: ROW_HEIGHT, paddingLeft: 8 + row.depth * 18, ...(virtual ? { position: 'absolute' as const, top: i * ROW_HEIGHT, left: 0, right: 0 } : {}) },
    className: current ? currentRowClass : rowClass,
  };
  if (row.kind === 'folder') {
    return (
      <div role="treeitem" aria-level={row.depth + 1} aria-expanded={row.open} aria-label={row.folder.name} data-kind="folder" {...common}
        onClick={() => on.toggle(i, row.folder.path)}>
        <ChevronRight className={cn('size-3.5 shrink-0 text-text-tertiary transition-transform', row.open && 'rotate-90')} aria-hidden="true" />
        <Folder className="size-4 shrink-0 text-text-secondary" aria-hidden="true" />
        <span className="min-w-0 flex-1 truncate font-medium">{row.folder.name}</span>
        <span className="text-[0.75rem] text-text-tertiary">{folderCountText(row.folder.counts)}</span>
      </div>
    );
  }
  const badge = fileBadge(row.file);
  const meta = [typeof row.file.size === 'number' ? formatSize(row.file.size) : null, typeof row.file.pages === 'number' ? (row.file.pages === 1 ? '1 page' : `${row.file.pages} pages`) : null].filter(Boolean).join(' · ');
  return (
    <div role="treeitem" aria-level={row.depth + 1} aria-label={fileLabel(row.file)} data-kind="file" {...common}
      onClick={() => on.open(i, row.file)}>
      <span className="size-3.5 shrink-0" />
      <FileText className="size-4 shrink-0 text-text-tertiary" aria-hidden="true" />
      <span className="min-w-0 flex-1 truncate" title={row.file.relativePath ?? row.file.name}>{fileLabel(row.file)}</span>
      {meta && <span className="text-[0.75rem] text-text-tertiary">{meta}</span>}
      <Badge tone={badge.tone === 'positive' ? 'accent' : badge.tone === 'warning' ? 'warning' : 'outline'}>{badge.text}</Badge>
    </div>
  );
});
