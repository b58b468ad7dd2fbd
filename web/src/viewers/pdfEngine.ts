// Loads the PDF engine on first use, with its worker as a plain module file
// of the page's assets (the page policy allows no blob: script and no eval),
// and opens documents from bytes.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import type { PDFDocumentProxy, PDFWorker } from 'pdfjs-dist';
import { benchMark } from '../lib/benchMarks';

type Engine = typeof import('pdfjs-dist');

let engine: Promise<Engine> | null = null;

export function loadPdfEngine(): Promise<Engine> {
  engine ??= import('pdfjs-dist').then((pdfjs) => {
    benchMark('engine-loaded');
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    return pdfjs;
  }).catch((e: unknown) => {
    engine = null;
    throw e;
  });
  return engine;
}

// A worker started ahead for the next document opened; one not taken in time
// is let go, as its memory is that of a second engine.
const WARM_WORKER_MS = 30_000;
let warm: { worker: PDFWorker; release: ReturnType<typeof setTimeout> } | null = null;

/**
 * Starts the engine's worker while the bytes of a document to open are still
 * on their way: its start-up (loading its code) then overlaps theirs.
 */
export async function warmPdfWorker(): Promise<void> {
  const pdfjs = await loadPdfEngine();
  if (warm) return;
  const worker = new pdfjs.PDFWorker();
  warm = {
    worker,
    release: setTimeout(() => {
      if (warm?.worker !== worker) return;
      warm = null;
      worker.destroy();
    }, WARM_WORKER_MS),
  };
}

function takeWarmWorker(): PDFWorker | null {
  const w = warm;
  warm = null;
  if (w) clearTimeout(w.release);
  return w?.worker ?? null;
}

/** Makes `doc` release `worker`, which the engine leaves running when it was handed one. */
function ownWorker(doc: PDFDocumentProxy, worker: PDFWorker): PDFDocumentProxy {
  const destroy = doc.destroy.bind(doc);
  doc.destroy = async () => {
    await destroy();
    worker.destroy();
  };
  return doc;
}

export class PdfPasswordError extends Error {
  constructor(readonly wrong: boolean) {
    super(wrong ? 'incorrect password' : 'password required');
    this.name = 'PdfPasswordError';
  }
}

/**
 * Opens a document from bytes (copied: the engine takes the buffer it is
 * given). A password-protected file fails with `PdfPasswordError`.
 */
export async function openPdf(bytes: ArrayBuffer, password?: string): Promise<PDFDocumentProxy> {
  const pdfjs = await loadPdfEngine();
  benchMark('document-asked');
  const worker = takeWarmWorker();
  const task = pdfjs.getDocument({
    data: new Uint8Array(bytes.slice(0)),
    worker: worker ?? undefined,
    password,
    isEvalSupported: false,
    useSystemFonts: true,
    // Scripts and forms of a document never run here.
    enableXfa: false,
    stopAtErrors: false,
  });
  try {
    const doc = await task.promise;
    benchMark('document-open');
    return worker ? ownWorker(doc, worker) : doc;
  } catch (e) {
    worker?.destroy();
    if (e instanceof Error && e.name === 'PasswordException') {
      const code = (e as Error & { code?: number }).code;
      throw new PdfPasswordError(code === pdfjs.PasswordResponses.INCORRECT_PASSWORD);
    }
    throw e;
  }
}

type Listener = (event: { data: unknown }) => void;

/** Two ends of an in-page channel that copy what they carry, as a worker's messages are copied. */
function loopbackPair() {
  const end = () => {
    const listeners = new Set<Listener>();
    return {
      listeners,
      peer: null as null | { listeners: Set<Listener> },
      postMessage(data: unknown, transfer?: Transferable[]) {
        const event = { data: structuredClone(data, transfer ? { transfer } : undefined) };
        const to = this.peer;
        void Promise.resolve().then(() => to?.listeners.forEach((l) => l(event)));
      },
      addEventListener(_: string, l: Listener) { listeners.add(l); },
      removeEventListener(_: string, l: Listener) { listeners.delete(l); },
      terminate() { listeners.clear(); },
    };
  };
  const a = end();
  const b = end();
  a.peer = b;
  b.peer = a;
  return [a, b] as const;
}

/**
 * Opens a document with the engine's worker code run in the page itself,
 * imported as one of the page's own modules: the page renderer's way, which
 * still works when the worker file cannot be had or started. Each document
 * gets a channel of its own, released with the document.
 */
export async function openPdfOnPage(bytes: ArrayBuffer): Promise<PDFDocumentProxy> {
  const [pdfjs, workerCode] = await Promise.all([
    loadPdfEngine(),
    import('pdfjs-dist/build/pdf.worker.min.mjs'),
  ]);
  const [main, inner] = loopbackPair();
  workerCode.WorkerMessageHandler.initializeFromPort(inner);
  const worker = pdfjs.PDFWorker.create({ port: main as unknown as Worker });
  const task = pdfjs.getDocument({ data: new Uint8Array(bytes.slice(0)), worker, isEvalSupported: false, useSystemFonts: true, enableXfa: false, stopAtErrors: false });
  try {
    return ownWorker(await task.promise, worker);
  } catch (e) {
    worker.destroy();
    throw e;
  }
}
