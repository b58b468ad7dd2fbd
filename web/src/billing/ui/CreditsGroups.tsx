// The credits screen's groups beside the wallet: automatic reload, member
// spend caps and the wallet's history.
import { useEffect, useState } from 'react';
import { useInfiniteQuery } from '@tanstack/react-query';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Checkbox } from '../../kit/Checkbox';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Field } from '../../kit/Field';
import { Input } from '../../kit/Input';
import { Switch } from '../../kit/Switch';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../kit/Table';
import { log } from '../../lib/log';
import { toast } from '../../lib/toast';
import { checkReloadAmount, checkReloadThreshold } from '../../settings/rules';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsRow } from '../../settings/ui/Page';
import {
  autoReloadSummary, capText, checkSpendCap, creditKeys, ledgerSource, microsToField, readLedger, readSpendCaps, saveAutoReload, saveSpendCap,
  type SpendCap,
} from '../credits';
import { memberName, shortDate } from '../members';
import { formatLineMicros, formatMicros } from '../money';
import { orgKeys, useWallet, type Wallet } from '../org';

function AutoReloadDialog({ org, wallet, open, onOpenChange }: { org: string; wallet: Wallet | undefined; open: boolean; onOpenChange: (o: boolean) => void }) {
  const [threshold, setThreshold] = useState('');
  const [amount, setAmount] = useState('');
  const [errors, setErrors] = useState<{ threshold?: string; amount?: string }>({});
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    const r = wallet?.autoReload;
    setThreshold(r?.enabled ? microsToField(r.thresholdUsdMicros) : '10');
    setAmount(r?.enabled ? microsToField(r.amountUsdMicros) : '50');
    setErrors({});
  }, [open, wallet]);
  const enable = async () => {
    const t = checkReloadThreshold(threshold);
    const a = checkReloadAmount(amount);
    const next = { threshold: t.ok ? undefined : t.message, amount: a.ok ? undefined : a.message };
    setErrors(next);
    if (!t.ok || !a.ok) return;
    setBusy(true);
    try {
      const saved = await saveAutoReload(org, { enabled: true, thresholdUsdMicros: t.micros, amountUsdMicros: a.micros });
      if (saved) queryClient.setQueryData(orgKeys.wallet(org), saved);
      else void queryClient.invalidateQueries({ queryKey: orgKeys.wallet(org) });
      toast('success', 'Automatic reload turned on.');
      onOpenChange(false);
    } catch (e) {
      log.warn('credits: saving automatic reload failed', e);
      toast('error', 'Couldn’t save automatic reload. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="auto-reload-dialog">
        <DialogTitle>Automatic reload</DialogTitle>
        <DialogDescription>Automatically top up when credits run low</DialogDescription>
        <form className="mt-4 flex flex-col gap-3" onSubmit={(e) => { e.preventDefault(); void enable(); }}>
          <Field label="Reload when balance is below (USD)" error={errors.threshold}>
            <Input inputMode="decimal" value={threshold} onChange={(e) => { setThreshold(e.target.value); setErrors((x) => ({ ...x, threshold: undefined })); }} />
          </Field>
          <Field label="Amount to add (USD)" hint="Minimum $10." error={errors.amount}>
            <Input inputMode="decimal" value={amount} onChange={(e) => { setAmount(e.target.value); setErrors((x) => ({ ...x, amount: undefined })); }} />
          </Field>
          <DialogFooter>
            <Button variant="ghost" onClick={() => onOpenChange(false)}>Cancel</Button>
            <Button type="submit" disabled={busy}>{busy ? 'Saving' : 'Enable'}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function AutoReloadGroup({ org }: { org: string }) {
  const wallet = useWallet(org);
  const [editing, setEditing] = useState(false);
  const [busy, setBusy] = useState(false);
  const summary = autoReloadSummary(wallet.data?.autoReload);
  const turnOff = async () => {
    setBusy(true);
    try {
      const saved = await saveAutoReload(org, { enabled: false });
      if (saved) queryClient.setQueryData(orgKeys.wallet(org), saved);
      else void queryClient.invalidateQueries({ queryKey: orgKeys.wallet(org) });
      toast('success', 'Automatic reload turned off.');
    } catch (e) {
      log.warn('credits: turning automatic reload off failed', e);
      toast('error', 'Couldn’t save automatic reload. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <SettingsGroup title="Automatic reload">
      {wallet.isPending ? <RowSkeletons count={1} /> : wallet.isError ? null : (
        <SettingsRow title="Automatically top up when credits run low" description={<span data-slot="auto-reload-summary">{summary ?? 'Off'}</span>}>
          {summary && <Button variant="ghost" size="sm" onClick={() => setEditing(true)}>Edit</Button>}
          <Switch aria-label="Automatic reload" checked={summary !== null} disabled={busy}
            onCheckedChange={(on) => (on ? setEditing(true) : void turnOff())} />
        </SettingsRow>
      )}
      <AutoReloadDialog org={org} wallet={wallet.data} open={editing} onOpenChange={setEditing} />
    </SettingsGroup>
  );
}

function SpendCapDialog({ org, target, onClose }: { org: string; target: SpendCap | null; onClose: () => void }) {
  const [cap, setCap] = useState('');
  const [enforce, setEnforce] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!target) return;
    setCap(microsToField(target.monthlyCapUsdMicros));
    setEnforce(target.capEnforced ?? true);
    setError(null);
  }, [target]);
  const save = async () => {
    if (!target) return;
    const checked = checkSpendCap(cap);
    if (!checked.ok) return setError(checked.message);
    setBusy(true);
    try {
      await saveSpendCap(org, target.id, { monthlyCapUsdMicros: checked.micros, enforce: checked.micros !== null && enforce });
      void queryClient.invalidateQueries({ queryKey: creditKeys.caps(org) });
      toast('success', 'Spend cap saved.');
      onClose();
    } catch (e) {
      log.warn('credits: saving a spend cap failed', e);
      toast('error', 'Couldn’t save the spend cap. Please try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={target !== null} onOpenChange={(o) => { if (!o) onClose(); }}>
      <DialogContent data-slot="spend-cap-dialog">
        <DialogTitle>Set spend cap</DialogTitle>
        <DialogDescription>{target ? memberName(target) : ''}</DialogDescription>
        <form className="mt-4 flex flex-col gap-3" onSubmit={(e) => { e.preventDefault(); void save(); }}>
          <Field label="Monthly cap (USD)" hint="Leave blank for no limit." error={error}>
            <Input inputMode="decimal" placeholder="Unlimited" value={cap} onChange={(e) => { setCap(e.target.value); setError(null); }} />
          </Field>
          <label className="flex items-center gap-2">
            <Checkbox checked={enforce && cap.trim() !== ''} disabled={cap.trim() === ''} onCheckedChange={(v) => setEnforce(v === true)} />
            <span>Enforce this cap</span>
          </label>
          <DialogFooter>
            <Button variant="ghost" onClick={onClose}>Cancel</Button>
            <Button type="submit" disabled={busy}>{busy ? 'Saving' : 'Save'}</Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}

export function SpendCapsGroup({ org }: { org: string }) {
  const caps = useInfiniteQuery({
    queryKey: creditKeys.caps(org),
    queryFn: ({ pageParam }) => readSpendCaps(org, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.pagination.hasMore ? last.pagination.nextCursor : null),
  });
  const [target, setTarget] = useState<SpendCap | null>(null);
  const rows = caps.data?.pages.flatMap((p) => p.items) ?? [];
  return (
    <SettingsGroup title="Member spend caps" description="Optional monthly limits per member. Members draw from the shared credit balance.">
      {caps.isPending ? <RowSkeletons count={2} /> : caps.isError ? <LoadFailed text="Couldn’t load member spend caps." onRetry={() => void caps.refetch()} /> : (
        <Table data-slot="spend-caps">
          <TableHeader><TableRow><TableHead>Member</TableHead><TableHead>Monthly cap</TableHead><TableHead>Spent this month</TableHead><TableHead><span className="sr-only">Actions</span></TableHead></TableRow></TableHeader>
          <TableBody>
            {rows.map((m) => (
              <TableRow key={m.id}>
                <TableCell className="font-medium">{memberName(m)}</TableCell>
                <TableCell>
                  <span className="inline-flex items-center gap-2">{capText(m)}{m.capEnforced && typeof m.monthlyCapUsdMicros === 'number' && <Badge>Enforced</Badge>}</span>
                </TableCell>
                <TableCell className="tabular-nums">{formatMicros(m.spentThisMonthUsdMicros ?? 0)}</TableCell>
                <TableCell className="text-right">
                  <Button variant="ghost" size="sm" aria-label={`Set spend cap for ${memberName(m)}`} onClick={() => setTarget(m)}>Set spend cap</Button>
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
      {caps.hasNextPage && (
        <div className="px-4 py-2"><Button variant="ghost" size="sm" disabled={caps.isFetchingNextPage} onClick={() => void caps.fetchNextPage()}>Load more</Button></div>
      )}
      <SpendCapDialog org={org} target={target} onClose={() => setTarget(null)} />
    </SettingsGroup>
  );
}

export function HistoryGroup({ org }: { org: string }) {
  const ledger = useInfiniteQuery({
    queryKey: creditKeys.ledger(org),
    queryFn: ({ pageParam }) => readLedger(org, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.pagination.hasMore ? last.pagination.nextCursor : null),
  });
  const rows = ledger.data?.pages.flatMap((p) => p.items) ?? [];
  return (
    <SettingsGroup title="History">
      {ledger.isPending ? <RowSkeletons count={3} /> : ledger.isError ? <LoadFailed text="Couldn’t load the credit history." onRetry={() => void ledger.refetch()} />
        : rows.length === 0 ? <p className="px-4 py-3 text-text-secondary">No credit activity yet.</p> : (
          <Table data-slot="ledger">
            <TableHeader><TableRow><TableHead>Item</TableHead><TableHead>Date</TableHead><TableHead className="text-right">Provider cost</TableHead><TableHead className="text-right">Billed</TableHead></TableRow></TableHeader>
            <TableBody>
              {rows.map((e) => (
                <TableRow key={e.id}>
                  <TableCell>
                    <div className="flex flex-col">
                      <span className="font-medium">{ledgerSource(e.source)}</span>
                      {e.description && <span className="text-[0.8125rem] text-text-secondary">{e.description}</span>}
                    </div>
                  </TableCell>
                  <TableCell className="text-text-secondary">{shortDate(e.createdAt)}</TableCell>
                  <TableCell className="text-right tabular-nums text-text-secondary">{typeof e.providerCostUsdMicros === 'number' ? formatLineMicros(e.providerCostUsdMicros) : '—'}</TableCell>
                  <TableCell className="text-right tabular-nums">{formatLineMicros(e.billedUsdMicros ?? 0)}</TableCell>
                </TableRow>
              ))}
            </TableBody>
          </Table>
        )}
      {ledger.hasNextPage && (
        <div className="px-4 py-2"><Button variant="ghost" size="sm" disabled={ledger.isFetchingNextPage} onClick={() => void ledger.fetchNextPage()}>Load more</Button></div>
      )}
    </SettingsGroup>
  );
}
