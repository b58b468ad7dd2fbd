// The organisation's billing and credits screens: the plan, the wallet and
// its top-ups, the payment method (managed on the provider's hosted pages)
// and recent invoices. Members see only a notice.
import { useState } from 'react';
import { Link } from '@tanstack/react-router';
import { ArrowLeft } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Notice } from '../../kit/Notice';
import { Skeleton } from '../../kit/Skeleton';
import { LoadFailed, ManagersOnly, RowSkeletons, SettingsGroup, SettingsPage, SettingsRow } from '../../settings/ui/Page';
import { formatCents, formatMicros } from '../money';
import { openExternal } from '../../links/openExternal';
import { shortDate } from '../members';
import { browserUrl, openInBrowser } from '../payments';
import { isManagerRole, useActiveOrgId, useBilling, useInvoices, useOrgRecord, useWallet, type Wallet } from '../org';
import { AddCreditsDialog } from './AddCreditsDialog';
import { BillingDetailsGroup, StatementsGroup } from './BillingDetails';
import { PlanPanel } from './OnboardingScreen';
import { AutoReloadGroup, HistoryGroup, SpendCapsGroup } from './CreditsGroups';

const WALLET_STATUS: Record<string, { label: string; tone: 'accent' | 'warning' | 'danger' }> = {
  active: { label: 'Active', tone: 'accent' },
  action_needed: { label: 'Action needed', tone: 'warning' },
  suspended: { label: 'Suspended', tone: 'danger' },
};

const SEAT_STATUS: Record<string, { label: string; tone: 'warning' | 'danger' }> = {
  past_due: { label: 'Payment past due', tone: 'danger' },
  processing: { label: 'Payment processing', tone: 'warning' },
};

// Enterprise plans are agreed with people, by mail.
const SALES_MAIL = 'mailto:sales@wendral.ai?subject=Wendral%20Enterprise';

function WalletStatus({ wallet }: { wallet: Wallet | undefined }) {
  const s = WALLET_STATUS[wallet?.status ?? ''];
  return s ? <Badge tone={s.tone}>{s.label}</Badge> : null;
}

function useManagerGate() {
  const org = useActiveOrgId();
  const record = useOrgRecord(org);
  return { org, record, manager: isManagerRole(record.data?.callerRole) };
}

function WalletGroup({ org, last4, title, rowTitle }: { org: string; last4: string | null; title: string; rowTitle?: string }) {
  const wallet = useWallet(org);
  const [adding, setAdding] = useState(false);
  const w = wallet.data;
  const balance = <span data-slot="wallet-balance">{formatMicros(w?.balanceUsdMicros ?? 0)} available</span>;
  const minimum = w?.monthlyMinimumUsdMicros ? `Monthly minimum ${formatMicros(w.monthlyMinimumUsdMicros)}` : undefined;
  return (
    <SettingsGroup title={title}>
      {wallet.isPending ? <RowSkeletons count={1} /> : wallet.isError ? <LoadFailed text="Couldn’t load the wallet." onRetry={() => void wallet.refetch()} /> : (
        <>
          <SettingsRow title={rowTitle ?? balance}
            description={rowTitle ? <>{balance}{minimum && ` · ${minimum}`}</> : minimum}>
            <WalletStatus wallet={w} />
            <Button size="sm" onClick={() => setAdding(true)}>Add credits</Button>
          </SettingsRow>
          {w?.lowBalance && (
            <div className="px-4 py-3">
              <Notice tone="warning">
                Your organization wallet is running low — {formatMicros(w.balanceUsdMicros ?? 0)} left. {w.autoReload?.enabled ? 'Automatic reload is on.' : 'Automatic reload is off.'}
              </Notice>
            </div>
          )}
        </>
      )}
      <AddCreditsDialog open={adding} onOpenChange={setAdding} orgId={org} last4={last4} onDone={() => void wallet.refetch()} />
    </SettingsGroup>
  );
}

export function BillingScreen() {
  const { org, record, manager } = useManagerGate();
  const billing = useBilling(org, manager);
  const invoices = useInvoices(org, manager);
  const last4 = billing.data?.paymentMethod?.last4 ?? null;
  const sub = billing.data?.subscription;
  const [starting, setStarting] = useState(false);
  const wallet = useWallet(org, manager);
  let body;
  if (record.isPending || !org) body = <Skeleton className="h-24" />;
  else if (record.isError) body = <SettingsGroup><LoadFailed text="Couldn’t load this organization" onRetry={() => void record.refetch()} /></SettingsGroup>;
  else if (!manager) body = <ManagersOnly title="Billing is managed by organization owners and admins">Ask an owner or admin of {record.data.name ?? 'your organization'} to change the plan, payment method or credits.</ManagersOnly>;
  else body = (
    <>
      <SettingsGroup title="Plan">
        {billing.isPending ? <RowSkeletons count={1} /> : sub && sub.status !== 'canceled' ? (
          <SettingsRow title={<span className="inline-flex items-center gap-2">Core<Badge>{sub.seats === 1 ? '1 seat' : `${sub.seats ?? 0} seats`}</Badge></span>}
            description={`${sub.seats ?? 0} × ${formatCents(sub.seatPriceCents ?? 0)}/seat/mo${sub.renewsAt ? ` · Renews ${shortDate(sub.renewsAt)}` : ''}`}>
            {SEAT_STATUS[sub.status ?? ''] && <Badge tone={SEAT_STATUS[sub.status ?? ''].tone}>{SEAT_STATUS[sub.status ?? ''].label}</Badge>}
          </SettingsRow>
        ) : (
          <SettingsRow title="Core" description={<>{sub?.status === 'canceled' && <Badge tone="danger" className="mr-2">Canceled</Badge>}Seat billing hasn’t started for this organization.</>}>
            {!starting && <Button size="sm" onClick={() => setStarting(true)}>Start seat billing</Button>}
          </SettingsRow>
        )}
        <SettingsRow title="Enterprise" description="Single sign-on, audit exports and agreements of your own.">
          <Button variant="secondary" size="sm" onClick={() => void openExternal(SALES_MAIL)}>Contact us</Button>
        </SettingsRow>
      </SettingsGroup>
      {starting && <PlanPanel org={org} onSubscribed={() => { setStarting(false); void billing.refetch(); }} />}
      <WalletGroup org={org} last4={last4} title="Wallet balance" />
      <SettingsGroup>
        <SettingsRow title="AI usage and credits" description={wallet.data ? `${formatMicros(wallet.data.balanceUsdMicros ?? 0)} available` : undefined}>
          <Button asChild variant="secondary" size="sm"><Link to="/settings/workspace/credits">Open</Link></Button>
        </SettingsRow>
      </SettingsGroup>
      <BillingDetailsGroup org={org} last4={last4} />
      <SettingsGroup title="Recent invoices">
        {invoices.isPending ? <RowSkeletons count={2} /> : invoices.isError ? <LoadFailed text="Couldn’t load invoices." onRetry={() => void invoices.refetch()} />
          : invoices.data.length === 0 ? <p className="px-4 py-3 text-text-secondary">No invoices yet.</p>
            : invoices.data.map((inv) => (
              <SettingsRow key={inv.id} title={inv.createdAt ? new Date(inv.createdAt).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' }) : inv.id}
                description={formatCents(inv.amountCents ?? 0)}>
                {browserUrl(inv.url) && <Button variant="ghost" size="sm" onClick={() => void openInBrowser(browserUrl(inv.url)!)}>View</Button>}
              </SettingsRow>
            ))}
      </SettingsGroup>
      <StatementsGroup org={org} />
    </>
  );
  return <SettingsPage slot="billing" title="Billing" description="Your plan, wallet balance, and payment method.">{body}</SettingsPage>;
}

export function CreditsScreen() {
  const { org, record, manager } = useManagerGate();
  const billing = useBilling(org, manager);
  let body;
  if (record.isPending || !org) body = <Skeleton className="h-24" />;
  else if (record.isError) body = <SettingsGroup><LoadFailed text="Couldn’t load this organization" onRetry={() => void record.refetch()} /></SettingsGroup>;
  else if (!manager) body = <ManagersOnly title="Credits are managed by organization owners and admins">Ask an owner or admin to add credits or change spend caps.</ManagersOnly>;
  else body = (
    <>
      <WalletGroup org={org} last4={billing.data?.paymentMethod?.last4 ?? null} title="Credits" rowTitle="Organization credits" />
      <AutoReloadGroup org={org} />
      <SpendCapsGroup org={org} />
      <HistoryGroup org={org} />
    </>
  );
  return (
    <SettingsPage slot="credits" title="AI Credits & Usage" description="Your organization credit balance, payment history, and per-member caps."
      back={<Button asChild variant="ghost" size="sm" className="self-start"><Link to="/settings/workspace/billing"><ArrowLeft className="size-4" aria-hidden="true" />Billing</Link></Button>}>
      {body}
    </SettingsPage>
  );
}

