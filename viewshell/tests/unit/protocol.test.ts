import { discoverToken } from '../../src/runtime/token';
import { parsePageMessage } from '../../src/runtime/protocol';

describe('token discovery', () => {
  const doc = (meta?: string) => {
    const d = document.implementation.createHTMLDocument('t');
    if (meta !== undefined) {
      const m = d.createElement('meta');
      m.name = 'wendral-view-token';
      m.content = meta;
      d.head.appendChild(m);
    }
    return d;
  };
  it.each([
    ['meta wins over the fragment', '  abc  ', '#t=zzz', 'abc'],
    ['blank meta falls through to the fragment', '   ', '#t=zzz', 'zzz'],
    ['"t" parameter', undefined, '#t=one&token=two', 'one'],
    ['empty "t" then "token"', undefined, '#t=&token=two', 'two'],
    ['"token" parameter', undefined, '#token=tok%20en', 'tok en'],
    ['bare fragment, percent-decoded', undefined, '#a%2Fb', 'a/b'],
    ['fragment with another parameter only', undefined, '#other=1', null],
    ['empty fragment', undefined, '#', null],
    ['no fragment', undefined, '', null],
    ['malformed percent-encoding', undefined, '#%E0%A4%A', null],
  ])('%s', (_name, meta, hash, expected) => {
    expect(discoverToken(doc(meta), hash)).toBe(expected);
  });
});

describe('page message checks', () => {
  const T = 'tok';
  const good = {
    type: 'wendral-view:render',
    token: T,
    source: 'function App(){}',
    results: [{ key: 'a::b::{}', ok: true, data: { x: 1 } }],
    theme: 'dark',
    fill: false,
  };
  const pageInfo = { complete: false, returned: 5, truncated: true, resumeSupported: false };

  it.each([
    ['a good render', good, true],
    ['another token', { ...good, token: 'x' }, false],
    ['no token', { ...good, token: undefined }, false],
    ['unknown type', { ...good, type: 'wendral-view:other' }, false],
    ['an array', [good], false],
    ['unknown theme', { ...good, theme: 'blue' }, false],
    ['density 1.1', { ...good, appearance: { density: 1.1, radius: 1 } }, false],
    ['exact appearance', { ...good, appearance: { density: 1.18, radius: 0.2 } }, true],
    ['appearance as array', { ...good, appearance: [1, 1] }, false],
    ['fill not boolean', { ...good, fill: 'yes' }, false],
    ['source not text', { ...good, source: 1 }, false],
    ['result with empty key', { ...good, results: [{ key: '', ok: true }] }, false],
    ['result without ok', { ...good, results: [{ key: 'k' }] }, false],
    ['malformed pageInfo', { ...good, results: [{ key: 'k', ok: true, pageInfo: { ...pageInfo, returned: '5' } }] }, false],
    ['pageInfo with infinite total', { ...good, results: [{ key: 'k', ok: true, pageInfo: { ...pageInfo, total: Infinity } }] }, false],
    ['pageInfo with reason and total', { ...good, results: [{ key: 'k', ok: true, pageInfo: { ...pageInfo, reason: 'rate_limit', total: 9 } }] }, true],
    ['state null', { ...good, state: null }, true],
    ['state documents', { ...good, state: [{ scope: 'each', docKey: 'd', version: 1, entries: {} }] }, true],
    ['state document with bad scope', { ...good, state: [{ scope: 'team', docKey: 'd', version: 1, entries: {} }] }, false],
    ['state document with non-text who', { ...good, state: [{ scope: 'shared', docKey: 'd', version: 1, entries: {}, who: { a: 1 } }] }, false],
    ['state document with NaN version', { ...good, state: [{ scope: 'shared', docKey: 'd', version: NaN, entries: {} }] }, false],
    ['state as an object', { ...good, state: {} }, false],
    ['results message', { type: 'wendral-view:results', token: T, results: [] }, true],
    ['theme message', { type: 'wendral-view:theme', token: T, theme: 'light-pure' }, true],
    ['push without documents', { type: 'wendral-view:state/push', token: T }, false],
    ['unavailable', { type: 'wendral-view:state/unavailable', token: T }, true],
  ])('%s', (_name, data, accepted) => {
    expect(parsePageMessage(data, T) !== null).toBe(accepted);
  });

  it('keeps only the known result fields and drops a stray error or candidate list', () => {
    const msg = parsePageMessage(
      { ...good, results: [{ key: 'k', ok: false, error: 7, candidates: ['a', 2], extra: 'x', pageInfo: { ...pageInfo, reason: 'x' } }] },
      T,
    );
    expect(msg).not.toBeNull();
    expect(msg!.type === 'wendral-view:render' && msg!.results).toEqual([
      { key: 'k', ok: false, pageInfo: { ...pageInfo, reason: 'x' } },
    ]);
  });

  it('keeps refused only when true', () => {
    const msg = parsePageMessage(
      {
        type: 'wendral-view:state/push',
        token: T,
        documents: [
          { scope: 'shared', docKey: 'a', version: 1, entries: {}, refused: false },
          { scope: 'shared', docKey: 'b', version: 1, entries: {}, refused: true },
        ],
      },
      T,
    );
    expect(msg!.type === 'wendral-view:state/push' && msg!.documents.map((d) => d.refused)).toEqual([undefined, true]);
  });
});
