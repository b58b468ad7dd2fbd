// Stat tiles and sparklines.
import type { ReactNode } from 'react';
import { cx, formatNumber } from './util';

export const SPARK_INSET = 1.5;
export const SPARK_DOT_RADIUS = 1.75;
export const SPARK_STROKE = 1.25;

interface SparklineProps {
  values?: unknown[];
  data?: unknown[];
  width?: number;
  height?: number;
  color?: string;
  area?: boolean;
  label?: string;
  className?: string;
}

export function Sparkline({ values, data, width, height, color = 'var(--wv-chart-1)', area, label, className }: SparklineProps) {
  const raw = Array.isArray(values) ? values : Array.isArray(data) ? data : [];
  const points = raw.filter((v): v is number => typeof v === 'number' && Number.isFinite(v));
  if (points.length === 0) return null;
  const w = Math.max(8, typeof width === 'number' && Number.isFinite(width) ? width : 72);
  const h = Math.max(6, typeof height === 'number' && Number.isFinite(height) ? height : 20);
  const a11y = label ? { role: 'img', 'aria-label': label } : { 'aria-hidden': true };
  let body: ReactNode;
  if (points.length === 1) {
    body = <circle cx={w / 2} cy={h / 2} r={SPARK_DOT_RADIUS} fill={color} />;
  } else {
    const min = Math.min(...points);
    const max = Math.max(...points);
    const step = (w - 2 * SPARK_INSET) / (points.length - 1);
    const y = (v: number) => (max === min ? h / 2 : SPARK_INSET + ((max - v) / (max - min)) * (h - 2 * SPARK_INSET));
    const coords = points.map((v, i) => `${(SPARK_INSET + i * step).toFixed(2)},${y(v).toFixed(2)}`);
    const bottom = h - SPARK_INSET;
    body = (
      <>
        {area && (
          <polygon
            points={`${SPARK_INSET},${bottom} ${coords.join(' ')} ${(w - SPARK_INSET).toFixed(2)},${bottom}`}
            fill={color}
            fillOpacity={0.16}
            stroke="none"
          />
        )}
        <polyline points={coords.join(' ')} fill="none" stroke={color} strokeWidth={SPARK_STROKE} strokeLinejoin="round" strokeLinecap="round" />
      </>
    );
  }
  return (
    <svg data-slot="sparkline" className={cx('wv-sparkline', className)} width={w} height={h} viewBox={`0 0 ${w} ${h}`} {...a11y}>
      {body}
    </svg>
  );
}

export type Tone = 'positive' | 'negative' | 'neutral';

/** The tone a delta reads as by default: its sign. */
export function deltaTone(delta: unknown): Tone {
  let n = NaN;
  if (typeof delta === 'number') n = delta;
  else if (typeof delta === 'string') {
    const t = delta.trim();
    if (t.startsWith('+')) return 'positive';
    if (t.startsWith('-') || t.startsWith('\u2212')) return 'negative';
    const m = /-?\d+(?:[.,]\d+)?/.exec(t);
    if (m) n = Number(m[0].replace(',', '.'));
  }
  if (!Number.isFinite(n) || n === 0) return 'neutral';
  return n > 0 ? 'positive' : 'negative';
}

interface StatTileProps {
  label?: ReactNode;
  value?: ReactNode;
  hint?: ReactNode;
  description?: ReactNode;
  delta?: number | string;
  deltaLabel?: ReactNode;
  deltaTone?: 'auto' | Tone;
  trend?: unknown[];
  bare?: boolean;
  className?: string;
}

export function StatTile({ label, value, hint, description, delta, deltaLabel, deltaTone: tone = 'auto', trend, bare, className }: StatTileProps) {
  const shownTone = tone === 'auto' ? deltaTone(delta) : tone;
  const deltaText =
    typeof delta === 'number' ? (delta > 0 ? '+' : '') + formatNumber(delta) : typeof delta === 'string' ? delta : null;
  const note = hint ?? description;
  const shownValue = typeof value === 'number' ? formatNumber(value) : value;
  return (
    <div data-slot="stat-tile" data-bare={bare ? 'true' : undefined} className={cx('wv-stat-tile', className)}>
      {label !== undefined && <div className="wv-stat-label">{label}</div>}
      <div className="wv-stat-row">
        <div className="wv-stat-value">{shownValue}</div>
        {Array.isArray(trend) && <Sparkline values={trend} />}
      </div>
      {(deltaText !== null || note !== undefined) && (
        <div className="wv-stat-foot">
          {deltaText !== null && (
            <span className="wv-stat-delta" data-tone={shownTone}>
              {deltaText}
            </span>
          )}
          {deltaLabel !== undefined && deltaText !== null && <span className="wv-stat-delta-label">{deltaLabel}</span>}
          {note !== undefined && <span className="wv-stat-hint">{note}</span>}
        </div>
      )}
    </div>
  );
}
