// The memory growth line on chart.js, in the theme's colours; loaded only
// when the overview shows it.
import { useEffect, useRef } from 'react';
import { CategoryScale, Chart, Filler, LinearScale, LineController, LineElement, PointElement, Tooltip } from 'chart.js';

Chart.register(LineController, LineElement, PointElement, LinearScale, CategoryScale, Filler, Tooltip);

const token = (name: string, fallback: string) => getComputedStyle(document.documentElement).getPropertyValue(name).trim() || fallback;
const day = (iso: string) => new Date(`${iso}T00:00:00Z`).toLocaleDateString(undefined, { month: 'short', day: 'numeric', timeZone: 'UTC' });

export default function GrowthChart({ points }: { points: Array<{ date: string; total: number }> }) {
  const canvas = useRef<HTMLCanvasElement>(null);
  useEffect(() => {
    if (!canvas.current) return;
    const accent = token('--wendral-accent', '#2f5fd0');
    const text = token('--wendral-text-secondary', '#5f5a52');
    const line = token('--wendral-line', '#ddd5c8');
    const chart = new Chart(canvas.current, {
      type: 'line',
      data: {
        labels: points.map((p) => day(p.date)),
        datasets: [{ label: 'Things it knows', data: points.map((p) => p.total), borderColor: accent, backgroundColor: `${accent}22`, fill: true, tension: 0.25, pointRadius: 0 }],
      },
      options: {
        responsive: true, maintainAspectRatio: false, animation: false,
        scales: { x: { ticks: { color: text, maxTicksLimit: 6 }, grid: { display: false } }, y: { beginAtZero: true, ticks: { color: text, precision: 0 }, grid: { color: line } } },
        plugins: { tooltip: { intersect: false, mode: 'index' } },
      },
    });
    return () => chart.destroy();
  }, [points]);
  return <div className="h-48"><canvas ref={canvas} role="img" aria-label={`Things it knows, from ${points[0]?.total ?? 0} to ${points[points.length - 1]?.total ?? 0}`} /></div>;
}
