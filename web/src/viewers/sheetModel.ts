// Spreadsheets as the sheet viewer draws them: sparse cells with their shown
// text and looks, column widths, the windowing arithmetic of the grid and
// the column filters.

export interface Cell {
  text: string;
  align?: 'left' | 'center' | 'right';
  bold?: boolean;
  italic?: boolean;
  color?: string;
  fill?: string;
  /** An outside address (http, https or mailto only). */
  link?: string;
  /** A place in the workbook: a sheet name and a cell. */
  jump?: { sheet: string; row: number; col: number; label: string };
  note?: string;
}

/** A sheet's cells by `cellIndex(row, col)`: a Map, or cells packed by the reading worker. */
export interface CellStore {
  get(index: number): Cell | undefined;
  has(index: number): boolean;
  values(): IterableIterator<Cell>;
  readonly size: number;
}

export interface Sheet {
  name: string;
  rows: number;
  cols: number;
  cells: CellStore;
  /** Widths in CSS pixels at 100 %, one per column. */
  widths: number[];
  hidden: boolean;
  /** Titles of the charts the sheet holds (drawn as placeholders). */
  charts: string[];
}

/** A sheet as reading builds it, its cells in a Map. */
export type ReadSheet = Sheet & { cells: Map<number, Cell> };

export const DEFAULT_WIDTH = 96;
export const ROW_HEIGHT = 22;
// Large enough for any real sheet's column count (Excel stops at 16,384).
const STRIDE = 1 << 15;

export const cellIndex = (row: number, col: number) => row * STRIDE + col;

/** "A", …, "Z", "AA", … for a column index from 0. */
export function columnName(col: number): string {
  let n = col + 1;
  let out = '';
  while (n > 0) {
    const r = (n - 1) % 26;
    out = String.fromCharCode(65 + r) + out;
    n = Math.floor((n - 1) / 26);
  }
  return out;
}

export const cellRef = (row: number, col: number) => `${columnName(col)}${row + 1}`;

/** A cell reference such as "B12" or "$C$3" as row and column from 0. */
export function parseRef(ref: string): { row: number; col: number } | null {
  const m = /^\$?([A-Za-z]{1,3})\$?(\d{1,7})$/.exec(ref.trim());
  if (!m) return null;
  let col = 0;
  for (const ch of m[1].toUpperCase()) col = col * 26 + (ch.charCodeAt(0) - 64);
  const row = Number(m[2]);
  return row >= 1 ? { row: row - 1, col: col - 1 } : null;
}

/** A workbook place such as "'Q1 totals'!B3" or "Sheet2!A1". */
export function parsePlace(target: string): { sheet: string | null; row: number; col: number } | null {
  const text = target.replace(/^#/, '');
  const bang = text.lastIndexOf('!');
  const sheetPart = bang >= 0 ? text.slice(0, bang) : null;
  const cell = parseRef((bang >= 0 ? text.slice(bang + 1) : text).split(':')[0]);
  if (!cell) return null;
  const sheet = sheetPart === null ? null : sheetPart.replace(/^'(.*)'$/, '$1').replace(/''/g, "'");
  return { sheet, ...cell };
}

/** An outside link the viewer may open; anything else (javascript:, file:, …) is dropped. */
export function safeLink(href: string | undefined): string | undefined {
  if (!href) return undefined;
  try {
    const u = new URL(href);
    return u.protocol === 'http:' || u.protocol === 'https:' || u.protocol === 'mailto:' ? u.href : undefined;
  } catch {
    return undefined;
  }
}

/** A sheet from rows of texts (a CSV file). Numbers lean right as they do in a spreadsheet. */
export function sheetFromRows(name: string, rows: string[][]): ReadSheet {
  const cells = new Map<number, Cell>();
  let cols = 0;
  const longest: number[] = [];
  rows.forEach((row, r) => {
    cols = Math.max(cols, row.length);
    row.forEach((text, c) => {
      if (text === '') return;
      const numeric = /^[-+]?(\d[\d,]*)?(\.\d+)?%?$/.test(text.trim()) && /\d/.test(text);
      cells.set(cellIndex(r, c), numeric ? { text, align: 'right' } : { text });
      longest[c] = Math.max(longest[c] ?? 0, Math.min(text.length, 60));
    });
  });
  const widths = Array.from({ length: cols }, (_, c) => Math.max(DEFAULT_WIDTH, Math.min(420, 12 + (longest[c] ?? 0) * 7)));
  return { name, rows: rows.length, cols, cells, widths, hidden: false, charts: [] };
}

/** Offsets of each line (row or column) from the start, with the total at the end. */
export function offsets(sizes: readonly number[]): number[] {
  const out = new Array<number>(sizes.length + 1);
  out[0] = 0;
  for (let i = 0; i < sizes.length; i++) out[i + 1] = out[i] + sizes[i];
  return out;
}

/** The lines [first, last] that show in a view from `start` spanning `length`, with `overscan` more on each side. */
export function windowOf(edges: readonly number[], start: number, length: number, overscan = 2): [number, number] {
  const count = edges.length - 1;
  if (count <= 0) return [0, -1];
  const find = (at: number) => {
    let lo = 0;
    let hi = count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (edges[mid] <= at) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  };
  const first = find(Math.max(0, start));
  const last = find(Math.max(0, start + length - 1));
  return [Math.max(0, first - overscan), Math.min(count - 1, last + overscan)];
}

/** The most lines any window of `windowOf(edges, start, length, overscan)` holds, wherever it starts. */
export function mostInWindow(edges: readonly number[], length: number, overscan = 2): number {
  const count = edges.length - 1;
  let most = 0;
  // A view starting anywhere in line i ends, at the latest, in the line
  // holding edges[i + 1] + length - 2. A line of no width starts none.
  for (let i = 0, last = 0; i < count; i++) {
    if (edges[i + 1] === edges[i]) continue;
    const end = edges[i + 1] + length - 2;
    while (last < count - 1 && edges[last + 1] <= end) last++;
    most = Math.max(most, last - i + 1);
  }
  return Math.min(count, most + 2 * overscan);
}

/**
 * Rows drawn beyond each side of the view. The window is drawn a frame after
 * the scroll that moves it, so a frame's wheel step (100 px) must stay within
 * them, in either direction, wherever the view cuts a row.
 */
export const ROW_OVERSCAN = 5;

/** The same window for rows of one height, without an offsets array (sheets may have a million rows). */
export function uniformWindow(count: number, size: number, start: number, length: number, overscan = ROW_OVERSCAN): [number, number] {
  if (count <= 0) return [0, -1];
  const first = Math.floor(Math.max(0, start) / size);
  const last = Math.floor(Math.max(0, start + length - 1) / size);
  return [Math.max(0, first - overscan), Math.min(count - 1, last + overscan)];
}

export const BLANKS = '(Blanks)';

/** The distinct values of a column below its header row, blanks as "(Blanks)", in first-seen order. */
export function columnValues(sheet: Sheet, col: number): string[] {
  const seen = new Set<string>();
  for (let r = 1; r < sheet.rows; r++) seen.add(sheet.cells.get(cellIndex(r, col))?.text || BLANKS);
  return [...seen];
}

/** Shown values of a filter list: matching the search, at most `cap` of them. */
export function filterChoices(values: readonly string[], search: string, cap = 200): { shown: string[]; total: number } {
  const q = search.trim().toLocaleLowerCase();
  const matching = q ? values.filter((v) => v.toLocaleLowerCase().includes(q)) : values;
  return { shown: matching.slice(0, cap), total: matching.length };
}

export const showingLabel = (shown: number, total: number) => `Showing ${shown} of ${total} — search to narrow`;

/** Rows that pass every column filter (a filter is the set of values kept); the header row always shows. */
export function visibleRows(sheet: Sheet, filters: ReadonlyMap<number, ReadonlySet<string>>): number[] | null {
  if (filters.size === 0) return null;
  const out = [0];
  for (let r = 1; r < sheet.rows; r++) {
    let keep = true;
    for (const [col, kept] of filters) {
      if (!kept.has(sheet.cells.get(cellIndex(r, col))?.text || BLANKS)) {
        keep = false;
        break;
      }
    }
    if (keep) out.push(r);
  }
  return out;
}

/** Excel's column width (in characters of the default font) in CSS pixels. */
export const widthFromChars = (chars: number | undefined) =>
  chars && Number.isFinite(chars) && chars > 0 ? Math.round(Math.min(chars, 255) * 7 + 5) : DEFAULT_WIDTH;
