// The chat screen: the conversation column with its messages, the docked
// approval, the queued turns and the composer.
import { useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { ArrowUp, Square } from 'lucide-react';
import { Button } from '../../kit/Button';
import { Kbd } from '../../kit/Kbd';
import { Textarea } from '../../kit/Input';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import {
  chatStore, discardQueuedTurn, editQueuedTurn, markSeen, queueTurn, sendQueuedTurnNow, sendTurn, stopAndSendQueuedTurn, stopTurn,
} from '../store';
import type { Conversation } from '../types';
import { ApprovalCard, MessageView, useChat } from './Messages';

function greeting(hour: number): { hello: string; ask: string } {
  if (hour < 12) return { hello: 'Good morning', ask: 'What should we tackle first?' };
  if (hour < 18) return { hello: 'Good afternoon', ask: 'What should we work on?' };
  if (hour < 22) return { hello: 'Good evening', ask: 'Anything you want handled before you log off?' };
  return { hello: 'Good evening', ask: 'Working late? Hand me something.' };
}

export function placeholderOf(c: Conversation, replyName: string | null): string {
  if (c.turnState === 'streaming') return 'Add a follow-up — it sends when this reply finishes.';
  if (c.turnState === 'awaiting_confirm') return 'Answer the card above, or reply here — this sends now.';
  if (replyName) return `Message ${replyName} — @mention to switch, or remove the chip…`;
  return 'Ask anything, or press @ to mention Wendral or an agent.';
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

function Composer({ c, seed }: { c: Conversation; seed?: string }) {
  const [text, setText] = useState(seed ?? '');
  const area = useRef<HTMLTextAreaElement>(null);
  const streaming = c.turnState === 'streaming';
  const awaiting = c.turnState === 'awaiting_confirm';
  useEffect(() => {
    const on = (e: Event) => {
      setText(String((e as CustomEvent).detail ?? ''));
      area.current?.focus();
    };
    window.addEventListener('wendral:composer-seed', on);
    return () => window.removeEventListener('wendral:composer-seed', on);
  }, []);
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(el.scrollHeight, 240)}px`;
  }, [text]);
  const sendable = text.trim() !== '';
  const send = () => {
    if (!sendable) return;
    if (streaming || awaiting) {
      if (streaming) {
        if (!queueTurn({ text }, c.id)) {
          toast('warning', 'Five messages are queued already. Wait for this reply to finish.');
          return;
        }
        setText('');
        return;
      }
    }
    if (sendTurn(text, [], { conversationId: c.id }) !== null) setText('');
  };
  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.key === 'Enter' && !e.shiftKey && !e.nativeEvent.isComposing) {
      e.preventDefault();
      send();
    } else if (e.key === 'Escape' && !e.shiftKey && !e.metaKey && !e.ctrlKey && !e.altKey && (streaming || awaiting)) {
      e.preventDefault();
      stopTurn(c.id);
    }
  };
  const showStop = (streaming || awaiting) && !(awaiting && sendable);
  return (
    <div data-slot="chat-composer" className="rounded-[calc(var(--wendral-radius)*1.75)] border border-line bg-surface p-2 shadow-sm focus-within:border-accent/60">
      <Textarea ref={area} rows={1} autoFocus value={text} aria-label="Message" placeholder={placeholderOf(c, null)} onChange={(e) => setText(e.target.value)} onKeyDown={onKeyDown}
        className="max-h-60 min-h-10 resize-none border-0 bg-transparent px-2 py-1.5 focus:border-0" />
      <div className="flex items-center gap-2 px-1 pt-1">
        <span className="flex-1 text-[0.75rem] text-text-tertiary">
          {showStop ? <>Stop the agent · <Kbd>Esc</Kbd></> : <><Kbd>⏎</Kbd> to send · <Kbd>⇧⏎</Kbd> for new line</>}
        </span>
        {showStop && !sendable ? (
          <Button size="icon-sm" variant="secondary" aria-label="Stop" data-action="stop" onClick={() => stopTurn(c.id)}>
            <Square className="size-3.5 fill-current" aria-hidden="true" />
          </Button>
        ) : (
          <Button size="icon-sm" aria-label={streaming ? 'Queue message' : 'Send'} data-action="send" disabled={!sendable} onClick={send}>
            <ArrowUp className="size-4" aria-hidden="true" />
          </Button>
        )}
      </div>
    </div>
  );
}

export function ChatScreen({ conversationId, seed }: { conversationId?: string; seed?: string }) {
  const activeId = useChat((s) => s.activeConversationId);
  const id = conversationId ?? activeId;
  const c = useChat((s) => s.conversations[id]);
  const walletBlocked = useChat((s) => s.walletBlocked);
  const list = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const inlineVisible = useInlineApprovalVisible(list, c?.pendingConfirm?.confirmId ?? null);
  useTitle('Chat');
  useEffect(() => {
    const el = list.current;
    if (el && stick.current) el.scrollTop = el.scrollHeight;
  });
  useEffect(() => {
    if (c) markSeen(c.id);
  }, [c, c?.messages.length]);
  if (!c) return null;
  const hello = greeting(new Date().getHours());
  const lastIndex = c.messages.length - 1;
  return (
    <section data-slot="chat-page" data-turn-state={c.turnState} className="flex h-full min-w-[440px] flex-col">
      <div ref={list} data-slot="chat-messages" className="min-h-0 flex-1 overflow-y-auto"
        onScroll={(e) => {
          const el = e.currentTarget;
          stick.current = el.scrollHeight - el.scrollTop - el.clientHeight < 80;
        }}>
        <div className="mx-auto flex w-full max-w-3xl flex-col gap-5 px-6 py-6">
          {c.messages.length === 0 && (
            <div data-slot="chat-greeting" className="mt-[18vh] flex flex-col items-center gap-1 text-center">
              <h1 className="text-2xl font-semibold">{hello.hello}</h1>
              <p className="text-text-secondary">{hello.ask}</p>
            </div>
          )}
          {c.messages.map((m, i) => <MessageView key={m.id} m={m} conv={c} isLast={i === lastIndex} active={id === chatStore.get().activeConversationId} />)}
        </div>
      </div>
      <div className="mx-auto flex w-full max-w-3xl flex-col gap-2 px-6 pb-4">
        {walletBlocked && <p role="alert" className="rounded-[var(--wendral-radius)] bg-warning/15 px-3 py-2 text-warning">Your organization wallet is empty — ask an organization owner or admin to add credits.</p>}
        {c.pendingConfirm && c.turnState === 'awaiting_confirm' && !inlineVisible && <ApprovalCard pc={c.pendingConfirm} conv={c} slot="chat-docked-approval" />}
        <QueuedTurns c={c} />
        <Composer key={c.id} c={c} seed={seed} />
      </div>
    </section>
  );
}
