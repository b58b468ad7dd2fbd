// One inbox card: who it is from, what it says, and what the member can do
// with it (decide a gate, answer a question, or clear it).
import { useState } from 'react';
import { Archive, BellOff, Clock, X } from 'lucide-react';
import { Avatar } from '../../kit/Avatar';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Textarea } from '../../kit/Input';
import { toast } from '../../lib/toast';
import { muteSource } from '../api';
import { chooseDecision, decide } from '../gates';
import { relativeTime } from '../summary';
import { bucketOf, isGateKind, type ExpiredCause, type InboxItem } from '../types';
import { SnoozeMenu } from './SnoozeMenu';

const KIND_LABELS: Record<string, string> = {
  approval: 'Approval', elicitation: 'Question', suggestion: 'Suggestion', failure: 'Failure', timeout: 'Timed out', report: 'Report',
  recommendation: 'Recommendation', update: 'Update', digest: 'Digest', daily_brief: 'Daily brief', mention: 'Mention', delivery: 'Delivery',
};
export const kindLabel = (kind: string) => KIND_LABELS[kind] ?? 'Update';

export interface CardActions {
  clear: (item: InboxItem, action: 'dismiss' | 'archive' | 'snooze', snoozedUntil?: string) => void;
  label: (item: InboxItem) => string;
}

function GateBody({ item, expired }: { item: InboxItem; expired: ExpiredCause | undefined }) {
  const p = item.payload ?? {};
  const question = item.kind === 'elicitation';
  const [note, setNote] = useState('');
  const [answer, setAnswer] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (expired) {
    const dangling = expired === 'dangling';
    return (
      <p data-slot="gate-expired" className="text-text-secondary">
        {question ? (dangling ? 'This question is no longer available' : 'This question expired') : dangling ? 'This approval is no longer available' : 'This approval expired'}
      </p>
    );
  }
  const send = async (d: Parameters<typeof decide>[1]) => {
    setBusy(true);
    setError(null);
    const out = await decide(item, d);
    setBusy(false);
    if (out.ok) toast('success', out.toast);
    else if (out.message) setError(out.message);
  };
  return (
    <div className="flex flex-col gap-2" data-slot="gate-body">
      <p className="text-[0.75rem] font-medium text-text-tertiary">
        {p.viewerCanDecide === false ? (p.owner ? `Awaiting ${p.owner}` : 'Awaiting approval from the owner') : 'Your decision'}
        {p.taskTitle ? ` · Pauses “${p.taskTitle}”` : ''}
      </p>
      {question ? (
        <>
          <p className="font-medium">{p.question || 'The agent didn’t include a question — answer below or reject.'}</p>
          <Textarea data-slot="gate-answer" aria-label="Type your answer" placeholder="Type your answer" value={answer} onChange={(e) => setAnswer(e.target.value)} rows={2} />
          <div className="flex gap-2">
            <Button size="sm" disabled={busy || !answer.trim()} onClick={() => void send({ kind: 'answer', answer: answer.trim() })}>Answer</Button>
            <Button size="sm" variant="secondary" disabled={busy} onClick={() => void send({ kind: 'reject' })}>Reject</Button>
          </div>
        </>
      ) : (
        <>
          {p.summary && <p>{p.summary}</p>}
          {p.command && (
            <div className="rounded-[var(--wendral-radius)] border border-line">
              <div className="flex items-center justify-between border-b border-line px-2 py-1 text-[0.6875rem] uppercase tracking-wide text-text-tertiary">
                <span>Shell command</span>
                <Button size="sm" variant="ghost" className="h-5 px-1 text-[0.6875rem]" onClick={() => void navigator.clipboard?.writeText(String(p.command)).catch(() => undefined)}>Copy command</Button>
              </div>
              <pre className="overflow-x-auto px-2 py-1.5 font-mono text-[0.8125rem]">{String(p.command)}</pre>
            </div>
          )}
          <Textarea aria-label="Add a note" placeholder="Add a note (optional)" value={note} onChange={(e) => setNote(e.target.value)} rows={1} />
          <div className="flex gap-2">
            <Button size="sm" data-slot="gate-approve" disabled={busy} onClick={() => void send(chooseDecision(p.args, null, note))}>Approve</Button>
            <Button size="sm" variant="secondary" data-slot="gate-reject" disabled={busy} onClick={() => void send({ kind: 'reject', feedback: note.trim() || undefined })}>Reject</Button>
          </div>
        </>
      )}
      {error && <p role="alert" className="text-danger">{error}</p>}
    </div>
  );
}

export function InboxCard({ item, expired, actions, stacked = 0, active = true }: { item: InboxItem; expired?: ExpiredCause; actions: CardActions; stacked?: number; active?: boolean }) {
  const who = actions.label(item);
  const mute = async () => {
    try {
      await muteSource(item.id);
      toast('normal', 'Muted — cards from this source will skip your deck.');
    } catch {
      toast('error', "Couldn't mute this source. Try again.");
    }
  };
  return (
    <article data-slot="inbox-card" data-item={item.id} data-active={active || undefined} aria-hidden={active ? undefined : true}
      className={cn('flex flex-col gap-3 rounded-xl border border-line bg-surface p-4 shadow-sm', !active && 'pointer-events-none absolute inset-0 overflow-hidden')}
      style={stacked ? { transform: `translateY(${stacked * 10}px) scale(${1 - stacked * 0.04})`, zIndex: -stacked, opacity: 1 - stacked * 0.3 } : undefined}>
      <header className="flex items-center gap-2 text-[0.8125rem]">
        <Avatar name={who} size={22} />
        <span className="font-medium">{who}</span>
        <Badge tone={bucketOf(item) === 'action' ? 'warning' : 'neutral'}>{kindLabel(item.kind)}</Badge>
        {item.state === 'unread' && <span className="size-1.5 rounded-full bg-accent" aria-label="Unread" />}
        <span className="ml-auto text-text-tertiary">{relativeTime(item.createdAt, Date.now())}</span>
      </header>
      <h2 className="text-base font-semibold">{item.title || kindLabel(item.kind)}</h2>
      {item.brief && <p className="whitespace-pre-wrap text-text-secondary">{item.brief}</p>}
      {isGateKind(item.kind) && item.payload?.gateId ? <GateBody item={item} expired={expired} /> : null}
      <footer className="flex flex-wrap items-center gap-1.5 border-t border-line pt-3">
        <Button size="sm" variant="secondary" onClick={() => actions.clear(item, 'archive')}><Archive className="size-3.5" aria-hidden="true" />Archive</Button>
        <SnoozeMenu onSnooze={(until) => actions.clear(item, 'snooze', until)}>
          <Button size="sm" variant="ghost"><Clock className="size-3.5" aria-hidden="true" />Snooze</Button>
        </SnoozeMenu>
        <Button size="sm" variant="ghost" onClick={() => actions.clear(item, 'dismiss')}><X className="size-3.5" aria-hidden="true" />Dismiss</Button>
        <Button size="sm" variant="ghost" className="ml-auto" onClick={() => void mute()}><BellOff className="size-3.5" aria-hidden="true" />Mute this source</Button>
      </footer>
    </article>
  );
}
