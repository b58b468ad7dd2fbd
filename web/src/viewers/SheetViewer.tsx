// The spreadsheet viewer: sheet tabs, the selected cell with its note and
// link, zoom, column filters, and a grid that draws only the cells in view.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ExternalLink, Filter, ZoomIn, ZoomOut } from 'lucide-react';
import { Button } from '../kit/Button';
import { Input } from '../kit/Input';
import { Popover, PopoverContent, PopoverTrigger } from '../kit/Popover';
import { Spinner } from '../kit/Spinner';
import { Hint } from '../kit/Tooltip';
import { cn } from '../kit/cn';
import type { OfficeViewerProps } from './officeProps';
import { readSheetsOffPage } from './sheetSource';
import {
  BLANKS, ROW_HEIGHT, ROW_OVERSCAN, cellIndex, cellRef, columnName, columnValues, filterChoices, mostInWindow, offsets, showingLabel, uniformWindow, visibleRows, windowOf,
  type Cell, type Sheet,
} from './sheetModel';

const ROW_HEADER = 48;
const ZOOMS = [0.5, 0.75, 0.9, 1, 1.1, 1.25, 1.5, 2];
const NOTE_FOLD = 140;

type Loaded = { state: 'reading' } | { state: 'ready'; sheets: Sheet[] } | { state: 'failed'; error: unknown };

export default function SheetViewer({ bytes, name }: OfficeViewerProps) {
  const [loaded, setLoaded] = useState<Loaded>({ state: 'reading' });
  useEffect(() => {
    let live = true;
    const stop = new AbortController();
    setLoaded({ state: 'reading' });
    readSheetsOffPage(bytes, name, stop.signal).then((sheets) => live && setLoaded({ state: 'ready', sheets }), (error: unknown) => live && setLoaded({ state: 'failed', error }));
    return () => {
      live = false;
      stop.abort();
    };
  }, [bytes, name]);
  // The panel's boundary shows the download alternative.
  if (loaded.state === 'failed') throw loaded.error instanceof Error ? loaded.error : new Error(String(loaded.error));
  if (loaded.state === 'reading') return <div data-slot="sheet-viewer" className="flex h-full items-center justify-center gap-2 text-text-secondary"><Spinner />Loading document…</div>;
  return <Workbook sheets={loaded.sheets} />;
}

function Workbook({ sheets }: { sheets: Sheet[] }) {
  const shown = useMemo(() => sheets.filter((s) => !s.hidden), [sheets]);
  const [active, setActive] = useState(shown[0]?.name ?? '');
  const [selected, setSelected] = useState<{ row: number; col: number } | null>(null);
  const [zoom, setZoom] = useState(1);
  const [filters, setFilters] = useState<Map<number, Set<string>>>(new Map());
  // Counts jumps, so the grid takes the keyboard after each one.
  const [jumps, setJumps] = useState(0);
  const sheet = shown.find((s) => s.name === active) ?? shown[0];
  const cell = sheet && selected ? sheet.cells.get(cellIndex(selected.row, selected.col)) : undefined;
  const goTo = (jump: NonNullable<Cell['jump']>) => {
    if (jump.sheet !== active) {
      setActive(jump.sheet);
      setFilters(new Map());
    }
    setSelected({ row: jump.row, col: jump.col });
    setJumps((n) => n + 1);
  };
  if (!sheet) return <div data-slot="sheet-viewer" className="flex h-full items-center justify-center text-text-secondary">This workbook has no sheets to show.</div>;
  const at = ZOOMS.indexOf(zoom);
  return (
    <div data-slot="sheet-viewer" data-sheet={sheet.name} className="flex h-full min-h-0 flex-col">
      <div data-slot="sheet-toolbar" className="flex items-center gap-2 border-b border-line px-2 py-1 text-[0.8125rem]">
        <span data-slot="sheet-selected" className="w-16 font-mono tabular-nums text-text-secondary">{selected ? cellRef(selected.row, selected.col) : ''}</span>
        <SelectedCell cell={cell} goTo={goTo} />
        <Hint label="Zoom out">
          <Button size="icon-sm" variant="ghost" aria-label="Zoom out" disabled={at <= 0} onClick={() => setZoom(ZOOMS[Math.max(0, at - 1)])}><ZoomOut aria-hidden="true" /></Button>
        </Hint>
        <Hint label="Reset zoom to 100%">
          <Button size="sm" variant="ghost" aria-label="Reset zoom to 100%" className="w-14 tabular-nums" onClick={() => setZoom(1)}>{Math.round(zoom * 100)}%</Button>
        </Hint>
        <Hint label="Zoom in">
          <Button size="icon-sm" variant="ghost" aria-label="Zoom in" disabled={at >= ZOOMS.length - 1} onClick={() => setZoom(ZOOMS[Math.min(ZOOMS.length - 1, at + 1)])}><ZoomIn aria-hidden="true" /></Button>
        </Hint>
      </div>
      <Grid key={sheet.name} sheet={sheet} zoom={zoom} jumps={jumps} selected={selected} select={setSelected} filters={filters} setFilters={setFilters} />
      {shown.length > 1 && (
        <nav aria-label="Sheets" data-slot="sheet-tabs" className="flex gap-1 overflow-x-auto border-t border-line px-2 py-1">
          {shown.map((s) => (
            <Button key={s.name} size="sm" variant={s.name === sheet.name ? 'secondary' : 'ghost'} aria-current={s.name === sheet.name ? 'page' : undefined}
              onClick={() => { setActive(s.name); setSelected(null); setFilters(new Map()); }}>{s.name}</Button>
          ))}
        </nav>
      )}
    </div>
  );
}

function SelectedCell({ cell, goTo }: { cell: Cell | undefined; goTo: (jump: NonNullable<Cell['jump']>) => void }) {
  const [open, setOpen] = useState(false);
  useEffect(() => setOpen(false), [cell]);
  const note = cell?.note;
  const long = !!note && note.length > NOTE_FOLD;
  return (
    <div className="flex min-w-0 flex-1 items-center gap-2">
      <span data-slot="sheet-selected-text" className="min-w-0 truncate">{cell?.text ?? ''}</span>
      {cell?.link && (
        <Button asChild size="sm" variant="ghost"><a href={cell.link} target="_blank" rel="noreferrer noopener"><ExternalLink aria-hidden="true" />Open link</a></Button>
      )}
      {cell?.jump && <Button size="sm" variant="ghost" onClick={() => goTo(cell.jump!)}>Go to {cell.jump.label}</Button>}
      {note && (
        <p data-slot="sheet-note" className="min-w-0 truncate text-text-secondary" title={note}>
          <span className="font-medium text-text">Note</span> {long && !open ? `${note.slice(0, NOTE_FOLD)}…` : note}
          {long && <Button size="sm" variant="link" className="h-auto px-1" onClick={() => setOpen(!open)}>{open ? 'Less' : 'More'}</Button>}
        </p>
      )}
    </div>
  );
}

function Grid({ sheet, zoom, jumps, selected, select, filters, setFilters }: {
  sheet: Sheet; zoom: number; jumps: number; selected: { row: number; col: number } | null; select: (c: { row: number; col: number }) => void;
  filters: Map<number, Set<string>>; setFilters: (f: Map<number, Set<string>>) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  // No cells until the grid's size is known: drawing a guessed window first
  // and the measured one straight after doubled the first task's work.
  const [view, setView] = useState<{ top: number; left: number; width: number; height: number } | null>(null);
  const rowH = Math.round(ROW_HEIGHT * zoom);
  const widths = useMemo(() => sheet.widths.map((w) => Math.round(w * zoom)), [sheet.widths, zoom]);
  const colEdges = useMemo(() => offsets(widths), [widths]);
  const rowsShown = useMemo(() => visibleRows(sheet, filters), [sheet, filters]);
  const rowCount = rowsShown ? rowsShown.length : sheet.rows;
  const frame = useRef(0);

  useEffect(() => {
    const el = scroller.current;
    if (!el) return;
    // The observer's first call comes once the grid is laid out, in a task of its own.
    const ro = new ResizeObserver(() => setView({ top: el.scrollTop, left: el.scrollLeft, width: el.clientWidth, height: el.clientHeight }));
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  useEffect(() => {
    if (jumps > 0) scroller.current?.focus({ preventScroll: true });
  }, [jumps]);
  // Keep the selected cell in view when it moves (a jump, or the arrow keys).
  useEffect(() => {
    const el = scroller.current;
    if (!el || !selected) return;
    const at = rowsShown ? rowsShown.indexOf(selected.row) : selected.row;
    if (at < 0) return;
    const top = at * rowH;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + rowH > el.scrollTop + el.clientHeight - rowH) el.scrollTop = top + 2 * rowH - el.clientHeight;
    const left = colEdges[selected.col] ?? 0;
    const right = colEdges[selected.col + 1] ?? left;
    if (left < el.scrollLeft) el.scrollLeft = left;
    else if (right > el.scrollLeft + el.clientWidth - ROW_HEADER) el.scrollLeft = right - el.clientWidth + ROW_HEADER;
  }, [selected, rowsShown, rowH, colEdges]);

  const onScroll = () => {
    // One state update per frame, however many scroll events arrive.
    if (frame.current) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = 0;
      const el = scroller.current;
      if (el) setView({ top: el.scrollTop, left: el.scrollLeft, width: el.clientWidth, height: el.clientHeight });
    });
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const [r0, r1] = view ? uniformWindow(rowCount, rowH, view.top, view.height) : [0, -1];
  const [c0, c1] = view ? windowOf(colEdges, view.left, view.width) : [0, -1];
  const totalW = colEdges[colEdges.length - 1] ?? 0;
  const totalH = rowCount * rowH;

  const onKey = (e: React.KeyboardEvent) => {
    if (!selected) return;
    const moves: Record<string, [number, number]> = { ArrowUp: [-1, 0], ArrowDown: [1, 0], ArrowLeft: [0, -1], ArrowRight: [0, 1] };
    const m = moves[e.key];
    if (!m) return;
    e.preventDefault();
    const order = rowsShown ?? null;
    const at = order ? order.indexOf(selected.row) : selected.row;
    const nextAt = Math.min(rowCount - 1, Math.max(0, at + m[0]));
    select({ row: order ? order[nextAt] : nextAt, col: Math.min(sheet.cols - 1, Math.max(0, selected.col + m[1])) });
  };

  const colsInView: number[] = [];
  for (let c = c0; c <= c1; c++) colsInView.push(c);
  // Column headers are kept in slots too, as many as a window can hold columns.
  const viewWidth = view?.width ?? 0;
  const colSlots = useMemo(() => Math.max(1, mostInWindow(colEdges, viewWidth)), [colEdges, viewWidth]);
  // Rows and row numbers are kept in slots of the window, not by their
  // number: a scroll step or a jump then refills the elements already in
  // the document instead of removing some and building others.
  // As many slots as the window can hold rows: the rows in view (one more
  // when both edges cut a row) and the overscan on each side.
  const slots = Math.ceil((view?.height ?? 0) / rowH) + 2 * ROW_OVERSCAN + 2;
  const fontSize = `${0.8125 * zoom}rem`;
  const headersInView: React.ReactNode[] = [];
  for (let i = r0; i <= r1; i++) {
    const r = rowsShown ? rowsShown[i] : i;
    headersInView.push(<RowHeader key={i % slots} r={r} top={i * rowH} rowH={rowH} />);
  }
  // The cells are drawn straight into the document (see drawRows): a jump
  // changes every cell in view, and React's diff, its element objects and
  // inline style objects cost more than the drawing itself.
  const cellsLayer = useRef<HTMLDivElement>(null);
  const drawn = useRef<DrawnRow[]>([]);
  const selRow = selected?.row ?? -1;
  const selCol = selected?.col ?? -1;
  // The cells in view, below the column letters and right of the row numbers.
  const [v0, v1] = view ? uniformWindow(rowCount, rowH, view.top, view.height - rowH, 0) : [0, -1];
  const [vc0, vc1] = view ? windowOf(colEdges, view.left, view.width - ROW_HEADER, 0) : [0, -1];
  useLayoutEffect(() => {
    const layer = cellsLayer.current;
    if (!layer) return;
    const d: RowsToDraw = { sheet, rowsShown, r0, r1, slots, rowH, width: totalW, fontSize, c0, c1, colEdges, widths, selRow, selCol };
    if (!drawRows(layer, drawn.current, d, { v0, v1, vc0, vc1 })) return;
    // The rest of the window in a task after the frame that shows the cells in view.
    let timer = 0;
    const frame = requestAnimationFrame(() => { timer = window.setTimeout(() => drawRows(layer, drawn.current, d)); });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [sheet, rowsShown, r0, r1, slots, rowH, totalW, fontSize, c0, c1, colEdges, widths, selRow, selCol, v0, v1, vc0, vc1]);

  return (
    <div ref={scroller} role="grid" aria-label={sheet.name} aria-rowcount={sheet.rows} aria-colcount={sheet.cols} tabIndex={0}
      data-slot="sheet-grid" data-rows-shown={rowCount} onScroll={onScroll} onKeyDown={onKey}
      className="relative min-h-0 flex-1 overflow-auto bg-canvas outline-none" style={{ contain: 'strict' }}>
      <div style={{ width: totalW + ROW_HEADER, height: totalH + rowH }} className="relative">
        {/* Column letters stay at the top. */}
        <div className="sticky top-0 z-[3] flex" style={{ height: rowH, width: totalW + ROW_HEADER }}>
          <div className="sticky left-0 z-[4] shrink-0 border-b border-r border-line bg-surface" style={{ width: ROW_HEADER }} />
          <div className="relative">
            {colsInView.map((c) => (
              <ColumnHeader key={c % colSlots} sheet={sheet} col={c} left={colEdges[c]} width={widths[c]} rowH={rowH} filters={filters} setFilters={setFilters} />
            ))}
          </div>
        </div>
        <div className="flex">
          {/* Row numbers stay at the left. */}
          <div className="sticky left-0 z-[2] shrink-0" style={{ width: ROW_HEADER, height: totalH }}>
            {headersInView}
          </div>
          <div className="relative" style={{ width: totalW, height: totalH }}
            onMouseDown={(e) => {
              const box = e.currentTarget.getBoundingClientRect();
              const x = e.clientX - box.left;
              const y = e.clientY - box.top;
              const i = Math.floor(y / rowH);
              const [c] = windowOf(colEdges, x, 1, 0);
              if (i >= 0 && i < rowCount) select({ row: rowsShown ? rowsShown[i] : i, col: c });
            }} ref={cellsLayer} />
        </div>
      </div>
    </div>
  );
}

const CELL = 'absolute inset-y-0 overflow-clip text-ellipsis whitespace-nowrap border-b border-r border-line/60 px-1';
const CELL_SELECTED = `${CELL} z-[1] outline-2 -outline-offset-1 outline-accent`;
const LINK = 'text-accent underline';
const NOTE_MARK = 'absolute right-0 top-0 size-0 border-l-[6px] border-t-[6px] border-l-transparent border-t-danger';

/** A row element of the window and what it was last drawn with. */
interface DrawnRow {
  el: HTMLDivElement;
  /** The drawn cells by column. */
  cells: Map<number, DrawnCell>;
  /** Cell elements out of the document, for columns that come into view. */
  pool: DrawnCell[];
  r: number;
  top: number;
  /** What its cells were drawn for; null until they are. */
  key: RowKey | null;
}

/** A row's drawing: its row and selected column, the columns drawn, and the layout they sit in. */
interface RowKey {
  r: number; rowSel: number; c0: number; c1: number;
  sheet: Sheet; colEdges: readonly number[]; rowH: number; width: number; fontSize: string;
}

/** Same sheet and sizes: the cells a row holds can stay where they are. */
function sameLayout(k: RowKey, d: Pick<RowKey, 'sheet' | 'colEdges' | 'rowH' | 'width' | 'fontSize'>): boolean {
  return k.sheet === d.sheet && k.colEdges === d.colEdges && k.rowH === d.rowH && k.width === d.width && k.fontSize === d.fontSize;
}

function sameKey(a: RowKey | null | undefined, b: RowKey): boolean {
  return !!a && a.r === b.r && a.rowSel === b.rowSel && a.c0 === b.c0 && a.c1 === b.c1 && sameLayout(a, b);
}

/** A cell element and what it shows, so an unchanged one is not touched. */
interface DrawnCell {
  el: HTMLDivElement;
  /** The row and column its reference was written for. */
  r: number;
  c: number;
  cell: Cell | undefined;
  sel: boolean;
  left: number;
  width: number;
}

interface RowsToDraw {
  sheet: Sheet; rowsShown: number[] | null; r0: number; r1: number; slots: number; rowH: number; width: number; fontSize: string;
  c0: number; c1: number; colEdges: readonly number[]; widths: readonly number[]; selRow: number; selCol: number;
}

/** The part of the window in view: rows v0..v1, columns vc0..vc1. */
interface InView { v0: number; v1: number; vc0: number; vc1: number }

/** How many cells of the window drawing it would fill anew (at most). */
function cellsToDraw(drawn: DrawnRow[], d: RowsToDraw): number {
  const cols = d.c1 - d.c0 + 1;
  let n = 0;
  for (let i = d.r0; i <= d.r1; i++) {
    const row = drawn[i % d.slots];
    const k = row?.key;
    if (!row || !row.el.isConnected || !k || k.r !== (d.rowsShown ? d.rowsShown[i] : i) || !sameLayout(k, d)) n += cols;
    else if (k.c0 !== d.c0 || k.c1 !== d.c1) n += Math.min(cols, Math.max(0, k.c0 - d.c0) + Math.max(0, d.c1 - k.c1));
  }
  return n;
}

/**
 * Draws the rows r0..r1 of the window into `layer`, reusing the elements of
 * `drawn` by slot; blank cells are not drawn. With the part in view given,
 * a window mostly new (a jump, a drag of the scroll bar) is drawn in two
 * tasks: only the cells in view now, and true returned for the rest to be
 * drawn by a call without it. Layout and paint of a jump's cells is most of
 * its cost, and it then falls on two frames.
 */
function drawRows(layer: HTMLDivElement, drawn: DrawnRow[], d: RowsToDraw, inView?: InView): boolean {
  const count = d.r1 >= d.r0 ? d.r1 - d.r0 + 1 : 0;
  const part = inView && inView.v1 >= inView.v0 && inView.vc1 >= inView.vc0
    && cellsToDraw(drawn, d) > (inView.v1 - inView.v0 + 1) * (inView.vc1 - inView.vc0 + 1) ? inView : undefined;
  let more = false;
  const wanted = new Set<number>();
  for (let i = d.r0; i <= d.r1; i++) wanted.add(i % d.slots);
  // Rows whose slot left the window go first, so a slot is never drawn twice.
  for (let k = 0; k < drawn.length; k++) {
    if (drawn[k] && (!wanted.has(k) || count === 0)) {
      drawn[k].el.remove();
      delete drawn[k];
    }
  }
  for (let i = d.r0; i <= d.r1; i++) {
    const slot = i % d.slots;
    const r = d.rowsShown ? d.rowsShown[i] : i;
    const top = i * d.rowH;
    let row = drawn[slot];
    const rowSel = d.selRow === r ? d.selCol : -1;
    const key: RowKey = { r, rowSel, c0: d.c0, c1: d.c1, sheet: d.sheet, colEdges: d.colEdges, rowH: d.rowH, width: d.width, fontSize: d.fontSize };
    if (part && (i < part.v0 || i > part.v1) && !sameKey(row?.key, key)) {
      more = true;
      // A row out of view waits for the next call; one that showed another
      // row, or at another size, leaves the document until then.
      if (row && (row.r !== r || !row.el.isConnected || !row.key || !sameLayout(row.key, key))) row.el.remove();
      continue;
    }
    if (!row) {
      const el = document.createElement('div');
      el.setAttribute('role', 'row');
      el.className = 'absolute left-0';
      el.style.contain = 'strict';
      row = drawn[slot] = { el, cells: new Map(), pool: [], r: -1, top: -1, key: null };
    }
    if (!row.el.isConnected) layer.appendChild(row.el);
    if (row.top !== top) {
      row.el.style.top = `${top}px`;
      row.top = top;
    }
    if (sameKey(row.key, key)) continue;
    const fresh = row.r !== r || row.key?.sheet !== d.sheet;
    if (row.r !== r) {
      row.el.setAttribute('aria-rowindex', String(r + 1));
      row.r = r;
    }
    if (row.key?.rowH !== d.rowH || row.key?.width !== d.width || row.key?.fontSize !== d.fontSize) {
      const st = row.el.style;
      st.width = `${d.width}px`;
      st.height = `${d.rowH}px`;
      st.lineHeight = `${d.rowH - 1}px`;
      st.fontSize = d.fontSize;
    }
    // In view, in a first call, only the columns in view: the key then says
    // which were drawn, so the next call draws the rest.
    const from = part ? Math.max(d.c0, part.vc0) : d.c0;
    const to = part ? Math.min(d.c1, part.vc1) : d.c1;
    if (from !== d.c0 || to !== d.c1) more = true;
    row.key = from === d.c0 && to === d.c1 ? key : { ...key, c0: from, c1: to };
    // Cells stay with their column: a sideways step then only refills the
    // columns that came into view, with the elements of those that left.
    // A row drawn anew keeps none outside the columns it draws.
    const [keep0, keep1] = fresh ? [from, to] : [d.c0, d.c1];
    const spare: DrawnCell[] = [];
    for (const [c, dc] of row.cells) {
      if (c < keep0 || c > keep1 || (rowSel !== c && !d.sheet.cells.has(cellIndex(r, c)))) {
        spare.push(dc);
        row.cells.delete(c);
      }
    }
    for (let c = from; c <= to; c++) {
      const cell = d.sheet.cells.get(cellIndex(r, c));
      const sel = rowSel === c;
      if (!cell && !sel) continue;
      let dc = row.cells.get(c);
      if (!dc) {
        dc = spare.pop();
        if (!dc) {
          const kept = row.pool.pop();
          if (kept) row.el.appendChild(kept.el);
          dc = kept;
        }
        if (!dc) {
          const el = document.createElement('div');
          el.setAttribute('role', 'gridcell');
          el.className = CELL;
          row.el.appendChild(el);
          dc = { el, r: -1, c: -1, cell: undefined, sel: false, left: -1, width: -1 };
        }
        row.cells.set(c, dc);
      }
      drawCell(dc, r, c, cell, sel, d.colEdges[c], d.widths[c]);
    }
    for (const dc of spare) {
      dc.el.remove();
      row.pool.push(dc);
    }
  }
  return more;
}

function drawCell(dc: DrawnCell, r: number, c: number, cell: Cell | undefined, sel: boolean, left: number, width: number) {
  const { el } = dc;
  if (dc.r !== r || dc.c !== c) {
    el.dataset.cell = cellRef(r, c);
    dc.r = r;
    dc.c = c;
  }
  if (dc.sel !== sel) {
    el.className = sel ? CELL_SELECTED : CELL;
    if (sel) el.setAttribute('aria-selected', 'true');
    else el.removeAttribute('aria-selected');
    dc.sel = sel;
  }
  const st = el.style;
  if (dc.left !== left) {
    st.left = `${left}px`;
    dc.left = left;
  }
  if (dc.width !== width) {
    st.width = `${width}px`;
    dc.width = width;
  }
  const was = dc.cell;
  if (was === cell) return;
  dc.cell = cell;
  if (was?.align !== cell?.align) st.textAlign = cell?.align ?? '';
  if (!!was?.bold !== !!cell?.bold) st.fontWeight = cell?.bold ? '600' : '';
  if (!!was?.italic !== !!cell?.italic) st.fontStyle = cell?.italic ? 'italic' : '';
  if (was?.color !== cell?.color) st.color = cell?.color ?? '';
  if (was?.fill !== cell?.fill) st.background = cell?.fill ?? '';
  const text = cell?.text ?? '';
  if (!cell?.link && !cell?.note) {
    // One text node, its text replaced in place.
    const only = el.firstChild;
    if (only && only === el.lastChild && only.nodeType === Node.TEXT_NODE) {
      if (only.nodeValue !== text) only.nodeValue = text;
    } else el.textContent = text;
    return;
  }
  const parts: Node[] = [];
  if (cell.link) {
    const a = document.createElement('span');
    a.className = LINK;
    a.textContent = text;
    parts.push(a);
  } else parts.push(document.createTextNode(text));
  if (cell.note) {
    const mark = document.createElement('span');
    mark.setAttribute('aria-label', 'Note');
    mark.className = NOTE_MARK;
    parts.push(mark);
  }
  el.replaceChildren(...parts);
}

const RowHeader = memo(function RowHeader({ r, top, rowH }: { r: number; top: number; rowH: number }) {
  return (
    <div role="rowheader" className="absolute flex w-full items-center justify-center border-b border-r border-line bg-surface text-[0.75rem] tabular-nums text-text-tertiary"
      style={{ top, height: rowH }}>{r + 1}</div>
  );
});

const ColumnHeader = memo(function ColumnHeader({ sheet, col, left, width, rowH, filters, setFilters }: {
  sheet: Sheet; col: number; left: number; width: number; rowH: number; filters: Map<number, Set<string>>; setFilters: (f: Map<number, Set<string>>) => void;
}) {
  return (
    <div role="columnheader" className="absolute flex items-center justify-center border-b border-r border-line bg-surface text-[0.75rem] text-text-tertiary"
      style={{ left, width, height: rowH }}>
      {columnName(col)}
      <ColumnFilter sheet={sheet} col={col} filters={filters} setFilters={setFilters} />
    </div>
  );
});

function ColumnFilter({ sheet, col, filters, setFilters }: {
  sheet: Sheet; col: number; filters: Map<number, Set<string>>; setFilters: (f: Map<number, Set<string>>) => void;
}) {
  const [search, setSearch] = useState('');
  const [open, setOpen] = useState(false);
  // The header's slot shows another column: its filter starts closed and unsearched.
  const [shownCol, setShownCol] = useState(col);
  if (shownCol !== col) {
    setShownCol(col);
    setSearch('');
    setOpen(false);
  }
  const values = useMemo(() => (open ? columnValues(sheet, col) : []), [open, sheet, col]);
  const kept = filters.get(col);
  const { shown, total } = filterChoices(values, search);
  const label = columnName(col);
  const set = (next: Set<string> | null) => {
    const f = new Map(filters);
    if (next === null || next.size === values.length) f.delete(col);
    else f.set(col, next);
    setFilters(f);
  };
  const isKept = (v: string) => !kept || kept.has(v);
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <Button size="icon-xs" variant="ghost" aria-label={`Filter ${label}`} aria-pressed={!!kept} className={cn('absolute right-0.5 opacity-60 hover:opacity-100', kept && 'text-accent opacity-100')}>
          <Filter aria-hidden="true" />
        </Button>
      </PopoverTrigger>
      <PopoverContent data-slot="sheet-filter" className="flex w-64 flex-col gap-2" onMouseDown={(e) => e.stopPropagation()}>
        <Input aria-label="Search values" placeholder="Search values" value={search} onChange={(e) => setSearch(e.target.value)} className="h-7" />
        <label className="flex items-center gap-2 text-[0.8125rem]">
          <input type="checkbox" checked={!kept} onChange={(e) => set(e.target.checked ? null : new Set())} className="accent-[var(--color-accent)]" />Select all
        </label>
        <ul className="max-h-56 overflow-y-auto text-[0.8125rem]">
          {shown.map((v) => (
            <li key={v}>
              <label className="flex items-center gap-2 py-0.5">
                <input type="checkbox" checked={isKept(v)} className="accent-[var(--color-accent)]"
                  onChange={(e) => {
                    const next = new Set(kept ?? values);
                    if (e.target.checked) next.add(v);
                    else next.delete(v);
                    set(next);
                  }} />
                <span className={cn('truncate', v === BLANKS && 'italic text-text-tertiary')}>{v}</span>
              </label>
            </li>
          ))}
        </ul>
        {total > shown.length && <p className="text-[0.75rem] text-text-tertiary">{showingLabel(shown.length, total)}</p>}
      </PopoverContent>
    </Popover>
  );
}
