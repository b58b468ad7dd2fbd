// The PDF page renderer's rules: which window of pages it draws, how it
// labels them, how a failure is told apart as one to retry or one to give up
// on, and what a failure report may carry (nothing that names the file or
// where it came from).
import { PREVIEW_SIZE_LIMIT } from './kind';

export const PAGE_WINDOW = 5;

/**
 * A page's edge: unblurred shadows only. Without compositing the web view
 * repaints a blurred shadow with every chunk drawn onto the page's canvas,
 * which for a full page is over 100 ms a frame.
 */
export const PAGE_EDGE = 'shadow-[0_0_0_1px_rgb(0_0_0/0.08),0_1px_0_1px_rgb(0_0_0/0.06)]';

export type PdfStage = 'download' | 'load_library' | 'load_document' | 'render_page' | 'thumbnail';

/** The pages [first, last] drawn for a requested page: from two before it (at least page 1). */
export function pageWindow(requested: number, total: number, size = PAGE_WINDOW): [number, number] {
  if (total <= 0) return [1, 0];
  const page = Math.min(Math.max(1, Math.floor(requested) || 1), total);
  const first = Math.max(1, page - 2);
  return [first, Math.min(total, first + size - 1)];
}

/** The window before [first, …]: it ends on the page before `first`. */
export function previousWindow(first: number, total: number, size = PAGE_WINDOW): [number, number] {
  const last = Math.max(1, first - 1);
  return [Math.max(1, last - size + 1), Math.min(total, last)];
}

/** The window after [… , last]: it starts on the page after `last`. */
export function nextWindow(last: number, total: number, size = PAGE_WINDOW): [number, number] {
  const first = Math.min(total, last + 1);
  return [first, Math.min(total, first + size - 1)];
}

export const windowLabel = (first: number, last: number, total: number) =>
  (first === last ? `Page ${first} of ${total}` : `Pages ${first}–${last} of ${total}`);

export const tooLargeForPages = (size: number) => size > PREVIEW_SIZE_LIMIT;

export interface PdfFailure {
  stage: PdfStage;
  name: string;
  message: string;
}

export function failureOf(stage: PdfStage, error: unknown): PdfFailure {
  const name = error instanceof Error ? error.name || 'Error' : typeof error;
  const message = error instanceof Error ? error.message : String(error);
  return { stage, name, message };
}

const sameFailure = (a: PdfFailure | null, b: PdfFailure) => !!a && a.stage === b.stage && a.name === b.name && a.message === b.message;

/**
 * "unavailable" (nothing to retry: the engine itself is broken, or the same
 * failure came twice in a row) or "failed" (worth trying again).
 */
export function failureOutcome(failure: PdfFailure, previous: PdfFailure | null): 'unavailable' | 'failed' {
  if (['TypeError', 'ReferenceError', 'SyntaxError'].includes(failure.name)) return 'unavailable';
  return sameFailure(previous, failure) ? 'unavailable' : 'failed';
}

const FILE_NAME = /[^\s/\\:"'<>|]+\.(?:pdf|docx?|xlsx?|pptx?|csv|txt|png|jpe?g)\b/gi;
const URL_LIKE = /\b(?:[a-z][a-z0-9+.-]*:\/\/|blob:|data:)[^\s"'<>]*/gi;

/** A failure's message fit for a report: no addresses, no file names, one line, at most 300 characters. */
export function reportMessage(message: string): string {
  const out = message.replace(URL_LIKE, '<url>').replace(FILE_NAME, '<redacted>').replace(/\s+/g, ' ').trim();
  return out.length > 300 ? `${out.slice(0, 300)}…` : out;
}

export function sizeBucket(size: number): string {
  const mb = size / (1024 * 1024);
  if (mb < 1) return '<1MB';
  if (mb < 5) return '1-5MB';
  if (mb < 10) return '5-10MB';
  if (mb < 25) return '10-25MB';
  return '>25MB';
}

/** Web-engine features the PDF engine leans on that this one lacks. */
export function missingFeatures(scope: Record<string, unknown> = globalThis as unknown as Record<string, unknown>): string[] {
  const wanted: Array<[string, () => boolean]> = [
    ['Worker', () => typeof scope.Worker === 'function'],
    ['OffscreenCanvas', () => typeof scope.OffscreenCanvas === 'function'],
    ['ReadableStream', () => typeof scope.ReadableStream === 'function'],
    ['Promise.withResolvers', () => typeof (scope.Promise as { withResolvers?: unknown } | undefined)?.withResolvers === 'function'],
    ['structuredClone', () => typeof scope.structuredClone === 'function'],
    ['WebAssembly', () => typeof scope.WebAssembly === 'object'],
  ];
  return wanted.filter(([, has]) => !has()).map(([name]) => name);
}

export interface PdfFailureReport {
  message: 'pdf preview failed';
  tags: Record<string, string>;
  extra: Record<string, unknown>;
}

/** Reports each distinct failure once, at most 64 a run. */
export class PdfFailureReporter {
  private readonly seen = new Set<string>();

  constructor(private readonly send: (r: PdfFailureReport) => void, private readonly cap = 64) {}

  report(surface: string, failure: PdfFailure, mediaType: string, size: number): boolean {
    const message = reportMessage(failure.message);
    const key = `${surface}|${failure.stage}|${failure.name}|${message}`;
    if (this.seen.has(key) || this.seen.size >= this.cap) return false;
    this.seen.add(key);
    this.send({
      message: 'pdf preview failed',
      tags: { surface, stage: failure.stage, error_name: failure.name.slice(0, 60) },
      extra: { message, mediaType, sizeBucket: sizeBucket(size), missingFeatures: missingFeatures() },
    });
    return true;
  }
}
