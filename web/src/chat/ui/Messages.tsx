// One message of the conversation column: the member's, the assistant's
// (identity, activity header, display items, approval, stop line, footer)
// or a system notice.
import { lazy, memo, Suspense, useEffect, useMemo, useRef, useState } from 'react';
import { Check, Copy, RotateCcw } from 'lucide-react';
import { Avatar } from '../../kit/Avatar';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { useStore } from '../../lib/store';
import { session } from '../../session/session';
import { clock, frameElapsed } from '../clock';
import { agentName, answerQuestion, chatStore, outcomes, retryLastTurn, submitConfirm } from '../store';
import type { Conversation, Message, PendingConfirm } from '../types';
import { displayItems, formatDuration, itemKey, placeItems, ROWS_PER_FRAME, SETTLING_ROWS_PER_FRAME, textsThisFrame, type DisplayItem } from './displayItems';
import { DisplayItemView } from './Parts';
import { readCitations } from '../../sources/citations';
import { CitedSources } from '../../sources/InlineCitation';
import { SourceChips, SourcesButton } from '../../sources/SourceChips';
import { MessageFiles, MessageRunArtifacts } from './MessageFiles';

const DocxEdits = lazy(() => import('../../docxEdits/ui/DocxEdits'));

const STOP_LINES: Record<string, string> = {
  step_budget: 'I ran out of steps before finishing — ask me to continue.',
  time_budget: 'I ran out of time before finishing — ask me to continue.',
  token_budget: 'This turn got too long to finish — ask me to continue.',
  stream_cut: 'The connection dropped before I finished — ask me to continue.',
  stopped: 'Stopped by you before it answered.',
  unknown: 'I stopped before finishing this — ask me to continue.',
};

// The page's first time-of-day format loads the locale's calendar data, a
// long task: done once, ahead of the first finished answer (see warmTimeOfDay).
let timeFormat: Intl.DateTimeFormat | null = null;
const timeOfDayFormat = () => (timeFormat ??= new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }));
export const timeOfDay = (iso: string) => timeOfDayFormat().format(new Date(iso));
/** Engines without idle callbacks (WebKit) make it this long after the chat screen is drawn. */
export const WARM_TIME_OF_DAY_MS = 500;
/** Makes the time-of-day format while the page is idle. */
export function warmTimeOfDay(): () => void {
  if (timeFormat) return () => undefined;
  const warm = () => void timeOfDayFormat().format(0);
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(warm);
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(warm, WARM_TIME_OF_DAY_MS);
  return () => clearTimeout(id);
}

export function speakerOf(m: Message): string {
  if (!m.agentId && (!m.authorLabel || ['wendral', '@wendral'].includes(m.authorLabel))) return 'Wendral';
  if (m.agentId) return agentName(m.agentId);
  return m.authorLabel || '@agent';
}

function ActivityHeader({ m, live, conv }: { m: Message; live: boolean; conv: Conversation }) {
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    if (!live) return;
    const id = setInterval(() => setNow(clock.now()), 400);
    return () => clearInterval(id);
  }, [live]);
  const tools = m.parts.filter((p) => p.type === 'tool').length;
  const elapsed = now - Date.parse(m.createdAt);
  let label: string | null = null;
  if (live) {
    const explicit = m.working ? `${m.working.agentName || 'The agent'} is working…`
      : m.parts.length === 0 && !m.serverAccepted ? (m.agentId ? `Sending to ${agentName(m.agentId)}…` : 'Sending…')
        : m.runStatus === 'background_polling' ? 'Waiting for the next update…'
          : m.runStatus === 'warming_up_sandbox' ? 'Preparing workspace…'
            : m.runStatus === 'loading_context' ? 'Reviewing context…' : null;
    if (explicit) label = explicit;
    else if (elapsed >= 1_200) label = conv.turnState === 'awaiting_confirm' ? 'Waiting for your OK…' : tools > 0 ? `Working · ${tools === 1 ? '1 step' : `${tools} steps`} so far` : 'Thinking it through…';
  } else {
    const mark = outcomes.get(m.id);
    if (m.stoppedReason === 'stopped' || mark === 'stopped') label = m.workedMs ? `Stopped after ${formatDuration(m.workedMs)}` : 'Stopped';
    else if (mark === 'failed') label = 'Couldn’t finish';
    else if (m.workedMs && m.workedMs >= 1_000) label = `Worked for ${formatDuration(m.workedMs)}`;
    else if (tools > 0) label = tools === 1 ? 'Used 1 tool' : `Used ${tools} tools`;
  }
  if (!label) return null;
  return <p data-slot="chat-turn-clock" data-live={live ? 'true' : 'false'} className={cn('text-[0.8125rem] text-text-tertiary', live && 'wendral-shimmer')}>{label}</p>;
}

export function approvalHeadline(pc: Pick<PendingConfirm, 'summary' | 'toolName'>, external: boolean, provider: string | null, actor = 'This action'): string {
  if (!pc.toolName || (pc.summary && pc.summary !== pc.toolName && !external && !provider)) return pc.summary;
  return provider ? `${actor} wants to use ${pc.toolName} from ${provider}` : `${actor} wants to use ${pc.toolName}`;
}

export function ApprovalCard({ pc, conv, slot }: { pc: PendingConfirm; conv: Conversation; slot: 'chat-inline-approval' | 'chat-docked-approval' }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const m = conv.messages.find((x) => x.id === pc.messageId);
  const call = m?.parts.find((p) => p.type === 'tool' && p.call.callId === pc.awaitingCallId);
  const external = call?.type === 'tool' ? !!call.call.external : false;
  const provider = call?.type === 'tool' ? (call.call.serverSlug ?? null) : null;
  const actor = slot === 'chat-docked-approval' ? 'Wendral' : 'This action';
  const decide = async (approve: boolean) => {
    setBusy(true);
    setError(null);
    const answer = await submitConfirm(approve, conv.id);
    setBusy(false);
    // The card goes away with the decision: the keyboard returns to the composer.
    document.querySelector<HTMLTextAreaElement>('[data-slot="chat-composer"] textarea')?.focus();
    if (answer === 'failed') setError('Couldn’t send your decision. Try again.');
  };
  const headline = approvalHeadline(pc, external, provider, actor);
  const steps = /^\s*1[.)]\s/.test(headline) ? headline.split(/\n(?=\s*\d+[.)]\s)/) : null;
  return (
    <section data-slot={slot} className="rounded-[var(--wendral-radius)] border border-warning/50 bg-warning/10 p-3">
      <div data-slot="chat-message-confirm">
        {steps ? <ol className="list-decimal pl-5">{steps.map((s) => <li key={s}>{s.replace(/^\s*\d+[.)]\s*/, '')}</li>)}</ol> : <p className="font-medium">{headline}</p>}
        <div className="mt-2 flex gap-2">
          <Button size="sm" disabled={busy} onClick={() => void decide(true)}>Approve</Button>
          <Button size="sm" variant="secondary" disabled={busy} onClick={() => void decide(false)}>Decline</Button>
        </div>
        {error && <p role="alert" className="mt-2 text-[0.8125rem] text-danger">{error}</p>}
      </div>
    </section>
  );
}

function CopyButton({ text }: { text: string }) {
  const [state, setState] = useState<'idle' | 'copying' | 'copied' | 'failed'>('idle');
  const copy = async () => {
    setState('copying');
    try {
      await navigator.clipboard.writeText(text);
      setState('copied');
    } catch {
      setState('failed');
    }
  };
  const label = { idle: 'Copy', copying: 'Copying…', copied: 'Copied', failed: 'Couldn’t copy. Try again.' }[state];
  return (
    <Button variant="ghost" size="sm" onClick={() => void copy()} aria-label={label}>
      {state === 'copied' ? <Check className="size-3.5" aria-hidden="true" /> : <Copy className="size-3.5" aria-hidden="true" />}{label}
    </Button>
  );
}

// Mounting a burst of tool and reasoning rows in one frame is one long
// task: while the answer streams they join a few a frame (see placeItems;
// its text joins at once unless the frame is already late, textsThisFrame),
// and those still waiting when it finishes join more a frame after it (not in
// the frame that draws the turn's end, which has enough to draw).
// What the view held when it was first drawn is drawn at once.
function usePlacedItems(items: DisplayItem[], live: boolean): ReadonlySet<string> {
  const placed = useRef<Set<string> | null>(null);
  const streamed = useRef(false);
  const wasLive = useRef(live);
  placed.current ??= new Set(items.map(itemKey));
  if (live) streamed.current = true;
  const ending = wasLive.current && !live;
  wasLive.current = live;
  const waiting = ending ? items.some((item) => !placed.current!.has(itemKey(item)))
    : placeItems(items, placed.current, live || streamed.current, live ? ROWS_PER_FRAME : SETTLING_ROWS_PER_FRAME, textsThisFrame(frameElapsed()));
  const [, again] = useState(0);
  useEffect(() => {
    if (!waiting) return;
    let on = true;
    clock.nextFrame(() => on && again((n) => n + 1));
    return () => void (on = false);
  });
  return placed.current;
}

function AssistantMessage({ m, conv, isLast }: { m: Message; conv: Conversation; isLast: boolean }) {
  const live = conv.liveTurnId === m.id && (conv.turnState === 'streaming' || conv.turnState === 'awaiting_confirm');
  const pc = conv.pendingConfirm?.messageId === m.id ? conv.pendingConfirm : null;
  const interrupted = !live && (m.stoppedReason === 'stopped' || outcomes.get(m.id) === 'stopped' || outcomes.get(m.id) === 'failed');
  const me = useStore(session, (s) => s.member?.id);
  const items = displayItems(m.parts);
  const placed = usePlacedItems(items, live);
  const questionDisabled = conv.turnState === 'streaming' || conv.turnState === 'awaiting_confirm';
  const speaker = speakerOf(m);
  const sources = useMemo(() => readCitations(m.citations), [m.citations]);
  const [sourcesOpen, setSourcesOpen] = useState(false);
  const cited = useMemo(() => ({ sources, conversationId: conv.serverConversationId ?? conv.id }), [sources, conv.serverConversationId, conv.id]);
  const stopLine = !live && (m.stoppedReason === 'stopped' || outcomes.get(m.id) === 'stopped' || (m.stoppedReason && m.stoppedReason in STOP_LINES && m.stoppedReason !== 'end_turn'))
    ? STOP_LINES[m.stoppedReason ?? 'stopped'] ?? 'Stopped' : null;
  return (
    <article data-slot="chat-message-assistant" data-message-id={m.id} data-live={live ? 'true' : 'false'} className="flex gap-3">
      <Avatar name={speaker} size={26} state={live ? (isLast && conv.turnState === 'awaiting_confirm' ? 'waiting' : 'working') : null} className="mt-0.5" />
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex items-center gap-1.5">
          <span className="font-semibold">{speaker}</span>
          {m.relayedFrom && <span className="text-text-tertiary">· via {m.relayedFrom.agentName}</span>}
        </div>
        <ActivityHeader m={m} live={live} conv={conv} />
        <CitedSources.Provider value={cited}>
        {items.map((item, i) => (
          // Off screen, an item keeps its last size and is neither laid out
          // nor painted: a long answer costs what its visible part costs.
          // Only the last item can still grow: text before a tool row is
          // final and is drawn as markdown once, while the answer streams.
          <div key={itemKey(item)} className="[contain-intrinsic-size:auto_1.5rem] [content-visibility:auto]">
            {placed.has(itemKey(item)) ? (() => {
              // Each item gets only the turn's state it draws: a change of the
              // turn (its start, a confirm, its end) draws again only the items
              // that show it, not every row of a long answer.
              const part = item.kind === 'part' ? item.part.type : null;
              const tools = part === null || part === 'tool';
              return (
                <DisplayItemView item={item} streaming={part === 'text' && live && i === items.length - 1} effort={part === 'reasoning' ? m.effort : undefined}
                  interrupted={tools && interrupted} awaitingCallId={tools ? pc?.awaitingCallId ?? null : null}
                  conversationId={conv.serverConversationId ?? conv.id} questionDisabled={part === 'question' && questionDisabled} mine
                  onAnswer={(q, v) => answerQuestion(conv.id, m.id, q.questionId, v)} />
              );
            })() : <div data-slot="chat-item-pending" className="h-7" />}
          </div>
        ))}
        </CitedSources.Provider>
        <MessageRunArtifacts m={m} conversationId={conv.serverConversationId ?? conv.id} />
        {!live && <SourceChips sources={sources} conversationId={conv.serverConversationId ?? conv.id} expanded={sourcesOpen} onExpand={() => setSourcesOpen(true)} />}
        {!live && m.docxEdits != null && (
          <Suspense fallback={null}><DocxEdits conversationId={conv.serverConversationId ?? conv.id} edits={m.docxEdits} /></Suspense>
        )}
        {m.runStatus === 'failed' && <p className="text-danger">{speaker} couldn’t finish that.</p>}
        {pc && <ApprovalCard pc={pc} conv={conv} slot="chat-inline-approval" />}
        {m.approval && !m.approval.resolved && !m.approval.gateId && <p className="text-[0.8125rem] text-text-tertiary">Resolve from inbox</p>}
        {m.toolSearches?.length ? (
          <p className="text-[0.8125rem] text-text-tertiary">{(() => {
            const found = m.toolSearches.reduce<number>((n, s) => n + (Number((s as { count?: unknown }).count) || 0), 0);
            return found > 0 ? `Searched tools · ${found} found` : 'Searched tools · none found';
          })()}</p>
        ) : null}
        {stopLine && <p data-slot="chat-stopped" className="text-text-tertiary">{stopLine}</p>}
        {!live && (m.text || m.usage) && (
          <footer className="-ml-2 flex items-center gap-2 text-[0.75rem] text-text-tertiary">
            {m.text && <CopyButton text={m.text} />}
            <time dateTime={m.createdAt}>{timeOfDay(m.createdAt)}</time>
            {(m.model || m.autoRouted) && <span>· {m.autoRouted ? 'Auto' : m.model}</span>}
            <SourcesButton count={sources.length} expanded={sourcesOpen} onToggle={() => setSourcesOpen((o) => !o)} />
            {m.usage && <span title="Tokens">· {m.usage.inputTokens + m.usage.outputTokens} tokens</span>}
          </footer>
        )}
        {me === undefined && null}
      </div>
    </article>
  );
}

function UserMessage({ m, conversationId }: { m: Message; conversationId: string }) {
  return (
    <article data-slot="chat-message-user" data-message-id={m.id} className="flex flex-col items-end gap-1.5">
      {m.text && <div className="max-w-[80%] whitespace-pre-wrap rounded-[calc(var(--wendral-radius)*1.5)] bg-deep px-3.5 py-2">{m.text}</div>}
      <MessageFiles m={m} conversationId={conversationId} />
    </article>
  );
}

function SystemMessage({ m, retry }: { m: Message; retry: boolean }) {
  if (m.authorLabel === 'compaction') return <p data-slot="chat-message-system" className="text-center italic text-text-tertiary">{m.text}</p>;
  const danger = m.authorLabel === 'error' || m.authorLabel === 'refused';
  return (
    <div data-slot="chat-message-system" data-label={m.authorLabel} role={danger ? 'alert' : 'status'}
      className={cn('flex items-center gap-3 rounded-[var(--wendral-radius)] border px-3 py-2', danger ? 'border-danger/40 bg-danger-surface text-danger' : 'border-line bg-canvas text-text-secondary')}>
      <p className="min-w-0 flex-1">{m.text}</p>
      {retry && (
        <Button size="sm" variant="secondary" title="Send your last message again" onClick={() => void retryLastTurn()}>
          <RotateCcw className="size-3.5" aria-hidden="true" />Retry
        </Button>
      )}
    </div>
  );
}

type MessageProps = { m: Message; conv: Conversation; isLast: boolean; active: boolean };
// What of the conversation a message's view reads besides the message itself.
const relevant = (p: MessageProps) => `${p.conv.serverConversationId ?? ''}|${p.conv.liveTurnId === p.m.id}|${p.conv.turnState}|${p.conv.pendingConfirm?.messageId === p.m.id ? p.conv.pendingConfirm.confirmId : ''}`;

export const MessageView = memo(function MessageView({ m, conv, isLast, active }: MessageProps) {
  if (m.kind === 'user') return <UserMessage m={m} conversationId={conv.serverConversationId ?? conv.id} />;
  if (m.kind === 'system') return <SystemMessage m={m} retry={isLast && active && m.authorLabel === 'error' && conv.turnState !== 'streaming' && conv.messages.some((x) => x.kind === 'user' && x.sent)} />;
  return <AssistantMessage m={m} conv={conv} isLast={isLast} />;
}, (a, b) => a.m === b.m && a.isLast === b.isLast && a.active === b.active && relevant(a) === relevant(b));

export const useChat = <T,>(select: (s: ReturnType<typeof chatStore.get>) => T) => useStore(chatStore, select);
