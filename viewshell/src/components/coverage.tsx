// The note under a view whose data is incomplete.
import type { PageInfo, ViewResult } from '../runtime/protocol';
import { formatNumber } from './util';

export const REASONS: Record<string, string> = {
  provider_page: 'More records are available.',
  requested_limit: 'The selected record limit was reached.',
  rate_limit: 'The source temporarily limited this request.',
  byte_limit: 'The response reached its size limit.',
  time_budget: 'Loading stopped before all records were received.',
  permission_scope: 'This connection can access only some records.',
  provider_cap: 'The source limits how many records it returns.',
};

const VERBS = new Set(['list', 'search', 'get', 'read']);

function words(s: string): string {
  const t = s.replace(/([a-z])([A-Z])/g, '$1 $2').replace(/[_-]+/g, ' ').trim();
  return t.charAt(0).toUpperCase() + t.slice(1);
}

/** "crm(prod)::open_issues.list::{}" → "Crm · Open issues"; null for a key of another shape. */
export function sourceLabel(key: string): string | null {
  const parts = key.split('::');
  if (parts.length < 3) return null;
  const integration = parts[0].replace(/\(.*\)$/, '');
  if (!/^[A-Za-z][\w-]*$/.test(integration)) return null;
  const out = [words(integration)];
  if (/^[\w.-]+$/.test(parts[1])) {
    const segment = parts[1].split('.').reverse().find((s) => s !== '' && !VERBS.has(s));
    if (segment) out.push(words(segment));
  }
  return out.join(' · ');
}

export function isPartial(r: ViewResult): r is ViewResult & { pageInfo: PageInfo } {
  const p = r.pageInfo;
  if (!r.ok || !p || p.complete !== false) return false;
  if (p.truncated) return true;
  if (Number.isFinite(p.returned) && typeof p.total === 'number' && Number.isFinite(p.total) && p.returned < p.total) return true;
  return typeof p.reason === 'string' && Object.prototype.hasOwnProperty.call(REASONS, p.reason);
}

export function coverageLine(r: ViewResult & { pageInfo: PageInfo }): string {
  const p = r.pageInfo;
  const label = sourceLabel(r.key);
  const counted =
    typeof p.total === 'number' && Number.isFinite(p.total) && p.returned < p.total
      ? `${formatNumber(p.returned)} of ${formatNumber(p.total)} records loaded`
      : `${formatNumber(p.returned)} records loaded`;
  const reason = p.reason !== undefined && Object.prototype.hasOwnProperty.call(REASONS, p.reason) ? ' · ' + REASONS[p.reason] : '';
  return (label ? label + ' — ' : '') + counted + reason;
}

export function CoverageNote({ results }: { results: readonly ViewResult[] }) {
  const partial = results.filter(isPartial);
  if (partial.length === 0) return null;
  return (
    <details data-slot="coverage" className="wv-coverage">
      <summary>Data coverage</summary>
      <p>Some figures reflect only the records loaded.</p>
      <ul>
        {partial.map((r) => (
          <li key={r.key}>{coverageLine(r)}</li>
        ))}
      </ul>
    </details>
  );
}
