import { describe, expect, it } from 'vitest';
import { cellIndex, sheetFromRows } from '../../src/viewers/sheetModel';
import { packSheet } from '../../src/viewers/sheetPack';
import { readSheetsOffPage } from '../../src/viewers/sheetSource';
import type { SheetReply } from '../../src/viewers/sheetWorker';

const CSV = new TextEncoder().encode('Name,City\nAda,London\n').buffer as ArrayBuffer;

/** A worker that answers the first message with `answer` (a reply, or an event it fires). */
function fakeWorker(answer: SheetReply | 'error' | 'messageerror' | 'silent') {
  const w = {
    terminated: 0,
    sent: [] as unknown[],
    onmessage: null as ((e: MessageEvent) => void) | null,
    onerror: null as ((e: Event) => void) | null,
    onmessageerror: null as ((e: Event) => void) | null,
    terminate() { w.terminated++; },
    postMessage(m: unknown) {
      w.sent.push(m);
      queueMicrotask(() => {
        if (answer === 'silent') return;
        if (answer === 'error') w.onerror?.(new Event('error', { cancelable: true }));
        else if (answer === 'messageerror') w.onmessageerror?.(new Event('messageerror', { cancelable: true }));
        else w.onmessage?.(new MessageEvent('message', { data: answer }));
      });
    },
  };
  return w;
}

describe('reading sheets in the worker', () => {
  it('the worker\'s packed sheets arrive as sheets, and the worker is let go', async () => {
    const w = fakeWorker({ sheets: [packSheet(sheetFromRows('People', [['Name'], ['Ada']]))] });
    const [sheet] = await readSheetsOffPage(CSV, 'people.csv', undefined, () => w as unknown as Worker);
    expect(sheet.cells.get(cellIndex(1, 0))?.text).toBe('Ada');
    expect(w.sent).toEqual([{ bytes: CSV, name: 'people.csv' }]);
    expect(w.terminated).toBe(1);
  });

  it('a file the worker cannot read fails with the reader\'s own error, not read again on the page', async () => {
    const w = fakeWorker({ error: { name: 'TypeError', message: 'Corrupted zip: missing 4 bytes' } });
    const failure = readSheetsOffPage(CSV, 'broken.xlsx', undefined, () => w as unknown as Worker);
    await expect(failure).rejects.toThrow('Corrupted zip: missing 4 bytes');
    await expect(failure).rejects.toMatchObject({ name: 'TypeError' });
    expect(w.terminated).toBe(1);
  });

  it.each(['error', 'messageerror'] as const)('a worker that fails to start or to answer (%s) leaves the reading to the page', async (answer) => {
    const w = fakeWorker(answer);
    const [sheet] = await readSheetsOffPage(CSV, 'people.csv', undefined, () => w as unknown as Worker);
    expect(sheet.cells.get(cellIndex(1, 1))?.text).toBe('London');
    expect(w.terminated).toBe(1);
  });

  it('no worker at all: the page reads the file', async () => {
    const [sheet] = await readSheetsOffPage(CSV, 'people.csv', undefined, () => { throw new Error('Worker is not defined'); });
    expect([sheet.name, sheet.rows, sheet.cells.get(cellIndex(0, 1))?.text]).toEqual(['people', 2, 'City']);
  });

  it('a viewer that goes away stops its worker', async () => {
    const w = fakeWorker('silent');
    const stop = new AbortController();
    void readSheetsOffPage(CSV, 'people.csv', stop.signal, () => w as unknown as Worker);
    await Promise.resolve();
    expect(w.terminated).toBe(0);
    stop.abort();
    expect(w.terminated).toBe(1);
  });
});
