// The gateway object: one member per gateway or token-store command.
import { invoke } from '../ipc/core';
import { GatewayError, isKindObject } from './errors';

export type Host = 'auth' | 'api';
export type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

function cloneBody(body: unknown): unknown {
  // Live store objects travel as plain data.
  return typeof body === 'object' && body !== null ? structuredClone(body) : body;
}

async function request<T>(host: Host, method: Method, path: string, body?: unknown): Promise<T> {
  const args: Record<string, unknown> = { host, method, path };
  if (method === 'POST' || method === 'PUT' || method === 'PATCH') args.body = body === undefined ? null : cloneBody(body);
  try {
    return await invoke<T>('gateway_request', args);
  } catch (e) {
    if (isKindObject(e)) throw new GatewayError(e);
    throw e;
  }
}

export const gateway = {
  init: (authUrl: string, apiUrl: string, deviceId: string) => invoke<null>('gateway_init', { authUrl, apiUrl, deviceId }),
  setAuth: (token: string | null) => invoke<null>('gateway_set_auth', { token }),
  persistAuth: (token: string, refreshToken: string | null | undefined) =>
    invoke<null>('auth_token_persist', { token, refreshToken: refreshToken ?? null }),
  getRefreshToken: () => invoke<string | null>('auth_refresh_token_get'),
  authStatus: () => invoke<{ hasToken: boolean }>('auth_status'),
  restoreAuth: () => invoke<boolean>('auth_token_restore'),
  clearAuth: () => invoke<null>('auth_token_clear'),
  getBaseUrls: () => invoke<{ auth: string; api: string } | null>('gateway_get_base_urls'),
  GET: <T>(host: Host, path: string) => request<T>(host, 'GET', path),
  DELETE: <T>(host: Host, path: string) => request<T>(host, 'DELETE', path),
  POST: <T>(host: Host, path: string, body?: unknown) => request<T>(host, 'POST', path, body),
  PUT: <T>(host: Host, path: string, body?: unknown) => request<T>(host, 'PUT', path, body),
  PATCH: <T>(host: Host, path: string, body?: unknown) => request<T>(host, 'PATCH', path, body),
};
