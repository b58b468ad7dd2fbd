// Small helpers shared by the components.

export function cx(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(' ');
}

export const isEmptyValue = (v: unknown): boolean =>
  v === null || v === undefined || v === '' || (typeof v === 'number' && Number.isNaN(v));

let numberFormat: Intl.NumberFormat | null = null;
/** In the user's locale; one formatter for the frame's life (Number#toLocaleString builds one per call). */
/** Builds the formatter ahead of the first render (its first construction loads locale data). */
export function warmFormatters(): void {
  formatNumber(0);
}

export function formatNumber(n: number): string {
  numberFormat ??= new Intl.NumberFormat(undefined, { maximumFractionDigits: 3 });
  return numberFormat.format(n);
}

export function clampInt(v: unknown, fallback: number, min: number, max: number): number {
  const n = typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : fallback;
  return Math.min(max, Math.max(min, n));
}
