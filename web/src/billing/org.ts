// The active organisation's records the organisation screens share, with
// their query keys.
import { useQuery } from '@tanstack/react-query';
import { api, apiPath, withQuery } from '../gateway/api';
import { useStore } from '../lib/store';
import { session } from '../session/session';

export type Role = 'owner' | 'admin' | 'member';

export interface OrgRecord {
  id: string;
  name?: string;
  slug?: string;
  callerRole?: Role | string;
  settings?: { timezone?: string; desktopMaskingMode?: string; [k: string]: unknown };
  [k: string]: unknown;
}

export interface Wallet {
  balanceUsdMicros?: number;
  status?: 'active' | 'action_needed' | 'suspended' | string;
  monthlyMinimumUsdMicros?: number;
  lowBalance?: boolean;
  autoReload?: { enabled?: boolean; thresholdUsdMicros?: number; amountUsdMicros?: number } | null;
}

export interface BillingSummary {
  paymentMethod?: { last4?: string; brand?: string } | null;
  subscription?: { status?: string; seats?: number; seatPriceCents?: number; renewsAt?: string } | null;
}

export interface Invoice {
  id: string;
  createdAt?: string;
  amountCents?: number;
  url?: string;
}

export const orgKeys = {
  record: (org: string) => ['orgs', org, 'record'],
  wallet: (org: string) => ['orgs', org, 'wallet'],
  billing: (org: string) => ['orgs', org, 'billing'],
  invoices: (org: string) => ['orgs', org, 'invoices'],
  config: (org: string) => ['orgs', org, 'billing-config'],
};

export function useActiveOrgId(): string | null {
  return useStore(session, (s) => s.activeOrgId);
}

export const isManagerRole = (role: unknown) => role === 'owner' || role === 'admin';

export function useOrgRecord(org: string | null) {
  return useQuery({
    queryKey: orgKeys.record(org ?? ''),
    queryFn: () => api.api.get<OrgRecord>(apiPath('orgs', org!)),
    enabled: org !== null,
  });
}

export function useWallet(org: string | null, enabled = true) {
  return useQuery({ queryKey: orgKeys.wallet(org ?? ''), queryFn: () => api.api.get<Wallet>(apiPath('orgs', org!, 'wallet')), enabled: org !== null && enabled });
}

export function useBilling(org: string | null, enabled = true) {
  return useQuery({ queryKey: orgKeys.billing(org ?? ''), queryFn: () => api.api.get<BillingSummary>(apiPath('orgs', org!, 'billing')), enabled: org !== null && enabled });
}

export function useInvoices(org: string | null, enabled = true) {
  return useQuery({
    queryKey: orgKeys.invoices(org ?? ''),
    queryFn: async () => (await api.api.getList<Invoice>(withQuery(apiPath('orgs', org!, 'billing', 'invoices'), { limit: 12 }))).items,
    enabled: org !== null && enabled,
  });
}

export function useBillingConfig(org: string | null, enabled = true) {
  return useQuery({
    queryKey: orgKeys.config(org ?? ''),
    queryFn: () => api.api.get<{ publishableKey?: string | null }>(apiPath('orgs', org!, 'billing', 'config')),
    enabled: org !== null && enabled,
  });
}
