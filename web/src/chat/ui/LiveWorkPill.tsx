// The live-work pill at the top of the sidebar and its tray: what is
// running or waiting on the member now, and what finished while they were
// elsewhere.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate, useRouterState } from '@tanstack/react-router';
import { X } from 'lucide-react';
import { Avatar, StateDot } from '../../kit/Avatar';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Popover, PopoverContent, PopoverTrigger } from '../../kit/Popover';
import { createStore, useStore } from '../../lib/store';
import { clock } from '../clock';
import { gatherLiveWork, liveIndex, liveSummary, nextFinished, sameLiveWork, trayGroups, type LiveWorkItem } from '../liveWork';
import { mergeLiveWork } from '../../inbox/live';
import { publishLiveIndex } from '../../inbox/activity';
import { publishLiveAgents, useExtraLiveWork } from '../../inbox/useLiveWork';
import { directoryName } from '../../inbox/runtime';
import { AGENTS_DIRECTORY_KEY, type DirectoryAgent } from '../../lib/directory';
import { queryClient } from '../../gateway/queryClient';
import { agentName, chatStore, getConversation, outcomes, setActive, type ChatState } from '../store';
import { formatDuration } from './displayItems';
import { useChat } from './Messages';
import { useFramedChat } from './framed';

/** Page-wide: survives screen changes, not a reload. */
export const finishedWork = createStore<{ finished: LiveWorkItem[] }>({ finished: [] });
export const dismissFinished = (key: string) => finishedWork.set((s) => ({ finished: s.finished.filter((i) => i.key !== key) }));

// The agents directory as the cache holds it, looked up once per change
// rather than once per row.
let directoryAt = -1;
let directoryList: DirectoryAgent[] | undefined;
function directoryCache(): DirectoryAgent[] | undefined {
  const state = queryClient.getQueryState<DirectoryAgent[]>(AGENTS_DIRECTORY_KEY);
  const at = state?.dataUpdatedAt ?? 0;
  if (at !== directoryAt) {
    directoryAt = at;
    directoryList = state?.data;
  }
  return directoryList;
}

export function agentLabel(item: LiveWorkItem): string {
  if (item.agentName) return item.agentName;
  if (item.agentId === null) return 'Wendral';
  const known = agentName(item.agentId);
  if (known !== 'Agent') return known;
  return directoryName(directoryCache(), item.agentId) ?? 'An agent';
}

function whatOf(item: LiveWorkItem): string {
  if (item.what) return item.what;
  if (item.state === 'waiting') return item.ask === 'answer' ? 'Waiting for your answer' : 'Waiting for your OK';
  return 'Working';
}

function placeOf(item: LiveWorkItem): string {
  const where = item.conversationId ? item.whereHint || 'New chat'
    : item.spaceId ? item.whereHint || 'Space'
    : item.target.kind === 'inbox' ? 'Inbox' : item.whereHint || 'Chat';
  if (item.state === 'waiting') return `${where} · ${item.ask === 'answer' ? 'Waiting for your answer' : 'Waiting for your OK'}`;
  if (item.state === 'done') return `${where} · Done — open`;
  if (item.state === 'failed') return `${where} · Couldn't finish — open`;
  return where;
}

/** Whether the member is looking at the chat an item belongs to. */
function lookingAt(item: LiveWorkItem, pathname: string): boolean {
  if (typeof document !== 'undefined' && !document.hasFocus()) return false;
  const id = item.conversationId;
  if (!id) return false;
  return pathname === `/chat/${id}` || (pathname === '/chat' && chatStore.get().activeConversationId === id);
}

function useNow(live: boolean): number {
  const [now, setNow] = useState(() => clock.now());
  useEffect(() => {
    const id = setInterval(() => setNow(clock.now()), live ? 1_000 : 60_000);
    return () => clearInterval(id);
  }, [live]);
  return now;
}

// Every frame of a streamed answer makes new conversations, rarely new live
// work: the gathering stays the same list until one of its items changes, so
// neither the pill nor what the list feeds (the sidebars' dots, the rail) is
// drawn again per frame.
let gathered: { conversations: ChatState['conversations'] | null; runs: ChatState['backgroundRuns'] | null; at: number; items: LiveWorkItem[] } = { conversations: null, runs: null, at: 0, items: [] };
function gatheredChatWork(s: ChatState, at: number): LiveWorkItem[] {
  if (s.conversations === gathered.conversations && s.backgroundRuns === gathered.runs && at === gathered.at) return gathered.items;
  const next = gatherLiveWork(s.conversations, s.backgroundRuns, Math.max(at, clock.now()));
  gathered = { conversations: s.conversations, runs: s.backgroundRuns, at, items: sameLiveWork(gathered.items, next) ? gathered.items : next };
  return gathered.items;
}

export function LiveWorkPill() {
  const navigate = useNavigate();
  const pathname = useRouterState({ select: (s) => s.location.pathname });
  const activeId = useChat((s) => s.activeConversationId);
  const finished = useStore(finishedWork, (s) => s.finished);
  const [open, setOpen] = useState(false);
  // Regathered at least every minute, so old hand-offs drop out.
  const [gatherAt, setGatherAt] = useState(() => clock.now());
  useEffect(() => {
    const id = setInterval(() => setGatherAt(clock.now()), 60_000);
    return () => clearInterval(id);
  }, []);
  const extra = useExtraLiveWork();
  const chat = useFramedChat((s) => gatheredChatWork(s, gatherAt));
  const live = useMemo(() => mergeLiveWork({ ...extra, chat }), [chat, extra]);
  useEffect(() => {
    publishLiveAgents(live);
    publishLiveIndex(liveIndex(live));
  }, [live]);
  useEffect(() => () => publishLiveIndex({ conversations: {}, spaces: {} }), []);
  const outcome = useRef(extra.outcome);
  outcome.current = extra.outcome;
  const before = useRef<LiveWorkItem[]>([]);
  const here = useRef(pathname);
  here.current = pathname;
  useEffect(() => {
    const prev = before.current;
    before.current = live;
    const next = nextFinished(prev, live, finishedWork.get().finished, {
      now: clock.now(), conversations: chatStore.get().conversations, backgroundRuns: chatStore.get().backgroundRuns,
      lookingAt: (item) => lookingAt(item, here.current),
      failed: (_c, messageId) => outcomes.get(messageId) === 'failed',
      outcome: (item) => outcome.current(item),
    });
    const cur = finishedWork.get().finished;
    if (next.length !== cur.length || next.some((i, n) => i !== cur[n])) finishedWork.set({ finished: next });
  }, [live]);
  // Finished work the member is now looking at leaves the tray.
  useEffect(() => {
    const clean = () => {
      const cur = finishedWork.get().finished;
      const keep = cur.filter((i) => !lookingAt(i, here.current));
      if (keep.length !== cur.length) finishedWork.set({ finished: keep });
    };
    clean();
    window.addEventListener('focus', clean);
    return () => window.removeEventListener('focus', clean);
  }, [pathname, activeId]);
  const summary = liveSummary(live, finished, agentLabel);
  const now = useNow(summary?.state === 'working');
  useEffect(() => {
    if (!summary && open) setOpen(false);
  }, [summary, open]);
  if (!summary) return null;
  const elapsed = (from: number | null) => (from === null ? null : formatDuration(Math.max(0, now - from)));
  const go = (item: LiveWorkItem) => {
    setOpen(false);
    if (item.finishedAt) dismissFinished(item.key);
    const t = item.target;
    if (t.kind === 'agent') {
      void navigate({ to: '/agents/$id', params: { id: t.agentId } });
      return;
    }
    if (t.kind === 'inbox') {
      void navigate({ to: '/inbox' });
      return;
    }
    if (t.kind === 'run') {
      void navigate({ to: '/spaces/$id/runs/$runId', params: { id: t.spaceId, runId: t.runId }, search: t.jobId ? { job: t.jobId } : {} });
      return;
    }
    if (t.kind === 'task') {
      void navigate({ to: '/spaces/$id/tasks/$taskId', params: { id: t.spaceId, taskId: t.taskId } });
      return;
    }
    const c = getConversation(t.conversationId);
    const turning = c && (c.turnState === 'streaming' || c.turnState === 'awaiting_confirm');
    if (c && !c.spaceId && (pathname === '/chat' || turning)) {
      setActive(c.id);
      void navigate({ to: '/chat' });
    } else {
      void navigate({ to: '/chat/$conversationId', params: { conversationId: t.conversationId }, search: t.messageId ? { message: t.messageId } : {} });
    }
  };
  // The tray's rows are built only while it is open: a long inbox can make a thousand.
  const groups = open ? trayGroups(live, finished) : [];
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button type="button" data-slot="live-work-pill" data-state-live={summary.state} aria-label={`Show live work: ${summary.label}`}
          className="mx-2 mb-1 flex h-7 min-w-0 items-center gap-2 rounded-full border border-line bg-surface px-2.5 text-[0.75rem] text-text-secondary hover:bg-surface-hover">
          <StateDot state={summary.state} />
          <span className={cn('min-w-0 flex-1 truncate text-left', summary.state === 'waiting' && 'text-warning')}>{summary.label}</span>
          {summary.state === 'working' && <span className="tabular-nums text-text-tertiary">{elapsed(summary.startedAt)}</span>}
        </button>
      </PopoverTrigger>
      <PopoverContent data-slot="live-work-tray" className="w-80 p-1.5">
        <h2 className="px-2 py-1 text-[0.75rem] font-semibold">Live work</h2>
        {groups.length === 0 && <p className="px-2 py-3 text-text-tertiary">Nothing is running.</p>}
        {groups.map((g) => (
          <section key={g.title} aria-label={g.title}>
            <h3 className="px-2 pt-2 pb-1 text-[0.6875rem] font-medium uppercase tracking-wide text-text-tertiary">{g.title}</h3>
            <ul>
              {g.items.map((item) => (
                <li key={item.key} data-slot="live-work-row" data-key={item.key} className="group flex items-center gap-1 rounded-[var(--wendral-radius)] hover:bg-surface-hover">
                  <button type="button" onClick={() => go(item)} className="flex min-w-0 flex-1 items-center gap-2 px-2 py-1.5 text-left">
                    <Avatar name={agentLabel(item)} size={22} state={item.state === 'working' || item.state === 'waiting' ? item.state : null} />
                    <span className="min-w-0 flex-1">
                      <span className="block truncate"><span className="font-medium">{agentLabel(item)}</span> {whatOf(item)}</span>
                      <span className="block truncate text-[0.75rem] text-text-tertiary">{placeOf(item)}</span>
                    </span>
                    {!item.finishedAt && <span className="tabular-nums text-[0.75rem] text-text-tertiary">{elapsed(item.startedAt)}</span>}
                  </button>
                  {item.finishedAt && (
                    <Button size="icon-sm" variant="ghost" aria-label={`Dismiss ${agentLabel(item)} ${whatOf(item)}`} onClick={() => dismissFinished(item.key)}>
                      <X className="size-3.5" aria-hidden="true" />
                    </Button>
                  )}
                </li>
              ))}
            </ul>
          </section>
        ))}
      </PopoverContent>
    </Popover>
  );
}
