// Reads a workbook or CSV file off the page's thread: the file library's
// loading, its XML parse and the conversion into cells would each hold the
// page still for longer than a frame.
import { readSheets } from './sheetRead';
import { packSheet, transfersOf, type PackedSheet } from './sheetPack';

export type SheetRequest = { bytes: ArrayBuffer; name: string };
export type SheetReply = { sheets: PackedSheet[] } | { error: { name: string; message: string } };

const scope = self as unknown as { onmessage: ((e: MessageEvent<SheetRequest>) => void) | null; postMessage(m: SheetReply, transfer?: Transferable[]): void };

scope.onmessage = (e) => {
  const { bytes, name } = e.data;
  readSheets(bytes, name).then(
    (read) => {
      const sheets = read.map(packSheet);
      scope.postMessage({ sheets }, transfersOf(sheets));
    },
    (error: unknown) => {
      const err = error instanceof Error ? error : new Error(String(error));
      scope.postMessage({ error: { name: err.name, message: err.message } });
    },
  );
};
