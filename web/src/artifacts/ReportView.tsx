// A report drawn in the page: its envelope checked first, then each block
// in the kit's type and surface styles.
import { createContext, lazy, Suspense, useContext, type ReactNode } from 'react';
import { AlertTriangle, Info, CheckCircle2, OctagonAlert } from 'lucide-react';
import { cn } from '../kit/cn';
import { Badge } from '../kit/Badge';
import { checkReport, type Dataset, type Report, type ReportBlock } from './report';
import { formatCell, type FormatContext } from './reportFormat';
import type { ReviewDataset } from './reviewBlock';
import { ReviewView } from './ReviewView';
import type { ViewTarget } from './viewData';

const ReportChart = lazy(() => import('./ReportChart'));

// Where the report lives: its reviews keep what people enter there, and find their parts in its space.
const ReviewPlace = createContext<{ target: ViewTarget | null; spaceId: string | null }>({ target: null, spaceId: null });

export default function ReportView({ source, target = null, spaceId = null }: { source: string; target?: ViewTarget | null; spaceId?: string | null }) {
  const checked = checkReport(source);
  if (!checked.ok) {
    return (
      <div data-slot="report-refused" role="alert" className="m-6 rounded-[var(--wendral-radius)] border border-danger/40 bg-danger-surface p-4">
        <p className="font-medium">This report couldn't be drawn.</p>
        <p className="mt-1 text-text-secondary">{checked.message}</p>
      </div>
    );
  }
  const r = checked.report;
  const ctx: FormatContext = { locale: r.locale ?? 'en-US', currency: r.currency, negatives: r.negatives ?? 'minus' };
  return (
    <ReviewPlace.Provider value={{ target, spaceId }}>
      <article data-slot="report" className="mx-auto flex max-w-4xl flex-col gap-5 px-6 py-6">
        <header>
          <h2 className="text-xl font-semibold">{r.title}</h2>
          {(r.subtitle || r.period || r.asOf) && (
            <p className="mt-1 text-text-secondary">{[r.subtitle, r.period, r.asOf ? `As of ${r.asOf}` : null].filter(Boolean).join(' · ')}</p>
          )}
        </header>
        {r.blocks.map((b, i) => <Block key={i} block={b} report={r} ctx={ctx} />)}
        {r.source && <p className="text-[0.8125rem] text-text-tertiary">Source: {r.source}</p>}
      </article>
    </ReviewPlace.Provider>
  );
}

const card = 'rounded-[var(--wendral-radius)] border border-line bg-surface p-4';
const num = (v: unknown) => (typeof v === 'number' ? v : typeof v === 'string' ? v : null);

function Delta({ value, format, good, label, ctx }: { value: unknown; format?: string; good?: string; label?: string; ctx: FormatContext }) {
  if (typeof value !== 'number') return null;
  const up = value > 0;
  const tone = value === 0 || !good ? 'text-text-secondary' : (up === (good === 'up')) ? 'text-positive' : 'text-danger';
  return <span className={cn('text-[0.8125rem]', tone)}>{formatCell(value, format ?? 'signed', undefined, { ...ctx, negatives: 'minus' })}{label ? ` ${label}` : ''}</span>;
}

function Block({ block: b, report, ctx }: { block: ReportBlock; report: Report; ctx: FormatContext }): ReactNode {
  const s = (k: string) => (typeof b[k] === 'string' ? (b[k] as string) : undefined);
  switch (b.type) {
    case 'hero':
      return (
        <section data-slot="report-hero" className={card}>
          <p className="text-text-secondary">{s('label')}</p>
          <p className="text-3xl font-semibold tabular-nums">{formatCell(num(b.value), s('format'), b.decimals as number | undefined, ctx)}</p>
          <Delta value={b.delta} format={s('deltaFormat')} good={s('good')} label={s('deltaLabel')} ctx={ctx} />
          {s('caption') && <p className="mt-1 text-[0.8125rem] text-text-tertiary">{s('caption')}</p>}
        </section>
      );
    case 'stats': {
      const items = b.items as Array<Record<string, unknown>>;
      const cols = typeof b.columns === 'number' ? b.columns : Math.min(4, items.length);
      return (
        <section data-slot="report-stats" className="grid gap-3" style={{ gridTemplateColumns: `repeat(${cols}, minmax(0, 1fr))` }}>
          {items.map((it, i) => (
            <div key={i} className={card}>
              <p className="text-[0.8125rem] text-text-secondary">{String(it.label)}</p>
              <p className="text-xl font-semibold tabular-nums">{formatCell(num(it.value), it.format as string | undefined, it.decimals as number | undefined, ctx)}</p>
              <Delta value={it.delta} format={it.deltaFormat as string | undefined} good={it.good as string | undefined} label={it.deltaLabel as string | undefined} ctx={ctx} />
            </div>
          ))}
        </section>
      );
    }
    case 'table': {
      const data: Dataset | undefined = report.data?.[s('data') ?? ''];
      const columns = b.columns as Array<{ key: string; label: string; format?: string; decimals?: number; align?: string; tones?: Record<string, string> }>;
      const rows = (data?.rows ?? []).slice(0, typeof b.maxRows === 'number' ? b.maxRows : 1000);
      return (
        <section data-slot="report-table" className={card}>
          <h3 className="mb-2 font-semibold">{s('title')}</h3>
          <div className="overflow-x-auto">
            <table className="w-full border-collapse text-[0.875rem]">
              <thead>
                <tr>{columns.map((c) => <th key={c.key} className={cn('border-b border-line px-2 py-1.5 font-medium text-text-secondary', alignOf(c))}>{c.label}</th>)}</tr>
              </thead>
              <tbody>
                {rows.map((row, i) => (
                  <tr key={i} className="border-b border-line last:border-0">
                    {columns.map((c, k) => (
                      <td key={c.key} className={cn('px-2 py-1.5 tabular-nums', alignOf(c))} style={k === 0 && typeof row._indent === 'number' ? { paddingLeft: `${0.5 + row._indent}rem` } : undefined}>
                        {c.format === 'badge' ? <Badge>{formatCell(row[c.key], 'text', undefined, ctx)}</Badge> : formatCell(row[c.key], c.format, c.decimals, ctx)}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
          {s('caption') && <p className="mt-2 text-[0.8125rem] text-text-tertiary">{s('caption')}</p>}
        </section>
      );
    }
    case 'chart': {
      const rows = s('data') ? report.data?.[s('data') as string]?.rows ?? null : null;
      return (
        <section data-slot="report-chart" className={card}>
          <h3 className="mb-2 font-semibold">{s('title')}</h3>
          <Suspense fallback={<div className="h-64" />}><ReportChart chart={b.chart as Record<string, unknown>} rows={rows} title={s('title') ?? 'Chart'} /></Suspense>
          {s('caption') && <p className="mt-2 text-[0.8125rem] text-text-tertiary">{s('caption')}</p>}
        </section>
      );
    }
    case 'callout': {
      const tone = s('tone');
      const Icon = tone === 'warning' ? AlertTriangle : tone === 'critical' ? OctagonAlert : tone === 'positive' ? CheckCircle2 : Info;
      return (
        <section data-slot="report-callout" data-tone={tone} className={cn(card, 'flex gap-3', tone === 'critical' && 'border-danger/50', tone === 'warning' && 'border-warning/50')}>
          <Icon className={cn('mt-0.5 size-4 shrink-0', tone === 'critical' ? 'text-danger' : tone === 'warning' ? 'text-warning' : tone === 'positive' ? 'text-positive' : 'text-accent')} aria-hidden="true" />
          <div>{s('title') && <p className="font-medium">{s('title')}</p>}<p className="text-text-secondary">{s('text')}</p></div>
        </section>
      );
    }
    case 'text':
      return <p data-slot="report-text" className="whitespace-pre-wrap leading-relaxed">{s('text')}</p>;
    case 'list':
      return (
        <section data-slot="report-list" className={card}>
          {s('title') && <h3 className="mb-2 font-semibold">{s('title')}</h3>}
          <ul className="flex list-disc flex-col gap-1 pl-5">{(b.items as Array<{ text: string; detail?: string }>).map((it, i) => <li key={i}>{it.text}{it.detail ? <span className="text-text-tertiary"> — {it.detail}</span> : null}</li>)}</ul>
        </section>
      );
    case 'section':
      return (
        <section data-slot="report-section" className="flex flex-col gap-3">
          {s('kicker') && <p className="text-[0.75rem] font-medium uppercase tracking-wide text-text-tertiary">{s('kicker')}</p>}
          <h3 className="text-lg font-semibold">{s('title')}</h3>
          {s('summary') && <p className="text-text-secondary">{s('summary')}</p>}
          {(b.blocks as ReportBlock[]).map((c, i) => <Block key={i} block={c} report={report} ctx={ctx} />)}
        </section>
      );
    case 'columns': {
      const parts = (s('ratio') ?? (b.blocks as unknown[]).map(() => '1').join(':')).split(':').map(Number);
      return (
        <section data-slot="report-columns" className="grid gap-3" style={{ gridTemplateColumns: parts.map((p) => `${p}fr`).join(' ') }}>
          {(b.blocks as ReportBlock[]).map((c, i) => <div key={i} className="min-w-0"><Block block={c} report={report} ctx={ctx} /></div>)}
        </section>
      );
    }
    default:
      return <Review block={b} data={report.data?.[s('data') ?? ''] as unknown as ReviewDataset | undefined} ctx={ctx} />;
  }
}

function Review(props: { block: ReportBlock; data: ReviewDataset | undefined; ctx: FormatContext }) {
  const place = useContext(ReviewPlace);
  return <ReviewView {...props} target={place.target} spaceId={place.spaceId} />;
}

const alignOf = (c: { align?: string; format?: string }) =>
  c.align === 'right' || (!c.align && c.format && !['text', 'badge', 'date'].includes(c.format)) ? 'text-right' : c.align === 'center' ? 'text-center' : 'text-left';
