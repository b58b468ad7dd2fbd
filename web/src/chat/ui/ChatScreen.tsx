// The chat screen: the conversation column with its messages, find-in-chat,
// the docked approval, the queued turns and the composer, and beside it the
// document panel with what a message opened and the conversation's files panel.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ArrowDown, ChevronDown, ChevronUp, Files, Shapes, X } from 'lucide-react';
import { Button } from '../../kit/Button';
import { Input } from '../../kit/Input';
import { cn } from '../../kit/cn';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import { chatStore, discardQueuedTurn, editQueuedTurn, markSeen, sendQueuedTurnNow, stopAndSendQueuedTurn } from '../store';
import type { Conversation } from '../types';
import { clock } from '../clock';
import { ApprovalCard, MessageView, useChat, warmTimeOfDay } from './Messages';
import { Composer } from './Composer';
import { loadMarkdown } from './markdownRenderer';
import { useFramedChat } from './framed';
import { followConversationThread } from '../threadStream';
import { countNewAfter, findLabel, findMatches, listRows, type FindMatch } from './listRows';
import { useStore } from '../../lib/store';
import { columnWidth, docPane, toggleArtifactsPanel, toggleFilesPanel } from './docPane';
import { ChatArtifactsPanel, ChatFilesPanel } from './ChatFilesPanel';
import { followFileDeliveries } from './filesPane';
import { ChatDocumentPanel, PaneDivider } from './ChatDocumentPanel';

/** The page's width, followed as the window or the sidebar changes it; `ref` goes on the page's element. */
function useWidth(): [number, (el: HTMLElement | null) => void] {
  const [node, setNode] = useState<HTMLElement | null>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    if (!node) return;
    setWidth(node.clientWidth);
    const ro = new ResizeObserver(() => setWidth(node.clientWidth));
    ro.observe(node);
    return () => ro.disconnect();
  }, [node]);
  return [width, setNode];
}

/** The find bar: Enter goes to the next match, Shift+Enter to the one before, Escape closes. */
function FindBar({ query, setQuery, matches, current, go, close }: {
  query: string; setQuery: (q: string) => void; matches: FindMatch[]; current: number; go: (step: 1 | -1) => void; close: () => void;
}) {
  return (
    <div data-slot="chat-find" role="search" className="absolute right-24 top-2 z-10 flex items-center gap-1 rounded-[var(--wendral-radius)] border border-line bg-surface px-2 py-1 shadow-md">
      <Input autoFocus value={query} aria-label="Find in chat" placeholder="Find in chat" className="h-7 w-52 border-0 bg-transparent px-1 focus:border-0"
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            go(e.shiftKey ? -1 : 1);
          } else if (e.key === 'Escape') {
            e.preventDefault();
            close();
          }
        }} />
      <span data-slot="chat-find-count" aria-live="polite" className="min-w-16 text-right text-[0.75rem] text-text-tertiary tabular-nums">{query.trim() ? findLabel(current, matches.length) : ''}</span>
      <Button size="icon-sm" variant="ghost" aria-label="Previous match" disabled={matches.length === 0} onClick={() => go(-1)}><ChevronUp className="size-4" aria-hidden="true" /></Button>
      <Button size="icon-sm" variant="ghost" aria-label="Next match" disabled={matches.length === 0} onClick={() => go(1)}><ChevronDown className="size-4" aria-hidden="true" /></Button>
      <Button size="icon-sm" variant="ghost" aria-label="Close find" onClick={close}><X className="size-4" aria-hidden="true" /></Button>
    </div>
  );
}

/** The buttons that show and hide the files and the artifacts panels. */
function SideToggles({ filesOpen, artifactsOpen, className }: { filesOpen: boolean; artifactsOpen: boolean; className?: string }) {
  return (
    <div data-slot="chat-side-toggles" className={cn('flex gap-1', className)}>
      <Button size="icon-sm" variant={artifactsOpen ? 'secondary' : 'ghost'} aria-label="Artifacts" title={artifactsOpen ? 'Hide artifacts' : 'Show artifacts'}
        aria-pressed={artifactsOpen} onClick={() => toggleArtifactsPanel()}>
        <Shapes aria-hidden="true" />
      </Button>
      <Button size="icon-sm" variant={filesOpen ? 'secondary' : 'ghost'} aria-label="Files" title={filesOpen ? 'Hide files' : 'Show files'}
        aria-pressed={filesOpen} onClick={() => toggleFilesPanel()}>
        <Files aria-hidden="true" />
      </Button>
    </div>
  );
}

function greeting(hour: number): { hello: string; ask: string } {
  if (hour < 12) return { hello: 'Good morning', ask: 'What should we tackle first?' };
  if (hour < 18) return { hello: 'Good afternoon', ask: 'What should we work on?' };
  if (hour < 22) return { hello: 'Good evening', ask: 'Anything you want handled before you log off?' };
  return { hello: 'Good evening', ask: 'Working late? Hand me something.' };
}

/** Whether at least half of the inline approval card is in view. */
function useInlineApprovalVisible(list: React.RefObject<HTMLDivElement | null>, confirmId: string | null): boolean {
  const [visible, setVisible] = useState(true);
  useEffect(() => {
    const root = list.current;
    if (!root || !confirmId || typeof IntersectionObserver === 'undefined') return;
    let observer: IntersectionObserver | null = null;
    const attach = () => {
      const card = root.querySelector('[data-slot="chat-inline-approval"]');
      if (!card) return false;
      observer = new IntersectionObserver(([e]) => setVisible(e.intersectionRatio >= 0.5), { root, threshold: [0, 0.5, 1] });
      observer.observe(card);
      return true;
    };
    const poll = attach() ? null : setInterval(() => attach() && poll !== null && clearInterval(poll), 100);
    return () => {
      if (poll !== null) clearInterval(poll);
      observer?.disconnect();
      setVisible(true);
    };
  }, [list, confirmId]);
  return visible;
}

function QueuedTurns({ c }: { c: Conversation }) {
  if (c.queuedTurns.length === 0) return null;
  const streaming = c.turnState === 'streaming' || c.turnState === 'awaiting_confirm';
  return (
    <ol data-slot="chat-queued-turns" className="flex flex-col gap-1.5">
      {c.queuedTurns.map((q, i) => (
        <li key={q.id} data-slot="chat-queued-turn" className="flex items-center gap-2 rounded-[var(--wendral-radius)] border border-dashed border-line bg-canvas px-3 py-1.5">
          <div className="min-w-0 flex-1">
            <p className="truncate">{q.originalText}</p>
            <p className="text-[0.75rem] text-text-tertiary">
              {q.held ? 'Queued · the reply didn’t finish, so this is waiting on you' : i === 0 ? 'Queued · sends when this reply finishes' : 'Queued · sends after the message above'}
            </p>
          </div>
          {q.held && !streaming && <Button size="sm" variant="secondary" onClick={() => sendQueuedTurnNow(q.id, c.id)}>Send now</Button>}
          {streaming && <Button size="sm" variant="secondary" title="Stops this reply (what it wrote so far stays) and sends this message now" onClick={() => stopAndSendQueuedTurn(q.id, c.id)}>Stop and send</Button>}
          <Button size="sm" variant="ghost" onClick={() => {
            const back = editQueuedTurn(q.id, c.id);
            if (back) window.dispatchEvent(new CustomEvent('wendral:composer-seed', { detail: back.text }));
            if (back?.droppedAttachments) toast('warning', 'Attachments were left off the queued message — add them again before sending.');
          }}>Edit</Button>
          <Button size="sm" variant="ghost" onClick={() => discardQueuedTurn(q.id, c.id)}>Discard</Button>
        </li>
      ))}
    </ol>
  );
}

export function ChatScreen({ conversationId, seed }: { conversationId?: string; seed?: string }) {
  const activeId = useChat((s) => s.activeConversationId);
  const id = conversationId ?? activeId;
  // Drawn once per display frame however many frames of a turn arrive between two paints.
  const c = useFramedChat((s) => s.conversations[id]);
  const walletBlocked = useChat((s) => s.walletBlocked);
  const list = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const inlineVisible = useInlineApprovalVisible(list, c?.pendingConfirm?.confirmId ?? null);
  const [pageWidth, pageRef] = useWidth();
  const pane = useStore(docPane, (s) => s);
  // The column's width while the divider is dragged, before it is stored.
  const [dragged, setDragged] = useState<number | null>(null);
  useTitle('Chat');
  // The message seen last before this visit: the "New" divider stays where
  // it was when the conversation opened, while reading marks newer ones seen.
  const [seenOnEntry, setSeenOnEntry] = useState<{ id: string; seen: string | null } | null>(null);
  if (c && seenOnEntry?.id !== c.id) setSeenOnEntry({ id: c.id, seen: chatStore.get().lastSeenById[c.id] ?? null });
  // The last message in view when the member scrolled up; what came after
  // it is the count of the jump button.
  const [awayFrom, setAwayFrom] = useState<string | null>(null);
  const [atBottom, setAtBottom] = useState(true);
  const [finding, setFinding] = useState(false);
  const [query, setQuery] = useState('');
  const [current, setCurrent] = useState(0);
  const messages = c?.messages;
  const matches = useMemo(() => (finding && messages ? findMatches(messages, query) : []), [finding, messages, query]);
  const currentMatch = matches.length > 0 ? matches[Math.min(current, matches.length - 1)] : null;
  // Kept at the bottom while stuck there, before the paint: the screen draws
  // once per frame, so reading the height lays the page out once per frame,
  // the layout the paint needs anyway.
  useLayoutEffect(() => {
    const el = list.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  });
  // While a conversation with a server thread is on screen, its thread stream brings entries made elsewhere.
  const threadId = c?.wendralThreadId ?? null;
  const convId = c?.id ?? null;
  useEffect(() => (convId && threadId ? followConversationThread(convId, threadId) : undefined), [convId, threadId]);
  // Fetched once a turn is under way rather than with the screen: sign-in
  // reaches the chat without it, and the answer's text does not wait on it.
  const turnState = c?.turnState;
  useEffect(() => {
    if (turnState === 'streaming') void loadMarkdown().catch(() => undefined);
  }, [turnState]);
  useEffect(() => warmTimeOfDay(), []);
  useEffect(() => followFileDeliveries(), []);
  useEffect(() => {
    if (c && atBottom) markSeen(c.id);
  }, [c, c?.messages.length, atBottom]);
  useEffect(() => {
    const on = (e: globalThis.KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.altKey && !e.shiftKey && e.key.toLowerCase() === 'f') {
        e.preventDefault();
        setFinding(true);
        requestAnimationFrame(() => document.querySelector<HTMLInputElement>('[data-slot="chat-find"] input')?.select());
      }
    };
    window.addEventListener('keydown', on);
    return () => window.removeEventListener('keydown', on);
  }, []);
  useEffect(() => {
    if (!currentMatch) return;
    const el = list.current?.querySelector(`[data-message-id="${CSS.escape(currentMatch.messageId)}"]`);
    if (!el) return;
    stick.current = false;
    el.scrollIntoView({ block: 'center' });
  }, [currentMatch]);
  if (!c) return null;
  const open = pane.openDoc && (pane.panelConversationId === c.id || pane.panelConversationId === c.serverConversationId) ? pane.openDoc : null;
  const filesWidth = pane.filesOpen || pane.artifactsOpen ? pane.filesPaneWidth : 0;
  // The document panel and the column share what the files panel leaves.
  const shared = Math.max(0, pageWidth - filesWidth);
  const fitted = open ? columnWidth(pane.chatPanePct, shared) : null;
  const column = open && fitted !== null ? (dragged ?? fitted) : null;
  // A document covering the column carries the side panels' toggles in its header.
  const covered = !!open && column === null;
  const hello = greeting(new Date(clock.now()).getHours());
  const lastIndex = c.messages.length - 1;
  const rows = listRows(c.messages, { lastSeenId: seenOnEntry?.id === c.id ? seenOnEntry.seen : null, now: clock.now() });
  const newCount = atBottom ? 0 : countNewAfter(c.messages, awayFrom);
  const matchedIds = new Set(matches.map((m) => m.messageId));
  const jumpToLatest = () => {
    const el = list.current;
    if (!el) return;
    stick.current = true;
    el.scrollTo({ top: el.scrollHeight });
    setAtBottom(true);
  };
  const go = (step: 1 | -1) => {
    if (matches.length === 0) return;
    setCurrent((i) => (Math.min(i, matches.length - 1) + step + matches.length) % matches.length);
  };
  return (
    <section ref={pageRef} data-slot="chat-page" data-turn-state={c.turnState} className="relative flex h-full min-w-0">
    <div data-slot="chat-column" className={column === null ? 'relative flex min-w-[440px] flex-1 flex-col' : 'relative flex shrink-0 flex-col'} style={column === null ? undefined : { width: column }}>
      {!covered && <SideToggles filesOpen={pane.filesOpen} artifactsOpen={pane.artifactsOpen} className="absolute right-3 top-2 z-10 rounded-[var(--wendral-radius)] bg-canvas/90 p-0.5 backdrop-blur" />}
      {finding && <FindBar query={query} setQuery={(q) => { setQuery(q); setCurrent(0); }} matches={matches} current={Math.min(current, Math.max(0, matches.length - 1))} go={go}
        close={() => { setFinding(false); setQuery(''); setCurrent(0); }} />}
      <div ref={list} data-slot="chat-messages" className="min-h-0 flex-1 overflow-y-auto"
        onScroll={(e) => {
          const el = e.currentTarget;
          const bottom = el.scrollHeight - el.scrollTop - el.clientHeight < 80;
          stick.current = bottom;
          if (bottom !== atBottom) {
            setAtBottom(bottom);
            if (!bottom) setAwayFrom(c.messages.at(-1)?.id ?? null);
          }
        }}>
        <div className="mx-auto flex w-full max-w-3xl flex-col gap-5 px-6 py-6">
          {c.messages.length === 0 && (
            <div data-slot="chat-greeting" className="mt-[18vh] flex flex-col items-center gap-1 text-center">
              <h1 className="text-2xl font-semibold">{hello.hello}</h1>
              <p className="text-text-secondary">{hello.ask}</p>
            </div>
          )}
          {rows.map((r) => {
            if (r.kind === 'day') {
              return <h2 key={r.key} data-slot="chat-day" className="sticky top-0 z-[1] mx-auto rounded-full bg-canvas/90 px-3 py-0.5 text-[0.75rem] font-medium text-text-tertiary backdrop-blur">{r.label}</h2>;
            }
            if (r.kind === 'new') {
              return (
                <div key={r.key} data-slot="chat-new-divider" role="separator" aria-label="New" className="flex items-center gap-2 text-[0.75rem] font-medium text-accent">
                  <span className="h-px flex-1 bg-accent/40" />New<span className="h-px flex-1 bg-accent/40" />
                </div>
              );
            }
            const m = r.message;
            const i = c.messages.indexOf(m);
            return (
              <div key={r.key} data-message-id={m.id} data-find={currentMatch?.messageId === m.id ? 'current' : matchedIds.has(m.id) ? 'match' : undefined}
                className="rounded-[var(--wendral-radius)] data-[find=current]:outline-2 data-[find=current]:outline-offset-4 data-[find=current]:outline-accent data-[find=match]:outline-1 data-[find=match]:outline-offset-4 data-[find=match]:outline-line data-[find]:outline">
                <MessageView m={m} conv={c} isLast={i === lastIndex} active={id === chatStore.get().activeConversationId} />
              </div>
            );
          })}
        </div>
      </div>
      {!atBottom && c.messages.length > 0 && (
        <div className="pointer-events-none relative">
          <Button size="sm" variant="secondary" data-slot="chat-jump-latest" onClick={jumpToLatest}
            className="pointer-events-auto absolute -top-11 left-1/2 -translate-x-1/2 rounded-full shadow-md">
            <ArrowDown className="size-3.5" aria-hidden="true" />{newCount > 0 ? `${newCount} new` : 'Latest'}
          </Button>
        </div>
      )}
      <div className="mx-auto flex w-full max-w-3xl flex-col gap-2 px-6 pb-4">
        {walletBlocked && <p role="alert" className="rounded-[var(--wendral-radius)] bg-warning/15 px-3 py-2 text-warning">Your organization wallet is empty — ask an organization owner or admin to add credits.</p>}
        {c.connection === 'reconnecting' && <p role="status" data-slot="chat-live-status" className="text-center text-[0.75rem] text-text-tertiary">Reconnecting to live updates…</p>}
        {c.connection === 'offline' && <p role="status" data-slot="chat-live-status" className="text-center text-[0.75rem] text-text-tertiary">Offline — live updates will catch up when you’re back</p>}
        {c.pendingConfirm && c.turnState === 'awaiting_confirm' && !inlineVisible && <ApprovalCard pc={c.pendingConfirm} conv={c} slot="chat-docked-approval" />}
        <QueuedTurns c={c} />
        <Composer key={c.id} c={c} seed={seed} />
      </div>
    </div>
    {open && column !== null && <PaneDivider column={column} total={shared} pct={pane.chatPanePct} preview={setDragged} />}
    {open && pageWidth > 0 && <ChatDocumentPanel open={open} conversationId={c.serverConversationId ?? c.id} overlay={column === null} overlayRight={filesWidth}
      actions={covered ? <SideToggles filesOpen={pane.filesOpen} artifactsOpen={pane.artifactsOpen} /> : undefined} />}
    {pane.artifactsOpen && <ChatArtifactsPanel conversationId={c.serverConversationId ?? c.id} messages={c.messages} width={pane.filesPaneWidth} />}
    {pane.filesOpen && <ChatFilesPanel key={c.serverConversationId ?? c.id} conversationId={c.serverConversationId ?? c.id} width={pane.filesPaneWidth} />}
    </section>
  );
}
