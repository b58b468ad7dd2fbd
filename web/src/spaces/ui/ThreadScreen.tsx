// One conversation of a space: its feed (history, then what the thread
// stream brings), live runs with their stop, pending gates as approval
// cards, and the composer that posts a message or composes a task.
import { useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useParams } from '@tanstack/react-router';
import { FileText, MessageSquareLock, Pin, PinOff, Square } from 'lucide-react';
import { ApiServerError } from '../../gateway/errors';
import { api, apiPath, withQuery } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { decideGate } from '../../inbox/api';
import { directoryName } from '../../inbox/runtime';
import { relativeTime } from '../../inbox/summary';
import { ApprovalCard } from '../../inbox/ui/ApprovalCard';
import { ownDecisionReceipt } from '../../inbox/gateView';
import { Avatar } from '../../kit/Avatar';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Textarea } from '../../kit/Input';
import { Notice } from '../../kit/Notice';
import { Skeleton } from '../../kit/Skeleton';
import { Switch } from '../../kit/Switch';
import { Hint } from '../../kit/Tooltip';
import { useFavorite } from '../../layout/useFavorite';
import { useAgentsDirectory } from '../../lib/directory';
import { spaceFullQuery } from '../../lib/spaces';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import type { SpaceRecord } from '../api';
import type { Entry, LiveRun } from '../stream';
import {
  composeTask, entryText, fetchRun, fetchThread, fetchThreadEntries, mergeFeed, postThreadEntry, runControl, stopRunQuestion, threadEntriesKey, threadFiles, threadGatesKey, threadKey,
  type ComposeReceipt as Receipt,
} from '../work';
import { AssistantPanel } from './AssistantPanel';
import { ThreadFilesPanel } from './ThreadFilesPanel';
import { ComposeReceipt, type AgentChoice } from './ComposeReceipt';
import { SpaceFrame } from './SpaceNav';
import { useLiveView } from './useLiveView';

interface Gate { id: string; kind?: string; summary?: string; question?: string; command?: string; expiresAt?: string | null }

function LiveRunRow({ run, agent, memberId }: { run: LiveRun; agent: string; memberId: string | null }) {
  const [question, setQuestion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const stop = async () => {
    setBusy(true);
    try {
      await runControl(run.runId, 'stop');
      setQuestion(null);
    } catch {
      toast('error', "Couldn't stop this run.");
    } finally {
      setBusy(false);
    }
  };
  const ask = async () => {
    let q: string | null;
    try {
      q = stopRunQuestion(await fetchRun(run.runId), agent, memberId);
    } catch {
      q = `Stop ${agent}’s run? Someone else started it.`;
    }
    if (q) setQuestion(q);
    else void stop();
  };
  return (
    <div data-slot="thread-live-run" data-run={run.runId} className="flex gap-2 rounded-xl border border-dashed border-line p-3">
      <Avatar name={agent} size={24} />
      <div className="min-w-0 flex-1">
        <p className="text-[0.8125rem] font-medium">{agent} <span className="font-normal text-text-tertiary">{run.status ?? 'Working'}</span></p>
        {run.text && <p className="whitespace-pre-wrap text-text-secondary">{run.text}</p>}
      </div>
      <Button variant="ghost" size="sm" disabled={busy} onClick={() => void ask()}><Square className="size-3" aria-hidden="true" />Stop</Button>
      <ConfirmDialog open={question !== null} onOpenChange={(o) => !o && setQuestion(null)} title={question ?? ''} confirmLabel="Stop run" cancelLabel="Keep running" destructive busy={busy} onConfirm={() => void stop()} />
    </div>
  );
}

export function ThreadScreen() {
  const { id, threadId } = useParams({ from: '/_app/spaces/$id/threads/$threadId' });
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const directory = useAgentsDirectory(true);
  const full = useQuery(spaceFullQuery(id));
  const space = full.data as SpaceRecord | undefined;
  const thread = useQuery({ queryKey: threadKey(threadId), queryFn: () => fetchThread(threadId), retry: (n, e) => !(e instanceof ApiServerError && (e.status === 404 || e.status === 403)) && n < 2 });
  const history = useQuery({ queryKey: threadEntriesKey(threadId), queryFn: () => fetchThreadEntries(threadId) });
  const gates = useQuery({
    queryKey: threadGatesKey(threadId),
    queryFn: async () => (await api.api.getList<Gate>(withQuery(apiPath('threads', threadId, 'gates'), { state: 'pending' }))).items,
  });
  const live = useLiveView('thread', threadId, () => {
    void queryClient.invalidateQueries({ queryKey: threadGatesKey(threadId) });
    void queryClient.invalidateQueries({ queryKey: ['tasks'] });
  });
  const feed = useMemo(() => mergeFeed(history.data ?? [], live.entries), [history.data, live.entries]);
  const [draft, setDraft] = useState('');
  const [asTask, setAsTask] = useState(false);
  const [sending, setSending] = useState(false);
  const [sendError, setSendError] = useState<string | null>(null);
  const [receipts, setReceipts] = useState<Receipt[]>([]);
  const [privately, setPrivately] = useState(false);
  const [filesOpen, setFilesOpen] = useState(false);
  const title = thread.data?.title?.trim() || 'Conversation';
  useTitle(space ? `${title} · ${space.name}` : title);
  // Threads reach the favourites only from here; the label is kept for when the thread is out of reach.
  const pin = useFavorite({ kind: 'thread', id: threadId, spaceId: id, label: title });
  const pinLabel = pin.on ? 'Unpin' : 'Pin';

  const agentName = (agentId: string | null | undefined) => (agentId && directoryName(directory.data, agentId)) || 'Agent';
  const who = (e: Entry) => {
    if (e.authorKind === 'agent') return agentName(e.authorId);
    if (e.authorKind === 'human') return !e.authorId || e.authorId === memberId ? 'You' : (space?.members?.find((m) => m.id === e.authorId)?.displayName ?? 'A teammate');
    return 'System';
  };
  const agents: AgentChoice[] = (space?.members ?? []).filter((m) => m.kind === 'agent').map((m) => ({ id: m.id, name: m.displayName ?? m.name ?? agentName(m.id) }));

  const send = async () => {
    const text = draft.trim();
    if (!text || sending) return;
    setSending(true);
    setSendError(null);
    try {
      if (asTask) {
        const receipt = await composeTask(id, { text, threadId, channelId: thread.data?.channelId ?? undefined });
        setReceipts((list) => [...list, receipt]);
      } else {
        await postThreadEntry(threadId, { text });
      }
      setDraft('');
      void queryClient.invalidateQueries({ queryKey: threadEntriesKey(threadId) });
    } catch {
      setSendError('Couldn’t send — try again.');
    } finally {
      setSending(false);
    }
  };

  const status = thread.error instanceof ApiServerError ? thread.error.status : null;
  if (status === 404 || status === 403) {
    return (
      <SpaceFrame spaceId={id} slot="space-thread">
        <div data-slot="thread-not-found" className="flex flex-1 flex-col items-center justify-center gap-1 text-center">
          <h2 className="font-semibold">Conversation not found</h2>
          <p className="text-text-secondary">It may have been archived, or you’re not a member of its space.</p>
        </div>
      </SpaceFrame>
    );
  }
  const runs = Object.values(live.runs).filter((r) => !r.done);
  return (
    <SpaceFrame spaceId={id} channelId={thread.data?.channelId ?? undefined} slot="space-thread">
      {/* A container, so that a side panel narrowing the column folds the header's buttons to icons before the title is cut. */}
      <div data-slot="thread-column" className="@container flex min-w-0 flex-1 flex-col">
        <header className="flex items-center gap-2 border-b border-line px-6 py-3">
          <h2 data-slot="thread-title" title={thread.isPending ? undefined : title} className="min-w-0 flex-1 truncate text-base font-semibold">{thread.isPending ? <Skeleton className="h-5 w-40" /> : title}</h2>
          <Hint label={pinLabel}>
            <Button size="sm" variant="ghost" aria-label={pinLabel} data-slot="thread-pin" data-pinned={pin.on} disabled={!pin.scope || !thread.data} className="@max-xl:w-7 @max-xl:px-0" onClick={pin.toggle}>
              {pin.on ? <PinOff className="size-3.5" aria-hidden="true" /> : <Pin className="size-3.5" aria-hidden="true" />}<span className="@max-xl:sr-only">{pinLabel}</span>
            </Button>
          </Hint>
          <Hint label="Files">
            <Button size="sm" variant={filesOpen ? 'secondary' : 'ghost'} aria-label="Files" aria-pressed={filesOpen} className="@max-xl:w-7 @max-xl:px-0" onClick={() => {
              setFilesOpen((v) => !v);
              setPrivately(false);
            }}>
              <FileText className="size-3.5" aria-hidden="true" /><span className="@max-xl:sr-only">Files</span>
            </Button>
          </Hint>
          <Hint label="Ask Wendral privately">
            <Button size="sm" variant={privately ? 'secondary' : 'ghost'} aria-label="Ask Wendral privately" aria-pressed={privately} className="@max-xl:w-7 @max-xl:px-0" onClick={() => {
              setPrivately((v) => !v);
              setFilesOpen(false);
            }}>
              <MessageSquareLock className="size-3.5" aria-hidden="true" /><span className="@max-xl:sr-only">Ask Wendral privately</span>
            </Button>
          </Hint>
        </header>
        <div data-slot="thread-feed" className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-6 py-4">
          {live.error && live.error !== 'command_unavailable' && <p className="text-[0.75rem] text-text-tertiary">New messages couldn’t be loaded.</p>}
          {history.isPending ? <Skeleton className="h-24" /> : history.isError && feed.length === 0 ? (
            <Notice tone="error" title="Couldn’t load this conversation" actions={<Button size="sm" variant="secondary" onClick={() => void history.refetch()}>Try again</Button>} />
          ) : feed.length === 0 ? (
            <div className="py-12 text-center">
              <p className="font-medium">Nothing here yet</p>
              <p className="text-text-secondary">Send a message to get started — humans and agents share this feed.</p>
            </div>
          ) : (
            <ol className="flex flex-col gap-3">
              {history.isError && <li className="text-[0.75rem] text-text-tertiary">Some conversation history couldn’t load.</li>}
              {feed.map((e) => (
                <li key={e.id} data-slot="thread-entry" data-entry={e.id} className="flex gap-2">
                  <Avatar name={who(e)} size={24} />
                  <div className="min-w-0">
                    <p className="text-[0.8125rem]"><span className="font-medium">{who(e)}</span> <span className="text-text-tertiary">{relativeTime(e.createdAt, Date.now())}</span></p>
                    <p className="whitespace-pre-wrap">{entryText(e)}</p>
                  </div>
                </li>
              ))}
            </ol>
          )}
          {runs.map((r) => <LiveRunRow key={r.runId} run={r} agent={agentName(r.agentId)} memberId={memberId} />)}
          {(gates.data ?? []).map((g) => (
            <ApprovalCard key={g.id} variant="inline" title={g.kind === 'elicitation' ? 'Needs your answer' : 'Needs your approval'} description={g.summary ?? g.question} command={g.command} commandLabel="Shell command" expiresAt={g.expiresAt} chord
              onDecide={async (approve) => {
                await decideGate(g.id, approve ? { kind: 'accept' } : { kind: 'reject' });
                void queryClient.invalidateQueries({ queryKey: threadGatesKey(threadId) });
                return ownDecisionReceipt(approve);
              }} />
          ))}
          {receipts.map((r) => (
            <ComposeReceipt key={r.taskId} spaceId={id} receipt={r} agents={agents} onChanged={(next) => setReceipts((list) => list.map((x) => (x.taskId === next.taskId ? next : x)))} />
          ))}
        </div>
        <form data-slot="thread-composer" className="flex flex-col gap-1.5 border-t border-line px-6 py-3" onSubmit={(e) => {
          e.preventDefault();
          void send();
        }}>
          <Textarea aria-label="Message" placeholder="Message this thread…" rows={2} value={draft} onChange={(e) => setDraft(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !e.shiftKey) {
                e.preventDefault();
                void send();
              }
            }} />
          <div className="flex items-center gap-3 text-[0.75rem] text-text-tertiary">
            <span className="min-w-0 truncate @max-md:hidden">Enter to send · Shift+Enter for a new line</span>
            <label className="ml-auto flex shrink-0 items-center gap-1.5 whitespace-nowrap">
              <Switch checked={asTask} onCheckedChange={setAsTask} aria-label="Make it a task" />Make it a task
            </label>
            <Button size="sm" type="submit" disabled={sending || !draft.trim()}>Send</Button>
          </div>
          {sendError && <p role="alert" className="text-danger">{sendError}</p>}
        </form>
      </div>
      {privately && <AssistantPanel spaceId={id} threadId={threadId} onClose={() => setPrivately(false)} />}
      {filesOpen && <ThreadFilesPanel spaceId={id} files={threadFiles(feed)} onClose={() => setFilesOpen(false)} />}
    </SpaceFrame>
  );
}
