import { createIntent } from '../../src/runtime/intents';
import { RefIndex } from '../../src/runtime/refs';
import { StateBridge, isPlainData } from '../../src/runtime/state';
import { manualClock } from './clock';

type Msg = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

describe('intents', () => {
  const setup = () => {
    const { clock, advance } = manualClock();
    const sent: Msg[] = [];
    const refs = new RefIndex();
    const row = { id: 7 };
    refs.index([{ key: 'crm::issues.list::{}', ok: true, data: { items: [row] } }]);
    return { intent: createIntent((m) => sent.push(m), refs, clock), sent, advance, row };
  };

  it.each([
    ['two asks 500 ms apart send one', [['ask', 0], ['ask', 500]], 1],
    ['two asks 1,200 ms apart send two', [['ask', 0], ['ask', 1200]], 2],
    ['a dropped ask does not restart the wait', [['ask', 0], ['ask', 700], ['ask', 500]], 2],
    ['selections 200 ms apart all go', [['select', 0], ['select', 200], ['select', 200]], 3],
    ['selections 150 ms apart: every other one', [['select', 0], ['select', 150], ['select', 150], ['select', 150]], 2],
  ] as const)('%s', (_n, steps, count) => {
    const { intent, sent, advance } = setup();
    for (const [kind, wait] of steps) {
      advance(wait);
      if (kind === 'ask') intent.ask('summarize');
      else intent.select();
    }
    expect(sent).toHaveLength(count);
  });

  it('carry the data reference of the object they name', () => {
    const { intent, sent, row, advance } = setup();
    intent.ask('explain', row);
    intent.select(row);
    advance(300);
    intent.select({ not: 'indexed' });
    intent.ask(42);
    intent.define('anything');
    expect(sent).toEqual([
      { type: 'wendral-view:intent', jsonrpc: '2.0', method: 'ui/message', params: { intentId: 'explain', ref: { resultKey: 'crm::issues.list::{}', path: ['items', '0'] } } },
      { type: 'wendral-view:intent', jsonrpc: '2.0', method: 'ui/update-model-context', params: { selection: [{ resultKey: 'crm::issues.list::{}', path: ['items', '0'] }] } },
      { type: 'wendral-view:intent', jsonrpc: '2.0', method: 'ui/update-model-context', params: { selection: [] } },
    ]);
  });
});

describe('the state bridge', () => {
  const setup = () => {
    const { clock, advance } = manualClock();
    const sent: Msg[] = [];
    const warnings: string[] = [];
    const bridge = new StateBridge({ post: (m) => sent.push(m), clock, warn: (w) => warnings.push(w) });
    const push = (docKey: string, version: number, entries: Record<string, unknown> = {}, extra: Msg = {}) =>
      bridge.push([{ scope: 'shared', docKey, version, entries, ...extra }]);
    const writes = () => sent.filter((m) => m.type === 'wendral-view:state/write');
    return { bridge, sent, warnings, advance, push, writes, state: bridge.api };
  };

  it('three quick sets on one entry send the first at once and the last 250 ms later', () => {
    const t = setup();
    t.push('d', 1);
    const doc = t.state.shared('d');
    doc.set('n', 1);
    t.advance(10);
    doc.set('n', 2);
    t.advance(10);
    doc.set('n', 3);
    expect(t.writes().map((w) => w.params.ops)).toEqual([[{ op: 'set', entryKey: 'n', value: 1 }]]);
    expect(doc.status()).toBe('saving');
    expect(doc.get('n')).toBe(3);
    t.advance(229);
    expect(t.writes()).toHaveLength(1);
    t.advance(1);
    expect(t.writes().map((w) => w.params.ops)).toEqual([
      [{ op: 'set', entryKey: 'n', value: 1 }],
      [{ op: 'set', entryKey: 'n', value: 3 }],
    ]);
    expect(t.writes()[0]).toMatchObject({ jsonrpc: '2.0', method: 'state/write', params: { scope: 'shared', docKey: 'd' } });
  });

  it('25 entries in one go send one operation at once, then 20 and 4', () => {
    const t = setup();
    t.push('d', 1);
    const doc = t.state.shared('d');
    for (let i = 0; i < 25; i++) doc.set('k' + i, i);
    expect(t.writes().map((w) => w.params.ops.length)).toEqual([1]);
    t.advance(250);
    expect(t.writes().map((w) => w.params.ops.length)).toEqual([1, 20, 4]);
  });

  it('an each document takes only "me": others warn once and refuse', () => {
    const t = setup();
    t.bridge.push([{ scope: 'each', docKey: 'rsvp', version: 1, entries: { p1: 'yes' } }]);
    const doc = t.state.each('rsvp');
    doc.set('bob', 'no');
    doc.set('p1', 'no');
    expect(t.warnings).toHaveLength(1);
    expect(doc.status()).toBe('refused');
    doc.set('me', 'maybe');
    expect(t.writes().map((w) => w.params)).toEqual([{ scope: 'each', docKey: 'rsvp', ops: [{ op: 'set', entryKey: 'me', value: 'maybe' }] }]);
  });

  it('writes before the first push are held, then dropped with state/dropped when it arrives', () => {
    const t = setup();
    const doc = t.state.shared('d');
    expect(doc.status()).toBe('loading');
    doc.set('a', 1);
    expect(doc.get('a')).toBe(1);
    expect(t.sent).toEqual([]);
    t.push('d', 2, { b: 2 });
    expect(t.sent).toEqual([{ type: 'wendral-view:state/dropped' }]);
    expect(doc.all()).toEqual({ b: 2 });
    expect(doc.status()).toBe('ready');
  });

  it('unavailable state refuses unloaded documents, drops held writes once, and a later write is dropped', () => {
    const t = setup();
    const doc = t.state.personal('p');
    doc.set('a', 1);
    t.bridge.markUnavailable();
    expect(doc.status()).toBe('refused');
    expect(doc.all()).toEqual({});
    expect(t.sent).toEqual([{ type: 'wendral-view:state/dropped' }]);
    doc.set('a', 2);
    doc.set('a', 3);
    expect(t.sent).toEqual([{ type: 'wendral-view:state/dropped' }, { type: 'wendral-view:state/dropped' }]);
    expect(t.state.shared('new').status()).toBe('refused');
  });

  it.each([
    ['a function', () => 1],
    ['a date', new Date(0)],
    ['NaN', NaN],
    ['a map', new Map()],
    ['an array with an extra member', Object.assign([1], { extra: 2 })],
    ['an array with a hole', [1, , 3]], // eslint-disable-line no-sparse-arrays
    ['a cycle', (() => { const o: Msg = {}; o.o = o; return o; })()],
    ['an accessor', Object.defineProperty({}, 'x', { get: () => 1, enumerable: true })],
  ])('a value that is not plain data (%s) marks the document refused and sends nothing', (_n, value) => {
    expect(isPlainData(value)).toBe(false);
    const t = setup();
    t.push('d', 1);
    t.state.shared('d').set('x', value);
    expect(t.state.shared('d').status()).toBe('refused');
    expect(t.writes()).toEqual([]);
  });

  it('reads are copies that stay the same while the value is unchanged; keys are NFC', () => {
    const t = setup();
    t.push('d', 1, { 'cafe\u0301': { n: [1] } });
    const doc = t.state.shared('d');
    const a = doc.get('caf\u00e9') as { n: number[] };
    expect(a).toEqual({ n: [1] });
    expect(doc.get('caf\u00e9')).toBe(a);
    a.n.push(2);
    doc.set('caf\u00e9', { n: [1, 5] });
    expect(doc.get('caf\u00e9')).toEqual({ n: [1, 5] });
    expect(doc.all()).toBe(doc.all());
  });

  it('a refused push remembers what was sent, ignores the identical retry until a user gesture', () => {
    const t = setup();
    t.push('d', 1, { v: 0 });
    const doc = t.state.shared('d');
    doc.set('v', 5);
    t.push('d', 2, { v: 0 }, { refused: true });
    expect(doc.status()).toBe('refused');
    t.advance(1000);
    doc.set('v', 5);
    expect(t.writes()).toHaveLength(1);
    t.bridge.forgetRefused();
    doc.set('v', 5);
    expect(t.writes()).toHaveLength(2);
  });

  it('an older version is ignored; queued operations apply again on top of a push; writer labels', () => {
    const t = setup();
    t.push('d', 5, { a: 1, b: 1 }, { who: { a: 'Ada', b: 'Bo' } });
    const doc = t.state.shared('d');
    expect(doc.who('a')).toBe('Ada');
    t.push('d', 4, { a: 9 });
    expect(doc.get('a')).toBe(1);
    doc.set('b', 2); // sent at once
    doc.set('a', 2); // queued
    expect(doc.who('a')).toBeUndefined();
    t.push('d', 6, { a: 1, b: 2 });
    expect(doc.get('a')).toBe(2);
    expect(doc.status()).toBe('saving');
    doc.delete('zzz'); // changes nothing
    t.advance(250);
    expect(t.writes().map((w) => w.params.ops)).toEqual([[{ op: 'set', entryKey: 'b', value: 2 }], [{ op: 'set', entryKey: 'a', value: 2 }]]);
  });

  it('muted writes are ignored; listeners hear pushes; a post that throws refuses the document', () => {
    const { clock } = manualClock();
    const bridge = new StateBridge({ post: () => { throw new DOMException('no clone', 'DataCloneError'); }, clock });
    let heard = 0;
    const off = bridge.api.subscribe(() => heard++);
    bridge.push([{ scope: 'shared', docKey: 'd', version: 1, entries: {} }]);
    expect(heard).toBe(1);
    bridge.mute();
    bridge.api.shared('d').set('a', 1);
    expect(bridge.api.shared('d').get('a')).toBeUndefined();
    bridge.unmute();
    bridge.api.shared('d').set('a', 1);
    expect(bridge.api.shared('d').status()).toBe('refused');
    off();
    bridge.push([{ scope: 'shared', docKey: 'd', version: 2, entries: {} }]);
    expect(heard).toBe(1);
  });
});
