import { describe, expect, it } from 'vitest';
import { checkReport } from '../../src/artifacts/report';
import { checkPanel } from '../../src/artifacts/panel';
import { formatCell } from '../../src/artifacts/reportFormat';
import { chartConfig } from '../../src/artifacts/ReportChart';

const report = (extra: object = {}, blocks: unknown[] = [{ type: 'text', text: 'hello' }]) => JSON.stringify({ v: 1, title: 'Q4', blocks, ...extra });
const rows = (n: number, keys: number) => Array.from({ length: n }, (_, i) => Object.fromEntries(Array.from({ length: keys }, (_, k) => [`c${k}`, i])));
const nest = (depth: number): object => (depth === 0 ? { type: 'text', text: 'x' } : { type: 'section', title: `s${depth}`, blocks: [nest(depth - 1)] });

describe('report limits', () => {
  it.each([
    ['a minimal report', report(), null],
    ['not JSON', '{"v": 1, title', 'The output was cut off before the report JSON closed; shorten data — keep curated rows in the report and move large tables to a separate file.'],
    ['broken JSON that is not cut off', '{"v": 1,, "title": "x"}', 'The report is not valid JSON.'],
    ['an array', '[]', 'The report does not match the report envelope.'],
    ['no blocks', report({}, []), 'blocks: expected at least one block'],
    ['a title too long', report({ title: 'x'.repeat(121) }), 'title: expected text of 1 to 120 characters'],
    ['an unknown locale', report({ locale: 'xx-YY' }), 'locale: is not one of the allowed values'],
    ['a lower-case currency', report({ currency: 'eur' }), 'currency: expected an ISO 4217 code'],
    ['401 blocks', report({}, Array.from({ length: 401 }, () => ({ type: 'text', text: 'x' }))), 'the report has more than 400 blocks'],
    ['nesting of 6 levels', report({}, [nest(5)]), null],
    ['nesting of 7 levels', report({}, [nest(6)]), 'blocks.0.blocks.0.blocks.0.blocks.0.blocks.0.blocks.0.blocks.0: blocks nest at most 6 levels'],
    ['a table naming a missing dataset', report({}, [{ type: 'table', title: 't', data: 'sales', columns: [{ key: 'a', label: 'A' }] }]), 'blocks.0.data: names a dataset the report does not carry'],
    ['a columns block whose ratio has too few parts', report({}, [{ type: 'columns', ratio: '1:1', blocks: [nest(0), nest(0), nest(0)] }]), 'blocks.0.ratio: the ratio has as many parts as the block has columns'],
    ['a review in a version 1 report', report({}, [{ type: 'review', title: 'r', data: 'd', state: 's', columns: [] }]), 'blocks.0.type: review blocks need a version 2 report'],
    ['a cell longer than 280 characters', report({ data: { d: { rows: [{ a: 'x'.repeat(281) }] } } }), 'data.d.rows.0.a: a cell is a number, text of at most 280 characters, or null'],
  ])('%s', (_name, source, message) => {
    const r = checkReport(source);
    if (message === null) expect(r).toMatchObject({ ok: true });
    else expect(r).toEqual({ ok: false, message });
  });

  // 50,000 cells only fit in a report that carries a review (its size cap is 1 MB).
  it.each([[0, null], [1, 'the report carries 50001 cells — the cap is 50000; keep curated rows and move the detail to a separate file']])(
    '25 datasets of 1,000 rows of 2 cells and %i more cell', (more, message) => {
      const data: Record<string, unknown> = Object.fromEntries(Array.from({ length: 25 }, (_, i) => [`d${i}`, { rows: rows(1000, 2) }]));
      if (more) (data.d0 as { rows: Array<Record<string, number>> }).rows[0].extra = 1;
      data.review = { files: ['att_1'], rows: [{ _key: 'r1', _files: [0] }], cells: {} };
      const source = JSON.stringify({ v: 2, title: 'Due diligence', data, blocks: [{ type: 'review', title: 'Contracts', data: 'review', state: 'review_state', columns: [{ key: 'party', type: 'text' }], run: { at: '2026-12-01T09:00:00Z' } }] });
      const r = checkReport(source);
      if (message === null) expect(r).toMatchObject({ ok: true });
      else expect(r).toEqual({ ok: false, message });
    });

  it('size caps: 256 KB for a report, 1,024 KB with a review, rounded up', () => {
    const big = report({ source: 'x'.repeat(100) }, [{ type: 'text', text: 'y'.repeat(3000) }]).replace('"blocks"', `"pad":"${'z'.repeat(262_144)}","blocks"`);
    expect(checkReport(big)).toEqual({ ok: false, message: `The report is ${Math.ceil(new TextEncoder().encode(big).length / 1024)} KB; the cap is 256 KB — keep curated rows and move large tables to a separate file.` });
    const review = JSON.stringify({ v: 2, title: 'r', pad: 'z'.repeat(1_048_576), blocks: [{ type: 'review', title: 'r', data: 'd', state: 's', columns: [{}] }] });
    expect(checkReport(review)).toMatchObject({ ok: false, message: expect.stringMatching(/^The report is 1025 KB; the cap for a review is 1024 KB — split the review by _group/) });
  });
});

describe('review blocks', () => {
  const COLUMNS = [
    { key: 'party', label: 'Counterparty', type: 'text', prompt: 'Who is the other party?' },
    { key: 'renews', type: 'yes_no' },
    { key: 'ends', type: 'date' },
    { key: 'risk', type: 'tag', options: ['low', 'high'] },
    { key: 'notes', type: 'manual' },
  ];
  const dataset = (extra: object = {}) => ({ files: ['att_a', 'fil_b'], fileNames: ['a.pdf', 'b.docx'], rows: [{ _key: 'r1', _files: [0] }, { _key: 'r2', _files: [1], _group: 'Leases' }], cells: { 'r1.party': 'Acme', 'r1.renews': true, 'r2.ends': '2027-06' }, ...extra });
  const review = (block: object = {}, data: object = dataset(), more: object = {}) =>
    JSON.stringify({ v: 2, title: 'Contract review', data: { contracts: data }, blocks: [{ type: 'review', title: 'Contracts', data: 'contracts', state: 'contracts_review', columns: COLUMNS, run: { at: '2026-12-01T09:00:00Z' }, ...block }], ...more });
  it.each([
    ['an inline review', review(), null],
    ['a chunked review', review({}, { files: ['att_a'], chunks: [{ ref: 'rev_part_1', from: 'r1', to: 'r500' }] }), null],
    ['a yes_no answer that is text', review({}, dataset({ cells: { 'r1.renews': 'yes' } })), 'data.cells.r1.renews: a yes_no column takes true, false or null'],
    ['a date that is not ISO', review({}, dataset({ cells: { 'r1.ends': '1 June 2027' } })), 'data.cells.r1.ends: a date column takes an ISO date (YYYY-MM-DD, YYYY-MM or YYYY) or null'],
    ['a tag outside its options', review({}, dataset({ cells: { 'r1.risk': 'medium' } })), 'data.cells.r1.risk: a tag column takes one of its options or null'],
    ['a cell of a row it does not have', review({}, dataset({ cells: { 'r9.party': 'x' } })), 'data.cells.r9.party: a cell is keyed "<rowKey>.<columnKey>" of this review'],
    ['a row key of 24 characters', review({}, dataset({ rows: [{ _key: 'r'.repeat(24) }], cells: {} })), 'data.contracts.rows.0._key: a row key is a lowercase identifier of at most 23 characters'],
    ['a row naming a file it does not carry', review({}, dataset({ rows: [{ _key: 'r1', _files: [2] }], cells: {} })), 'data.contracts.rows.0._files: a row names at most 8 of the dataset\'s files by index'],
    ['a file id of another kind', review({}, dataset({ files: ['doc_1'] })), 'data.contracts.files: expected at most 1000 attachment or file ids'],
    ['25 columns inline', review({ columns: Array.from({ length: 25 }, (_, i) => ({ key: `c${i}`, type: 'text' })) }), 'blocks.0.columns: an inline review has at most 24 columns; chunk a wider one'],
    ['more than 1,000 answered cells', review({ columns: [{ key: 'a', type: 'text' }, { key: 'b', type: 'text' }] }, dataset({ rows: Array.from({ length: 501 }, (_, i) => ({ _key: `r${i}` })), cells: {} })), 'blocks.0.data: an inline review has at most 1000 cells; chunk a larger one'],
    ['a dependency cycle', review({ columns: [{ key: 'a', type: 'text', depends_on: ['b'] }, { key: 'b', type: 'text', depends_on: ['a'] }] }, dataset({ cells: {} })), 'blocks.0.columns: depends_on runs in a cycle through "a"'],
    ['a tag column without options', review({ columns: [{ key: 'risk', type: 'tag' }] }, dataset({ cells: {} })), 'blocks.0.columns.0.options: a tag column lists its options'],
    ['no run time', review({ run: {} }), 'blocks.0.run.at: expected the ISO date-time of the run'],
  ])('%s', (_name, source, message) => {
    const r = checkReport(source);
    if (message === null) expect(r).toMatchObject({ ok: true });
    else expect(r).toEqual({ ok: false, message });
  });
  it('a report holds at most 8 reviews, each with its own state document and dataset', () => {
    const reviews = (n: number, sameState = false) => JSON.stringify({
      v: 2, title: 'Many', data: Object.fromEntries(Array.from({ length: n }, (_, i) => [`d${i}`, { files: ['att_a'], rows: [{ _key: 'r1' }], cells: {} }])),
      blocks: Array.from({ length: n }, (_, i) => ({ type: 'review', title: `R${i}`, data: `d${i}`, state: sameState ? 'one' : `s${i}`, columns: [{ key: 'a', type: 'text' }], run: { at: '2026-12-01T09:00:00Z' } })),
    });
    expect(checkReport(reviews(8))).toMatchObject({ ok: true });
    expect(checkReport(reviews(9))).toEqual({ ok: false, message: 'blocks.8: a report holds at most 8 reviews' });
    expect(checkReport(reviews(2, true))).toEqual({ ok: false, message: 'blocks.1: each review has a state document and a dataset of its own' });
  });
});

describe('panel limits', () => {
  const el = (type: string, props: object, children?: string[]) => ({ type, props, ...(children ? { children } : {}) });
  const panel = (elements: Record<string, unknown>, extra: object = {}) => JSON.stringify({ v: 2, root: 'root', elements, ...extra });
  const many = (n: number) => Object.fromEntries([['root', el('view:panel', { title: 'P' }, Array.from({ length: Math.min(n - 1, 64) }, (_, i) => `t${i}`))], ...Array.from({ length: n - 1 }, (_, i) => [`t${i}`, el('view:text', { text: 'x' })])]);
  it.each([
    ['a small panel', panel({ root: el('view:panel', { title: 'Open issues' }, ['n']), n: el('view:stat', { label: 'Open', read: 'issues', pick: 'data.total' }) }, { reads: { issues: { integration: 'linear', path: ['issues', 'list'], args: { state: 'open' } } } }), null],
    ['not JSON', '{', 'The panel is not valid JSON.'],
    ['version 1', JSON.stringify({ v: 1, root: 'a', elements: {} }), 'The panel does not match the view-spec envelope.'],
    ['no elements', panel({}), 'Spec has no elements.'],
    ['64 elements', panel(many(64)), null],
    ['65 elements', panel(many(65)), 'Spec has 65 elements — the cap is 64.'],
    ['a missing root', JSON.stringify({ v: 2, root: 'nope', elements: { a: el('view:text', { text: 'x' }) } }), 'root: names no element'],
    ['a missing child', panel({ root: el('view:panel', {}, ['ghost']) }), 'elements.root.children: names the missing element ghost'],
    ['a cycle', panel({ root: el('view:panel', {}, ['a']), a: el('view:panel', {}, ['root']) }), 'elements.root.children: the elements form a cycle'],
    ['a stat reading an undeclared read', panel({ root: el('view:stat', { label: 'x', read: 'nope', pick: 'a' }) }), 'elements.root.props.read: names no declared read'],
    ['a pick through __proto__', panel({ root: el('view:stat', { label: 'x', read: 'r', pick: 'a.__proto__.b' }) }, { reads: { r: { integration: 'x', path: 'a' } } }), 'elements.root.props.pick: expected a dotted path of at most 6 plain segments'],
    ['five reads', panel({ root: el('view:text', { text: 'x' }) }, { reads: Object.fromEntries(Array.from({ length: 5 }, (_, i) => [`r${i}`, { integration: 'x', path: 'a' }])) }), 'reads: at most 4 reads'],
    ['nine levels deep', panel(Object.fromEntries(Array.from({ length: 9 }, (_, i) => [i === 0 ? 'root' : `n${i}`, el('view:panel', {}, i < 8 ? [`n${i + 1}`] : [])]))), 'elements.n8: elements nest at most 8 levels'],
    ['an unknown element type', panel({ root: el('view:chart', {}) }), 'elements.root.type: is not a panel element type'],
  ])('%s', (_name, source, message) => {
    const r = checkPanel(source);
    if (message === null) expect(r.ok).toBe(true);
    else expect(r).toMatchObject({ ok: false, message });
  });
});

describe('report cell formats', () => {
  const ctx = { locale: 'en-US', currency: 'USD', negatives: 'parens' as const };
  it.each([
    [1234.5, 'number', undefined, '1,234.5'],
    [-1234.5, 'currency', 2, '($1,234.50)'],
    [0.125, 'percent', 1, '12.5%'],
    [0.05, 'signedPercent', 0, '+5%'],
    [-3, 'signed', undefined, '−3'],
    [null, 'number', undefined, '—'],
    ['open', 'badge', undefined, 'open'],
    ['2026-03-01', 'date', undefined, 'Mar 1, 2026'],
  ])('%j as %s', (value, format, decimals, out) => expect(formatCell(value, format, decimals, ctx)).toBe(out));
});

describe('report charts', () => {
  const palette = ['#111111', '#222222'];
  const rows = [{ region: 'North', revenue: 10, cost: 4 }, { region: 'South', revenue: 7, cost: 5 }];
  it('builds the series from the dataset by x and y, coloured by the palette', () => {
    const c = chartConfig({ type: 'line', x: 'region', y: ['revenue'] }, rows, palette);
    expect(c.type).toBe('line');
    expect(c.data).toEqual({ labels: ['North', 'South'], datasets: [{ label: 'revenue', data: [10, 7], borderColor: '#111111', backgroundColor: '#11111133' }] });
  });
  it('without y takes every number column; slices take a colour each; given colours and unknown types', () => {
    expect(chartConfig({ type: 'bar' }, rows, palette).data.datasets.map((d) => d.label)).toEqual(['revenue', 'cost']);
    expect(chartConfig({ type: 'pie', data: { labels: ['a', 'b', 'c'], datasets: [{ data: [1, 2, 3] }] } }, null, palette).data.datasets[0].backgroundColor).toEqual(['#111111', '#222222', '#111111']);
    expect(chartConfig({ type: 'bar', data: { datasets: [{ data: [1], backgroundColor: 'red' }] } }, null, palette).data.datasets[0]).toEqual({ data: [1], backgroundColor: 'red' });
    expect(chartConfig({ type: 'sankey' }, rows, palette).type).toBe('bar');
  });
});
