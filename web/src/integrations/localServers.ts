// The user's own MCP servers as the core keeps them: wrappers of the six
// local MCP commands and a small store filled only by its refresh. No screen
// of this build calls them; a screen for local servers would.
import { invoke, listen } from '../ipc/core';
import { log } from '../lib/log';
import { createStore } from '../lib/store';

export type LocalServerStatus = 'needs_auth' | 'ready' | 'online' | 'offline' | 'error';

export interface LocalServer {
  id: string;
  name: string;
  url: string;
  authKind?: string;
  transport?: string;
  headersCount?: number;
  status: LocalServerStatus | string;
  connectionId?: string | null;
  [key: string]: unknown;
}

export interface LocalServerSpec {
  name: string;
  url: string;
  staticToken?: string;
  transport?: 'auto' | 'streamable_http' | 'sse';
  headers?: Record<string, string>;
}

export const LOCAL_MCP_CHANGED = 'local-mcp:changed';

export const localMcp = {
  list: () => invoke<LocalServer[]>('local_mcp_list'),
  add: (spec: LocalServerSpec) => invoke<LocalServer>('local_mcp_add', { ...spec }),
  authorize: (id: string) => invoke<LocalServer>('local_mcp_authorize', { id }),
  connect: (id: string, orgId: string) => invoke<LocalServer>('local_mcp_connect', { id, orgId }),
  remove: (id: string) => invoke<void>('local_mcp_remove', { id }),
  relayStatus: () => invoke<unknown>('local_mcp_relay_status'),
};

/** A command's failure as the page shows it: the core's sentence, else our own. */
export function localMcpErrorText(error: unknown, fallback: string): string {
  if (typeof error === 'string' && error.trim() !== '') return error;
  if (error instanceof Error && error.message.trim() !== '') return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    const m = (error as { message: string }).message;
    if (m.trim() !== '') return m;
  }
  return fallback;
}

export interface LocalServersState {
  servers: LocalServer[];
  loaded: boolean;
  error: string | null;
}

export const localServers = createStore<LocalServersState>({ servers: [], loaded: false, error: null });

export function setServers(servers: LocalServer[]): void {
  localServers.set({ servers, loaded: true, error: null });
}

export function upsertServer(server: LocalServer): void {
  localServers.set((s) => {
    const i = s.servers.findIndex((x) => x.id === server.id);
    const servers = i < 0 ? [...s.servers, server] : s.servers.map((x, j) => (j === i ? server : x));
    return { servers };
  });
}

export function dropServer(id: string): void {
  localServers.set((s) => ({ servers: s.servers.filter((x) => x.id !== id) }));
}

export async function refreshServers(): Promise<void> {
  try {
    setServers(await localMcp.list());
  } catch (e) {
    log.warn('local-mcp: list failed', e);
    localServers.set({ loaded: true, error: localMcpErrorText(e, 'unavailable') });
  }
}

export function serverForConnection(connectionId: string, state: LocalServersState = localServers.get()): LocalServer | null {
  return state.servers.find((s) => s.connectionId === connectionId) ?? null;
}

/** Keeps the store current from the core's change event; answers the stop. */
export function followLocalServers(): Promise<() => void> {
  return listen<LocalServer[]>(LOCAL_MCP_CHANGED, (list) => {
    if (Array.isArray(list)) setServers(list);
  });
}
