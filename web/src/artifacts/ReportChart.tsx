// A report's chart block on chart.js: the agent's options as given, its rows
// from the named dataset (labels from `x`, one series per `y` key) or from
// the options' own data, and data sets without colours in the theme's.
import { useEffect, useRef } from 'react';
import { Chart, registerables, type ChartConfiguration } from 'chart.js';
import type { Dataset } from './report';

Chart.register(...registerables);

const token = (name: string, fallback: string) => getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
const TYPES = new Set(['bar', 'line', 'pie', 'doughnut', 'polarArea', 'radar', 'scatter', 'bubble']);

type Options = Record<string, unknown>;

/** The chart's configuration from the block's options and rows; only plain data and options pass. */
export function chartConfig(chart: Options, rows: Dataset['rows'] | null, palette: string[]): ChartConfiguration {
  const type = typeof chart.type === 'string' && TYPES.has(chart.type) ? chart.type : 'bar';
  let data = (chart.data ?? null) as { labels?: unknown[]; datasets?: Array<Record<string, unknown>> } | null;
  if (rows) {
    const x = typeof chart.x === 'string' ? chart.x : Object.keys(rows[0] ?? {})[0];
    const ys = (Array.isArray(chart.y) ? chart.y : typeof chart.y === 'string' ? [chart.y] : Object.keys(rows[0] ?? {}).filter((k) => k !== x && typeof rows[0][k] === 'number')).filter((k): k is string => typeof k === 'string');
    data = { labels: rows.map((r) => r[x]), datasets: ys.map((k) => ({ label: k, data: rows.map((r) => r[k]) })) };
  }
  const round = type === 'pie' || type === 'doughnut' || type === 'polarArea';
  const datasets = (data?.datasets ?? []).map((d, i) => {
    const colour = palette[i % palette.length];
    if (d.backgroundColor || d.borderColor) return d;
    // Slices take a colour each; lines and radars a translucent fill.
    if (round) return { ...d, backgroundColor: (Array.isArray(d.data) ? d.data : []).map((_, k) => palette[k % palette.length]) };
    return { ...d, borderColor: colour, backgroundColor: type === 'line' || type === 'radar' ? `${colour}33` : colour };
  });
  const options = (typeof chart.options === 'object' && chart.options !== null ? chart.options : {}) as Options;
  return { type, data: { labels: data?.labels ?? [], datasets }, options: { responsive: true, maintainAspectRatio: false, animation: false, ...options } } as unknown as ChartConfiguration;
}

export default function ReportChart({ chart, rows, title }: { chart: Options; rows: Dataset['rows'] | null; title: string }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return;
    const palette = [token('--wendral-accent', '#2f5fd0'), token('--wendral-positive', '#2e7d4f'), token('--wendral-warning', '#b7791f'), token('--wendral-danger', '#c0392b'), '#7c5cc4', '#2a9d8f'];
    Chart.defaults.color = token('--wendral-text-secondary', '#5f5a52');
    Chart.defaults.borderColor = token('--wendral-line', '#ddd5c8');
    let c: Chart | null = null;
    try {
      c = new Chart(canvas.current, chartConfig(chart, rows, palette));
    } catch {
      c = null;
    }
    return () => c?.destroy();
  }, [chart, rows]);
  return <div className="h-64"><canvas ref={canvas} role="img" aria-label={title} /></div>;
}
