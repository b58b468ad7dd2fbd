// A fake of the native page-side API for data-layer tests: a command table,
// a call log, and channels the test can push frames into.
type Handler = (args: unknown, options?: { headers?: Record<string, string> }) => unknown;

export interface Call {
  cmd: string;
  args: unknown;
  headers?: Record<string, string>;
}

export class FakeChannel<T = unknown> {
  static nextId = 1;
  id = FakeChannel.nextId++;
  onmessage: (m: T) => void;
  onclose: (() => void) | null = null;
  constructor(onmessage?: (m: T) => void) {
    this.onmessage = onmessage ?? (() => undefined);
  }
  toJSON() {
    return `__CHANNEL__:${this.id}`;
  }
}

export function installFakeIpc(table: Record<string, Handler>, label = 'main') {
  const calls: Call[] = [];
  const listeners = new Map<string, Set<(e: { event: string; payload: unknown }) => void>>();
  const api = {
    async invoke(cmd: string, args?: unknown, options?: { headers?: Record<string, string> }) {
      calls.push({ cmd, args, headers: options?.headers });
      const handler = table[cmd];
      if (!handler) throw `Command ${cmd} not allowed by ACL`;
      return handler(args, options);
    },
    Channel: FakeChannel,
    async listen(event: string, handler: (e: { event: string; payload: unknown }) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
    async emit(event: string, payload?: unknown) {
      for (const h of listeners.get(event) ?? []) h({ event, payload });
    },
    window: { label },
  };
  (globalThis as Record<string, unknown>).__WENDRAL__ = api;
  return {
    calls,
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    fire: (event: string, payload: unknown) => api.emit(event, payload),
    uninstall: () => delete (globalThis as Record<string, unknown>).__WENDRAL__,
  };
}

/** A gateway_request handler from a route table "METHOD host path" → answer. */
export function cloudTable(routes: Record<string, (body: unknown) => unknown>): Handler {
  return (args) => {
    const { host, method, path, body } = args as { host: string; method: string; path: string; body?: unknown };
    const route = routes[`${method} ${host} ${path}`];
    if (!route) throw { kind: 'http', status: 404, body: JSON.stringify({ error: { code: 'NOT_FOUND', message: `no ${method} ${path}` } }) };
    return route(body);
  };
}

export const httpError = (status: number, body: unknown = '') => ({
  kind: 'http',
  status,
  body: typeof body === 'string' ? body : JSON.stringify(body),
});

/** Store plugin commands over a plain map. */
export function storeTable(data: Map<string, unknown>): Record<string, Handler> {
  return {
    'plugin:store|load': () => 1,
    'plugin:store|get': (a) => (data.has((a as { key: string }).key) ? data.get((a as { key: string }).key) : null),
    'plugin:store|set': (a) => void data.set((a as { key: string }).key, (a as { value: unknown }).value),
    'plugin:store|delete': (a) => void data.delete((a as { key: string }).key),
    'plugin:store|save': () => null,
  };
}
