import { describe, expect, it } from 'vitest';
import {
  BLANKS, cellIndex, columnName, columnValues, filterChoices, offsets, mostInWindow, parsePlace, parseRef, safeLink, sheetFromRows, showingLabel, uniformWindow, visibleRows, widthFromChars, windowOf,
} from '../../src/viewers/sheetModel';
import { readSheets, shownText } from '../../src/viewers/sheetRead';
import { packSheet, transfersOf, unpackSheet } from '../../src/viewers/sheetPack';
import type { Cell, ReadSheet } from '../../src/viewers/sheetModel';
import { makeXlsx } from '../../../cloud/documents/xlsx.mjs';

describe('cell names', () => {
  it.each([[0, 'A'], [25, 'Z'], [26, 'AA'], [51, 'AZ'], [52, 'BA'], [701, 'ZZ'], [702, 'AAA'], [16383, 'XFD']])('column %i is %s', (col, name) => {
    expect(columnName(col)).toBe(name);
    expect(parseRef(`${name}1`)).toEqual({ row: 0, col });
  });

  it.each([
    ['B12', { row: 11, col: 1 }], ['$C$3', { row: 2, col: 2 }], ['a1', { row: 0, col: 0 }], ['A0', null], ['1A', null], ['ABCD1', null],
  ])('reference %s', (ref, expected) => expect(parseRef(ref)).toEqual(expected));

  it.each([
    ['#Sheet2!A1', { sheet: 'Sheet2', row: 0, col: 0 }],
    ["#'Q1 totals'!B3", { sheet: 'Q1 totals', row: 2, col: 1 }],
    ["#'Ada''s'!C2:D9", { sheet: "Ada's", row: 1, col: 2 }],
    ['#D4', { sheet: null, row: 3, col: 3 }],
    ['#Sheet2!', null],
  ])('place %s', (target, expected) => expect(parsePlace(target)).toEqual(expected));
});

describe('links a cell may open', () => {
  it.each([
    ['https://example.com/a?b=1', 'https://example.com/a?b=1'], ['mailto:ada@example.com', 'mailto:ada@example.com'],
    ['javascript:alert(1)', undefined], ['file:///etc/passwd', undefined], ['not a url', undefined], [undefined, undefined],
  ])('%s', (href, expected) => expect(safeLink(href)).toBe(expected));
});

describe('grid windows', () => {
  const edges = offsets([100, 50, 50, 200, 100]);
  it('offsets end with the total', () => expect(edges).toEqual([0, 100, 150, 200, 400, 500]));
  it.each([
    [0, 120, 0, [0, 1]], [149, 2, 0, [1, 2]], [150, 1, 0, [2, 2]], [390, 500, 0, [3, 4]], [0, 500, 2, [0, 4]], [250, 10, 1, [2, 4]],
  ] as const)('from %i over %i (overscan %i)', (start, length, overscan, expected) => expect(windowOf(edges, start, length, overscan)).toEqual(expected));

  it('the most lines a window holds, checked against every place it can start', () => {
    expect(mostInWindow(offsets(Array(25).fill(96)), 890, 2)).toBe(15);
    const sheets = [[100, 50, 50, 200, 100], [96, 96, 96, 96, 96, 96, 96, 96], [10, 300, 10, 10, 10, 300, 10], [0, 0, 40, 0, 40], [500]];
    for (const sizes of sheets) {
      const at = offsets(sizes);
      for (const [length, overscan] of [[1, 0], [95, 0], [96, 2], [250, 2], [330, 1], [2000, 2]]) {
        let most = 0;
        for (let start = 0; start < at[at.length - 1]; start++) {
          const [first, last] = windowOf(at, start, length, overscan);
          most = Math.max(most, last - first + 1);
        }
        // Never fewer than a window holds (no two lines in view share a slot), and not many more (slots are reused).
        const bound = mostInWindow(at, length, overscan);
        expect(bound, `${sizes} over ${length}`).toBeGreaterThanOrEqual(most);
        expect(bound, `${sizes} over ${length}`).toBeLessThanOrEqual(most + overscan);
      }
    }
  });

  it('rows of one height window without offsets, and a million rows cost nothing', () => {
    expect(uniformWindow(1_000_000, 22, 22 * 500_000, 220, 0)).toEqual([500_000, 500_009]);
    expect(uniformWindow(3, 22, 0, 1000, 4)).toEqual([0, 2]);
    expect(uniformWindow(0, 22, 0, 100)).toEqual([0, -1]);
  });
});

describe('column filters', () => {
  const sheet = sheetFromRows('People', [['Name', 'City'], ['Ada', 'London'], ['Şule', 'İzmir'], ['Grace', ''], ['Alan', 'London']]);

  it('lists a column\'s values once, blanks named, and keeps the header row', () => {
    expect(columnValues(sheet, 1)).toEqual(['London', 'İzmir', BLANKS]);
    expect(visibleRows(sheet, new Map())).toBeNull();
    expect(visibleRows(sheet, new Map([[1, new Set(['London'])]]))).toEqual([0, 1, 4]);
    expect(visibleRows(sheet, new Map([[1, new Set([BLANKS])]]))).toEqual([0, 3]);
    expect(visibleRows(sheet, new Map([[1, new Set(['London'])], [0, new Set(['Alan'])]]))).toEqual([0, 4]);
  });

  it('searching narrows the shown values, capped with the count', () => {
    const values = Array.from({ length: 450 }, (_, i) => `v${i}`);
    expect(filterChoices(values, '').shown).toHaveLength(200);
    expect(filterChoices(values, '').total).toBe(450);
    expect(filterChoices(values, 'V44')).toEqual({ shown: ['v44', 'v440', 'v441', 'v442', 'v443', 'v444', 'v445', 'v446', 'v447', 'v448', 'v449'], total: 11 });
    expect(showingLabel(200, 450)).toBe('Showing 200 of 450 — search to narrow');
  });

  it('numbers lean right and widths follow the longest text', () => {
    expect(sheet.cells.get(cellIndex(1, 0))).toEqual({ text: 'Ada' });
    const money = sheetFromRows('m', [['1,250.50', '-3', '12%', 'x1']]);
    expect([0, 1, 2, 3].map((c) => money.cells.get(cellIndex(0, c))?.align)).toEqual(['right', 'right', 'right', undefined]);
    expect(widthFromChars(10)).toBe(75);
    expect(widthFromChars(undefined)).toBe(96);
  });
});

describe('shown text', () => {
  it.each([
    [0.1234, '0.0%', '12.3%'], [1234567.891, '#,##0.00', '1,234,567.89'], [3.5, '0', '4'], [3.5, 'General', '3.5'],
    [{ formula: 'A1*2', result: 0.5 }, '0%', '50%'], [new Date(Date.UTC(2026, 11, 16)), 'yyyy-mm-dd', '2026-12-16'],
    [new Date(Date.UTC(2026, 11, 16, 9, 5)), undefined, '2026-12-16 09:05'], ['text', '@', 'text'],
  ])('%j in %s reads %s', (value, numFmt, expected) => expect(shownText(value, String(value), numFmt)).toBe(expected));
});

describe('reading files', () => {
  it('a CSV with a byte-order mark, quotes and a capitalised extension', async () => {
    const bytes = new TextEncoder().encode('\uFEFFName,Note\r\n"Öztürk, Şule","said ""hi"""\r\n\r\nAda,\r\n').buffer;
    const [sheet] = await readSheets(bytes as ArrayBuffer, 'People.CSV');
    expect([sheet.name, sheet.rows, sheet.cols]).toEqual(['People', 3, 2]);
    expect(sheet.cells.get(cellIndex(1, 0))?.text).toBe('Öztürk, Şule');
    expect(sheet.cells.get(cellIndex(1, 1))?.text).toBe('said "hi"');
    expect(sheet.cells.has(cellIndex(2, 1))).toBe(false);
  });

  // exceljs is a large module: loading it alone can take seconds on a busy machine.
  it('a workbook: values, looks, notes, links, places and hidden sheets', { timeout: 60_000 }, async () => {
    const { default: ExcelJS } = await import('exceljs');
    const wb = new ExcelJS.Workbook();
    const ws = wb.addWorksheet('Totals');
    ws.getColumn(1).width = 20;
    ws.getCell('A1').value = 'Region';
    ws.getCell('A1').font = { bold: true, color: { argb: 'FFCC0000' } };
    ws.getCell('B1').value = 0.25;
    ws.getCell('B1').numFmt = '0%';
    ws.getCell('A2').value = { text: 'Site', hyperlink: 'https://example.com/' };
    ws.getCell('A3').value = { text: 'Bad', hyperlink: 'javascript:alert(1)' };
    ws.getCell('A4').value = { text: 'Detail', hyperlink: '#Detail!B2' };
    ws.getCell('C2').note = 'Checked by Şule';
    ws.getCell('C2').value = { formula: 'B1*4', result: 1 };
    wb.addWorksheet('Detail').getCell('B2').value = 'here';
    wb.addWorksheet('Secret', { state: 'hidden' }).getCell('A1').value = 'x';
    const buffer = await wb.xlsx.writeBuffer();
    const sheets = await readSheets(buffer as ArrayBuffer, 'totals.xlsx');
    expect(sheets.map((s) => [s.name, s.hidden])).toEqual([['Totals', false], ['Detail', false], ['Secret', true]]);
    const t = sheets[0];
    expect(t.widths[0]).toBe(145);
    expect(t.cells.get(cellIndex(0, 0))).toMatchObject({ text: 'Region', bold: true, color: '#CC0000' });
    expect(t.cells.get(cellIndex(0, 1))).toMatchObject({ text: '25%', align: 'right' });
    expect(t.cells.get(cellIndex(1, 0))?.link).toBe('https://example.com/');
    expect(t.cells.get(cellIndex(2, 0))?.link).toBeUndefined();
    expect(t.cells.get(cellIndex(3, 0))?.jump).toEqual({ sheet: 'Detail', row: 1, col: 1, label: 'Detail!B2' });
    expect(t.cells.get(cellIndex(1, 2))).toMatchObject({ text: '1', note: 'Checked by Şule', align: 'right' });
  });

  it('a workbook of the seed writer: shared strings, numbers, bold, fills and widths', { timeout: 60_000 }, async () => {
    const bytes = makeXlsx([
      { name: 'Pipeline', widths: [24, 12], rows: [[{ value: 'Deal', bold: true }, { value: 'Value', bold: true }], [{ value: 'Acme & Co <renewal>', fill: 'FF8800' }, 1200], [null, { value: 35.5, fill: '00AA44' }]] },
      { name: 'Notes', rows: [['Deal'], ['İzmir office']] },
    ]);
    const sheets = await readSheets(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer, 'pipeline.xlsx');
    expect(sheets.map((s) => [s.name, s.rows, s.cols])).toEqual([['Pipeline', 3, 2], ['Notes', 2, 1]]);
    const [p, n] = sheets;
    expect(p.widths[0]).toBeGreaterThan(p.widths[1]);
    expect(p.cells.get(cellIndex(0, 0))).toMatchObject({ text: 'Deal', bold: true });
    expect(p.cells.get(cellIndex(1, 0))).toMatchObject({ text: 'Acme & Co <renewal>', fill: '#FF8800' });
    expect(p.cells.get(cellIndex(1, 0))?.bold).toBeUndefined();
    expect(p.cells.get(cellIndex(1, 1))).toMatchObject({ text: '1200', align: 'right' });
    expect(p.cells.get(cellIndex(2, 1))).toMatchObject({ text: '35.5', fill: '#00AA44' });
    expect(p.cells.has(cellIndex(2, 0))).toBe(false);
    expect(n.cells.get(cellIndex(1, 0))?.text).toBe('İzmir office');
  });
});

describe('sheets packed for the move out of the reading worker', () => {
  const jump = { sheet: 'Detail', row: 1, col: 1, label: 'Detail!B2' };
  const cells: Array<[number, number, Cell]> = [
    [0, 0, { text: 'Region', bold: true, color: '#CC0000' }],
    [0, 1, { text: '25%', align: 'right' }],
    [0, 2, { text: '' }],
    [1, 0, { text: 'Site', link: 'https://example.com/' }],
    [1, 2, { text: 'İzmir, Şule', align: 'right', note: 'Checked' }],
    [3, 0, { text: 'Detail', jump }],
    [3, 1, { text: 'x', bold: true, color: '#CC0000', italic: true, fill: '#FF8800' }],
    [1_000_000, 16_383, { text: 'far corner', bold: true, color: '#CC0000' }],
  ];
  const book = (order: typeof cells): ReadSheet => ({
    name: 'Totals', rows: 1_000_001, cols: 16_384, hidden: true, charts: ['Sales'], widths: [145, 96, 40.5],
    cells: new Map(order.map(([r, c, cell]) => [cellIndex(r, c), cell])),
  });

  it.each([['in reading order', cells], ['out of order', [...cells].reverse()]] as const)('every cell reads back as it was (%s)', (_, order) => {
    // Through the structured clone a worker's message makes, its buffers moved.
    const packed = packSheet(book(order));
    const moved = structuredClone(packed, { transfer: transfersOf([packed]) });
    expect(packed.index.byteLength).toBe(0);
    const sheet = unpackSheet(moved);
    expect({ ...sheet, cells: undefined }).toEqual({ name: 'Totals', rows: 1_000_001, cols: 16_384, hidden: true, charts: ['Sales'], widths: [145, 96, 40.5], cells: undefined });
    for (const [r, c, cell] of cells) {
      expect(sheet.cells.has(cellIndex(r, c))).toBe(true);
      expect(sheet.cells.get(cellIndex(r, c))).toEqual(cell);
    }
    for (const [r, c] of [[0, 3], [2, 0], [1, 1], [1_000_000, 16_382], [4, 0]]) {
      expect(sheet.cells.has(cellIndex(r, c))).toBe(false);
      expect(sheet.cells.get(cellIndex(r, c))).toBeUndefined();
    }
    expect(sheet.cells.size).toBe(cells.length);
    expect([...sheet.cells.values()].map((c) => c.text)).toEqual(cells.map(([, , c]) => c.text));
  });

  it('looks are shared, a cell read twice is the same object, and the filters read packed cells', () => {
    const packed = packSheet(book(cells));
    // Plain, bold red, right, right-aligned again with a note (same look), bold red italic filled.
    expect(packed.lookTable).toHaveLength(4);
    expect(packed.extras).toHaveLength(3);
    const sheet = unpackSheet(packed);
    expect(sheet.cells.get(cellIndex(1, 2))).toBe(sheet.cells.get(cellIndex(1, 2)));
    const people = unpackSheet(packSheet(sheetFromRows('People', [['Name', 'City'], ['Ada', 'London'], ['Şule', ''], ['Alan', 'London']])));
    expect(columnValues(people, 1)).toEqual(['London', BLANKS]);
    expect(visibleRows(people, new Map([[1, new Set(['London'])]]))).toEqual([0, 1, 3]);
  });

  it('an empty sheet packs to empty arrays', () => {
    const sheet = unpackSheet(packSheet({ name: 'Blank', rows: 0, cols: 0, hidden: false, charts: [], widths: [], cells: new Map() }));
    expect(sheet.cells.size).toBe(0);
    expect(sheet.cells.get(0)).toBeUndefined();
    expect([...sheet.cells.values()]).toEqual([]);
  });
});
