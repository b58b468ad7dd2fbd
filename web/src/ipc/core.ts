// The one module that touches the native layer's page-side API. Everything
// else imports from here, so page tests can swap the global for a mock.

export type InvokeArgs = Record<string, unknown> | ArrayBuffer | Uint8Array;
export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface NativeChannel<T = unknown> {
  onmessage: (message: T) => void;
  toJSON(): string;
  /** Called by the native layer once, after the last frame was delivered. */
  onclose?: (() => void) | null;
}

interface PageApi {
  invoke(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<unknown>;
  Channel: new <T>(onmessage?: (message: T) => void) => NativeChannel<T>;
  listen(event: string, handler: (event: { event: string; payload: unknown }) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo?(label: string, event: string, payload?: unknown): Promise<void>;
  window?: { label?: string };
}

export const PAGE_API_GLOBAL = '__WENDRAL__';
const MISSING = `${PAGE_API_GLOBAL} is not available: not running inside the desktop shell`;

function pageApi(): PageApi | undefined {
  return (globalThis as unknown as Record<string, PageApi | undefined>)[PAGE_API_GLOBAL];
}

function requireApi(): PageApi {
  const api = pageApi();
  if (!api) throw new Error(MISSING);
  return api;
}

/** True when the native page-side API is present in this window. */
export function isDesktopShell(): boolean {
  return pageApi() !== undefined;
}

/** Whether an error is the "page-side API missing" failure raised above. */
export function namesMissingPageApi(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message.includes(PAGE_API_GLOBAL);
}

export function invoke<T = unknown>(cmd: string, args?: InvokeArgs, options?: InvokeOptions): Promise<T> {
  let api: PageApi;
  try {
    api = requireApi();
  } catch (e) {
    return Promise.reject(e);
  }
  return api.invoke(cmd, args, options) as Promise<T>;
}

export function createChannel<T>(onmessage: (message: T) => void): NativeChannel<T> {
  const api = requireApi();
  return new api.Channel<T>(onmessage);
}

export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const api = requireApi();
  return api.listen(event, (e) => handler(e.payload as T));
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await requireApi().emit(event, payload);
}

/** The current window's label, or null when it cannot be read. */
export function windowLabel(): string | null {
  const api = pageApi();
  const label = api?.window?.label;
  return typeof label === 'string' && label !== '' ? label : null;
}
