// The read-only `tools` proxy: read paths, their query options, and argument checks.
import { ViewToolError, ViewToolUsageError } from './errors';
import { pathKey, queryKey, resultKey, type ReadPath } from './keys';
import type { ResultsStore } from './results';

/** Names under which the proxy is never taken for a promise, element, node or primitive. */
const INERT = new Set([
  'then', 'catch', 'finally', 'toJSON', 'valueOf', 'toString', 'inspect', 'constructor',
  'prototype', '$$typeof', '@@iterator', 'nodeType', 'tagName',
]);

const EXAMPLE = '{ state: "open", first: 50 }).';

function expression(p: ReadPath): string {
  let s = 'tools.' + p.integration;
  if (p.account !== null) s += '(' + JSON.stringify(p.account) + ')';
  for (const seg of p.segments) s += '.' + seg;
  return s;
}

function isPlainObject(v: object): boolean {
  const proto: unknown = Object.getPrototypeOf(v);
  return proto === Object.prototype || proto === null;
}

function checkValue(v: unknown, path: string, stack: Set<object>): void {
  const start = `Argument "${path}"`;
  switch (typeof v) {
    case 'string':
    case 'boolean':
      return;
    case 'number':
      if (!Number.isFinite(v)) {
        throw new ViewToolUsageError(`${start} is ${String(v)}. Tool arguments must be plain, finite values written out in the view.`);
      }
      return;
    case 'undefined':
      throw new ViewToolUsageError(
        `${start} is undefined. Leave the key out entirely instead — a view's arguments are fixed when it is written.`,
      );
    case 'function':
    case 'symbol':
    case 'bigint':
      throw new ViewToolUsageError(
        `${start} is a ${typeof v}. A view's tool arguments must be literal data — no functions, no computed values.`,
      );
  }
  if (v === null) return;
  const o = v as object;
  const notPlain = new ViewToolUsageError(
    `${start} is not a plain object. Write the arguments out as an object literal, e.g. ${EXAMPLE}`,
  );
  if (stack.has(o)) throw notPlain;
  stack.add(o);
  if (Array.isArray(o)) {
    for (let i = 0; i < o.length; i++) checkValue(o[i], `${path}[${i}]`, stack);
  } else {
    if (!isPlainObject(o)) throw notPlain;
    for (const key of Object.keys(o)) checkValue((o as Record<string, unknown>)[key], `${path}.${key}`, stack);
  }
  stack.delete(o);
}

/** Throws ViewToolUsageError unless `args` is absent or an object of literal data. */
export function checkArguments(p: ReadPath, args: unknown): Record<string, unknown> {
  if (args === undefined) return {};
  const path = expression(p);
  if (typeof args !== 'object' || args === null || Array.isArray(args) || !isPlainObject(args)) {
    throw new ViewToolUsageError(`Arguments to ${path} must be an object literal, e.g. ${EXAMPLE}`);
  }
  checkValue(args, path, new Set());
  return args as Record<string, unknown>;
}

export interface ToolsDeps {
  results: ResultsStore;
}

function readOptions(deps: ToolsDeps, p: ReadPath, rawArgs: unknown) {
  const args = checkArguments(p, rawArgs);
  const key = resultKey(p, args);
  const qk = queryKey(p, args);
  const queryFn = async (): Promise<unknown> => {
    const r = await deps.results.wait(key);
    if (r.ok) return r.data === undefined ? null : r.data;
    throw new ViewToolError(r.error ?? 'execution_failed', qk, key, r.candidates, p.integration);
  };
  return {
    queryKey: qk,
    queryFn,
    staleTime: Infinity,
    gcTime: Infinity,
    retry: false,
    refetchOnMount: false,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    networkMode: 'always' as const,
    throwOnError: true,
    // The data objects must stay the ones the reference index saw.
    structuralSharing: false,
  };
}

function methods(deps: ToolsDeps, p: ReadPath): Record<string, (args?: unknown) => unknown> {
  return {
    queryOptions: (args?: unknown) => readOptions(deps, p, args),
    infiniteQueryOptions: (args?: unknown) => ({
      ...readOptions(deps, p, args),
      initialPageParam: null,
      getNextPageParam: () => undefined,
      getPreviousPageParam: () => undefined,
    }),
    queryKey: (args?: unknown) => queryKey(p, checkArguments(p, args)),
    infiniteQueryKey: (args?: unknown) => queryKey(p, checkArguments(p, args)),
    queryFilter: (args?: unknown) => ({ queryKey: queryKey(p, checkArguments(p, args)), exact: true }),
    infiniteQueryFilter: (args?: unknown) => ({ queryKey: queryKey(p, checkArguments(p, args)), exact: true }),
    pathKey: () => pathKey(p),
    pathFilter: () => ({ queryKey: pathKey(p) }),
  };
}

const refuseWrite = (): never => {
  throw new ViewToolUsageError('tools is read-only: a view cannot change it.');
};

function locked(target: object, get: (name: string) => unknown, apply?: (args: unknown[]) => unknown): object {
  return new Proxy(target, {
    get: (_t, prop) => (typeof prop === 'symbol' || INERT.has(prop) ? undefined : get(prop)),
    apply: (_t, _this, args) => (apply ? apply(args) : refuseWrite()),
    set: refuseWrite,
    defineProperty: refuseWrite,
    deleteProperty: refuseWrite,
    setPrototypeOf: refuseWrite,
    has: () => false,
    ownKeys: () => [],
    getOwnPropertyDescriptor: () => undefined,
    getPrototypeOf: () => null,
  });
}

// Arrow functions: callable targets without a non-configurable `prototype`.
const callableTarget = (): object => Object.setPrototypeOf(() => undefined, null) as object;

function pathNode(deps: ToolsDeps, p: ReadPath): object {
  const own = methods(deps, p);
  return locked(
    callableTarget(),
    (name) => own[name] ?? pathNode(deps, { ...p, segments: [...p.segments, name] }),
    () => {
      const e = expression(p);
      throw new ViewToolUsageError(
        `${e} cannot be called directly. Views read through the query hook: useQuery(${e}.queryOptions({ … })).`,
      );
    },
  );
}

function integrationNode(deps: ToolsDeps, integration: string, account: string | null): object {
  return locked(
    callableTarget(),
    (name) => pathNode(deps, { integration, account, segments: [name] }),
    (args) => {
      if (account === null && args.length === 1 && typeof args[0] === 'string' && args[0].length > 0) {
        return integrationNode(deps, integration, args[0]);
      }
      throw new ViewToolUsageError(
        `tools.${integration}(…) names which connected account to read, e.g. tools.${integration}("prod"). ` +
          'It takes one string and nothing else.',
      );
    },
  );
}

export function createTools(deps: ToolsDeps): object {
  return locked(Object.create(null) as object, (name) => integrationNode(deps, name, null));
}
