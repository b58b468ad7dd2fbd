// Chart frame and tooltip content over the charting library.
import { createContext, useContext, type CSSProperties, type ReactElement, type ReactNode } from 'react';
import { Legend, ResponsiveContainer, Tooltip } from 'recharts';
import { cx, formatNumber } from './util';

export type ChartConfig = Record<string, { label?: ReactNode; color?: string } | undefined>;

/** The configuration of the enclosing ChartContainer. */
export const ChartContext = createContext<ChartConfig>({});

export function ChartContainer({
  config = {},
  height = 220,
  className,
  style,
  children,
}: {
  config?: ChartConfig;
  height?: number | string;
  className?: string;
  style?: CSSProperties;
  children: ReactElement;
}) {
  const vars: Record<string, string> = {};
  Object.keys(config).forEach((key, i) => {
    vars[`--color-${key}`] = config[key]?.color ?? `var(--wv-chart-${(i % 5) + 1})`;
  });
  return (
    <ChartContext.Provider value={config}>
      <div data-slot="chart" className={cx('wv-chart', className)} style={{ ...vars, height, ...style }}>
        <ResponsiveContainer width="100%" height="100%">
          {children}
        </ResponsiveContainer>
      </div>
    </ChartContext.Provider>
  );
}

interface TooltipEntry {
  dataKey?: string | number;
  name?: string | number;
  value?: unknown;
  color?: string;
  payload?: { fill?: string };
}

export function ChartTooltipContent({
  active,
  payload,
  label,
  hideLabel,
  className,
}: {
  active?: boolean;
  payload?: TooltipEntry[];
  label?: ReactNode;
  hideLabel?: boolean;
  className?: string;
}) {
  const config = useContext(ChartContext);
  if (!active || !Array.isArray(payload) || payload.length === 0) return null;
  return (
    <div data-slot="chart-tooltip" className={cx('wv-chart-tooltip', className)}>
      {!hideLabel && label !== undefined && label !== null && label !== '' && <div className="wv-chart-tooltip-label">{label}</div>}
      {payload.map((entry, i) => {
        const key = String(entry.dataKey ?? entry.name ?? i);
        const configured = config[key];
        const swatch = configured ? `var(--color-${key})` : (entry.color ?? entry.payload?.fill ?? 'var(--wv-chart-1)');
        const value = typeof entry.value === 'number' ? formatNumber(entry.value) : String(entry.value ?? '');
        return (
          <div key={key + i} className="wv-chart-tooltip-row">
            <span className="wv-chart-swatch" style={{ background: swatch }} />
            <span className="wv-chart-tooltip-name">{configured?.label ?? entry.name ?? key}</span>
            <span className="wv-chart-tooltip-value">{value}</span>
          </div>
        );
      })}
    </div>
  );
}

export const ChartTooltip = Tooltip;
export const ChartLegend = Legend;
