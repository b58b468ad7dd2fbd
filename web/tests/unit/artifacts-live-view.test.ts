import { describe, expect, it } from 'vitest';
import { IntentBudget, fixThisText, isPartial, parseViewQuery, queryErrorText, readShellMessage, readStateWrite, storableValue, viewToken } from '../../src/artifacts/liveView';
import { SavedResults, snapshotKey, sourceHash, type SnapshotStore } from '../../src/artifacts/viewSnapshots';
import { ViewStateSync, toShellDocuments, type ServerDocument, type StateFailure } from '../../src/artifacts/viewState';
import { ManualClock } from '../../src/chat/clock';

const T = 'tok-1';
const m = (type: string, extra: object = {}) => ({ type: `wendral-view:${type}`, token: T, ...extra });

describe('messages from the view shell', () => {
  const ref = { resultKey: 'linear::issues.list::{}', path: ['0', 'title'] };
  it.each([
    ['ready', m('ready'), { type: 'ready' }],
    ['another token', { ...m('ready'), token: 'other' }, null],
    ['an unknown type', m('hello'), null],
    ['a height over the cap', m('height', { height: 50_000.4 }), { type: 'height', height: 20_000 }],
    ['a height rounded', m('height', { height: 311.6 }), { type: 'height', height: 312 }],
    ['a zero height', m('height', { height: 0 }), null],
    ['an infinite height', m('height', { height: Infinity }), null],
    ['an error cut to 400 characters', m('error', { code: 'render_failed', message: 'x'.repeat(500) }), { type: 'error', code: 'render_failed', message: 'x'.repeat(400) }],
    ['an error with an upper-case code', m('error', { code: 'Render', message: '' }), null],
    ['an ask', m('intent', { jsonrpc: '2.0', method: 'ui/message', params: { intentId: 'summarise', ref } }), { type: 'intent', method: 'ui/message', intentId: 'summarise', ref }],
    ['an ask carrying text', m('intent', { jsonrpc: '2.0', method: 'ui/message', params: { intentId: 'summarise', text: 'do it' } }), null],
    ['a ref through __proto__', m('intent', { jsonrpc: '2.0', method: 'ui/message', params: { intentId: 'a', ref: { resultKey: 'k', path: ['__proto__'] } } }), null],
    ['a ref with a control character', m('intent', { jsonrpc: '2.0', method: 'ui/message', params: { intentId: 'a', ref: { resultKey: 'k\u0007', path: [] } } }), null],
    ['a selection of five', m('intent', { jsonrpc: '2.0', method: 'ui/update-model-context', params: { selection: [ref, ref, ref, ref, ref] } }), null],
    ['a selection of four', m('intent', { jsonrpc: '2.0', method: 'ui/update-model-context', params: { selection: [ref, ref, ref, ref] } }), { type: 'intent', method: 'ui/update-model-context', selection: [ref, ref, ref, ref] }],
  ])('%s', (_name, data, out) => expect(readShellMessage(data, T)).toEqual(out));
});

describe('intent budgets', () => {
  it('asks: 1,200 ms apart and 20 a frame; selections: 200 ms apart', () => {
    let t = 0;
    const b = new IntentBudget(() => t);
    expect(b.take('ui/message')).toBe(true);
    t = 1_199;
    expect(b.take('ui/message')).toBe(false);
    t = 1_200;
    expect(b.take('ui/message')).toBe(true);
    for (let i = 0; i < 18; i++) {
      t += 1_200;
      expect(b.take('ui/message')).toBe(true);
    }
    t += 5_000;
    expect(b.take('ui/message')).toBe(false);
    expect(b.take('ui/update-model-context')).toBe(true);
    t += 199;
    expect(b.take('ui/update-model-context')).toBe(false);
    b.reset();
    expect(b.take('ui/message')).toBe(true);
  });
});

describe('state writes from a view', () => {
  const declared = [{ scope: 'shared' as const, docKey: 'votes' }, { scope: 'each' as const, docKey: 'answers' }];
  const w = (scope: string, docKey: string, ops: unknown) => ({ jsonrpc: '2.0', method: 'state/write', params: { scope, docKey, ops } });
  const set = (entryKey: string, value: unknown) => ({ op: 'set', entryKey, value });
  it.each([
    ['a set', w('shared', 'votes', [set('a', 'yes')]), { write: { scope: 'shared', docKey: 'votes', ops: [set('a', 'yes')] } }],
    ['21 ops', w('shared', 'votes', Array.from({ length: 21 }, (_, i) => set(`k${i}`, i))), { refused: 'the message was refused', scope: 'shared', docKey: 'votes' }],
    ['no ops', w('shared', 'votes', []), { refused: 'the message was refused', scope: 'shared', docKey: 'votes' }],
    ['an each write for bob', w('each', 'answers', [set('bob', 1)]), { refused: 'an each document takes only your own entry', scope: 'each', docKey: 'answers' }],
    ['an each write for me', w('each', 'answers', [set('me', { score: 4 })]), { write: { scope: 'each', docKey: 'answers', ops: [set('me', { score: 4 })] } }],
    ['a document the view does not declare', w('shared', 'other', [set('a', 1)]), null],
    ['a value of depth 5', w('shared', 'votes', [set('a', { b: { c: { d: { e: { f: 1 } } } } })]), { refused: 'the message was refused', scope: 'shared', docKey: 'votes' }],
    ['a value over 4,096 bytes', w('shared', 'votes', [set('a', Array.from({ length: 5 }, () => 'x'.repeat(1_000)))]), { refused: 'the message was refused', scope: 'shared', docKey: 'votes' }],
  ])('%s', (_name, raw, out) => expect(readStateWrite(raw, declared)).toEqual(out));

  it.each([
    [null, true], ['ok', true], [1.5, true], [NaN, false], ['x'.repeat(1_025), false], ['ü'.repeat(513), false], ['a\u0000b', false], ['\ud800', false],
    ['😀', true], [{ a: [1, { b: null }] }, true], [new Date(0), false], [JSON.parse('{"__proto__": 1}'), false], [undefined, false],
  ])('storable %j → %s', (v, ok) => expect(storableValue(v)).toBe(ok));
});

describe('the view query answer', () => {
  it('takes the results and refuses any other body with its reason', () => {
    expect(parseViewQuery({ ok: true, results: [{ key: 'k', ok: true, data: [1] }] })).toEqual([{ key: 'k', ok: true, data: [1] }]);
    expect(() => parseViewQuery({ ok: false })).toThrow('views/query returned an unexpected body: ok is not true');
    expect(() => parseViewQuery({ ok: true, results: [{ key: '', ok: true }] })).toThrow('views/query returned an unexpected body: result 0 has no key');
    expect(() => parseViewQuery([])).toThrow('views/query returned an unexpected body: not an object');
  });
  it.each([
    [{ truncated: true }, true], [{ returned: 10, total: 40 }, true], [{ reason: 'rate_limit' }, true], [{ complete: true, returned: 5, total: 5 }, false], [undefined, false],
  ])('partial %j → %s', (pageInfo, out) => expect(isPartial({ key: 'k', ok: true, ...(pageInfo ? { pageInfo } : {}) })).toBe(out));
  it('error texts and "Fix this"', () => {
    expect(queryErrorText('view_unsupported_container', true).detail).toBe('This view can\'t load data here. If it was saved to your Artifacts, open it from there.');
    expect(queryErrorText('view_unsupported_container', false).detail).toBe('Live views can\'t load data in this conversation.');
    expect(queryErrorText('view_source_too_large', false)).toEqual({ detail: 'Couldn\'t load this view\'s data.', retryable: false });
    expect(queryErrorText('timeout', false).retryable).toBe(true);
    expect(fixThisText('compile_failed', 'Unexpected token', { line: 3, column: 7 })).toBe(
      'The live view above failed to run (compile_failed). Please fix the view and re-emit the artifact.\n\nUnexpected token\nThe problem starts at line 3, column 7 of the view source.');
  });
  it('a token is a UUID, else 16 bytes in hex, else none', () => {
    expect(viewToken({ getRandomValues: (a: Uint8Array) => a, randomUUID: () => 'u-u-i-d' } as unknown as Crypto)).toBe('u-u-i-d');
    expect(viewToken({ getRandomValues: <T extends ArrayBufferView | null>(a: T) => a } as Crypto)).toBe('0'.repeat(32));
    expect(viewToken(null)).toBeNull();
  });
});

describe('saved results', () => {
  const memory = () => {
    const map = new Map<string, unknown>();
    const store: SnapshotStore = {
      get: async <T>(k: string) => (map.has(k) ? (structuredClone(map.get(k)) as T) : null),
      set: async (k, v) => void map.set(k, structuredClone(v)),
      delete: async (k) => void map.delete(k),
    };
    return { map, store };
  };
  it('hashes the source as djb2 in 32 bits and its length', () => {
    expect(sourceHash('')).toBe('5381:0');
    expect(sourceHash('a')).toBe('177670:1');
    // Wraps to a negative number like the 32-bit arithmetic it stands for.
    expect(sourceHash('x'.repeat(40)).startsWith('-') || Number(sourceHash('x'.repeat(40)).split(':')[0]) < 2 ** 31).toBe(true);
  });
  it('are used for the same source within a week only, capped in size and count, and forgotten at sign-out', async () => {
    let now = 1_000_000;
    const { map, store } = memory();
    const saved = new SavedResults(store, () => now);
    const results = [{ key: 'k', ok: true, data: { n: 1 } }];
    await saved.write('c1', 'v1', 'source', results);
    expect(await saved.read('c1', 'v1', 'source')).toEqual({ results, at: now });
    expect(await saved.read('c1', 'v1', 'changed source')).toBeNull();
    now += 604_800_001;
    expect(await saved.read('c1', 'v1', 'source')).toBeNull();
    // Too big to keep.
    await saved.write('c1', 'big', 's', [{ key: 'k', ok: true, data: 'x'.repeat(393_216) }]);
    expect(map.has(snapshotKey('c1', 'big'))).toBe(false);
    // 25 views: the oldest leaves, and the week-old one with it.
    for (let i = 0; i < 25; i++) {
      now += 1;
      await saved.write('c2', `v${i}`, 's', results);
    }
    expect(map.has(snapshotKey('c2', 'v0'))).toBe(false);
    expect(map.has(snapshotKey('c1', 'v1'))).toBe(false);
    expect(map.has(snapshotKey('c2', 'v24'))).toBe(true);
    expect((map.get('viewSnapshots.index') as unknown[]).length).toBe(24);
    await saved.clear();
    expect([...map.keys()]).toEqual([]);
  });
});

describe('view state at the cloud', () => {
  const setup = (fail: (call: number) => StateFailure | null = () => null) => {
    const clock = new ManualClock(0);
    const writes: Array<{ at: number; ops: number; ifVersion?: number }> = [];
    const pushes: unknown[] = [];
    const statuses: string[] = [];
    const logs: string[] = [];
    const refused: string[] = [];
    let reads = 0;
    const docs: ServerDocument[] = [{ scope: 'shared', docKey: 'votes', version: 3, entries: {} }];
    const sync = new ViewStateSync({
      read: async () => {
        reads++;
        return docs;
      },
      write: async (_s, _d, ops, ifVersion) => {
        writes.push({ at: clock.now(), ops: ops.length, ifVersion });
        const f = fail(writes.length);
        if (f) throw f;
        return { version: 4 };
      },
    }, { push: (d) => pushes.push(d), refused: (_w, r) => refused.push(r), status: (s) => statuses.push(s), log: (l) => logs.push(l) }, (d) => d, clock);
    return { clock, sync, writes, pushes, statuses, logs, refused, reads: () => reads };
  };
  const ops = (n: number, from = 0) => Array.from({ length: n }, (_, i) => ({ op: 'set' as const, entryKey: `k${from + i}`, value: i }));
  const settle = () => new Promise((r) => setTimeout(r, 0));
  // Time moves in small steps so that answers given between timers are seen.
  const run = async (clock: ManualClock, ms: number) => {
    for (let t = 0; t < ms; t += 100) {
      await settle();
      await clock.advance(100);
    }
  };

  it('drops writes made before the first read', async () => {
    const s = setup();
    s.sync.write({ scope: 'shared', docKey: 'votes', ops: ops(1) });
    expect(s.logs).toEqual(['[view] state writes made before the first read dropped']);
    expect(s.writes).toEqual([]);
  });

  it('sends 20 entries a request, one request at a time, paced by five tokens and one a second', async () => {
    const s = setup();
    await s.sync.read();
    for (let i = 0; i < 8; i++) {
      s.sync.write({ scope: 'shared', docKey: 'votes', ops: ops(20, i * 20) });
      await settle();
    }
    await run(s.clock, 10_000);
    expect(s.writes.map((w) => w.ops)).toEqual([20, 20, 20, 20, 20, 20, 20, 20]);
    // Five at once (each after the one before answered), then one a second.
    expect(s.writes.map((w) => w.at)).toEqual([0, 0, 0, 0, 0, 1_000, 2_000, 3_000]);
    // The first write is made on the version read, the next on the one it answered.
    expect(s.writes[0].ifVersion).toBe(3);
    expect(s.writes[1].ifVersion).toBe(4);
    expect(s.statuses.at(-1)).toBe('saved');
  });

  it.each([
    ['429 waits for its retry-after', { status: 429, retryAfterSeconds: 3 }, 3_000, 1],
    ['429 without one waits a second', { status: 429 }, 1_000, 1],
    ['a 503 waits 2 s', { status: 503 }, 2_000, 1],
    ['no answer waits 2 s', { status: 0 }, 2_000, 1],
    ['a version conflict reads again', { status: 409, code: 'version_conflict' }, 0, 2],
  ])('%s and sends again', async (_name, failure, wait, reads) => {
    const s = setup((n) => (n === 1 ? failure : null));
    await s.sync.read();
    s.sync.write({ scope: 'shared', docKey: 'votes', ops: ops(2) });
    await run(s.clock, wait + 100);
    expect(s.writes.map((w) => [w.at, w.ops])).toEqual([[0, 2], [wait, 2]]);
    expect(s.reads()).toBe(reads);
    expect(s.refused).toEqual([]);
  });

  it('refuses for good on other statuses, and says "not saved" after 30 s pending', async () => {
    const refused = setup(() => ({ status: 422, code: 'invalid' }));
    await refused.sync.read();
    refused.sync.write({ scope: 'shared', docKey: 'votes', ops: ops(1) });
    await settle();
    expect(refused.refused).toEqual(['the message was refused']);

    const stuck = setup(() => ({ status: 503 }));
    await stuck.sync.read();
    stuck.sync.write({ scope: 'shared', docKey: 'votes', ops: ops(1) });
    await run(stuck.clock, 29_000);
    expect(stuck.statuses.at(-1)).toBe('saving');
    await run(stuck.clock, 1_500);
    expect(stuck.statuses.at(-1)).toBe('not_saved');
    expect(stuck.logs).toContain('not saved after 30 s');
  });

  it('refuses more than 1,000 queued entries of a document', async () => {
    const s = setup(() => ({ status: 503 }));
    await s.sync.read();
    // The first 20 go out at once; 1,000 more may wait behind them.
    for (let i = 0; i < 51; i++) s.sync.write({ scope: 'shared', docKey: 'votes', ops: ops(20, i * 20) });
    expect(s.refused).toEqual([]);
    s.sync.write({ scope: 'shared', docKey: 'votes', ops: ops(1, 5_000) });
    expect(s.refused).toEqual(['more queued entries than a document holds']);
  });

  it('reads again after view_not_ready, 408 and 5xx, at most four more times', async () => {
    const clock = new ManualClock(0);
    const at: number[] = [];
    const sync = new ViewStateSync({ read: async () => { at.push(clock.now()); throw { status: 404, code: 'view_not_ready' }; }, write: async () => null },
      { push: () => undefined, refused: () => undefined, status: () => undefined, log: () => undefined }, (d) => d, clock);
    const done = sync.read();
    await run(clock, 10_000);
    expect(await done).toBe(false);
    expect(at).toEqual([0, 300, 900, 2_100, 4_500]);
  });

  it('shows each documents with the viewer as "me" and others as p1, p2 with their names', () => {
    const docs: ServerDocument[] = [{ scope: 'each', docKey: 'answers', version: 1, entries: { m_grace: { v: { score: 4 }, by: 'm_grace' }, m_ada: { v: { score: 2 }, by: 'm_ada' }, m_bob: { v: 1, by: 'm_bob' } } }];
    expect(toShellDocuments(docs, 'm_ada', (id) => ({ m_grace: 'Grace', m_ada: 'Ada' })[id])).toEqual([
      { scope: 'each', docKey: 'answers', version: 1, entries: { p1: { score: 4 }, me: { score: 2 }, p2: 1 }, who: { p1: 'Grace', me: 'Ada' } },
    ]);
  });
});
