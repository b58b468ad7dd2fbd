// Reads a workbook (through exceljs) or a CSV file (through papaparse) into
// the sheet viewer's sparse sheets.
import type { Cell as XlCell, Workbook, Worksheet } from 'exceljs';
import { cellIndex, safeLink, parsePlace, sheetFromRows, widthFromChars, type Cell, type ReadSheet } from './sheetModel';
import { extensionOf } from './kind';

export async function readSheets(bytes: ArrayBuffer, name: string): Promise<ReadSheet[]> {
  if (extensionOf(name) === 'csv') return [await readCsv(bytes, name)];
  const { default: ExcelJS } = await import('exceljs');
  const wb: Workbook = new ExcelJS.Workbook();
  await wb.xlsx.load(bytes);
  const sheets = wb.worksheets.map((ws) => readWorksheet(ws));
  // Places inside the workbook only count when they name a sheet that exists.
  const names = new Set(sheets.map((s) => s.name));
  for (const s of sheets) {
    for (const cell of s.cells.values()) if (cell.jump && !names.has(cell.jump.sheet)) delete cell.jump;
  }
  return sheets;
}

async function readCsv(bytes: ArrayBuffer, name: string): Promise<ReadSheet> {
  const { default: Papa } = await import('papaparse');
  const text = new TextDecoder('utf-8').decode(bytes).replace(/^\uFEFF/, '');
  const parsed = Papa.parse<string[]>(text, { skipEmptyLines: 'greedy' });
  return sheetFromRows(name.replace(/\.csv$/i, ''), parsed.data);
}

function argb(color: { argb?: string } | undefined): string | undefined {
  const v = color?.argb;
  if (!v || !/^[0-9A-Fa-f]{8}$/.test(v)) return undefined;
  // Fully transparent colours are how many writers say "none".
  if (v.slice(0, 2) === '00') return undefined;
  return `#${v.slice(2)}`;
}

function noteText(note: XlCell['note']): string | undefined {
  if (!note) return undefined;
  if (typeof note === 'string') return note;
  const texts = (note as { texts?: Array<{ text?: string }> }).texts;
  return texts?.map((t) => t.text ?? '').join('') || undefined;
}

const pad = (n: number) => String(n).padStart(2, '0');

/** The text a cell shows: dates as ISO dates, percents and fixed decimals from the number format. */
export function shownText(value: unknown, text: string, numFmt: string | undefined): string {
  const v = value && typeof value === 'object' && 'result' in value ? (value as { result: unknown }).result : value;
  if (v instanceof Date) {
    const date = `${v.getUTCFullYear()}-${pad(v.getUTCMonth() + 1)}-${pad(v.getUTCDate())}`;
    return v.getUTCHours() || v.getUTCMinutes() ? `${date} ${pad(v.getUTCHours())}:${pad(v.getUTCMinutes())}` : date;
  }
  if (typeof v === 'number' && numFmt && numFmt !== 'General') {
    const decimals = /0\.(0+)/.exec(numFmt)?.[1].length ?? 0;
    const grouped = numFmt.includes('#,##0') || numFmt.includes('#,#');
    const percent = numFmt.includes('%');
    const n = percent ? v * 100 : v;
    const body = n.toLocaleString('en-US', { minimumFractionDigits: decimals, maximumFractionDigits: decimals, useGrouping: grouped });
    return percent ? `${body}%` : body;
  }
  return text;
}

function readWorksheet(ws: Worksheet): ReadSheet {
  const cells = new Map<number, Cell>();
  let rows = 0;
  let cols = 0;
  ws.eachRow({ includeEmpty: false }, (row, rowNumber) => {
    row.eachCell({ includeEmpty: false }, (cell, colNumber) => {
      const r = rowNumber - 1;
      const c = colNumber - 1;
      let text: string;
      try {
        text = shownText(cell.value, cell.text ?? '', cell.numFmt);
      } catch {
        text = String(cell.value ?? '');
      }
      const out: Cell = { text };
      const h = cell.alignment?.horizontal;
      if (h === 'left' || h === 'center' || h === 'right') out.align = h;
      else if (typeof cell.value === 'number' || cell.value instanceof Date || (cell.value && typeof cell.value === 'object' && typeof (cell.value as { result?: unknown }).result === 'number')) out.align = 'right';
      if (cell.font?.bold) out.bold = true;
      if (cell.font?.italic) out.italic = true;
      const color = argb(cell.font?.color);
      if (color) out.color = color;
      const fill = cell.fill && cell.fill.type === 'pattern' && cell.fill.pattern === 'solid' ? argb(cell.fill.fgColor) : undefined;
      if (fill) out.fill = fill;
      const href = cell.hyperlink;
      if (href?.startsWith('#')) {
        const place = parsePlace(href);
        if (place) out.jump = { sheet: place.sheet ?? ws.name, row: place.row, col: place.col, label: href.slice(1) };
      } else {
        const link = safeLink(href);
        if (link) out.link = link;
      }
      const note = noteText(cell.note);
      if (note) out.note = note;
      cells.set(cellIndex(r, c), out);
      rows = Math.max(rows, r + 1);
      cols = Math.max(cols, c + 1);
    });
  });
  const widths = Array.from({ length: cols }, (_, c) => widthFromChars(ws.getColumn(c + 1).width));
  return { name: ws.name, rows, cols, cells, widths, hidden: ws.state !== undefined && ws.state !== 'visible', charts: [] };
}
