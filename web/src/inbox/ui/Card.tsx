// One inbox card: who it is from, what it says, and what the member can do
// with it (decide a gate, answer a question, or clear it).
import { memo, useState } from 'react';
import { Archive, BellOff, Clock, Globe, RotateCcw, X } from 'lucide-react';
import { Avatar } from '../../kit/Avatar';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Chip } from '../../kit/Chip';
import { cn } from '../../kit/cn';
import { Textarea } from '../../kit/Input';
import { toast } from '../../lib/toast';
import { invoke } from '../../ipc/core';
import { askAgain, muteSource, openLiveView } from '../api';
import { decideMerge, mergeOf, mergeQuestion, mergeRefusal, suggestionOf, undoMerge, type EntityMerge } from '../decisions';
import { briefOf, editedArgs, gateAction, gateContext, waitedLabel } from '../gateView';
import { chooseDecision, decide } from '../gates';
import { removeItem } from '../store';
import { relativeTime } from '../summary';
import { bucketOf, isGateKind, type ExpiredCause, type InboxItem } from '../types';
import { ActionBlock, expiryLabel } from './ApprovalCard';
import { SnoozeMenu } from './SnoozeMenu';
import { SuggestionDecision } from './Suggestions';

const KIND_LABELS: Record<string, string> = {
  approval: 'Approval', elicitation: 'Question', suggestion: 'Suggestion', failure: 'Failure', timeout: 'Timed out', report: 'Report',
  recommendation: 'Recommendation', update: 'Update', digest: 'Digest', daily_brief: 'Daily brief', mention: 'Mention', delivery: 'Delivery',
};
export const kindLabel = (kind: string) => KIND_LABELS[kind] ?? 'Update';

export interface CardActions {
  clear: (item: InboxItem, action: 'dismiss' | 'archive' | 'snooze', snoozedUntil?: string) => void;
  label: (item: InboxItem) => string;
}

function Recipients({ list, onRemove }: { list: string[]; onRemove: (r: string) => void }) {
  return (
    <div className="flex flex-wrap items-center gap-1" data-slot="gate-recipients">
      <span className="text-[0.75rem] text-text-tertiary">To</span>
      {list.map((r) => (
        <Chip key={r} label={r} onRemove={list.length > 1 ? () => onRemove(r) : undefined} />
      ))}
    </div>
  );
}

function ExpiredGate({ item, question, dangling, agent }: { item: InboxItem; question: boolean; dangling: boolean; agent: string }) {
  const p = item.payload ?? {};
  const [asked, setAsked] = useState(false);
  const [busy, setBusy] = useState(false);
  const again = async () => {
    if (!p.taskId) {
      toast('normal', `The run has ended — ask ${agent} in chat.`);
      return;
    }
    setBusy(true);
    try {
      await askAgain(p.taskId, item.actor?.agentId, `Please ask again: ${p.summary ?? p.question ?? item.title ?? ''}`.trim());
      setAsked(true);
      toast('success', `Asked ${agent} again`);
    } catch {
      toast('error', 'Couldn’t reach the agent. Try again.');
    } finally {
      setBusy(false);
    }
  };
  const what = question ? 'This question' : 'This approval';
  return (
    <div data-slot="gate-expired" className="flex flex-col items-start gap-2">
      <p className="text-text-secondary">{dangling ? `${what} is no longer available` : `${what} expired`}</p>
      {!asked && <Button size="sm" variant="secondary" disabled={busy} onClick={() => void again()}><RotateCcw className="size-3.5" aria-hidden="true" />Ask {agent} again</Button>}
    </div>
  );
}

function GateBody({ item, expired, agent }: { item: InboxItem; expired: ExpiredCause | undefined; agent: string }) {
  const p = item.payload ?? {};
  const question = item.kind === 'elicitation';
  const [note, setNote] = useState('');
  const [answer, setAnswer] = useState('');
  const [draft, setDraft] = useState(() => briefOf(p.args));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  if (expired) return <ExpiredGate item={item} question={question} dangling={expired === 'dangling'} agent={agent} />;
  const send = async (d: Parameters<typeof decide>[1]) => {
    setBusy(true);
    setError(null);
    const out = await decide(item, d);
    setBusy(false);
    if (out.ok) toast('success', out.toast);
    else if (out.message) setError(out.message);
  };
  const openBrowser = async () => {
    try {
      const url = await openLiveView(String(p.runId));
      await invoke('open_external', { url });
    } catch {
      toast('error', 'That browser session could not be opened right now — try again.');
    }
  };
  const now = Date.now();
  const waited = waitedLabel(item.createdAt, now);
  const expiry = expiryLabel(p.expiresAt, now);
  const action = gateAction(p);
  const context = gateContext(p);
  const edited = editedArgs(p.args, draft);
  return (
    <div className="flex flex-col gap-2" data-slot="gate-body">
      <p className="flex flex-wrap gap-x-1 text-[0.75rem] font-medium text-text-tertiary" data-slot="gate-meta">
        <span>{p.viewerCanDecide === false ? (p.owner ? `Awaiting ${p.owner}` : 'Awaiting approval from the owner') : 'Your decision'}</span>
        {p.taskTitle ? <span>· Pauses “{p.taskTitle}”</span> : null}
        {waited && <span>· {waited}</span>}
        {expiry && <span>· {expiry}</span>}
      </p>
      {question ? (
        <>
          <p className="font-medium" aria-label="Question">{p.question || 'The agent didn’t include a question — answer below or reject.'}</p>
          <Textarea data-slot="gate-answer" aria-label="Type your answer" placeholder="Type your answer" value={answer} onChange={(e) => setAnswer(e.target.value)} rows={2} />
          <div className="flex gap-2">
            <Button size="sm" disabled={busy || !answer.trim()} onClick={() => void send({ kind: 'answer', answer: answer.trim() })}>Answer</Button>
            <Button size="sm" variant="secondary" disabled={busy} onClick={() => void send({ kind: 'reject' })}>Reject</Button>
          </div>
        </>
      ) : (
        <>
          {p.summary && <p>{p.summary}</p>}
          {action && <ActionBlock label={action.label} text={action.text} sandbox={action.sandbox} />}
          {draft.recipients && <Recipients list={draft.recipients} onRemove={(r) => setDraft((d) => ({ ...d, recipients: d.recipients!.filter((x) => x !== r) }))} />}
          {draft.proseKey && (
            <Textarea data-slot="gate-prose" aria-label="Reply" value={draft.prose} onChange={(e) => setDraft((d) => ({ ...d, prose: e.target.value }))} rows={3} />
          )}
          {(context.lean || context.history) && (
            <p className="flex flex-wrap items-center gap-1.5 text-[0.75rem] text-text-tertiary" data-slot="gate-context">
              {context.lean && <Badge tone={context.lean === 'Caution' ? 'warning' : 'accent'}>{context.lean}</Badge>}
              {context.history && <span>{context.history}</span>}
            </p>
          )}
          <Textarea aria-label="Add a note" placeholder="Add a note (optional)" value={note} onChange={(e) => setNote(e.target.value)} rows={1} />
          <div className="flex flex-wrap gap-2">
            <Button size="sm" data-slot="gate-approve" disabled={busy} onClick={() => void send(chooseDecision(p.args, edited, note))}>{edited ? 'Approve with edits' : 'Approve'}</Button>
            <Button size="sm" variant="secondary" data-slot="gate-reject" disabled={busy} onClick={() => void send({ kind: 'reject', feedback: note.trim() || undefined })}>Reject</Button>
            {p.liveBrowser === true && p.runId && (
              <Button size="sm" variant="ghost" className="ml-auto" onClick={() => void openBrowser()}><Globe className="size-3.5" aria-hidden="true" />Open browser</Button>
            )}
          </div>
        </>
      )}
      {error && <p role="alert" className="text-danger">{error}</p>}
    </div>
  );
}

function MergeBody({ item, merge }: { item: InboxItem; merge: EntityMerge }) {
  const [keep, setKeep] = useState(merge.candidates[0].id);
  const [decided, setDecided] = useState<'merge' | 'separate' | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (call: () => Promise<unknown>, next: 'merge' | 'separate' | null) => {
    setBusy(true);
    setError(null);
    try {
      await call();
      setDecided(next);
    } catch (e) {
      setError(mergeRefusal(e));
    } finally {
      setBusy(false);
    }
  };
  const merged = () => decideMerge(item.id, { decision: 'merge', keepId: keep, mergeIds: merge.candidates.filter((c) => c.id !== keep).map((c) => c.id) });
  return (
    <div className="flex flex-col gap-2" data-slot="merge-body">
      <p className="font-medium">{mergeQuestion(merge)}</p>
      <div role="radiogroup" aria-label="The name to keep" className="flex flex-col gap-1">
        {merge.candidates.map((c) => (
          <Button key={c.id} role="radio" aria-checked={keep === c.id} variant={keep === c.id ? 'secondary' : 'ghost'} size="sm" className="justify-start" disabled={decided !== null || busy}
            onClick={() => setKeep(c.id)}>
            <span className="font-medium">{c.name}</span>{c.detail && <span className="text-text-tertiary">{c.detail}</span>}
          </Button>
        ))}
      </div>
      {decided ? (
        <div className="flex items-center gap-2">
          <p className="text-text-secondary" data-slot="merge-receipt">{decided === 'merge' ? `Merged into ${merge.candidates.find((c) => c.id === keep)?.name}` : 'Kept separate'}</p>
          <Button size="sm" variant="ghost" disabled={busy} onClick={() => void run(() => undoMerge(item.id), null)}>Undo</Button>
        </div>
      ) : (
        <div className="flex gap-2">
          <Button size="sm" disabled={busy} onClick={() => void run(merged, 'merge')}>Merge</Button>
          <Button size="sm" variant="secondary" disabled={busy} onClick={() => void run(() => decideMerge(item.id, { decision: 'separate' }), 'separate')}>Keep separate</Button>
        </div>
      )}
      {error && <p role="alert" className="text-danger">{error}</p>}
    </div>
  );
}

// Drawn again only when its own props change: the deck redraws on every batch of stream frames.
export const InboxCard = memo(function InboxCard({ item, expired, actions, stacked = 0, active = true }: { item: InboxItem; expired?: ExpiredCause; actions: CardActions; stacked?: number; active?: boolean }) {
  const who = actions.label(item);
  const suggestion = suggestionOf(item.payload);
  const merge = item.kind === 'recommendation' ? mergeOf(item.payload) : null;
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
      {isGateKind(item.kind) && item.payload?.gateId ? <GateBody item={item} expired={expired} agent={who} /> : null}
      {item.kind === 'suggestion' && suggestion ? <SuggestionDecision suggestion={suggestion} onDecided={() => removeItem(item.id)} /> : null}
      {merge ? <MergeBody item={item} merge={merge} /> : null}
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
});
