// The elements of one message's display items: text, reasoning, tool rows,
// runs of tools, terminal sessions, questions and memory proposals.
import { Component, lazy, memo, Suspense, useContext, useEffect, useState, type ReactNode } from 'react';
import { Brain, ChevronRight, Copy, SquareTerminal, Wrench } from 'lucide-react';
import { apiPath } from '../../gateway/api';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from '../../kit/Collapsible';
import { Spinner } from '../../kit/Spinner';
import { log } from '../../lib/log';
import { clock } from '../clock';
import { transport } from '../transport';
import { useRestoredText } from '../../masking/restore';
import { CitedSources } from '../../sources/InlineCitation';
import type { MemoryProposalPart, QuestionPart, ReasoningPart, TextPart, ToolCall, ToolPart } from '../types';
import { formatDuration, type DisplayItem } from './displayItems';
import { McpAppFrame } from '../../artifacts/McpAppFrame';
import { useMarkdownRenderer } from './markdownRenderer';
import { notRunExplanation, runSummary, toolLabel, toolStatus, toolTarget } from './toolText';

const MessageArtifacts = lazy(() => import('../../artifacts/MessageArtifacts'));
const hasArtifactBlock = (text: string) => text.includes('wendral-artifact');

class PartBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(error: unknown) {
    log.error('[chat] a message part failed to render', error);
  }
  render() {
    return this.state.failed ? <p className="text-text-tertiary">This step couldn’t be displayed.</p> : this.props.children;
  }
}

function useNow(active: boolean, everyMs = 1000): number {
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    if (!active) return;
    const id = setInterval(() => setNow(clock.now()), everyMs);
    return () => clearInterval(id);
  }, [active, everyMs]);
  return active ? now : clock.now();
}

export const TextBody = memo(function TextBody({ part, streaming, conversationId }: { part: TextPart; streaming: boolean; conversationId?: string }) {
  // Masked turns: the vault's placeholders are shown as the real names again.
  const text = useRestoredText(conversationId, part.text);
  const cited = useContext(CitedSources).sources.length;
  const Markdown = useMarkdownRenderer();
  const plain = <div className="whitespace-pre-wrap">{text}</div>;
  if (hasArtifactBlock(text)) {
    return <Suspense fallback={plain}><MessageArtifacts text={text} sourceText={part.text} streaming={streaming} conversationId={conversationId} /></Suspense>;
  }
  return Markdown ? <Markdown text={text} streaming={streaming} cited={cited} /> : plain;
});

export function ReasoningBlock({ part, effort }: { part: ReasoningPart; effort?: string }) {
  const [open, setOpen] = useState(false);
  const lines = part.text.trim().split('\n');
  const label = part.streaming
    ? `Thinking${effort ? ` · ${effort} effort` : ''}`
    : `Thought${(part.durationMs ?? 0) >= 1000 || effort ? ` (${[(part.durationMs ?? 0) >= 1000 ? formatDuration(part.durationMs) : null, effort ? `${effort} effort` : null].filter(Boolean).join(' · ')})` : ''}`;
  return (
    <Collapsible open={open} onOpenChange={setOpen} data-slot="chat-reasoning" data-streaming={part.streaming ? 'true' : 'false'}>
      <CollapsibleTrigger className="group flex items-center gap-1.5 text-text-tertiary hover:text-text-secondary">
        <Brain className="size-3.5" aria-hidden="true" />
        <span className={cn(part.streaming && 'wendral-shimmer')}>{label}</span>
        <ChevronRight className="size-3.5 transition-transform group-data-[state=open]:rotate-90" aria-hidden="true" />
      </CollapsibleTrigger>
      {part.streaming && !open && <p className="mt-1 line-clamp-2 border-l-2 border-line pl-3 text-text-tertiary">{lines.slice(-2).join(' ')}</p>}
      <CollapsibleContent className="mt-1 whitespace-pre-wrap border-l-2 border-line pl-3 text-text-secondary">{part.text}</CollapsibleContent>
    </Collapsible>
  );
}

const TONE = { muted: 'text-text-tertiary', danger: 'text-danger', warning: 'text-warning', positive: 'text-positive' };

export function ToolRow({ call, interrupted, awaitingApproval, appView = true }: { call: ToolCall; interrupted: boolean; awaitingApproval: boolean; appView?: boolean }) {
  const [open, setOpen] = useState(false);
  const now = useNow(call.status === 'running');
  const status = toolStatus(call, { interrupted, awaitingApproval, now });
  const target = toolTarget(call);
  const explanation = notRunExplanation(call);
  const integrations = call.integrations ?? [];
  return (
    <Collapsible open={open} onOpenChange={setOpen} data-slot="chat-tool-row" data-status={call.status} className="rounded-[var(--wendral-radius)] border border-line bg-canvas/60">
      <CollapsibleTrigger className="flex w-full items-center gap-2 px-2.5 py-1.5 text-left">
        <Wrench className="size-3.5 shrink-0 text-text-tertiary" aria-hidden="true" />
        <span className="shrink-0 font-medium">{toolLabel(call)}</span>
        {target && <span className="min-w-0 truncate text-text-tertiary">{target}</span>}
        {integrations.length > 0 && (
          <span aria-label={`Integrations: ${integrations.join(', ')}`} className="flex gap-1">
            {integrations.slice(0, 5).map((i) => <span key={i} className="rounded bg-deep px-1 text-[0.6875rem] text-text-secondary">{i}</span>)}
            {integrations.length > 5 && <span className="text-[0.6875rem] text-text-tertiary">+{integrations.length - 5}</span>}
          </span>
        )}
        <span className="flex-1" />
        {call.status === 'running' && !interrupted && <Spinner size={12} className="text-text-tertiary" />}
        <span data-slot="tool-status" className={cn('shrink-0 text-[0.8125rem]', TONE[status.tone])}>{status.text}</span>
      </CollapsibleTrigger>
      <CollapsibleContent className="border-t border-line px-2.5 py-2 text-[0.8125rem] text-text-secondary">
        <ToolBody call={call} interrupted={interrupted} explanation={explanation} />
      </CollapsibleContent>
      {appView && call.serverId && call.status === 'complete' && (
        <McpAppFrame connectionId={call.serverId} toolName={call.toolName} input={call.args} result={call.result} />
      )}
    </Collapsible>
  );
}

function ToolBody({ call, interrupted, explanation }: { call: ToolCall; interrupted: boolean; explanation: string | null }) {
  const body = (() => {
    if (call.progressNote) return <p>{call.progressNote}</p>;
    if (interrupted && call.status === 'running') return <p>The turn ended before this tool reported completion.</p>;
    if (explanation) return <p data-slot="tool-not-run">{explanation}</p>;
    if (call.status === 'failed') {
      const provider = call.serverSlug;
      return (
        <div className="flex flex-col gap-1">
          <p className="text-danger">{call.error || 'The call failed without a reason.'}</p>
          {provider && /auth|unauthori[sz]ed|401|403|token/i.test(call.error ?? '') && <a href="/integrations" className="text-accent">Check the {provider} connection</a>}
        </div>
      );
    }
    if (call.status === 'running') return <p>Waiting for a result…</p>;
    if (call.result === undefined || call.result === null || call.result === '') return <p>No output returned.</p>;
    return <pre className="max-h-64 overflow-auto whitespace-pre-wrap rounded bg-deep p-2 font-mono text-[0.75rem]">{typeof call.result === 'string' ? call.result : JSON.stringify(call.result, null, 2)}</pre>;
  })();
  return (
    <div className="flex flex-col gap-2">
      {body}
      {call.args !== null && call.args !== undefined && (
        <details>
          <summary className="cursor-pointer text-text-tertiary">Input details</summary>
          <pre className="mt-1 max-h-48 overflow-auto whitespace-pre-wrap rounded bg-deep p-2 font-mono text-[0.75rem]">{JSON.stringify(call.args, null, 2)}</pre>
        </details>
      )}
    </div>
  );
}

export function ToolRun({ tools, interrupted, awaitingCallId }: { tools: ToolPart[]; interrupted: boolean; awaitingCallId: string | null }) {
  const [open, setOpen] = useState(false);
  const active = tools.some((t) => t.call.status === 'running');
  // App views of the run's calls stand above it, seen folded or open.
  const views = tools.filter((t) => t.call.serverId && t.call.status === 'complete');
  return (
    <>
    {views.map((t) => (
      <McpAppFrame key={t.id} connectionId={t.call.serverId!} toolName={t.call.toolName} input={t.call.args} result={t.call.result} className="mb-1.5" />
    ))}
    <Collapsible open={open} onOpenChange={setOpen} data-slot="chat-tool-run" data-count={tools.length}>
      <CollapsibleTrigger className="group flex items-center gap-1.5 text-text-secondary hover:text-text">
        <Wrench className="size-3.5" aria-hidden="true" />
        <span>{runSummary(tools.map((t) => t.call))}</span>
        {active && <Spinner size={12} />}
        <ChevronRight className="size-3.5 transition-transform group-data-[state=open]:rotate-90" aria-hidden="true" />
      </CollapsibleTrigger>
      <CollapsibleContent className="mt-1.5 flex flex-col gap-1.5">
        {tools.map((t) => <ToolRow key={t.id} call={t.call} interrupted={interrupted} awaitingApproval={awaitingCallId === t.call.callId} appView={false} />)}
      </CollapsibleContent>
    </Collapsible>
    </>
  );
}

export function TerminalSession({ tools }: { tools: ToolPart[] }) {
  const output = tools.map((t) => {
    const args = (t.call.args ?? {}) as Record<string, unknown>;
    const cmd = typeof args.command === 'string' ? args.command : typeof args.code === 'string' ? args.code : t.call.toolName;
    const result = typeof t.call.result === 'string' ? t.call.result : t.call.result ? JSON.stringify(t.call.result) : '';
    return `$ ${cmd}\n${result}`;
  }).join('\n');
  const [copied, setCopied] = useState(false);
  return (
    <section data-slot="chat-terminal" data-count={tools.length} className="overflow-hidden rounded-[var(--wendral-radius)] border border-line bg-deep">
      <header className="flex items-center gap-2 border-b border-line px-2.5 py-1.5 text-[0.8125rem]">
        <SquareTerminal className="size-3.5 text-text-tertiary" aria-hidden="true" />
        <span className="font-medium">Terminal</span>
        <span className="text-text-tertiary">{tools.length} commands</span>
        <span className="flex-1" />
        <Button variant="ghost" size="sm" onClick={() => void navigator.clipboard?.writeText(output).then(() => setCopied(true), () => undefined)}>
          <Copy className="size-3.5" aria-hidden="true" />{copied ? 'Copied' : 'Copy output'}
        </Button>
      </header>
      <pre className="max-h-72 overflow-auto whitespace-pre-wrap p-2.5 font-mono text-[0.75rem] text-text-secondary">{output}</pre>
    </section>
  );
}

export function QuestionCard({ part, disabled, onAnswer }: { part: QuestionPart; disabled: boolean; onAnswer: (value: string) => void }) {
  const options = Array.isArray(part.options) ? part.options.map((o) => (typeof o === 'string' ? o : String((o as { label?: unknown })?.label ?? ''))).filter(Boolean) : [];
  return (
    <section data-slot="chat-question" className="rounded-[var(--wendral-radius)] border border-line bg-canvas/60 p-3">
      <p className="font-medium">{part.question}</p>
      <div className="mt-2 flex flex-wrap gap-2">
        {options.map((o) => (
          <Button key={o} variant={part.answeredWith === o ? 'default' : 'secondary'} size="sm" disabled={disabled || !!part.answeredWith} onClick={() => onAnswer(o)}>{o}</Button>
        ))}
      </div>
      {disabled && !part.answeredWith && <p className="mt-2 text-[0.8125rem] text-text-tertiary">Available when the current reply finishes</p>}
    </section>
  );
}

export function MemoryProposalCard({ part, conversationId, mine }: { part: MemoryProposalPart; conversationId: string; mine: boolean }) {
  const [status, setStatus] = useState(part.status);
  const [error, setError] = useState<string | null>(null);
  const decide = async (decision: 'save' | 'dismiss') => {
    setError(null);
    try {
      await transport().post(apiPath('assistant', 'memory-proposals', part.proposalId, 'decision'), { conversationId, decision });
      setStatus(decision === 'save' ? 'saved' : 'dismissed');
    } catch (e) {
      const s = (e as { status?: number }).status;
      setError(s === 409 || s === 410 ? 'This can no longer be saved.' : s === 425 || s === 423 ? 'Not ready yet. Try again in a moment.' : 'Couldn’t save this. Try again.');
    }
  };
  return (
    <section data-slot="chat-memory-proposal" className="rounded-[var(--wendral-radius)] border border-line bg-canvas/60 p-3">
      <p className="text-[0.8125rem] text-text-tertiary">Save to memory?</p>
      <p className="mt-1">{part.content}</p>
      {status === 'pending' ? (
        mine ? (
          <div className="mt-2 flex gap-2">
            <Button size="sm" onClick={() => void decide('save')}>Save</Button>
            <Button size="sm" variant="ghost" onClick={() => void decide('dismiss')}>Dismiss</Button>
          </div>
        ) : <p className="mt-2 text-[0.8125rem] text-text-tertiary">Suggested a memory for the person who asked</p>
      ) : <p className="mt-2 text-[0.8125rem] text-text-tertiary">{status === 'saved' ? 'Saved to memory' : 'Not saved'}</p>}
      {error && <p role="alert" className="mt-1 text-[0.8125rem] text-danger">{error}</p>}
    </section>
  );
}

export const DisplayItemView = memo(function DisplayItemView(props: { item: DisplayItem; streaming: boolean; effort?: string; interrupted: boolean; awaitingCallId: string | null; conversationId: string; questionDisabled: boolean; onAnswer: (q: QuestionPart, value: string) => void; mine: boolean }) {
  const { item } = props;
  let el: ReactNode;
  if (item.kind === 'terminal-session') el = <TerminalSession tools={item.tools} />;
  else if (item.kind === 'tool-run') el = <ToolRun tools={item.tools} interrupted={props.interrupted} awaitingCallId={props.awaitingCallId} />;
  else {
    const p = item.part;
    if (p.type === 'text') el = p.text === '' ? null : <TextBody part={p} streaming={props.streaming} conversationId={props.conversationId} />;
    else if (p.type === 'reasoning') el = <ReasoningBlock part={p} effort={props.effort} />;
    else if (p.type === 'tool') el = <ToolRow call={p.call} interrupted={props.interrupted} awaitingApproval={props.awaitingCallId === p.call.callId} />;
    else if (p.type === 'question') el = <QuestionCard part={p} disabled={props.questionDisabled} onAnswer={(v) => props.onAnswer(p, v)} />;
    else el = <MemoryProposalCard part={p} conversationId={props.conversationId} mine={props.mine} />;
  }
  return <PartBoundary>{el}</PartBoundary>;
}, (a, b) => sameItem(a.item, b.item) && a.streaming === b.streaming && a.interrupted === b.interrupted
  && a.awaitingCallId === b.awaitingCallId && a.questionDisabled === b.questionDisabled && a.effort === b.effort);

/** Whether two renders show the same item: the same parts, or merged reasoning with the same text and time. */
function sameItem(a: DisplayItem, b: DisplayItem): boolean {
  if (a.kind === 'part' || b.kind === 'part') {
    if (a.kind !== 'part' || b.kind !== 'part') return false;
    if (a.part === b.part) return true;
    const x = a.part;
    const y = b.part;
    return x.type === 'reasoning' && y.type === 'reasoning' && x.id === y.id && x.text === y.text && x.durationMs === y.durationMs && x.streaming === y.streaming;
  }
  return a.kind === b.kind && a.tools.length === b.tools.length && a.tools.every((t, i) => t === b.tools[i]);
}
