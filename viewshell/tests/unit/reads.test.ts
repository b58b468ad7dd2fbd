import { QueryClient } from '@tanstack/react-query';
import { canonicalJson, resultKey } from '../../src/runtime/keys';
import { ResultsStore } from '../../src/runtime/results';
import { RefIndex } from '../../src/runtime/refs';
import { createTools } from '../../src/runtime/tools';
import { ViewToolError, ViewToolUsageError } from '../../src/runtime/errors';

/* eslint-disable @typescript-eslint/no-explicit-any */
const toolsWith = (results = new ResultsStore()) => ({ results, tools: createTools({ results }) as any });

describe('keys', () => {
  it.each([
    [{ state: 'open', first: 50 }, '{"first":50,"state":"open"}'],
    [{ b: [1, { d: null, c: true }], a: 'x' }, '{"a":"x","b":[1,{"c":true,"d":null}]}'],
    [{ Z: 1, a: 2, é: 3 }, '{"Z":1,"a":2,"é":3}'],
    [[], '[]'],
    ['q"', '"q\\""'],
  ])('canonical JSON of %j', (value, text) => {
    expect(canonicalJson(value)).toBe(text);
  });

  it('a read of crm issues.list waits for the key with first before state', () => {
    const { tools } = toolsWith();
    const opts = tools.crm.issues.list.queryOptions({ state: 'open', first: 50 });
    expect(opts.queryKey).toEqual(['wendral-view', 'crm', '', 'issues.list', '{"first":50,"state":"open"}']);
    expect(resultKey({ integration: 'crm', account: null, segments: ['issues', 'list'] }, { state: 'open', first: 50 })).toBe(
      'crm::issues.list::{"first":50,"state":"open"}',
    );
    const named = tools.crm('prod').issues.list;
    expect(named.queryKey()).toEqual(['wendral-view', 'crm', 'prod', 'issues.list', '{}']);
    expect(named.pathKey()).toEqual(['wendral-view', 'crm', 'prod', 'issues.list']);
    expect(named.queryFilter({ a: 1 })).toEqual({ queryKey: ['wendral-view', 'crm', 'prod', 'issues.list', '{"a":1}'], exact: true });
    expect(named.pathFilter()).toEqual({ queryKey: ['wendral-view', 'crm', 'prod', 'issues.list'] });
  });
});

describe('results store and reads', () => {
  it('a read resolves when a later replacement brings its key, and each replacement raises the generation', async () => {
    const { results, tools } = toolsWith();
    const opts = tools.crm('prod').deals.list.queryOptions();
    let settled: unknown = 'pending';
    void opts.queryFn().then((v: unknown) => (settled = v));
    results.replace([{ key: 'other::x::{}', ok: true, data: 1 }]);
    await Promise.resolve();
    expect(settled).toBe('pending');
    results.replace([{ key: 'crm(prod)::deals.list::{}', ok: true, data: { rows: [1] } }]);
    await new Promise((r) => setTimeout(r, 0));
    expect(settled).toEqual({ rows: [1] });
    expect(results.generation).toBe(2);
  });

  it.each([
    ['tool_not_found', undefined, 'No such tool on that integration.'],
    ['tool_not_readable', undefined, 'This tool is not read-only, so a view cannot call it. Views may only read.'],
    ['ambiguous_connection', undefined, 'More than one account is connected for that integration.'],
    ['ambiguous_connection', ['prod', 'eu'], /^More than one account is connected for that integration \(prod, eu\)\. Name one/],
    [undefined, undefined, 'This read could not be completed.'],
  ])('a result with ok false and error %s fails the read', async (error, candidates, message) => {
    const { results, tools } = toolsWith();
    results.replace([{ key: 'crm::issues.get::{"id":1}', ok: false, error, candidates }]);
    const failure = await tools.crm.issues.get.queryOptions({ id: 1 }).queryFn().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ViewToolError);
    expect((failure as ViewToolError).code).toBe(error ?? 'execution_failed');
    expect((failure as ViewToolError).message).toMatch(message);
  });

  it('query options never refetch, retry or go stale', () => {
    const { tools } = toolsWith();
    const o = tools.crm.a.queryOptions();
    expect(o).toMatchObject({
      staleTime: Infinity, gcTime: Infinity, retry: false, refetchOnMount: false, refetchOnWindowFocus: false,
      refetchOnReconnect: false, networkMode: 'always', throwOnError: true,
    });
    const inf = tools.crm.a.infiniteQueryOptions();
    expect(inf.initialPageParam).toBeNull();
    expect(inf.getNextPageParam()).toBeUndefined();
    // The options are accepted by the query library as they are.
    expect(() => new QueryClient().getQueryCache().build(new QueryClient(), o)).not.toThrow();
  });
});

describe('the tools proxy', () => {
  const { tools } = toolsWith();
  it.each(['then', 'catch', 'finally', 'toJSON', 'valueOf', 'toString', 'inspect', 'constructor', 'prototype', '$$typeof', '@@iterator', 'nodeType', 'tagName'])(
    'answers undefined for %s at every level',
    (name) => {
      expect(tools[name]).toBeUndefined();
      expect(tools.crm[name]).toBeUndefined();
      expect(tools.crm.issues[name]).toBeUndefined();
    },
  );

  it('is not a promise, lists nothing, has no prototype and refuses changes', async () => {
    // Awaiting a path would call a `then` member if it had one.
    expect(typeof (await Promise.resolve(tools.crm.issues))).toBe('function');
    expect(Object.keys(tools)).toEqual([]);
    expect(Reflect.ownKeys(tools.crm.issues)).toEqual([]);
    expect(Object.getPrototypeOf(tools)).toBeNull();
    expect('crm' in tools).toBe(false);
    expect(tools[Symbol.iterator]).toBeUndefined();
    expect(() => { tools.crm = 1; }).toThrow(ViewToolUsageError);
    expect(() => delete tools.crm).toThrow(ViewToolUsageError);
    expect(() => Object.defineProperty(tools, 'x', { value: 1 })).toThrow(ViewToolUsageError);
    expect(JSON.stringify({ t: tools.crm })).toBe('{}');
  });

  it.each([
    [() => tools.crm(), /names which connected account to read, e\.g\. tools\.crm\("prod"\)\. It takes one string and nothing else\./],
    [() => tools.crm(''), /takes one string and nothing else/],
    [() => tools.crm('a', 'b'), /takes one string and nothing else/],
    [() => tools.crm('a')('b'), /takes one string and nothing else/],
    [() => tools.crm.issues.list(), /^tools\.crm\.issues\.list cannot be called directly\. Views read through the query hook/],
  ])('misuse %#', (call, message) => {
    expect(call).toThrow(ViewToolUsageError);
    expect(call).toThrow(message);
  });

  const fn = () => 1;
  class Thing {}
  it.each([
    [{ n: NaN }, 'Argument "tools.crm.issues.list.n" is NaN. Tool arguments must be plain, finite values written out in the view.'],
    [{ a: [1, Infinity] }, 'Argument "tools.crm.issues.list.a[1]" is Infinity. Tool arguments must be plain, finite values written out in the view.'],
    [{ u: undefined }, 'Argument "tools.crm.issues.list.u" is undefined. Leave the key out entirely instead — a view\'s arguments are fixed when it is written.'],
    [{ f: fn }, 'Argument "tools.crm.issues.list.f" is a function. A view\'s tool arguments must be literal data — no functions, no computed values.'],
    [{ s: Symbol('x') }, 'Argument "tools.crm.issues.list.s" is a symbol. A view\'s tool arguments must be literal data — no functions, no computed values.'],
    [{ b: 1n }, 'Argument "tools.crm.issues.list.b" is a bigint. A view\'s tool arguments must be literal data — no functions, no computed values.'],
    [{ d: new Date(0) }, 'Argument "tools.crm.issues.list.d" is not a plain object. Write the arguments out as an object literal, e.g. { state: "open", first: 50 }).'],
    [{ t: { deep: new Thing() } }, 'Argument "tools.crm.issues.list.t.deep" is not a plain object. Write the arguments out as an object literal, e.g. { state: "open", first: 50 }).'],
    ['open', 'Arguments to tools.crm.issues.list must be an object literal, e.g. { state: "open", first: 50 }).'],
    [[1], 'Arguments to tools.crm.issues.list must be an object literal, e.g. { state: "open", first: 50 }).'],
  ])('arguments %#', (args, message) => {
    expect(() => tools.crm.issues.list.queryOptions(args)).toThrow(message);
  });

  it('names the account in the argument path and accepts null-prototype objects', () => {
    expect(() => tools.crm('prod').issues.queryOptions({ x: NaN })).toThrow('Argument "tools.crm("prod").issues.x" is NaN');
    const bare = Object.assign(Object.create(null), { a: 1 });
    expect(tools.crm.issues.queryKey(bare)[4]).toBe('{"a":1}');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(() => tools.crm.issues.queryKey(cyclic)).toThrow('is not a plain object');
  });
});

describe('data references', () => {
  it('index objects by result and path within the key, depth and count bounds', () => {
    const refs = new RefIndex();
    const deep = { l1: { l2: { l3: { l4: { l5: { l6: { l7: {} } } } } } } };
    const row = { id: 1 };
    const data = { items: [row, { 'bad key': { hidden: true } }], deep };
    refs.index([{ key: 'k1', ok: true, data }, { key: 'k2', ok: false, data: { x: {} } }]);
    expect(refs.get(row)).toEqual({ resultKey: 'k1', path: ['items', '0'] });
    expect(refs.get(data.items[1]['bad key' as keyof (typeof data.items)[1]])).toBeUndefined();
    expect(refs.get(deep.l1.l2.l3.l4.l5)).toEqual({ resultKey: 'k1', path: ['deep', 'l1', 'l2', 'l3', 'l4', 'l5'] });
    expect(refs.get(deep.l1.l2.l3.l4.l5.l6)).toBeUndefined();
    // An object keeps its first reference across messages.
    refs.index([{ key: 'k3', ok: true, data: { again: row } }]);
    expect(refs.get(row)).toEqual({ resultKey: 'k1', path: ['items', '0'] });
  });

  it('visit at most 4,000 objects per message and survive cycles', () => {
    const refs = new RefIndex();
    const rows = Array.from({ length: 5000 }, (_, i) => ({ i }));
    const cyclic: Record<string, unknown> = { rows };
    cyclic.me = cyclic;
    refs.index([{ key: 'k', ok: true, data: cyclic }]);
    expect(refs.get(rows[3997])).toBeDefined();
    expect(refs.get(rows[3998])).toBeUndefined(); // the object itself and its list take two visits
  });
});
