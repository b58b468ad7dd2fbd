// Reads sheets for the viewer in a worker of the page's own assets (the page
// policy allows no blob: script), and on the page itself when no worker can
// be started, so a file still opens.
import type { Sheet } from './sheetModel';
import { unpackSheet } from './sheetPack';
import type { SheetReply, SheetRequest } from './sheetWorker';

type StartWorker = () => Worker;

const startSheetWorker: StartWorker = () => new Worker(new URL('./sheetWorker.ts', import.meta.url), { type: 'module', name: 'sheet-reader' });

async function readOnPage(bytes: ArrayBuffer, name: string): Promise<Sheet[]> {
  const { readSheets } = await import('./sheetRead');
  return readSheets(bytes, name);
}

/**
 * The sheets of a file. A failure to read the file rejects with the reader's
 * own error; a worker that cannot be had or started hands the work to the
 * page instead. `signal` stops the worker when the viewer no longer needs it.
 */
export function readSheetsOffPage(bytes: ArrayBuffer, name: string, signal?: AbortSignal, start: StartWorker = startSheetWorker): Promise<Sheet[]> {
  let worker: Worker;
  try {
    worker = start();
  } catch {
    return readOnPage(bytes, name);
  }
  return new Promise<Sheet[]>((resolve, reject) => {
    const done = () => {
      worker.terminate();
      signal?.removeEventListener('abort', done);
    };
    signal?.addEventListener('abort', done);
    worker.onmessage = (e: MessageEvent<SheetReply>) => {
      done();
      const reply = e.data;
      if ('error' in reply) {
        const err = new Error(reply.error.message);
        err.name = reply.error.name;
        reject(err);
      } else {
        resolve(reply.sheets.map(unpackSheet));
      }
    };
    // The worker's file did not arrive or did not run (a reading failure is a reply, not this).
    const fallBack = (e: Event) => {
      e.preventDefault();
      done();
      readOnPage(bytes, name).then(resolve, reject);
    };
    worker.onerror = fallBack;
    worker.onmessageerror = fallBack;
    // Copied, not moved: the bytes stay with the blob cache.
    worker.postMessage({ bytes, name } satisfies SheetRequest);
  });
}
