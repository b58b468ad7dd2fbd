// Onboarding: join an organisation one was invited to or create one, choose
// the plan, and fund the wallet, in three steps.
import { useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useNavigate } from '@tanstack/react-router';
import { TitlebarOverlay } from '../../chrome/TitlebarOverlay';
import { api, apiPath } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { Field } from '../../kit/Field';
import { Input } from '../../kit/Input';
import { Notice } from '../../kit/Notice';
import { Skeleton } from '../../kit/Skeleton';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { redeemInvite, signOut } from '../../session/auth';
import { session } from '../../session/session';
import { checkTopUp } from '../../settings/rules';
import { LoadFailed, SettingsGroup, SettingsRow } from '../../settings/ui/Page';
import { useTitle } from '../../views/useTitle';
import { formatCents, formatMicros } from '../money';
import {
  checkPromo, CREDIT_CODE_FORMAT, createFailure, createOrganization, onboardingKey, planTotalCents, type Promo, promoDiscount, PROMO_INVALID,
  ProviderError, readOnboarding, redeemCode, subscriptionFailure,
} from '../onboarding';
import { orgKeys, useBilling, useBillingConfig, useWallet } from '../org';
import { addCredits, openBillingPortal, paymentProvider, TOP_UP_CHOICES } from '../payments';

type Step = 1 | 2 | 3;

function Step1({ onCreated }: { onCreated: () => void }) {
  const navigate = useNavigate();
  const state = useQuery({ queryKey: onboardingKey, queryFn: readOnboarding });
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [joining, setJoining] = useState<string | null>(null);
  const invites = state.data?.pendingInvites ?? [];
  const create = async () => {
    if (!name.trim()) return setError('Pick a name for your organization.');
    setError(null);
    setFailure(null);
    setBusy(true);
    try {
      await createOrganization(name);
      onCreated();
    } catch (e) {
      setFailure(createFailure(e));
    } finally {
      setBusy(false);
    }
  };
  const join = async (inviteId: string) => {
    setJoining(inviteId);
    const outcome = await redeemInvite({ inviteId });
    setJoining(null);
    if ('cancelled' in outcome) return;
    if (outcome.message) toast(outcome.message.kind, outcome.message.title);
    void navigate({ to: outcome.next.to, replace: true });
  };
  let list;
  if (state.isPending) list = <Skeleton className="m-4 h-8" />;
  else if (state.isError) list = <p className="px-4 py-3 text-text-secondary">We couldn't load your invitations. Reopen this screen to try again.</p>;
  else if (!invites.length) list = <p className="px-4 py-3 text-text-secondary">No invitations waiting.</p>;
  else list = invites.map((i) => (
    <SettingsRow key={i.id} title={i.orgName ?? i.org?.name ?? 'An organization'} description={i.role ? `Join as ${i.role}` : undefined}>
      <Button size="sm" disabled={joining !== null} onClick={() => void join(i.id)}>{joining === i.id ? 'Joining' : 'Join'}</Button>
    </SettingsRow>
  ));
  return (
    <>
      <SettingsGroup title="Your invitations">{list}</SettingsGroup>
      <SettingsGroup title="Create an organisation" description="Your organisation holds your spaces, agents, and integrations. You can rename it later.">
        <div className="flex flex-col gap-3 px-4 py-4">
          <Field label="Organisation name" error={error}>
            <Input value={name} maxLength={120} placeholder="Acme" onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void create()} />
          </Field>
          {failure && <Notice tone="error">{failure}</Notice>}
          <div className="flex justify-end"><Button disabled={busy} onClick={() => void create()}>{busy ? 'Creating' : 'Create organisation'}</Button></div>
        </div>
      </SettingsGroup>
    </>
  );
}

/** The in-page card form of the test provider: a card number, taken as a payment method id. */
export function FakeCardForm({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <Field label="Card number" hint="Test card form of the stand-in payment provider.">
      <Input inputMode="numeric" autoComplete="off" value={value} placeholder="4242 4242 4242 4242" onChange={(e) => onChange(e.target.value)} />
    </Field>
  );
}

/** The fake provider's confirmation: a card ending 0002 is refused by the provider itself. */
export function confirmFakeCard(number: string): string {
  const digits = number.replace(/\s+/g, '');
  if (!/^\d{12,19}$/.test(digits)) throw new ProviderError('Your card number is incomplete.');
  if (digits.endsWith('0002')) throw new ProviderError('Your card was declined.');
  return `pm_fake_${digits.slice(-4)}`;
}

export function PlanPanel({ org, onSubscribed }: { org: string; onSubscribed: () => void }) {
  const config = useBillingConfig(org);
  const billing = useBilling(org);
  const provider = paymentProvider(config.data);
  const [typed, setTyped] = useState('');
  const [promo, setPromo] = useState<Promo | null>(null);
  const [promoError, setPromoError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const [card, setCard] = useState('');
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const intent = useRef(false);
  useEffect(() => {
    // The provider's card form starts from a setup intent made when the panel loads.
    if (!provider.inPageCard || intent.current) return;
    intent.current = true;
    api.api.post(apiPath('orgs', org, 'billing', 'setup-intent'), {}).catch(() => setFailure('Couldn’t load the secure card form. Please try again.'));
  }, [org, provider.inPageCard]);
  const sub = billing.data?.subscription;
  useEffect(() => {
    if (sub && sub.status && sub.status !== 'canceled') onSubscribed();
  }, [sub, onSubscribed]);
  const price = (config.data as { seatPriceCents?: number } | undefined)?.seatPriceCents ?? sub?.seatPriceCents ?? 2000;
  const total = planTotalCents(price, 1, promo);
  const last4 = billing.data?.paymentMethod?.last4 ?? null;
  const apply = async (): Promise<Promo | null | false> => {
    const code = typed.trim();
    if (!code) return null;
    if (promo?.code === code) return promo;
    setChecking(true);
    setPromoError(null);
    try {
      const found = await checkPromo(org, code);
      setPromo(found);
      if (!found) setPromoError(PROMO_INVALID);
      return found ?? false;
    } catch {
      setPromoError(PROMO_INVALID);
      return false;
    } finally {
      setChecking(false);
    }
  };
  const start = async () => {
    setFailure(null);
    const applied = await apply();
    if (applied === false) return;
    setBusy(true);
    try {
      if (provider.inPageCard) {
        const paymentMethodId = confirmFakeCard(card);
        await api.api.post(apiPath('orgs', org, 'billing', 'default-pm'), { paymentMethodId });
      } else if (!last4) {
        throw new ProviderError('Add a card in your browser first.');
      }
      await api.api.post(apiPath('orgs', org, 'billing', 'subscription'), applied ? { promotionCode: applied.code } : {});
      void queryClient.invalidateQueries({ queryKey: orgKeys.billing(org) });
      onSubscribed();
    } catch (e) {
      setFailure(subscriptionFailure(e));
    } finally {
      setBusy(false);
    }
  };
  if (config.isPending || billing.isPending) return <SettingsGroup><Skeleton className="m-4 h-16" /></SettingsGroup>;
  if (config.isError) return <SettingsGroup><LoadFailed text="Couldn’t load the secure card form. Please try again." onRetry={() => void config.refetch()} /></SettingsGroup>;
  const configured = provider.inPageCard || typeof config.data?.publishableKey === 'string';
  return (
    <SettingsGroup title="Plan & payment">
      <SettingsRow title={<span data-slot="plan-price">{formatCents(price)} per human/mo</span>} description="Every feature included — you pay for seats, plus usage." />
      <div className="flex flex-col gap-2 px-4 py-3">
        <Field label="Have a promo code?" error={promoError}>
          <Input value={typed} onChange={(e) => { setTyped(e.target.value); setPromoError(null); }} />
        </Field>
        <div className="flex items-center justify-between gap-3">
          <span data-slot="promo-applied" className="text-[0.8125rem] text-text-secondary">{promo ? `${promo.code} — ${promoDiscount(promo)}` : ''}</span>
          <Button size="sm" variant="secondary" disabled={checking || !typed.trim()} onClick={() => void apply()}>{checking ? 'Checking' : 'Apply'}</Button>
        </div>
      </div>
      <div className="flex flex-col gap-3 px-4 py-3">
        {provider.inPageCard ? <FakeCardForm value={card} onChange={setCard} /> : !configured ? (
          <Notice tone="warning">Card payments aren’t available yet — Stripe isn’t configured for this organization.</Notice>
        ) : (
          <SettingsRow className="px-0 py-0" title="Payment method" description={last4 ? `•••• ${last4}` : 'No card on file'}>
            <Button size="sm" variant="secondary" onClick={() => void openBillingPortal(org)}>{last4 ? 'Change in browser' : 'Add a card in your browser'}</Button>
          </SettingsRow>
        )}
        {failure && <Notice tone="error">{failure}</Notice>}
        <Button disabled={busy || (!provider.inPageCard && !last4)} onClick={() => void start()}>
          {busy ? 'Starting subscription' : `Start subscription — ${formatCents(total)}/mo`}
        </Button>
        <p className="text-[0.8125rem] text-text-tertiary">Secured by Stripe — Wendral never stores your card. The seat fee is drawn from your wallet balance first.</p>
      </div>
    </SettingsGroup>
  );
}

type Amount = (typeof TOP_UP_CHOICES)[number] | 'custom' | null;

function Step3({ org }: { org: string }) {
  const navigate = useNavigate();
  const wallet = useWallet(org);
  const billing = useBilling(org);
  const [choice, setChoice] = useState<Amount>(null);
  const [custom, setCustom] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [done, setDone] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [code, setCode] = useState('');
  const [codeError, setCodeError] = useState<string | null>(null);
  const [applying, setApplying] = useState(false);
  const requestId = useRef<string | null>(null);
  const amount = choice === null ? null : choice === 'custom' ? checkTopUp(custom) : { ok: true as const, micros: choice * 1_000_000 };
  const w = wallet.data;
  const funded = w?.status === 'active' && (w.balanceUsdMicros ?? 0) > 0;
  const pay = async () => {
    if (!amount) return;
    if (!amount.ok) return setError(amount.message);
    setError(null);
    setBusy(true);
    requestId.current ??= crypto.randomUUID();
    const outcome = await addCredits({ orgId: org, micros: amount.micros, chargeCard: Boolean(billing.data?.paymentMethod?.last4), onboarding: true, requestId: requestId.current });
    setBusy(false);
    if (outcome.kind === 'failed') return void toast('error', outcome.message);
    requestId.current = null;
    setDone(outcome.kind === 'charged' ? 'Payment received — your wallet is funded.' : 'Checkout opened in your browser — credits appear the moment it completes.');
    void wallet.refetch();
  };
  const apply = async () => {
    setApplying(true);
    setCodeError(null);
    try {
      await redeemCode(org, code);
      toast('success', 'Credit code applied.');
      setCode('');
      void wallet.refetch();
    } catch {
      setCodeError('Couldn’t apply that code. Check it and try again.');
    } finally {
      setApplying(false);
    }
  };
  const label = !amount ? 'Add credits' : amount.ok ? `Add ${formatMicros(amount.micros)} in credits` : 'Add credits';
  return (
    <>
      <SettingsGroup title="Credits" description="Credits pay for agent work as it happens. Unused credits roll over.">
        <div className="flex flex-col gap-3 px-4 py-4">
          {wallet.isPending ? <Skeleton className="h-8" /> : done ? <Notice data-slot="credits-outcome">{done}</Notice> : funded ? (
            <Notice data-slot="wallet-funded">Your wallet is already funded — {formatMicros(w?.balanceUsdMicros ?? 0)} available. No payment needed.</Notice>
          ) : (
            <>
              <div role="radiogroup" aria-label="Amount" className="grid grid-cols-4 gap-2">
                {[...TOP_UP_CHOICES, 'custom' as const].map((c) => (
                  <Button key={c} role="radio" aria-checked={choice === c} variant={choice === c ? 'default' : 'secondary'} onClick={() => { setChoice(c); setError(null); }}>
                    {c === 'custom' ? 'Custom' : `$${c}`}
                  </Button>
                ))}
              </div>
              {choice === 'custom' && (
                <Field label="Amount (USD)" hint="Minimum $20." error={error}>
                  <Input inputMode="decimal" placeholder="20.00" value={custom} onChange={(e) => { setCustom(e.target.value); setError(null); }} />
                </Field>
              )}
              <Button disabled={busy || !amount} onClick={() => void pay()}>{busy ? 'Processing payment' : label}</Button>
            </>
          )}
        </div>
      </SettingsGroup>
      <SettingsGroup title="Have a credit code?">
        <div className="flex flex-col gap-2 px-4 py-4">
          <Field label="Credit code" error={codeError}>
            <Input value={code} placeholder={CREDIT_CODE_FORMAT} onChange={(e) => { setCode(e.target.value); setCodeError(null); }} />
          </Field>
          <div className="flex justify-end">
            <Button size="sm" variant="secondary" disabled={applying || !code.trim()} onClick={() => void apply()}>{applying ? 'Applying' : 'Apply code'}</Button>
          </div>
        </div>
      </SettingsGroup>
      <div className="flex justify-end">
        <Button onClick={() => void navigate({ to: '/', replace: true })}>Continue to your organization</Button>
      </div>
    </>
  );
}

const STEP_TEXT: Record<Step, { title: string; description: string; note?: string }> = {
  1: { title: 'Get started', description: "Join an organisation you've been invited to, or create your own." },
  2: { title: 'Your plan', description: 'One plan — pay for your team, and for what your agents actually do.', note: 'Seat fee starts today; usage is pay-as-you-go.' },
  3: { title: 'Add usage credits', description: 'Give your organization a wallet to work from.' },
};

export function OnboardingScreen() {
  const navigate = useNavigate();
  const email = useStore(session, (s) => s.member?.email ?? null);
  const activeOrg = useStore(session, (s) => s.activeOrgId);
  const state = useQuery({ queryKey: onboardingKey, queryFn: readOnboarding });
  const [step, setStep] = useState<Step>(1);
  const provisional = state.data?.provisionalOrg?.id ?? null;
  // An organisation created earlier, not yet set up, skips the first step.
  useEffect(() => {
    if (provisional && step === 1) setStep(2);
  }, [provisional, step]);
  const org = activeOrg ?? provisional;
  const text = STEP_TEXT[step];
  useTitle(text.title);
  const toStep3 = useRef(() => setStep(3)).current;
  return (
    <div data-slot="onboarding" data-step={step} className="fixed inset-0 flex flex-col overflow-y-auto bg-canvas">
      <TitlebarOverlay />
      <main className="mx-auto flex w-full max-w-xl flex-col gap-6 px-6 pt-16 pb-10">
        <header className="flex flex-col gap-1">
          <span className="text-[0.8125rem] text-text-tertiary">Step {step} of 3</span>
          <h1 className="text-xl font-semibold">{text.title}</h1>
          <p className="text-text-secondary">{text.description}</p>
          {text.note && <p className="text-[0.8125rem] text-text-tertiary">{text.note}</p>}
        </header>
        {step === 1 && <Step1 onCreated={() => setStep(2)} />}
        {step === 2 && org && (
          <>
            <PlanPanel org={org} onSubscribed={toStep3} />
            <div className="flex justify-end"><Button variant="ghost" onClick={toStep3}>Continue without billing for now</Button></div>
          </>
        )}
        {step === 3 && org && <Step3 org={org} />}
        <footer className="flex items-center justify-between border-t border-line pt-4 text-[0.8125rem] text-text-secondary">
          <span>{email ? `Signed in as ${email}` : ''}</span>
          <Button variant="ghost" size="sm" onClick={() => void signOut().then((next) => navigate({ to: next.to, replace: true }))}>Sign out</Button>
        </footer>
      </main>
    </div>
  );
}
