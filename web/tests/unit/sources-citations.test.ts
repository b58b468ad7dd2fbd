import { describe, expect, it } from 'vitest';
import { CITATION_CAP, inlineCitation, pageText, readCitations, splitCitationMarkers, type Citation } from '../../src/sources/citations';

describe('cited sources', () => {
  it.each([
    ['a decision by its court and numbers', { kind: 'decision', id: 'yargitay:9hd-2021-1234', court: 'Yargıtay 9. HD', esasNo: '2021/1234', kararNo: '2022/567', sayfa: 2 },
      { kind: 'decision', id: 'yargitay:9hd-2021-1234', label: 'Yargıtay 9. HD E. 2021/1234, K. 2022/567', page: 2 }],
    ['a decision with its own label, type instead of kind', { type: 'decision', decisionId: 'd1', label: 'İşçilik alacağı' }, { kind: 'decision', id: 'd1', label: 'İşçilik alacağı' }],
    ['a statute without a web link', { kind: 'statute', title: 'TBK m. 49', url: 'javascript:alert(1)' }, { kind: 'statute', label: 'TBK m. 49', url: null }],
    ['a file cited over pages with a quote', { kind: 'file', fileId: 'att_12ab', name: 'sozlesme.pdf', mimeType: 'application/pdf', page: 3, pageTo: 5, quote: 'fesih bildirimi' },
      { kind: 'file', fileId: 'att_12ab', label: 'sozlesme.pdf', mimeType: 'application/pdf', page: 3, pageTo: 5, quote: 'fesih bildirimi' }],
    ['a file whose end page is not after its start', { kind: 'file', fileId: 'fil_1', name: 'a.pdf', page: 4, pageTo: 4 }, { kind: 'file', fileId: 'fil_1', label: 'a.pdf', page: 4 }],
    ['a link named by its host', { kind: 'link', url: 'https://mevzuat.example/kanun/6098' }, { kind: 'link', label: 'mevzuat.example', url: 'https://mevzuat.example/kanun/6098' }],
    ['a decision page that is not a whole number as none', { kind: 'decision', id: 'd3', label: 'x', page: 2.5 }, { kind: 'decision', id: 'd3', label: 'x' }],
    ['a label with control characters', { kind: 'link', url: 'https://a.example/', title: 'A\u202e\u0007 B' }, { kind: 'link', label: 'A B', url: 'https://a.example/' }],
  ])('reads %s', (_, raw, read) => {
    expect(readCitations([raw])).toEqual([read]);
  });

  it.each([
    ['an unknown kind', { kind: 'tweet', url: 'https://x.example' }],
    ['a decision without an id', { kind: 'decision', court: 'Danıştay' }],
    ['a decision id that is a path', { kind: 'decision', id: '../../members/me', court: 'Danıştay' }],
    ['a decision with nothing to call it', { kind: 'decision', id: 'd2' }],
    ['a file id of another shape', { kind: 'file', fileId: 'http://x', name: 'a.pdf' }],
    ['a link to a local file', { kind: 'link', url: 'file:///etc/passwd' }],
  ])('leaves out %s', (_, raw) => {
    expect(readCitations([raw])).toEqual([]);
  });

  it('keeps each source once, in order, and at most the cap', () => {
    const d = { kind: 'decision', id: 'd1', label: 'A' };
    expect(readCitations([d, { kind: 'link', url: 'https://b.example/' }, d, { ...d, page: 2 }]).map((c) => c.kind === 'decision' ? `${c.id}@${c.page ?? 1}` : c.label))
      .toEqual(['d1@1', 'b.example', 'd1@2']);
    expect(readCitations(Array.from({ length: 80 }, (_, i) => ({ kind: 'link', url: `https://s${i}.example/` })))).toHaveLength(CITATION_CAP);
    expect(readCitations(null)).toEqual([]);
    expect(readCitations({ kind: 'link' })).toEqual([]);
  });

  it.each([
    [{ kind: 'decision', id: 'd', label: 'x', page: 7 }, 'p. 7'],
    [{ kind: 'file', fileId: 'att_1', label: 'a', page: 3, pageTo: 5 }, 'pp. 3–5'],
    [{ kind: 'file', fileId: 'att_1', label: 'a' }, null],
    [{ kind: 'link', url: 'https://a.example/', label: 'a' }, null],
  ] as const)('cites the pages of %o as %s', (c, text) => {
    expect(pageText(c)).toBe(text);
  });
});

describe('citation markers in an answer', () => {
  const m = (marker: string, ...refs: number[]) => ({ marker, refs });
  const t = (text: string) => ({ text });
  it.each([
    ['one marker after a word', 'Bordro imzalıdır [1].', 3, [t('Bordro imzalıdır '), m('[1]', 1), t('.')]],
    ['a list, and adjacent markers as one', 'A [2, 3] b [1][3]', 3, [t('A '), m('[2, 3]', 2, 3), t(' b '), m('[1][3]', 1, 3)]],
    ['a number named twice once', '[2,2]', 2, [m('[2,2]', 2)]],
    ['a marker at the start of a line', '[1] Yargıtay', 1, [m('[1]', 1), t(' Yargıtay')]],
    ['an index glued to a word as text', 'a[1] and f()[1]', 2, [t('a[1] and f()[1]')]],
    ['a number past the sources as text', 'see [4] and [1, 4]', 3, [t('see [4] and [1, 4]')]],
    ['a zero as text', 'item [0]', 3, [t('item [0]')]],
    ['any marker as text without sources', 'see [1]', 0, [t('see [1]')]],
    ['a bracket that is no marker', '[a] [1 ] [1,]', 2, [t('[a] [1 ] [1,]')]],
    ['an empty text', '', 2, [t('')]],
  ] as const)('reads %s', (_, text, count, runs) => {
    expect(splitCitationMarkers(text, count)).toEqual(runs);
  });

  const decision: Citation = { kind: 'decision', id: 'd1', label: 'Yargıtay 9. HD E. 2021/1234', page: 2 };
  const file: Citation = { kind: 'file', fileId: 'att_1', label: 'sozlesme.pdf', page: 3, pageTo: 5 };
  const link: Citation = { kind: 'link', label: 'Rehber', url: 'https://rehber.example/' };
  it.each([
    ['one source with its page', [decision], { label: decision.label, more: null, page: 'p. 2', title: 'Source: Yargıtay 9. HD E. 2021/1234, p. 2' }],
    ['a file over pages and two more', [file, link, decision], { label: 'sozlesme.pdf', more: '+2', page: 'pp. 3–5', title: 'Source: sozlesme.pdf, pp. 3–5; Rehber; Yargıtay 9. HD E. 2021/1234, p. 2' }],
    ['a link without a page', [link], { label: 'Rehber', more: null, page: null, title: 'Source: Rehber' }],
  ] as const)('shows %s', (_, cited, shown) => {
    expect(inlineCitation([...cited])).toEqual(shown);
  });
});
