// The page's cloud clients: path building under "/v2", the answer envelope,
// refresh before calls and once after a 401, and HTTP failures as
// `ApiServerError`.
import { gateway, type Host, type Method } from './client';
import { ApiServerError, GatewayError, isKindObject, ListTruncatedError } from './errors';
import { hooks } from './hooks';
import { isDesktopShell, namesMissingPageApi } from '../ipc/core';
import { log } from '../lib/log';

function join(prefix: string, segments: Array<string | number>): string {
  return segments.length === 0 ? prefix : `${prefix}/${segments.map((s) => encodeURIComponent(String(s))).join('/')}`;
}
export const authPath = (...segments: Array<string | number>) => join('/v2/auth', segments);
export const onboardingPath = (...segments: Array<string | number>) => join('/v2/onboarding', segments);
export const apiPath = (...segments: Array<string | number>) => join('/v2', segments);

/** Appends form-encoded parameters; undefined and null values are left out. */
export function withQuery(path: string, params: Record<string, string | number | boolean | null | undefined>): string {
  const search = new URLSearchParams();
  for (const [k, v] of Object.entries(params)) if (v !== undefined && v !== null) search.append(k, String(v));
  const text = search.toString();
  return text === '' ? path : `${path}?${text}`;
}

export interface Pagination {
  hasMore: boolean;
  nextCursor: string | null;
}
export interface Page<T> {
  items: T[];
  pagination: Pagination;
}
interface Envelope<T> {
  data: T;
  pagination?: Pagination;
}

interface CallOptions {
  skipAuthRefresh?: boolean;
}

async function call<T>(host: Host, method: Method, path: string, body: unknown, options: CallOptions = {}): Promise<T> {
  const skip = options.skipAuthRefresh === true;
  if (!skip && hooks.beforeRequest) await hooks.beforeRequest();
  // A 401 to a request sent under an earlier session (signed out, or another
  // member since) says nothing of the current one: it must not refresh or end it.
  const generation = hooks.sessionGeneration?.();
  const stale = () => generation !== undefined && hooks.sessionGeneration?.() !== generation;
  const send = () => {
    switch (method) {
      case 'GET': return gateway.GET<T>(host, path);
      case 'DELETE': return gateway.DELETE<T>(host, path);
      case 'POST': return gateway.POST<T>(host, path, body);
      case 'PUT': return gateway.PUT<T>(host, path, body);
      case 'PATCH': return gateway.PATCH<T>(host, path, body);
    }
  };
  try {
    try {
      return await send();
    } catch (e) {
      const refresh = hooks.refreshOn401;
      if (!skip && refresh && e instanceof GatewayError && e.httpStatus === 401 && !stale() && (await refresh())) {
        return await send();
      }
      throw e;
    }
  } catch (e) {
    if (e instanceof GatewayError && e.kind === 'http') {
      const error = ApiServerError.fromHttp(e.httpStatus ?? 0, e.httpBody ?? '');
      if (error.isUpgradeRequired) hooks.upgradeRequired?.(error);
      if (error.isUnauthorized && !skip && hooks.unauthorized && !stale()) await hooks.unauthorized();
      throw error;
    }
    throw e;
  }
}

function unwrap<T>(answer: unknown): T {
  return (answer as Envelope<T> | null)?.data as T;
}

function makeClient(host: Host) {
  return {
    get: async <T>(path: string) => unwrap<T>(await call(host, 'GET', path, undefined)),
    getList: async <T>(path: string): Promise<Page<T>> => {
      const answer = (await call<Envelope<T[]>>(host, 'GET', path, undefined)) ?? ({} as Envelope<T[]>);
      return { items: answer.data ?? [], pagination: answer.pagination ?? { hasMore: false, nextCursor: null } };
    },
    getRaw: <T>(path: string) => call<T>(host, 'GET', path, undefined),
    post: async <T>(path: string, body?: unknown, options?: CallOptions) => unwrap<T>(await call(host, 'POST', path, body, options)),
    postRaw: <T>(path: string, body?: unknown) => call<T>(host, 'POST', path, body),
    put: async <T>(path: string, body?: unknown) => unwrap<T>(await call(host, 'PUT', path, body)),
    patch: async <T>(path: string, body?: unknown) => unwrap<T>(await call(host, 'PATCH', path, body)),
    patchNoContent: async (path: string, body?: unknown) => {
      await call(host, 'PATCH', path, body);
    },
    deleteJson: async <T>(path: string) => unwrap<T>(await call(host, 'DELETE', path, undefined)),
    delete: async (path: string) => {
      await call(host, 'DELETE', path, undefined);
    },
  };
}

export const api = { auth: makeClient('auth'), api: makeClient('api') };

export interface FetchAllOptions {
  maxPages?: number;
  label?: string;
  requireComplete?: boolean;
}

export async function fetchAllPages<T>(fetchPage: (cursor: string | null) => Promise<Page<T>>, options: FetchAllOptions = {}): Promise<T[]> {
  const maxPages = options.maxPages ?? 10;
  const items: T[] = [];
  let cursor: string | null = null;
  for (let i = 0; i < maxPages; i++) {
    const page = await fetchPage(cursor);
    items.push(...page.items);
    if (!page.pagination?.hasMore || !page.pagination.nextCursor) return items;
    cursor = page.pagination.nextCursor;
  }
  if (options.requireComplete) throw new ListTruncatedError(options.label ?? 'list', items.length, maxPages);
  log.warn(`[fetchAllPages${options.label ? ` ${options.label}` : ''}] hit the ${maxPages}-page cap at ${items.length} items; list truncated`);
  return items;
}

export interface ErrorTexts {
  forbidden: string;
  generic: string;
  requiresDesktop: string;
}

function nonBlank(text: unknown): string | null {
  return typeof text === 'string' && text.trim() !== '' ? text.trim() : null;
}

function describeKind(detail: { kind: string; status?: number; body?: string; message?: string }, texts: ErrorTexts): string {
  if (detail.kind === 'http') {
    if (detail.status === 403) return texts.forbidden;
    try {
      const parsed = JSON.parse(detail.body ?? '') as { error?: { message?: unknown } };
      const m = nonBlank(parsed?.error?.message);
      if (m) return m;
    } catch {
      // not JSON
    }
    return nonBlank(detail.body) ?? texts.generic;
  }
  if (detail.kind === 'invalid_argument' || detail.kind === 'network') return nonBlank(detail.message) ?? texts.generic;
  if (detail.kind === 'not_initialized') return texts.requiresDesktop;
  return texts.generic;
}

export function describeApiError(error: unknown, texts: ErrorTexts): string {
  if (!isDesktopShell()) return texts.requiresDesktop;
  if (error instanceof ApiServerError) return error.status === 403 ? texts.forbidden : (nonBlank(error.message) ?? texts.generic);
  if (error instanceof GatewayError) {
    // The class's own message is built; the kind's message is what the core said.
    return error.kind === 'not_initialized' ? texts.generic : describeKind(error.detail as never, texts);
  }
  if (isKindObject(error)) return describeKind(error as never, texts);
  if (namesMissingPageApi(error)) return texts.requiresDesktop;
  return texts.generic;
}
