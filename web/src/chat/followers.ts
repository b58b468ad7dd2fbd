// Live followers of a chat turn handed to an agent: the agent-reply follower,
// the working trace, background tracking of a run, and run replays.
import { apiPath } from '../gateway/api';
import { log } from '../lib/log';
import { FrameBatcher, SubFrameAssembler, toLiveSubFrame } from './assembler';
import { clock, type TimerHandle } from './clock';
import { adoptPersistedReply, settleFromThread, toolCallsOf } from './history';
import { newId } from './ids';
import { markRunningComplete, reconcileFinalText } from './parts';
import * as store from './store';
import { transport } from './transport';
import type { ChatFrame, ThreadEntry } from './types';

export const BACKSTOP_MS = 1_200_000;
export const RUN_POLL_MS = 5_000;
export const NO_RESPONSE = 'The agent didn’t respond — the connection dropped.';
const TERMINAL = new Set(['completed', 'failed', 'cancelled']);
const EFFORTS = new Set(['low', 'medium', 'high', 'xhigh', 'max']);

const backstops = new Map<string, TimerHandle>();
const polls = new Map<string, TimerHandle>();

function clearBackstop(convId: string): void {
  clock.clearTimeout(backstops.get(convId));
  backstops.delete(convId);
}

function alive(convId: string, msgId: string): boolean {
  const c = store.getConversation(convId);
  return !!c && !store.isStopped(convId) && c.liveTurnId === msgId;
}

function finish(convId: string): void {
  clearBackstop(convId);
  store.handedToAgent.delete(convId);
  const c = store.getConversation(convId);
  if (c?.turnState === 'streaming') store.updateConversation(convId, (x) => void (x.turnState = 'idle'));
}

function failNoResponse(convId: string, msgId: string): void {
  store.outcomes.set(msgId, 'failed');
  store.updateConversation(convId, (x) => {
    x.messages.push(store.systemMessage('error', NO_RESPONSE));
    x.turnState = 'error';
  });
}

/** A message entry built from a "sub_message" frame. */
function entryOfSubMessage(d: Record<string, unknown>, agentId: string): ThreadEntry {
  return {
    id: typeof d.entryId === 'string' ? d.entryId : newId('msg'), type: 'message', authorKind: 'agent',
    authorId: typeof d.agentId === 'string' ? d.agentId : agentId, channel: typeof d.channel === 'string' ? d.channel : 'human_to_agent',
    runId: typeof d.runId === 'string' ? d.runId : null, createdAt: typeof d.createdAt === 'string' ? d.createdAt : new Date(clock.now()).toISOString(),
    payload: { text: d.text, reasoning: d.reasoning, toolCalls: d.toolCalls, attachments: d.attachments, relayedFrom: d.relayedFrom, conversationId: d.conversationId },
  };
}

/** Follows the agent's thread for a turn handed to it. */
export function startAgentFollower(convId: string, msgId: string, target: { agentId: string; threadId?: string | null; runId?: string }): void {
  if (!alive(convId, msgId)) return;
  store.updateMessage(convId, msgId, (m) => void (m.serverAccepted = true));
  store.handedToAgent.add(convId);
  const assembler = new SubFrameAssembler();
  const batcher = new FrameBatcher((frames) => {
    if (alive(convId, msgId)) store.updateMessage(convId, msgId, (m) => assembler.apply(m, frames));
  });
  let adopted = false;
  let done = false;
  if (target.threadId) {
    clearBackstop(convId);
    backstops.set(convId, clock.setTimeout(() => {
      void settleFromThread(convId, msgId).then((ok) => {
        if (!ok && store.getConversation(convId)?.turnState === 'streaming') {
          store.handedToAgent.delete(convId);
          failNoResponse(convId, msgId);
        }
      });
    }, BACKSTOP_MS));
  }
  const end = () => {
    done = true;
    transport().unsubscribeScope(`${convId}:reply`);
    finish(convId);
  };
  const onFrame = (frame: ChatFrame) => {
    if (done || !alive(convId, msgId)) return;
    const d = (frame.data ?? {}) as Record<string, unknown>;
    const conv = typeof d.conversationId === 'string' ? d.conversationId : null;
    const c = store.getConversation(convId)!;
    if (conv && conv !== c.id && conv !== c.serverConversationId) return;
    const live = toLiveSubFrame(frame);
    if (live) return batcher.push(live);
    batcher.flush();
    switch (frame.kind) {
      case 'sub_effort':
        if (typeof d.effort === 'string' && EFFORTS.has(d.effort)) store.updateMessage(convId, msgId, (m) => void (m.effort = d.effort as string));
        return;
      case 'sub_status':
        store.updateMessage(convId, msgId, (m) => {
          m.runStatus = String(d.status ?? '');
          if (typeof d.runId === 'string' && d.runId !== m.runId) {
            m.runId = d.runId;
            if (typeof d.startedAt === 'string') m.runStartedAt = d.startedAt;
            if (typeof d.entryId === 'string') m.runEntryId = d.entryId;
          }
        });
        if (d.status === 'failed' && target.threadId) end();
        return;
      case 'sub_message': {
        const entry = entryOfSubMessage(d, target.agentId);
        if (!adopted) {
          adopted = true;
          adoptPersistedReply(convId, msgId, entry, false);
          store.updateMessage(convId, msgId, (m) => {
            m.agentId = entry.authorId;
            if (entry.runId) m.runId = entry.runId;
          });
        } else {
          store.updateConversation(convId, (x) => void x.messages.push({
            id: `msg_${entry.id}`, kind: 'assistant', text: String(d.text ?? ''), parts: [{ type: 'text', id: newId('txt'), text: String(d.text ?? '') }],
            createdAt: entry.createdAt, agentId: entry.authorId, agentReply: { agentId: target.agentId, threadId: target.threadId ?? null },
          }));
        }
        if (target.threadId) end();
        return;
      }
      case 'sub_approval':
        store.updateMessage(convId, msgId, (m) => {
          markRunningComplete(m);
          m.runStatus = 'waiting_on_human';
          m.approval = { gateId: d.gateId as string | undefined, entryId: d.entryId as string | undefined, action: d.action as string | undefined, summary: d.summary as string | undefined };
        });
        return;
      case 'sub_question':
        store.updateMessage(convId, msgId, (m) => {
          markRunningComplete(m);
          m.runStatus = 'waiting_on_human';
          const qid = String(d.questionId ?? '');
          if (!m.parts.some((p) => p.type === 'question' && p.questionId === qid)) m.parts = [...m.parts, { type: 'question', id: qid, questionId: qid, question: String(d.question ?? ''), options: d.options ?? null, answeredWith: null }];
        });
        return;
      case 'sub_gap':
        void settleFromThread(convId, msgId).then((ok) => ok && end());
        return;
      case 'sub_done':
        end();
        return;
      default:
        log.debug('[chat] reply-sub: ignoring unrecognized sub-frame kind');
    }
  };
  const cmd = target.runId && !target.threadId ? 'chat_run_replay' : 'chat_thread_subscribe';
  const args = cmd === 'chat_run_replay' ? { runId: target.runId } : { agentId: target.agentId, threadId: target.threadId, consumerSettles: true };
  void transport().stream(cmd, {
    args, scope: `${convId}:reply`, onFrame,
    onClose: () => {
      batcher.flush();
      clearBackstop(convId);
      if (done) return;
      done = true;
      const c = store.getConversation(convId);
      if (c?.turnState !== 'streaming' || c.liveTurnId !== msgId) return void store.handedToAgent.delete(convId);
      void settleFromThread(convId, msgId).then((ok) => {
        store.handedToAgent.delete(convId);
        if (ok) return;
        const m = store.getConversation(convId)?.messages.find((x) => x.id === msgId);
        if (target.threadId && m?.runId) trackInBackground(convId, msgId, m.runId, target.agentId);
        else if (store.getConversation(convId)?.turnState === 'streaming') failNoResponse(convId, msgId);
      });
    },
  });
}

/** Reads a run every 5 s until it ends, then settles the turn from the thread and announces it. */
export function trackInBackground(convId: string, msgId: string, runId: string, agentId?: string): void {
  const runs = store.chatStore.get().backgroundRuns;
  if (runs[runId]) return;
  store.chatStore.set((s) => ({ backgroundRuns: { ...s.backgroundRuns, [runId]: { runId, agentId, convId, msgId, startedAt: clock.now(), phase: 'tracking', notified: false } } }));
  store.updateMessage(convId, msgId, (m) => {
    if (!m.runStatus || ['started', 'dispatched', 'warming_up_sandbox'].includes(m.runStatus)) m.runStatus = 'background_polling';
  });
  const poll = () => {
    polls.set(runId, clock.setTimeout(async () => {
      try {
        const answer = await transport().get<{ run?: { status?: string }; status?: string }>(apiPath('runs', runId));
        const status = answer?.run?.status ?? answer?.status;
        if (status && TERMINAL.has(status)) {
          polls.delete(runId);
          await settleFromThread(convId, msgId);
          const notified = store.chatStore.get().backgroundRuns[runId]?.notified ?? false;
          store.chatStore.set((s) => ({ backgroundRuns: { ...s.backgroundRuns, [runId]: { ...s.backgroundRuns[runId], phase: 'done', notified: true } } }));
          if (!notified && !(store.chatStore.get().activeConversationId === convId && transport().windowFocused())) {
            transport().notify(agentId ? `${store.agentName(agentId)} finished` : 'Agent finished', 'Tap to view the reply');
          }
          return;
        }
      } catch {
        // the next interval tries again
      }
      poll();
    }, RUN_POLL_MS));
  };
  poll();
}

/** Follows the agent's working trace and the assistant's thread while an agent works on a turn. */
export function startWorkingTrace(convId: string, msgId: string): void {
  const c = store.getConversation(convId);
  const m = c?.messages.find((x) => x.id === msgId);
  if (!c || !m?.working) return;
  store.tracing.add(convId);
  const { agentId, threadId } = m.working;
  const assembler = new SubFrameAssembler();
  const batcher = new FrameBatcher((frames) => {
    if (alive(convId, msgId)) store.updateMessage(convId, msgId, (x) => assembler.apply(x, frames, 'workingParts'));
  });
  let assistantFollowing = false;
  const closeTools = () => store.updateMessage(convId, msgId, (x) => markRunningComplete(x, 'workingParts'));
  const startRecovery = () => {
    if (store.getConversation(convId)?.turnState === 'streaming' && !store.recovering.has(convId) && !assistantFollowing) void store.recoverWendralTurn(convId, msgId);
  };
  clearBackstop(convId);
  backstops.set(convId, clock.setTimeout(startRecovery, BACKSTOP_MS));
  if (c.wendralThreadId) {
    assistantFollowing = true;
    void transport().stream('chat_thread_subscribe', {
      args: { agentId: 'wendral', threadId: c.wendralThreadId }, scope: convId,
      onFrame: (frame) => {
        const d = (frame.data ?? {}) as Record<string, unknown>;
        if (frame.kind !== 'sub_message' || d.channel !== 'wendral_reply' || !alive(convId, msgId)) return;
        if (store.getConversation(convId)?.turnState !== 'streaming') return;
        const entry = entryOfSubMessage(d, 'wendral');
        adoptPersistedReply(convId, msgId, { ...entry, channel: 'wendral_reply', authorKind: 'agent' });
        clearBackstop(convId);
      },
      onClose: () => {
        assistantFollowing = false;
        startRecovery();
      },
    });
  }
  void transport().stream('chat_thread_subscribe', {
    args: { agentId, threadId, consumerSettles: true }, scope: convId,
    onFrame: (frame) => {
      if (!alive(convId, msgId)) return;
      const live = toLiveSubFrame(frame);
      if (live) return batcher.push(live);
      batcher.flush();
      const d = (frame.data ?? {}) as Record<string, unknown>;
      if (frame.kind === 'sub_status' && (d.status === 'failed' || d.status === 'cancelled')) closeTools();
      else if (frame.kind === 'sub_message' || frame.kind === 'sub_question' || frame.kind === 'sub_done') closeTools();
      else if (frame.kind === 'sub_approval') {
        closeTools();
        store.updateMessage(convId, msgId, (x) => void (x.approval = { gateId: d.gateId as string | undefined, entryId: d.entryId as string | undefined, action: d.action as string | undefined, summary: d.summary as string | undefined }));
      }
    },
    onClose: () => {
      batcher.flush();
      if (!assistantFollowing) startRecovery();
    },
  });
}

/** Replays a run into a conversation (a new one, or the empty idle active one). */
export function replayRun(runId: string, agentId?: string): string {
  const active = store.activeConversation();
  const convId = active.messages.length === 0 && active.turnState === 'idle' ? active.id : store.newConversation();
  const msg = { id: newId('msg'), kind: 'assistant' as const, text: '', parts: [], createdAt: new Date(clock.now()).toISOString(), revealPending: true, agentId: agentId ?? null, runId };
  store.updateConversation(convId, (x) => {
    x.messages.push(msg);
    x.turnState = 'streaming';
    x.liveTurnId = msg.id;
  });
  startAgentFollower(convId, msg.id, { agentId: agentId ?? '', runId });
  return convId;
}

export function resetFollowers(): void {
  for (const t of [...backstops.values(), ...polls.values()]) clock.clearTimeout(t);
  backstops.clear();
  polls.clear();
}

// re-exported for the chat screen's tool rows
export { toolCallsOf, reconcileFinalText };
