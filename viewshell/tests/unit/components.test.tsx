import { render, screen, fireEvent, cleanup, within } from '@testing-library/react';
import { DataGrid, sortRows, cellText } from '../../src/components/DataGrid';
import { StatTile, Sparkline, deltaTone } from '../../src/components/tiles';
import { Tabs, TabsList, TabsTrigger, TabsContent, Button, Separator, Badge, Card } from '../../src/components/basic';
import { ArtifactLoading, ArtifactError, ArtifactEmpty, ArtifactQuery } from '../../src/components/states';
import { CoverageNote, sourceLabel } from '../../src/components/coverage';
import { ChartContainer, ChartContext, ChartTooltipContent } from '../../src/components/charts';

afterEach(cleanup);
const rows = (n: number) => Array.from({ length: n }, (_, i) => ({ name: 'row ' + i, amount: i }));

describe('DataGrid', () => {
  it('11 rows: filter bar, pager "1 / 2", range and paging', () => {
    render(<DataGrid rows={rows(11)} />);
    expect(screen.getByPlaceholderText('Filter rows')).toBeTruthy();
    expect(screen.getByText('1 / 2')).toBeTruthy();
    expect(screen.getByText('1–10 of 11')).toBeTruthy();
    fireEvent.click(screen.getByText('Next'));
    expect(screen.getByText('2 / 2')).toBeTruthy();
    expect(screen.getByText('11–11 of 11')).toBeTruthy();
  });

  it.each([
    [0, 1],
    [-5, 1],
    [3.7, 3],
    [9999, 500],
    [undefined, 10],
  ])('pageSize %s pages by %s', (pageSize, size) => {
    const { container } = render(<DataGrid rows={rows(600)} pageSize={pageSize} />);
    expect(container.querySelectorAll('tbody tr')).toHaveLength(size);
  });

  it('takes columns from the first row and right-aligns a column of numbers or empty values', () => {
    const { container } = render(<DataGrid rows={[{ a: 'x', n: 1, m: null }, { a: 'y', n: null, m: 'z' }]} />);
    const heads = [...container.querySelectorAll('th')];
    expect(heads.map((h) => h.textContent?.replace(/[↕↑↓]/g, ''))).toEqual(['a', 'n', 'm']);
    expect(heads.map((h) => h.getAttribute('data-align'))).toEqual(['left', 'right', 'left']);
    expect(screen.getByText('2 loaded rows')).toBeTruthy();
    expect(screen.queryByPlaceholderText('Filter rows')).toBeNull();
  });

  it('sorts ascending, descending, ascending again, back to page one; marks the column', () => {
    const { container } = render(<DataGrid rows={[{ v: 3 }, { v: 1 }, { v: 2 }]} filterable />);
    const col = () => [...container.querySelectorAll('tbody td')].map((td) => td.textContent);
    const header = screen.getByRole('button', { name: /v/ });
    expect(header.textContent).toContain('↕');
    fireEvent.click(header);
    expect(col()).toEqual(['1', '2', '3']);
    expect(header.textContent).toContain('↑');
    fireEvent.click(header);
    expect(col()).toEqual(['3', '2', '1']);
    expect(header.textContent).toContain('↓');
    fireEvent.click(header);
    expect(col()).toEqual(['1', '2', '3']);
  });

  it('orders numbers, booleans and dates before texts before the rest, empties last either way, ties stable', () => {
    const values = ['b', 2, null, { o: 1 }, 'A10', true, '', 'a2', new Date(5), NaN, 2];
    const asc = sortRows(values.map((v, i) => ({ v, i })), 'v', 'asc').map((r) => r.i as number);
    // true counts as 1 and the date as 5 (ms); the equal twos keep their input order.
    expect(asc.slice(0, 4)).toEqual([5, 1, 10, 8]);
    expect(asc.slice(4, 7).map((i) => values[i])).toEqual(['a2', 'A10', 'b']);
    expect(asc.slice(7, 8).map((i) => values[i])).toEqual([{ o: 1 }]);
    expect(new Set(asc.slice(8))).toEqual(new Set([2, 6, 9]));
    const desc = sortRows(values.map((v, i) => ({ v, i })), 'v', 'desc').map((r) => r.i as number);
    expect(desc.slice(0, 4).map((i) => values[i])).toEqual([{ o: 1 }, 'b', 'A10', 'a2']);
    expect(new Set(desc.slice(8))).toEqual(new Set([2, 6, 9]));
  });

  it('filters on any column, says when nothing matches, Escape clears', () => {
    render(<DataGrid rows={rows(30)} />);
    const input = screen.getByPlaceholderText('Filter rows');
    fireEvent.change(input, { target: { value: '  ROW 1 ' } });
    expect(screen.getByText('1–10 of 11 (filtered from 30)')).toBeTruthy();
    fireEvent.change(input, { target: { value: 'zzz' } });
    expect(screen.getByText('No rows match “zzz”.')).toBeTruthy();
    expect(screen.getByLabelText('Clear filter')).toBeTruthy();
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(screen.getByText('1–10 of 30')).toBeTruthy();
  });

  it.each([
    [null, '—'], [undefined, '—'], ['', '—'], [NaN, '—'], [true, 'Yes'], [false, 'No'],
    [new Date('2026-03-04T23:00:00Z'), '2026-03-04'], [{ a: 1 }, '{"a":1}'],
    [{ t: 'x'.repeat(60) }, '{"t":"' + 'x'.repeat(53) + '…'], ['text', 'text'],
  ])('cell %j reads %s', (value, shown) => {
    expect(cellText(value)).toBe(shown);
  });

  it('empty data says "Nothing to show", or what the view says', () => {
    render(<DataGrid rows={[]} />);
    expect(screen.getByText('Nothing to show')).toBeTruthy();
    cleanup();
    render(<DataGrid data={[]} empty="No deals" emptyDetail="Try another quarter" />);
    expect(screen.getByText('No deals')).toBeTruthy();
    expect(screen.getByText('Try another quarter')).toBeTruthy();
  });

  it('uses column headers, labels and render functions', () => {
    render(<DataGrid rows={[{ a: 1, b: 'x' }]} columns={[{ accessorKey: 'a', label: 'Alpha' }, { key: 'b', header: 'Beta', render: (row, v) => `${v}!${row.a}` }]} />);
    expect(screen.getByText('Alpha')).toBeTruthy();
    expect(screen.getByText('x!1')).toBeTruthy();
  });
});

describe('StatTile and Sparkline', () => {
  it.each([
    [-3, 'negative', '-3'],
    [5, 'positive', '+5'],
    [0, 'neutral', '0'],
    ['+4%', 'positive', '+4%'],
    ['-2 pts', 'negative', '-2 pts'],
    ['down 7', 'positive', 'down 7'],
    ['flat', 'neutral', 'flat'],
  ])('delta %j reads as %s', (delta, tone, shown) => {
    const { container } = render(<StatTile label="Deals" value={12} delta={delta} />);
    const el = container.querySelector('.wv-stat-delta')!;
    expect(el.getAttribute('data-tone')).toBe(tone);
    expect(el.textContent).toBe(shown);
    expect(deltaTone(delta)).toBe(tone);
  });

  it('a tone given wins over the sign; hint or description; bare drops the box', () => {
    const { container } = render(<StatTile label="x" value="1" delta={3} deltaTone="negative" description="since May" bare />);
    expect(container.querySelector('.wv-stat-delta')!.getAttribute('data-tone')).toBe('negative');
    expect(screen.getByText('since May')).toBeTruthy();
    expect(container.querySelector('[data-slot="stat-tile"]')!.getAttribute('data-bare')).toBe('true');
  });

  it('one value draws a dot in the middle; none draws nothing; flat runs through the middle', () => {
    const { container } = render(<Sparkline values={[4]} />);
    const dot = container.querySelector('circle')!;
    expect([dot.getAttribute('cx'), dot.getAttribute('cy'), dot.getAttribute('r')]).toEqual(['36', '10', '1.75']);
    cleanup();
    expect(render(<Sparkline values={[NaN, Infinity, 'x' as unknown as number]} />).container.innerHTML).toBe('');
    cleanup();
    const flat = render(<Sparkline data={[2, 2, 2]} width={4} height={2} />).container;
    expect(flat.querySelector('svg')!.getAttribute('width')).toBe('8');
    expect(flat.querySelector('svg')!.getAttribute('height')).toBe('6');
    expect(flat.querySelector('polyline')!.getAttribute('points')).toBe('1.50,3.00 4.00,3.00 6.50,3.00');
  });

  it('a series scales between its minimum and maximum with an optional area', () => {
    const { container } = render(<Sparkline values={[0, 10, 5]} area label="Trend" />);
    expect(container.querySelector('polyline')!.getAttribute('points')).toBe('1.50,18.50 36.00,1.50 70.50,10.00');
    expect(container.querySelector('polyline')!.getAttribute('stroke-width')).toBe('1.25');
    expect(container.querySelector('polygon')).toBeTruthy();
    expect(screen.getByRole('img', { name: 'Trend' })).toBeTruthy();
  });
});

describe('tabs and small parts', () => {
  it('switches content by value and tells onValueChange', () => {
    const seen: string[] = [];
    render(
      <Tabs defaultValue="a" onValueChange={(v) => seen.push(v)}>
        <TabsList>
          <TabsTrigger value="a">A</TabsTrigger>
          <TabsTrigger value="b">B</TabsTrigger>
        </TabsList>
        <TabsContent value="a">first</TabsContent>
        <TabsContent value="b">second</TabsContent>
      </Tabs>,
    );
    expect(screen.getByText('first')).toBeTruthy();
    fireEvent.click(screen.getByText('B'));
    expect(screen.getByText('second')).toBeTruthy();
    expect(screen.queryByText('first')).toBeNull();
    expect(seen).toEqual(['b']);
    expect(screen.getByText('B').getAttribute('aria-selected')).toBe('true');
  });

  it.each([
    ['TabsTrigger', () => <TabsTrigger value="a">A</TabsTrigger>],
    ['TabsContent', () => <TabsContent value="a">A</TabsContent>],
  ])('%s outside Tabs throws', (name, Part) => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Part />)).toThrow(`<${name}> must be inside <Tabs>.`);
    spy.mockRestore();
  });

  it('sets data-slot, appends class names, buttons are never submit buttons', () => {
    const { container } = render(
      <form>
        <Card className="mine">
          <Badge>new</Badge>
          <Button type="submit">Go</Button>
          <Separator orientation="vertical" />
        </Card>
      </form>,
    );
    expect(container.querySelector('[data-slot="card"]')!.className).toBe('wv-card mine');
    expect(container.querySelector('[data-slot="badge"]')!.getAttribute('data-variant')).toBe('default');
    expect(screen.getByText('Go').getAttribute('type')).toBe('button');
    expect(container.querySelector('[data-slot="separator"]')!.getAttribute('data-orientation')).toBe('vertical');
  });
});

describe('states', () => {
  it('loading, error and empty defaults', () => {
    const { container } = render(
      <>
        <ArtifactLoading rows={40} />
        <ArtifactError code="render_failed" detail="bad" />
        <ArtifactEmpty message="none here" />
      </>,
    );
    expect(screen.getByRole('status', { name: 'Loading' }).querySelectorAll('.wv-skeleton')).toHaveLength(12);
    expect(screen.getByText('This view could not be shown')).toBeTruthy();
    expect(screen.getByText('render_failed')).toBeTruthy();
    expect(screen.getByText('Nothing to show')).toBeTruthy();
    expect(screen.getByText('none here')).toBeTruthy();
    expect(container.querySelectorAll('[data-slot^="artifact-"]')).toHaveLength(3);
  });

  it('ArtifactQuery shows loading, then data; an error stays inside its panel', () => {
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <>
        <ArtifactQuery query={{ status: 'pending', data: undefined, error: null }} loadingLabel="Fetching">{() => 'never'}</ArtifactQuery>
        <ArtifactQuery query={{ status: 'success', data: [1, 2], error: null }}>{(d) => `got ${(d as number[]).length}`}</ArtifactQuery>
        <ArtifactQuery query={{ status: 'error', data: undefined, error: new Error('denied') }} label="Deals">{() => 'never'}</ArtifactQuery>
        <ArtifactQuery query={{ status: 'error', data: undefined, error: new Error('') }}>{() => 'never'}</ArtifactQuery>
        <p>rest</p>
      </>,
    );
    spy.mockRestore();
    expect(screen.getByRole('status', { name: 'Fetching' })).toBeTruthy();
    expect(screen.getByText('got 2')).toBeTruthy();
    expect(screen.getByText('Deals')).toBeTruthy();
    expect(screen.getByText('denied')).toBeTruthy();
    expect(screen.getByText('This panel could not load')).toBeTruthy();
    expect(screen.getByText('The rest of this view is unaffected.')).toBeTruthy();
    expect(screen.getByText('rest')).toBeTruthy();
  });
});

describe('coverage note and charts', () => {
  const info = (p: object) => ({ complete: false, returned: 120, truncated: false, resumeSupported: true, ...p });
  it.each([
    ['truncated', info({ truncated: true }), 'Crm · Open issues — 120 records loaded'],
    ['returned below total', info({ total: 500 }), 'Crm · Open issues — 120 of 500 records loaded'],
    ['a known reason', info({ reason: 'rate_limit' }), 'Crm · Open issues — 120 records loaded · The source temporarily limited this request.'],
  ])('%s shows the "Data coverage" block', (_n, pageInfo, line) => {
    render(<CoverageNote results={[{ key: 'crm(prod)::open_issues.list::{}', ok: true, pageInfo }]} />);
    expect(screen.getByText('Data coverage')).toBeTruthy();
    expect(screen.getByText('Some figures reflect only the records loaded.')).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
  });

  it.each([
    ['complete', { complete: true, returned: 1, truncated: true, resumeSupported: false }, true],
    ['an unknown reason', info({ reason: 'mystery' }), true],
    ['a failed result', info({ truncated: true }), false],
  ])('%s shows nothing', (_n, pageInfo, ok) => {
    const { container } = render(<CoverageNote results={[{ key: 'crm::x::{}', ok, pageInfo }]} />);
    expect(container.innerHTML).toBe('');
  });

  it.each([
    ['github::pullRequests.search::{}', 'Github · Pull Requests'],
    ['hub-spot(eu)::deal_stages.get::{"a":1}', 'Hub spot · Deal stages'],
    ['crm::list::{}', 'Crm'],
    ['9lives::x::{}', null],
    ['no-separators', null],
  ])('source label of %s', (key, label) => {
    expect(sourceLabel(key)).toBe(label);
  });

  it('ChartContainer defines a colour per series; the tooltip uses the configured label and swatch', () => {
    const { container } = render(
      <ChartContainer config={{ won: { label: 'Won' }, lost: { color: 'red' } }}>
        <div />
      </ChartContainer>,
    );
    const box = container.querySelector('[data-slot="chart"]') as HTMLElement;
    expect(box.style.getPropertyValue('--color-won')).toBe('var(--wv-chart-1)');
    expect(box.style.getPropertyValue('--color-lost')).toBe('red');
    expect(box.style.height).toBe('220px');
  });

  it('tooltip rows: configured label and series colour, else the entry name and colour, else the first chart colour', () => {
    const { container } = render(
      // The container's own box has no size here, so its children would not draw; its configuration is what matters.
      <ChartContext.Provider value={{ won: { label: 'Won' } }}>
        <ChartTooltipContent active label="Q1" payload={[{ dataKey: 'won', name: 'won', value: 1200 }, { dataKey: 'x', name: 'Other', value: 3, color: 'blue' }, { dataKey: 'y', value: 1 }]} />
      </ChartContext.Provider>,
    );
    const rowsShown = [...container.querySelectorAll('.wv-chart-tooltip-row')];
    expect(within(container as HTMLElement).getByText('Q1')).toBeTruthy();
    expect(rowsShown.map((r) => r.textContent)).toEqual([`Won${(1200).toLocaleString()}`, 'Other3', 'y1']);
    const swatch = (i: number) => (rowsShown[i].querySelector('.wv-chart-swatch') as HTMLElement).style.background;
    expect([swatch(0), swatch(1), swatch(2)]).toEqual(['var(--color-won)', 'blue', 'var(--wv-chart-1)']);
    cleanup();
    expect(render(<ChartTooltipContent active={false} payload={[{ value: 1 }]} />).container.innerHTML).toBe('');
  });
});
