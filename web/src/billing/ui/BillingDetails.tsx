// The billing screen's details: the payment method and its card dialog, the
// details invoices carry with the tax identifiers, and the statements.
import { Fragment, useEffect, useRef, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { X } from 'lucide-react';
import { api, apiPath } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Field } from '../../kit/Field';
import { Input } from '../../kit/Input';
import { Notice } from '../../kit/Notice';
import { Select } from '../../kit/Select';
import { log } from '../../lib/log';
import { toast } from '../../lib/toast';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsRow } from '../../settings/ui/Page';
import {
  addTaxId, checkTaxId, DETAIL_FIELDS, detailKeys, detailsBody, detailsErrors, detailsForm, type DetailsForm, generateStatement, readBillingInfo,
  readStatements, removeTaxId, saveBillingDetails, type Statement, statementStatus, TAX_ID_TYPES, taxIdLabel, type TaxIdType,
} from '../details';
import { shortDate } from '../members';
import { formatCents, modelName } from '../money';
import { orgKeys, useBillingConfig } from '../org';
import { browserUrl, openBillingPortal, openInBrowser, paymentProvider } from '../payments';
import { ProviderError } from '../onboarding';
import { confirmFakeCard, FakeCardForm } from './OnboardingScreen';

/** "Payment method": the provider's card form in the page (test builds) or its secure page in the browser. */
function CardDialog({ org, open, onOpenChange }: { org: string; open: boolean; onOpenChange: (o: boolean) => void }) {
  const config = useBillingConfig(org, open);
  const provider = paymentProvider(config.data);
  const configured = provider.inPageCard || typeof config.data?.publishableKey === 'string';
  const [card, setCard] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const intent = useRef(false);
  useEffect(() => {
    if (!open) {
      intent.current = false;
      setCard('');
      setError(null);
      return;
    }
    // The card form starts from a setup intent made when it is shown.
    if (!provider.inPageCard || intent.current) return;
    intent.current = true;
    api.api.post(apiPath('orgs', org, 'billing', 'setup-intent'), {}).catch(() => setError('Couldn’t load the secure card form. Please try again.'));
  }, [open, org, provider.inPageCard]);
  const save = async () => {
    setError(null);
    setBusy(true);
    try {
      const paymentMethodId = confirmFakeCard(card);
      await api.api.post(apiPath('orgs', org, 'billing', 'default-pm'), { paymentMethodId });
      void queryClient.invalidateQueries({ queryKey: orgKeys.billing(org) });
      toast('success', 'Card saved.');
      onOpenChange(false);
    } catch (e) {
      if (!(e instanceof ProviderError)) log.warn('billing: saving the card failed', e);
      setError(e instanceof ProviderError ? e.message : 'Couldn’t save the card. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="card-dialog">
        <DialogTitle>Payment method</DialogTitle>
        <DialogDescription>Your card is securely captured by Stripe. We never see or store your card number.</DialogDescription>
        <div className="mt-4 flex flex-col gap-3">
          {config.isPending ? <RowSkeletons count={1} /> : config.isError ? (
            <LoadFailed text="Couldn’t load the secure card form. Please try again." onRetry={() => void config.refetch()} />
          ) : !configured ? (
            <Notice tone="warning">Card payments are not available yet. Stripe isn’t configured for this organization.</Notice>
          ) : provider.inPageCard ? (
            <FakeCardForm value={card} onChange={(v) => { setCard(v); setError(null); }} />
          ) : (
            <p className="text-text-secondary">The card form opens on Stripe’s secure page in your browser.</p>
          )}
          {error && <Notice tone="error">{error}</Notice>}
        </div>
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>Cancel</Button>
          {configured && !config.isPending && (provider.inPageCard
            ? <Button disabled={busy} onClick={() => void save()}>{busy ? 'Saving' : 'Save card'}</Button>
            : <Button onClick={() => { void openBillingPortal(org); onOpenChange(false); }}>Open in browser</Button>)}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function AddTaxIdDialog({ org, open, onOpenChange }: { org: string; open: boolean; onOpenChange: (o: boolean) => void }) {
  const [type, setType] = useState<TaxIdType>('eu_vat');
  const [value, setValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (open) {
      setValue('');
      setError(null);
    }
  }, [open]);
  const add = async () => {
    const checked = checkTaxId(type, value);
    if (!checked.ok) return setError(checked.message);
    setBusy(true);
    try {
      await addTaxId(org, type, checked.value);
      void queryClient.invalidateQueries({ queryKey: detailKeys.info(org) });
      toast('success', 'Tax ID added.');
      onOpenChange(false);
    } catch (e) {
      log.warn('billing: adding a tax ID failed', e);
      toast('error', 'Couldn’t add the tax ID. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="tax-id-dialog">
        <DialogTitle>Add tax ID</DialogTitle>
        <DialogDescription>Shown on your invoices and statements.</DialogDescription>
        <form className="mt-4 flex flex-col gap-3" onSubmit={(e) => { e.preventDefault(); void add(); }}>
          <Field label="Type">
            <Select value={type} options={[...TAX_ID_TYPES]} onChange={(e) => { setType(e.target.value as TaxIdType); setError(null); }} />
          </Field>
          <Field label="Tax ID" error={error}>
            <Input autoComplete="off" value={value} onChange={(e) => { setValue(e.target.value); setError(null); }} />
          </Field>
          <DialogFooter>
            <Button variant="ghost" onClick={() => onOpenChange(false)}>Cancel</Button>
            <Button type="submit" disabled={busy}>{busy ? 'Adding' : 'Add tax ID'}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function BillingDetailsGroup({ org, last4 }: { org: string; last4: string | null }) {
  const info = useQuery({ queryKey: detailKeys.info(org), queryFn: () => readBillingInfo(org) });
  const [form, setForm] = useState<DetailsForm>(() => detailsForm(undefined));
  const [touched, setTouched] = useState(false);
  const [busy, setBusy] = useState(false);
  const [card, setCard] = useState(false);
  const [addingTax, setAddingTax] = useState(false);
  const [removing, setRemoving] = useState<string | null>(null);
  useEffect(() => {
    if (info.data && !touched) setForm(detailsForm(info.data));
  }, [info.data, touched]);
  const errors = touched ? detailsErrors(form) : {};
  const changed = JSON.stringify(detailsBody(form)) !== JSON.stringify(detailsBody(detailsForm(info.data)));
  const save = async () => {
    if (Object.keys(detailsErrors(form)).length) return setTouched(true);
    setBusy(true);
    try {
      const saved = await saveBillingDetails(org, detailsBody(form));
      if (saved) queryClient.setQueryData(detailKeys.info(org), saved);
      setTouched(false);
      toast('success', 'Billing details saved.');
    } catch (e) {
      log.warn('billing: saving the details failed', e);
      toast('error', 'Couldn’t save the billing details. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  const remove = async (id: string) => {
    setRemoving(id);
    try {
      await removeTaxId(org, id);
      void queryClient.invalidateQueries({ queryKey: detailKeys.info(org) });
      toast('success', 'Tax ID removed.');
    } catch (e) {
      log.warn('billing: removing a tax ID failed', e);
      toast('error', 'Couldn’t remove the tax ID. Please try again.');
    } finally {
      setRemoving(null);
    }
  };
  const taxIds = info.data?.taxIds ?? [];
  return (
    <SettingsGroup title="Billing details">
      <SettingsRow title="Payment method" description={last4 ? `•••• ${last4}` : 'No card on file'}>
        <Button variant="secondary" size="sm" onClick={() => setCard(true)}>{last4 ? 'Change card' : 'Add card'}</Button>
      </SettingsRow>
      {info.isPending ? <RowSkeletons count={3} /> : info.isError ? <LoadFailed text="Couldn’t load the billing details." onRetry={() => void info.refetch()} /> : (
        <>
          <form data-slot="billing-details" className="grid grid-cols-2 gap-3 px-4 py-3" onSubmit={(e) => { e.preventDefault(); void save(); }}>
            {DETAIL_FIELDS.map((f) => (
              <Field key={f.key} label={f.label} error={errors[f.key]} className={f.key === 'line1' || f.key === 'line2' ? 'col-span-2' : undefined}>
                <Input autoComplete={f.autoComplete} value={form[f.key]} maxLength={f.key === 'country' ? 2 : 200}
                  onChange={(e) => { const v = e.target.value; setForm((x) => ({ ...x, [f.key]: v })); setTouched(true); }} />
              </Field>
            ))}
            <div className="col-span-2 flex justify-end">
              <Button type="submit" size="sm" disabled={busy || !changed || Object.keys(errors).length > 0}>{busy ? 'Saving' : 'Save details'}</Button>
            </div>
          </form>
          <SettingsRow title="Tax IDs" description={taxIds.length === 0 ? 'None added.' : undefined} stacked={taxIds.length > 0}>
            <div className={taxIds.length > 0 ? 'flex w-full flex-col items-start gap-2' : undefined}>
              {taxIds.length > 0 && (
                <ul data-slot="tax-ids" className="flex w-full flex-col gap-1">
                  {taxIds.map((t) => (
                    <li key={t.id} className="flex items-center gap-2">
                      <Badge>{taxIdLabel(t.type)}</Badge>
                      <span className="flex-1 font-mono text-[0.8125rem]">{t.value}</span>
                      <Button variant="ghost" size="icon-sm" aria-label={`Remove tax ID ${t.value}`} disabled={removing === t.id} onClick={() => void remove(t.id)}><X className="size-4" aria-hidden="true" /></Button>
                    </li>
                  ))}
                </ul>
              )}
              <Button variant="secondary" size="sm" onClick={() => setAddingTax(true)}>Add tax ID</Button>
            </div>
          </SettingsRow>
        </>
      )}
      <CardDialog org={org} open={card} onOpenChange={setCard} />
      <AddTaxIdDialog org={org} open={addingTax} onOpenChange={setAddingTax} />
    </SettingsGroup>
  );
}

function StatementRow({ s }: { s: Statement }) {
  const pdf = browserUrl(s.pdfUrl);
  const invoice = browserUrl(s.invoiceUrl);
  const period = s.periodStart ? `${shortDate(s.periodStart)} – ${shortDate(s.periodEnd)}` : shortDate(s.periodEnd);
  return (
    <div data-slot="statement" className="flex flex-col gap-2 px-4 py-3">
      <div className="flex items-center justify-between gap-3">
        <div className="flex items-center gap-2">
          <span className="font-medium">{period}</span>
          <Badge tone={s.status === 'paid' ? 'accent' : s.status === 'uncollectible' ? 'danger' : undefined}>{statementStatus(s.status)}</Badge>
        </div>
        <div className="flex gap-1">
          {pdf && <Button variant="ghost" size="sm" onClick={() => void openInBrowser(pdf)}>PDF</Button>}
          {invoice && <Button variant="ghost" size="sm" onClick={() => void openInBrowser(invoice)}>View invoice</Button>}
        </div>
      </div>
      <dl className="grid grid-cols-[1fr_auto] gap-x-4 gap-y-0.5 text-[0.8125rem]">
        {typeof s.seatsCents === 'number' && <><dt className="text-text-secondary">Seats</dt><dd className="text-right tabular-nums">{formatCents(s.seatsCents)}</dd></>}
        {(s.usage ?? []).map((u) => <Fragment key={u.model}><dt className="text-text-secondary">{modelName(u.model)}</dt><dd className="text-right tabular-nums">{formatCents(u.amountCents)}</dd></Fragment>)}
        {typeof s.appliedFromWalletCents === 'number' && s.appliedFromWalletCents !== 0 && <><dt className="text-text-secondary">Applied from wallet</dt><dd className="text-right tabular-nums">−{formatCents(Math.abs(s.appliedFromWalletCents))}</dd></>}
        <dt className="font-medium">Amount due</dt><dd className="text-right font-medium tabular-nums">{formatCents(s.amountDueCents ?? 0)}</dd>
      </dl>
    </div>
  );
}

export function StatementsGroup({ org }: { org: string }) {
  const statements = useQuery({ queryKey: detailKeys.statements(org), queryFn: () => readStatements(org) });
  const [busy, setBusy] = useState(false);
  const generate = async () => {
    setBusy(true);
    try {
      await generateStatement(org);
      void queryClient.invalidateQueries({ queryKey: detailKeys.statements(org) });
      toast('success', 'Statement generated and sent.');
    } catch (e) {
      log.warn('billing: generating a statement failed', e);
      toast('error', 'Couldn’t generate a statement. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsGroup title="Statements" footer={<Button variant="secondary" size="sm" disabled={busy} onClick={() => void generate()}>{busy ? 'Generating' : 'Generate statement'}</Button>}>
      {statements.isPending ? <RowSkeletons count={2} /> : statements.isError ? <LoadFailed text="Couldn’t load statements." onRetry={() => void statements.refetch()} />
        : statements.data.length === 0 ? <p className="px-4 py-3 text-text-secondary">No statements yet.</p>
          : statements.data.map((s) => <StatementRow key={s.id} s={s} />)}
    </SettingsGroup>
  );
}
