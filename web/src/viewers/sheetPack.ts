// Sheets in the form the reading worker hands them to the page: typed arrays
// (moved, not copied) and one string of all texts, so that receiving even a
// large workbook is no long task. The page reads cells out of it only as the
// grid asks for them.
import type { Cell, CellStore, ReadSheet, Sheet } from './sheetModel';

/** How a cell looks; cells of one sheet share few of them. */
type Look = Pick<Cell, 'align' | 'bold' | 'italic' | 'color' | 'fill'>;
/** What few cells carry. */
type Extra = Pick<Cell, 'link' | 'jump' | 'note'>;

export interface PackedSheet {
  name: string;
  rows: number;
  cols: number;
  hidden: boolean;
  charts: string[];
  widths: Float64Array;
  /** Cell indices in ascending order (they exceed 32 bits on tall sheets). */
  index: Float64Array;
  /** Where each cell's text ends in `texts`; it starts where the one before ends. */
  ends: Uint32Array;
  texts: string;
  /** Each cell's entry in `lookTable`, 0 for a plain cell. */
  looks: Uint32Array;
  lookTable: Look[];
  /** Positions (in `index`) of the cells with a link, place or note, ascending, and what they carry. */
  extraAt: Uint32Array;
  extras: Extra[];
}

const lookKey = (l: Look) => `${l.align ?? ''}|${l.bold ? 1 : 0}|${l.italic ? 1 : 0}|${l.color ?? ''}|${l.fill ?? ''}`;

export function packSheet(sheet: ReadSheet): PackedSheet {
  const entries = [...sheet.cells];
  let sorted = true;
  for (let i = 1; i < entries.length && sorted; i++) sorted = entries[i - 1][0] < entries[i][0];
  if (!sorted) entries.sort((a, b) => a[0] - b[0]);

  const n = entries.length;
  const index = new Float64Array(n);
  const ends = new Uint32Array(n);
  const looks = new Uint32Array(n);
  const lookTable: Look[] = [{}];
  const lookIds = new Map<string, number>([[lookKey({}), 0]]);
  const extraAt: number[] = [];
  const extras: Extra[] = [];
  const texts: string[] = [];
  let end = 0;
  for (let i = 0; i < n; i++) {
    const [at, cell] = entries[i];
    index[i] = at;
    texts.push(cell.text);
    end += cell.text.length;
    ends[i] = end;
    const look: Look = {};
    if (cell.align) look.align = cell.align;
    if (cell.bold) look.bold = true;
    if (cell.italic) look.italic = true;
    if (cell.color) look.color = cell.color;
    if (cell.fill) look.fill = cell.fill;
    const key = lookKey(look);
    let id = lookIds.get(key);
    if (id === undefined) {
      id = lookTable.length;
      lookTable.push(look);
      lookIds.set(key, id);
    }
    looks[i] = id;
    if (cell.link || cell.jump || cell.note) {
      const extra: Extra = {};
      if (cell.link) extra.link = cell.link;
      if (cell.jump) extra.jump = cell.jump;
      if (cell.note) extra.note = cell.note;
      extraAt.push(i);
      extras.push(extra);
    }
  }
  return {
    name: sheet.name, rows: sheet.rows, cols: sheet.cols, hidden: sheet.hidden, charts: sheet.charts,
    widths: Float64Array.from(sheet.widths), index, ends, texts: texts.join(''), looks, lookTable, extraAt: Uint32Array.from(extraAt), extras,
  };
}

/** The buffers a message of these sheets moves instead of copying. */
export const transfersOf = (sheets: readonly PackedSheet[]): ArrayBuffer[] =>
  sheets.flatMap((s) => [s.widths, s.index, s.ends, s.looks, s.extraAt].map((a) => a.buffer as ArrayBuffer));

/** Position of `value` in an ascending array, or -1. */
function search(sorted: Float64Array | Uint32Array, value: number): number {
  let lo = 0;
  let hi = sorted.length - 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    const v = sorted[mid];
    if (v === value) return mid;
    if (v < value) lo = mid + 1;
    else hi = mid - 1;
  }
  return -1;
}

/** Cells read out of a packed sheet on first use; a cell read twice is the same object. */
export class PackedCells implements CellStore {
  private readonly made = new Map<number, Cell>();
  constructor(private readonly p: PackedSheet) {}

  get size() {
    return this.p.index.length;
  }

  has(index: number): boolean {
    return search(this.p.index, index) >= 0;
  }

  get(index: number): Cell | undefined {
    const at = search(this.p.index, index);
    return at < 0 ? undefined : this.at(at);
  }

  *values(): IterableIterator<Cell> {
    for (let i = 0; i < this.p.index.length; i++) yield this.at(i);
  }

  private at(i: number): Cell {
    let cell = this.made.get(i);
    if (cell) return cell;
    const { ends, texts, looks, lookTable, extraAt, extras } = this.p;
    cell = { text: texts.slice(i === 0 ? 0 : ends[i - 1], ends[i]), ...lookTable[looks[i]] };
    const e = extraAt.length ? search(extraAt, i) : -1;
    if (e >= 0) Object.assign(cell, extras[e]);
    this.made.set(i, cell);
    return cell;
  }
}

export function unpackSheet(p: PackedSheet): Sheet {
  return { name: p.name, rows: p.rows, cols: p.cols, hidden: p.hidden, charts: p.charts, widths: Array.from(p.widths), cells: new PackedCells(p) };
}
