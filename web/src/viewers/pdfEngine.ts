// Loads the PDF engine on first use, with its worker as a plain module file
// of the page's assets (the page policy allows no blob: script and no eval),
// and opens documents from bytes.
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import type { PDFDocumentProxy } from 'pdfjs-dist';

type Engine = typeof import('pdfjs-dist');

let engine: Promise<Engine> | null = null;

export function loadPdfEngine(): Promise<Engine> {
  engine ??= import('pdfjs-dist').then((pdfjs) => {
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    return pdfjs;
  }).catch((e: unknown) => {
    engine = null;
    throw e;
  });
  return engine;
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
  const task = pdfjs.getDocument({
    data: new Uint8Array(bytes.slice(0)),
    password,
    isEvalSupported: false,
    useSystemFonts: true,
    // Scripts and forms of a document never run here.
    enableXfa: false,
    stopAtErrors: false,
  });
  try {
    return await task.promise;
  } catch (e) {
    if (e instanceof Error && e.name === 'PasswordException') {
      const code = (e as Error & { code?: number }).code;
      throw new PdfPasswordError(code === pdfjs.PasswordResponses.INCORRECT_PASSWORD);
    }
    throw e;
  }
}
