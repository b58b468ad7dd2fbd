// The approval card: one pending tool approval with its command, files and
// expiry, approved or declined once; afterwards its receipt.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';

export type Receipt = { text: string; resuming?: boolean };

export function expiryLabel(expiresAt: string | null | undefined, now: number): string | null {
  const at = Date.parse(expiresAt ?? '');
  if (Number.isNaN(at)) return null;
  const left = at - now;
  if (left < 60_000) return 'Expires soon';
  if (left < 3_600_000) return `Expires in ${Math.floor(left / 60_000)}m`;
  if (left < 86_400_000) return `Expires in ${Math.floor(left / 3_600_000)}h`;
  return `Expires in ${Math.floor(left / 86_400_000)}d`;
}

/** A command or code the gate would run, under its label, with a copy button. */
export function ActionBlock({ label, text, sandbox }: { label?: string; text: string; sandbox?: boolean }) {
  return (
    <div data-slot="gate-action" className="rounded-[var(--wendral-radius)] border border-line bg-surface-hover/40">
      <div className="flex items-center gap-2 border-b border-line px-2 py-1 text-[0.6875rem] uppercase tracking-wide text-text-tertiary">
        {label && <span>{label}</span>}
        {sandbox && <Badge tone="neutral">Sandbox</Badge>}
        <Button size="sm" variant="ghost" className="ml-auto h-5 px-1 text-[0.6875rem] normal-case" onClick={() => void navigator.clipboard?.writeText(text).catch(() => undefined)}>Copy command</Button>
      </div>
      <pre className="overflow-x-auto px-2 py-1.5 font-mono text-[0.8125rem]">{text}</pre>
    </div>
  );
}

export interface ApprovalCardProps {
  title: string;
  description?: string | null;
  command?: string | null;
  commandLabel?: string;
  collapsible?: boolean;
  files?: string[];
  details?: ReactNode;
  expiresAt?: string | null;
  variant?: 'card' | 'docked' | 'inline';
  tone?: 'default' | 'destructive';
  waiting?: string | null;
  /** Cmd/Ctrl+Enter approves while the card is shown. */
  chord?: boolean;
  /** Answers false (or throws) when the decision did not go through; a receipt is shown as given. */
  onDecide: (approve: boolean) => Promise<boolean | Receipt | void>;
  children?: ReactNode;
}

export function ApprovalCard({ title, description, command, commandLabel, collapsible, files, details, expiresAt, variant = 'card', tone = 'default', waiting, chord, onDecide, children }: ApprovalCardProps) {
  const [busy, setBusy] = useState<null | 'approve' | 'decline'>(null);
  const [receipt, setReceipt] = useState<Receipt | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [showCommand, setShowCommand] = useState(!collapsible);
  const receiptRef = useRef<HTMLParagraphElement>(null);
  const inFlight = useRef(false);
  const decide = async (approve: boolean) => {
    if (inFlight.current || receipt) return;
    inFlight.current = true;
    setBusy(approve ? 'approve' : 'decline');
    setError(null);
    try {
      const answer = await onDecide(approve);
      if (answer === false) throw new Error('refused');
      setReceipt(answer && typeof answer === 'object' ? answer : { text: approve ? 'Approved' : 'Declined' });
    } catch {
      setError('Couldn’t send your decision. Try again.');
      inFlight.current = false;
    } finally {
      setBusy(null);
    }
  };
  useEffect(() => {
    if (receipt) receiptRef.current?.focus();
  }, [receipt]);
  useEffect(() => {
    if (!chord || receipt) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Enter' && (e.metaKey || e.ctrlKey)) {
        e.preventDefault();
        void decide(true);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  const expiry = expiryLabel(expiresAt, Date.now());
  return (
    <div data-slot="approval-card" data-variant={variant} data-tone={tone}
      className={cn('flex flex-col gap-2 rounded-[var(--wendral-radius)] border p-3', tone === 'destructive' ? 'border-danger/40' : 'border-line', variant === 'inline' ? 'bg-transparent' : 'bg-surface')}>
      <div className="flex items-start justify-between gap-2">
        <h3 className="font-medium">{title}</h3>
        {expiry && <span className="shrink-0 text-[0.75rem] text-text-tertiary">{expiry}</span>}
      </div>
      {description && <p className="text-text-secondary">{description}</p>}
      {command && (
        <div className="flex flex-col gap-1">
          {collapsible && (
            <Button variant="link" size="sm" className="self-start px-0" onClick={() => setShowCommand((v) => !v)}>
              {showCommand ? 'Hide the command' : 'Show the command'}
            </Button>
          )}
          {showCommand && <ActionBlock label={commandLabel} text={command} />}
        </div>
      )}
      {files && files.length > 0 && (
        <div>
          <p className="text-[0.75rem] font-medium text-text-tertiary">Files it will use</p>
          <ul className="text-[0.8125rem]">{files.map((f) => <li key={f}>{f}</li>)}</ul>
        </div>
      )}
      {details}
      {children}
      {waiting && !receipt && <p className="text-text-tertiary">{waiting}</p>}
      {receipt ? (
        <p ref={receiptRef} tabIndex={-1} data-slot="approval-receipt" className="text-text-secondary outline-none">
          {receipt.text}{receipt.resuming ? ' · Resuming…' : ''}
        </p>
      ) : !waiting ? (
        <div className="flex items-center gap-2">
          <Button size="sm" variant={tone === 'destructive' ? 'destructive' : 'default'} disabled={busy !== null} onClick={() => void decide(true)}>
            {busy === 'approve' ? 'Approving' : 'Approve'}
          </Button>
          <Button size="sm" variant="secondary" disabled={busy !== null} onClick={() => void decide(false)}>
            {busy === 'decline' ? 'Declining' : 'Decline'}
          </Button>
        </div>
      ) : null}
      {error && <p role="alert" className="text-danger">{error}</p>}
    </div>
  );
}
