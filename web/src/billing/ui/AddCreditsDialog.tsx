// The "Add credits" dialog shared by billing, credits and onboarding: an
// amount, the card on file or checkout in the browser.
import { useRef, useState } from 'react';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Input } from '../../kit/Input';
import { Notice } from '../../kit/Notice';
import { toast } from '../../lib/toast';
import { checkTopUp } from '../../settings/rules';
import { addCredits, TOP_UP_CHOICES, type CreditOutcome } from '../payments';

type Choice = (typeof TOP_UP_CHOICES)[number] | 'custom';

export function AddCreditsDialog({ open, onOpenChange, orgId, last4, onboarding, onDone }: {
  open: boolean; onOpenChange: (open: boolean) => void; orgId: string; last4: string | null; onboarding?: boolean; onDone?: (o: CreditOutcome) => void;
}) {
  const [choice, setChoice] = useState<Choice>(20);
  const [custom, setCustom] = useState('');
  const [useCard, setUseCard] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // One request id per dialog opening, so a retried charge is the same charge.
  const requestId = useRef<string | null>(null);
  const card = last4 !== null && useCard;

  const amount = choice === 'custom' ? checkTopUp(custom) : { ok: true as const, micros: choice * 1_000_000 };
  const submit = async () => {
    if (!amount.ok) {
      setError(amount.message);
      return;
    }
    setError(null);
    setBusy(true);
    requestId.current ??= crypto.randomUUID();
    const outcome = await addCredits({ orgId, micros: amount.micros, chargeCard: card, onboarding, requestId: requestId.current });
    setBusy(false);
    if (outcome.kind === 'failed') {
      toast('error', outcome.message);
      return;
    }
    toast(outcome.kind === 'charged' ? 'success' : 'info', outcome.message);
    requestId.current = null;
    onDone?.(outcome);
    onOpenChange(false);
  };

  return (
    <Dialog open={open} onOpenChange={(o) => { if (!o) requestId.current = null; onOpenChange(o); }}>
      <DialogContent data-slot="add-credits">
        <DialogTitle>Add credits</DialogTitle>
        <DialogDescription>Credits pay for agent work as it happens. Unused credits roll over.</DialogDescription>
        <div className="mt-4 flex flex-col gap-3">
          <div role="radiogroup" aria-label="Amount" className="grid grid-cols-4 gap-2">
            {[...TOP_UP_CHOICES, 'custom' as const].map((c) => (
              <Button key={c} role="radio" aria-checked={choice === c} variant={choice === c ? 'default' : 'secondary'} onClick={() => setChoice(c)}>
                {c === 'custom' ? 'Custom' : `$${c}`}
              </Button>
            ))}
          </div>
          {choice === 'custom' && (
            <label className="flex flex-col gap-1">
              <span className="font-medium">Amount (USD)</span>
              <Input inputMode="decimal" placeholder="20.00" value={custom} aria-invalid={(!amount.ok && custom !== '') || undefined}
                onChange={(e) => { setCustom(e.target.value); setError(null); }} />
              <span className="text-[0.8125rem] text-text-tertiary">Minimum $20.</span>
            </label>
          )}
          {last4 !== null && (
            <div role="radiogroup" aria-label="Pay with" className="flex flex-col gap-1">
              {[{ v: true, label: 'Card on file', hint: `•••• ${last4}` }, { v: false, label: 'Use a different card', hint: 'Pay on the secure checkout page in your browser.' }].map((o) => (
                <button key={o.label} type="button" role="radio" aria-checked={useCard === o.v} onClick={() => setUseCard(o.v)}
                  className={cn('flex flex-col items-start rounded-[var(--wendral-radius)] border px-3 py-2 text-left', useCard === o.v ? 'border-accent bg-accent/5' : 'border-line hover:bg-surface-hover')}>
                  <span className="font-medium">{o.label}</span>
                  <span className="text-[0.8125rem] text-text-secondary">{o.hint}</span>
                </button>
              ))}
            </div>
          )}
          {error && <Notice tone="error">{error}</Notice>}
        </div>
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button disabled={busy} onClick={() => void submit()}>
            {card ? (busy ? 'Charging…' : 'Add credits') : busy ? 'Opening checkout…' : 'Continue to checkout'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
