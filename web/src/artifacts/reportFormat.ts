// Number and date formats of report cells.
import type { Cell } from './report';

export interface FormatContext {
  locale: string;
  currency?: string;
  negatives: 'parens' | 'minus';
}

export function formatCell(value: Cell | undefined, format: string | undefined, decimals: number | undefined, ctx: FormatContext): string {
  if (value === null || value === undefined) return '—';
  if (typeof value === 'string' || format === 'text' || format === 'badge') {
    if (format === 'date' && typeof value === 'string' && !Number.isNaN(Date.parse(value))) {
      return new Intl.DateTimeFormat(ctx.locale, { dateStyle: 'medium', timeZone: 'UTC' }).format(new Date(value));
    }
    return String(value);
  }
  const signed = format === 'signed' || format === 'signedCurrency' || format === 'signedPercent';
  const base = format === 'signedCurrency' ? 'currency' : format === 'signedPercent' ? 'percent' : format === 'signed' ? 'number' : format ?? 'number';
  const options: Intl.NumberFormatOptions = {};
  if (base === 'currency' && ctx.currency) {
    options.style = 'currency';
    options.currency = ctx.currency;
  }
  if (base === 'percent') {
    options.style = 'percent';
    options.maximumFractionDigits = 1;
  }
  if (base === 'integer') options.maximumFractionDigits = 0;
  if (decimals !== undefined) {
    options.minimumFractionDigits = decimals;
    options.maximumFractionDigits = decimals;
  }
  let n: Intl.NumberFormat;
  try {
    n = new Intl.NumberFormat(ctx.locale, options);
  } catch {
    n = new Intl.NumberFormat('en-US', options);
  }
  const abs = n.format(Math.abs(value));
  if (value < 0) return ctx.negatives === 'parens' && !signed ? `(${abs})` : `−${abs}`;
  return signed && value > 0 ? `+${abs}` : abs;
}
