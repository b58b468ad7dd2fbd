// The credits screen's records and rules: automatic reload, member spend
// caps and the wallet's ledger.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import { MICROS_PER_USD } from '../settings/rules';
import { type OrgMember, readMembers } from './members';
import { formatMicros } from './money';
import type { Wallet } from './org';

export const LEDGER_PAGE = 50;

export interface LedgerEntry {
  id: string;
  createdAt?: string | null;
  source?: string | null;
  description?: string | null;
  providerCostUsdMicros?: number | null;
  billedUsdMicros?: number | null;
}

/** A human of the members list with the spend fields the caps list reads. */
export interface SpendCap extends OrgMember {
  monthlyCapUsdMicros?: number | null;
  capEnforced?: boolean;
  spentThisMonthUsdMicros?: number | null;
}

export const creditKeys = {
  ledger: (org: string) => ['orgs', org, 'ledger'],
  caps: (org: string) => ['orgs', org, 'spend-caps'],
};

const SOURCES: Record<string, string> = {
  adjustment: 'Adjustment',
  credit: 'Credit',
  compute: 'Compute',
  database: 'Database',
  email: 'Email',
  keep_alive: 'Keep-alive',
  model_usage: 'Model usage',
  memory: 'Memory',
  initial_load: 'Initial load',
  refund: 'Refund',
  released: 'Released',
  reserved: 'Reserved',
  seat_fee: 'Seat fee',
  topup: 'Added credits',
};

/** A ledger entry's source as the history names it; an unknown one is written out from its key. */
export function ledgerSource(source: unknown): string {
  const key = typeof source === 'string' ? source.trim().toLowerCase().replace(/-/g, '_') : '';
  if (Object.hasOwn(SOURCES, key)) return SOURCES[key];
  if (key === '') return 'Adjustment';
  const words = key.replace(/_/g, ' ');
  return words[0].toUpperCase() + words.slice(1);
}

/** The summary of an enabled automatic reload, else null. */
export function autoReloadSummary(reload: Wallet['autoReload']): string | null {
  if (!reload?.enabled || typeof reload.amountUsdMicros !== 'number' || typeof reload.thresholdUsdMicros !== 'number') return null;
  return `Add ${formatMicros(reload.amountUsdMicros)} when the balance drops below ${formatMicros(reload.thresholdUsdMicros)}.`;
}

/**
 * A monthly cap typed in US dollars: blank is no limit (null), else a
 * positive amount with at most two decimals.
 */
export function checkSpendCap(text: string): { ok: true; micros: number | null } | { ok: false; message: string } {
  const s = text.trim();
  if (s === '') return { ok: true, micros: null };
  if (!/^\d+(?:\.\d{1,2})?$/.test(s)) return { ok: false, message: 'Enter a positive amount, or leave it blank for no limit.' };
  const n = Number(s);
  if (!(n > 0) || n > 99_999_999.99) return { ok: false, message: 'Enter a positive amount, or leave it blank for no limit.' };
  return { ok: true, micros: Math.round(n * MICROS_PER_USD) };
}

/** Micro-dollars as a form shows them again: plain dollars without trailing zeros. */
export function microsToField(micros: number | null | undefined): string {
  if (typeof micros !== 'number' || !Number.isFinite(micros)) return '';
  return String(Math.round(micros / 10_000) / 100);
}

export const capText = (cap: SpendCap): string =>
  typeof cap.monthlyCapUsdMicros === 'number' && cap.monthlyCapUsdMicros > 0 ? `${formatMicros(cap.monthlyCapUsdMicros)}/mo` : 'Unlimited';

export function readLedger(org: string, cursor: string | null): Promise<Page<LedgerEntry>> {
  return api.api.getList<LedgerEntry>(withQuery(apiPath('orgs', org, 'wallet', 'ledger'), { limit: LEDGER_PAGE, cursor }));
}

export function readSpendCaps(org: string, cursor: string | null): Promise<Page<SpendCap>> {
  return readMembers(org, 'human', '', cursor) as Promise<Page<SpendCap>>;
}

export function saveAutoReload(org: string, reload: { enabled: false } | { enabled: true; thresholdUsdMicros: number; amountUsdMicros: number }): Promise<Wallet> {
  return api.api.put<Wallet>(apiPath('orgs', org, 'wallet', 'auto-reload'), reload);
}

export function saveSpendCap(org: string, memberId: string, cap: { monthlyCapUsdMicros: number | null; enforce: boolean }): Promise<SpendCap> {
  return api.api.put<SpendCap>(apiPath('orgs', org, 'members', memberId, 'limit'), cap);
}
