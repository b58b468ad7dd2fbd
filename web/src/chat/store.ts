// The conversation store and its turn engine: what a send records and
// streams, how each chat frame changes the conversation, how a turn ends, is
// stopped, retried, queued, confirmed and recovered after a dropped stream.
import { apiPath, withQuery } from '../gateway/api';
import { ApiServerError, GatewayError } from '../gateway/errors';
import { log } from '../lib/log';
import { createStore } from '../lib/store';
import { clock, frameElapsed, type TimerHandle } from './clock';
import { adoptPersistedReply, latestAgentReply, readEntries } from './history';
import { newId } from './ids';
import {
  addTool, appendReasoning, appendText, awaitedCall, closeReasoning, finishTool, hasCall, markRunningComplete,
  reconcileFinalText, setProgress, updateCall,
} from './parts';
import { errorText, INTERRUPTED, parseStatusBody, isWalletRefusal } from './rules';
import { transport } from './transport';
import type { ChatFrame, Conversation, Message, Outcome, QueuedTurn, SentTurn, ThreadEntry, TurnState } from './types';
import { resetFollowers, startAgentFollower, startWorkingTrace } from './followers';
import { afterModelChange, currentModelCaps, reasoningControl, thinkingFields } from './modelControl';

export const QUEUE_CAP = 5;
export const WATCHDOG_MS = 30_000;
export const WATCHDOG_AFTER_STEP_MS = 720_000;
export const RECOVERY_WAITS_MS = [1_500, 3_000, 5_000, 8_000, 12_000, ...Array<number>(12).fill(15_000)];
export const CONVERSATION_CAP = 250;
export const WATCHDOG_TEXT = 'The assistant lost its connection before confirming this finished — check whether it completed before asking again.';
export const LIMIT_TEXT = `You’ve reached your limit of ${CONVERSATION_CAP} saved chats.`;

export interface BackgroundRun { runId: string; agentId?: string; convId: string; msgId: string; startedAt: number; phase: 'tracking' | 'done'; notified: boolean }

export interface ChatState {
  conversations: Record<string, Conversation>;
  activeConversationId: string;
  userSendSeq: number;
  walletBlocked: boolean;
  selectedModelSlug: string | null;
  thinkingEnabled: boolean;
  thinkingLevel: 'low' | 'medium' | 'high' | 'xhigh' | 'max' | null;
  permission: 'default' | 'auto-review' | 'full';
  backgroundRuns: Record<string, BackgroundRun>;
  lastSeenById: Record<string, string>;
  composerSeed: { conversationId: string; text: string } | null;
  notices: Array<{ id: number; conversationId: string; text: string }>;
}

function emptyConversation(id = newId('conv')): Conversation {
  return { id, createdAt: new Date(clock.now()).toISOString(), messages: [], turnState: 'idle', queuedTurns: [], replyTarget: null, pendingConfirm: null, liveTurnId: null };
}

function initialState(): ChatState {
  const first = emptyConversation();
  return {
    conversations: { [first.id]: first }, activeConversationId: first.id, userSendSeq: 0, walletBlocked: false,
    selectedModelSlug: null, thinkingEnabled: true, thinkingLevel: null, permission: 'default', backgroundRuns: {}, lastSeenById: {},
    composerSeed: null, notices: [],
  };
}

export const chatStore = createStore<ChatState>(initialState());

// ---- bookkeeping beside the store ------------------------------------------

const stopped = new Set<string>();
export const handedToAgent = new Set<string>();
export const recovering = new Set<string>();
export const tracing = new Set<string>();
const watchdogs = new Map<string, TimerHandle>();
export const outcomes = new Map<string, Outcome>();
const retried = new Set<string>();
// Messages whose turn has ended: later frames of their stream change nothing.
const ended = new Set<string>();
const announced = new Set<string>();
const pendingText = new Map<string, { convId: string; msgId: string; kind: 'token' | 'reasoning'; text: string }[]>();
let flushScheduled = false;
let flushDeferred = false;
/**
 * Milliseconds into a display frame after which the token flush waits for the
 * next frame (once, never twice in a row): the frame that draws a turn's start
 * has that much to draw already, and its words drawn with it make it too long.
 */
export const FLUSH_ROOM_MS = 12;
let epoch = 0;

export const isStopped = (convId: string) => stopped.has(convId);

// ---- reading and writing ----------------------------------------------------

export const getConversation = (id: string): Conversation | undefined => chatStore.get().conversations[id];
export const activeConversation = (): Conversation => chatStore.get().conversations[chatStore.get().activeConversationId];

export function updateConversation(id: string, change: (c: Conversation) => Conversation | void): void {
  const c = getConversation(id);
  if (!c) return;
  const copy: Conversation = { ...c, messages: c.messages.slice(), queuedTurns: c.queuedTurns.slice() };
  const next = change(copy) ?? copy;
  const before = c.turnState;
  chatStore.set((s) => ({ conversations: { ...s.conversations, [id]: next } }));
  if (before !== next.turnState) onTurnStateChange(id, before, next.turnState);
}

/** Copies the message and hands it to `change`; nothing happens when it is gone. */
export function updateMessage(convId: string, msgId: string, change: (m: Message, c: Conversation) => void): void {
  updateConversation(convId, (c) => {
    const i = c.messages.findIndex((m) => m.id === msgId);
    if (i < 0) return;
    const m = { ...c.messages[i] };
    change(m, c);
    c.messages[i] = m;
  });
}

const findMessage = (c: Conversation, id: string) => c.messages.find((m) => m.id === id);
const lastAssistant = (c: Conversation) => [...c.messages].reverse().find((m) => m.kind === 'assistant');

/** Whether frames of this message's turn still count. */
export function turnAlive(c: Conversation | undefined, msgId: string): boolean {
  if (!c) return false;
  return c.liveTurnId === msgId || (c.pendingConfirm?.messageId === msgId && c.pendingConfirm.sentPast);
}

export function systemMessage(authorLabel: string, text: string): Message {
  return { id: newId('msg'), kind: 'system', authorLabel, text, parts: [{ type: 'text', id: newId('txt'), text }], createdAt: new Date(clock.now()).toISOString() };
}

function appendSystem(convId: string, authorLabel: string, text: string): void {
  updateConversation(convId, (c) => void c.messages.push(systemMessage(authorLabel, text)));
}

// ---- state changes and the queue --------------------------------------------

function onTurnStateChange(convId: string, before: TurnState, after: TurnState): void {
  const c = getConversation(convId);
  if (!c) return;
  if (after === 'idle' && (before === 'streaming' || before === 'awaiting_confirm')) {
    maybeNotify(c);
    const next = c.queuedTurns.find((q) => !q.held);
    if (next) clock.setTimeout(() => sendQueued(convId, next.id), 0);
  }
  if (after === 'error' && c.queuedTurns.some((q) => !q.held)) {
    updateConversation(convId, (x) => void (x.queuedTurns = x.queuedTurns.map((q) => ({ ...q, held: true }))));
  }
}

function maybeNotify(c: Conversation): void {
  const m = lastAssistant(c);
  if (!m || m.text.trim() === '' || announced.has(m.id)) return;
  announced.add(m.id);
  if (transport().windowFocused()) return;
  const title = m.agentId ? `${agentName(m.agentId)} replied` : 'Wendral replied';
  transport().notify(title, m.text.split('\n')[0].slice(0, 140));
}

const agentNames = new Map<string, string>();
export function rememberAgentName(id: string, name: string): void {
  agentNames.set(id, name);
}
export const agentName = (id: string | null | undefined) => (id && agentNames.get(id)) || 'Agent';

function setState(convId: string, state: TurnState): void {
  updateConversation(convId, (c) => void (c.turnState = state));
}

function clearWatchdog(convId: string): void {
  clock.clearTimeout(watchdogs.get(convId));
  watchdogs.delete(convId);
}

function armWatchdog(convId: string, ms: number): void {
  clearWatchdog(convId);
  watchdogs.set(convId, clock.setTimeout(() => {
    watchdogs.delete(convId);
    const c = getConversation(convId);
    if (!c || c.turnState !== 'streaming') return;
    const live = c.liveTurnId;
    if (live) updateMessage(convId, live, (m) => markRunningComplete(m));
    appendSystem(convId, 'error', WATCHDOG_TEXT);
    setState(convId, 'error');
  }, ms));
}

// ---- sending ------------------------------------------------------------------

export interface SendOptions {
  conversationId?: string;
  spaceId?: string;
  spaceAsk?: { channelId?: string; title?: string };
  attachments?: unknown[];
  collections?: unknown[];
  answeredQuestionId?: string;
  answerValue?: string;
  wireText?: string;
  maskingReceipt?: unknown;
  retryOf?: string;
}

function resolveMentions(c: Conversation, mentions: string[]): { mentions: string[]; replyTarget: string | null | undefined } {
  if (mentions.some((m) => m.startsWith('agt_'))) return { mentions, replyTarget: mentions.find((m) => m.startsWith('agt_')) };
  if (mentions.includes('wendral')) return { mentions, replyTarget: null };
  if (c.replyTarget) return { mentions: [...mentions, c.replyTarget], replyTarget: c.replyTarget };
  return { mentions, replyTarget: undefined };
}

export function sendTurn(text: string, mentionIds: string[] = [], options: SendOptions = {}): string | null {
  const state = chatStore.get();
  let convId = options.conversationId ?? state.activeConversationId;
  if (!getConversation(convId)) {
    const fresh = emptyConversation(convId);
    chatStore.set((s) => ({ conversations: { ...s.conversations, [convId]: fresh } }));
  }
  const c = getConversation(convId)!;
  convId = c.id;
  if (c.turnState === 'streaming') return null;
  if (c.turnState === 'awaiting_confirm' && options.retryOf) return null;
  const wireText = options.wireText ?? text;
  if (wireText.trim() === '') return null;

  const { mentions, replyTarget } = resolveMentions(c, mentionIds);
  stopped.delete(convId);
  clearWatchdog(convId);
  const userId = options.retryOf ?? newId('msg');
  const agent = mentions.find((m) => m.startsWith('agt_')) ?? null;
  const idempotencyKey = `turn_${userId}${options.retryOf && agent ? `_r${clock.now().toString(36)}` : ''}`;
  const sent: SentTurn = {
    wireText, maskingReceipt: options.maskingReceipt, mentions, spaceId: options.spaceId ?? c.spaceId, attachments: options.attachments,
    collections: options.collections, answeredQuestionId: options.answeredQuestionId, answerValue: options.answerValue, idempotencyKey,
  };
  const now = new Date(clock.now()).toISOString();
  const user: Message = { id: userId, kind: 'user', text, parts: [{ type: 'text', id: newId('txt'), text }], createdAt: now, sent, attachments: options.attachments, collections: options.collections };
  const assistant: Message = {
    id: newId('msg'), kind: 'assistant', text: '', parts: [], createdAt: now, revealPending: true,
    ...(state.thinkingLevel && !agent ? { effort: state.thinkingLevel } : {}),
    ...(agent ? { agentId: agent, agentReply: { agentId: agent } } : {}),
  };
  if (options.retryOf) retried.add(assistant.id);
  updateConversation(convId, (x) => {
    if (options.retryOf) {
      const at = x.messages.findIndex((m) => m.id === options.retryOf);
      if (at >= 0) x.messages = x.messages.slice(0, at);
    }
    x.messages.push(user, assistant);
    if (replyTarget !== undefined) x.replyTarget = replyTarget;
    if (x.pendingConfirm && x.turnState === 'awaiting_confirm') x.pendingConfirm = { ...x.pendingConfirm, sentPast: true };
    x.turnState = 'streaming';
    x.liveTurnId = assistant.id;
    if (options.spaceId) x.spaceId = options.spaceId;
    if (options.spaceAsk) x.spaceAsk = options.spaceAsk;
  });
  chatStore.set((s) => ({ userSendSeq: s.userSendSeq + 1, walletBlocked: false }));
  listCacheHook?.(convId, text);

  const conv = getConversation(convId)!;
  const body: Record<string, unknown> = {
    text: wireText,
    conversationId: conv.serverConversationId ?? conv.id,
    idempotencyKey,
    mentions,
  };
  if ((options.spaceAsk ?? conv.spaceAsk) && !conv.serverConversationId) body.spaceAsk = options.spaceAsk ?? conv.spaceAsk;
  if (sent.spaceId) body.spaceId = sent.spaceId;
  if (options.maskingReceipt !== undefined) body.maskingReceipt = options.maskingReceipt;
  if (!agent && !sent.spaceId) {
    const model = state.selectedModelSlug;
    if (model) {
      body.model = model;
      Object.assign(body, thinkingFields(reasoningControl(model, currentModelCaps()), { level: state.thinkingLevel, thinking: state.thinkingEnabled }));
    }
    if (state.permission !== 'default') body.permissionMode = state.permission;
  }
  if (options.attachments?.length) body.attachments = options.attachments;
  if (options.collections?.length) body.collections = options.collections;
  if (options.answeredQuestionId) {
    body.answeredQuestionId = options.answeredQuestionId;
    body.answerValue = options.answerValue;
  }
  startStream(convId, assistant.id, body);
  return assistant.id;
}

let listCacheHook: ((convId: string, text: string) => void) | null = null;
let listRefetchHook: (() => void) | null = null;
export function setListHooks(update: (convId: string, text: string) => void, refetch: () => void): void {
  listCacheHook = update;
  listRefetchHook = refetch;
}

function startStream(convId: string, msgId: string, body: Record<string, unknown>): void {
  const myEpoch = epoch;
  void transport().stream('chat_stream', {
    args: { body },
    scope: convId,
    onFrame: (frame) => {
      if (myEpoch === epoch) onFrame(convId, msgId, frame);
    },
    onClose: (error) => {
      if (myEpoch === epoch) onStreamClosed(convId, msgId, error);
    },
  });
}

// ---- frames -------------------------------------------------------------------

export function onFrame(convId: string, msgId: string, frame: ChatFrame): void {
  const c = getConversation(convId);
  if (ended.has(msgId) || !turnAlive(c, msgId)) return;
  const kind = frame.kind;
  if (stopped.has(convId) && kind !== 'done' && kind !== 'error') return;
  const d = (frame.data ?? {}) as Record<string, unknown>;
  if (kind === 'token' || kind === 'reasoning') {
    const text = typeof d.text === 'string' ? d.text : '';
    if (text === '') return;
    const list = pendingText.get(convId) ?? [];
    const last = list[list.length - 1];
    if (last && last.msgId === msgId && last.kind === kind) last.text += text;
    else list.push({ convId, msgId, kind, text });
    pendingText.set(convId, list);
    scheduleFlush();
    return;
  }
  flushText(convId);
  if (watchdogs.has(convId)) {
    if (kind === 'step_finish' || kind === 'final' || kind === 'done' || kind === 'error') clearWatchdog(convId);
    else if (kind === 'step_start') armWatchdog(convId, WATCHDOG_AFTER_STEP_MS);
  }
  applyFrame(convId, msgId, kind, d);
}

function scheduleFlush(): void {
  if (flushScheduled) return;
  flushScheduled = true;
  clock.nextFrame(() => {
    flushScheduled = false;
    if (!flushDeferred && frameElapsed() >= FLUSH_ROOM_MS) {
      flushDeferred = true;
      scheduleFlush();
      return;
    }
    flushDeferred = false;
    for (const convId of [...pendingText.keys()]) flushText(convId);
  });
}

/** Applies the token and reasoning text waiting for the next display frame. */
export function flushText(convId: string): void {
  const list = pendingText.get(convId);
  if (!list || list.length === 0) return;
  pendingText.delete(convId);
  const now = clock.now();
  for (const item of list) {
    const c = getConversation(convId);
    if (!turnAlive(c, item.msgId) || stopped.has(convId)) continue;
    updateMessage(convId, item.msgId, (m) => (item.kind === 'token' ? appendText(m, item.text, now) : appendReasoning(m, item.text, now)));
  }
}

const PLAN_FIELDS = ['intent', 'operation', 'completeness', 'consequence', 'riskTier', 'requiresTool', 'integrations'];

function applyFrame(convId: string, msgId: string, kind: string, d: Record<string, unknown>): void {
  const now = clock.now();
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  switch (kind) {
    case 'step_start': {
      const c = getConversation(convId)!;
      const m = findMessage(c, msgId);
      if (m && hasCall(m, str(d.callId))) return;
      updateMessage(convId, msgId, (x) => addTool(x, d, now));
      return;
    }
    case 'progress':
      updateMessage(convId, msgId, (m) => setProgress(m, str(d.toolUseId), str(d.text)));
      return;
    case 'step_finish':
      updateMessage(convId, msgId, (m, c) => {
        finishTool(m, d, now);
        if (c.pendingConfirm?.awaitingCallId === str(d.callId)) c.pendingConfirm = { ...c.pendingConfirm, awaitingCallId: null };
      });
      return;
    case 'space_ask':
      updateConversation(convId, (c) => {
        c.serverConversationId = str(d.conversationId) || c.serverConversationId;
        c.spaceAskThreadId = str(d.threadId) || c.spaceAskThreadId;
      });
      return;
    case 'accepted':
      updateMessage(convId, msgId, (m) => {
        m.serverAccepted = true;
        if (typeof d.requestId === 'string') m.requestId = d.requestId;
      });
      return;
    case 'plan':
      updateMessage(convId, msgId, (m, c) => {
        m.serverAccepted = true;
        const plan = (typeof d.plan === 'object' && d.plan ? d.plan : {}) as Record<string, unknown>;
        const work: Record<string, unknown> = { intent: d.intent };
        for (const f of PLAN_FIELDS) if (f in plan) work[f] = plan[f];
        m.planWork = work;
        if (typeof d.threadId === 'string' && d.threadId !== '') c.wendralThreadId = d.threadId;
      });
      return;
    case 'confirm': {
      updateConversation(convId, (c) => {
        const i = c.messages.findIndex((m) => m.id === msgId);
        if (i < 0) return;
        const m = { ...c.messages[i] };
        const toolName = typeof d.toolName === 'string' ? d.toolName : null;
        const callId = awaitedCall(m, toolName);
        if (callId) updateCall(m, callId, (call) => ({ ...call, status: 'complete', result: undefined }));
        else markRunningComplete(m);
        c.messages[i] = m;
        const old = c.pendingConfirm;
        if (old && old.messageId !== msgId) {
          const j = c.messages.findIndex((x) => x.id === old.messageId);
          if (j >= 0 && old.awaitingCallId) {
            const om = { ...c.messages[j] };
            updateCall(om, old.awaitingCallId, (call) => ({ ...call, status: 'not_run', notRunReason: 'superseded' }));
            c.messages[j] = om;
          }
        }
        const beside = c.liveTurnId !== msgId;
        c.pendingConfirm = { confirmId: str(d.confirmId), summary: str(d.summary), toolName, awaitingCallId: callId, messageId: msgId, sentPast: beside, detached: false };
        c.pendingConfirmId = c.pendingConfirm.confirmId;
        if (!beside) c.turnState = 'awaiting_confirm';
      });
      return;
    }
    case 'confirm_resolved': {
      updateConversation(convId, (c) => {
        const pc = c.pendingConfirm;
        const confirmId = str(d.confirmId);
        const by = str(d.by);
        const approved = d.approved === true;
        const target = pc && (confirmId === '' || pc.confirmId === confirmId) ? pc : null;
        const mid = target?.messageId ?? msgId;
        const callId = target?.awaitingCallId;
        const i = c.messages.findIndex((m) => m.id === mid);
        if (i >= 0 && callId) {
          const m = { ...c.messages[i] };
          updateCall(m, callId, (call) => {
            if (approved && by !== 'superseded') return call.status === 'complete' && call.result === undefined && !call.error ? { ...call, status: 'running' } : call;
            const reason = by === 'superseded' ? 'superseded' : 'declined';
            const code = reason === 'superseded' ? 'tool_gate_confirm_superseded' : 'tool_gate_confirm_declined';
            return { ...call, status: 'not_run', notRunReason: reason, error: `${code}:${call.toolName}` };
          });
          c.messages[i] = m;
        }
        if (target) {
          c.pendingConfirm = null;
          c.pendingConfirmId = null;
          if (c.turnState === 'awaiting_confirm') c.turnState = 'streaming';
        }
      });
      return;
    }
    case 'clarify':
      appendSystem(convId, 'clarify', str(d.reason));
      return;
    case 'refused':
      appendSystem(convId, 'refused', str(d.reason) || 'This request was refused.');
      return;
    case 'question':
      updateMessage(convId, msgId, (m) => {
        const options = d.options;
        const empty = options === null || options === undefined || (Array.isArray(options) && options.length === 0) || (typeof options === 'object' && Object.keys(options as object).length === 0);
        if (empty || m.parts.some((p) => p.type === 'question' && p.questionId === str(d.questionId))) return;
        closeReasoning(m, now);
        m.parts = [...m.parts, { type: 'question', id: str(d.questionId), questionId: str(d.questionId), question: str(d.question), options, answeredWith: null }];
        m.revealPending = false;
      });
      return;
    case 'artifact_revision':
      updateMessage(convId, msgId, (m) => void (m.reviews = [...(m.reviews ?? []), d].slice(-8)));
      return;
    case 'memory_proposal':
      updateMessage(convId, msgId, (m) => {
        const id = str(d.proposalId);
        const part = {
          type: 'memory_proposal' as const, id, proposalId: id, initiatorHumanId: str(d.initiatorHumanId), content: str(d.content),
          status: (['saved', 'dismissed'].includes(str(d.status)) ? str(d.status) : 'pending') as 'pending' | 'saved' | 'dismissed',
          createdAt: str(d.createdAt), decidedAt: typeof d.decidedAt === 'string' ? d.decidedAt : null,
        };
        const i = m.parts.findIndex((p) => (p.type === 'tool' && p.call.callId === id) || (p.type === 'memory_proposal' && p.proposalId === id));
        m.parts = m.parts.slice();
        if (i >= 0) m.parts[i] = part;
        else m.parts.push(part);
        m.revealPending = false;
      });
      return;
    case 'agent_addressed':
      updateMessage(convId, msgId, (m) => void (m.agentId = str(d.agentId)));
      return;
    case 'handoff': {
      const agentId = str(d.agentId);
      const threadId = typeof d.threadId === 'string' ? d.threadId : null;
      const taskId = typeof d.taskId === 'string' ? d.taskId : null;
      updateMessage(convId, msgId, (m) => {
        m.agentReply = { agentId, threadId, taskId };
        m.serverAccepted = true;
        m.runStatus = 'dispatched';
      });
      if (threadId) startAgentFollower(convId, msgId, { agentId, threadId });
      return;
    }
    case 'agent_working': {
      const first = !findMessage(getConversation(convId)!, msgId)?.working;
      updateMessage(convId, msgId, (m) => {
        m.working = { agentId: str(d.agentId), agentName: str(d.agentName), threadId: str(d.threadId), taskId: typeof d.taskId === 'string' ? d.taskId : undefined };
        m.runStatus = 'agent_working';
      });
      if (str(d.agentName)) rememberAgentName(str(d.agentId), str(d.agentName));
      if (first) startWorkingTrace(convId, msgId);
      return;
    }
    case 'final':
      updateMessage(convId, msgId, (m) => {
        closeReasoning(m, now);
        markRunningComplete(m);
        const text = str(d.text);
        // An empty final after streamed text is the core's closing frame of a
        // failed turn: it carries no answer and no usage, so both stay.
        const closing = text === '' && m.text !== '';
        if (closing) return;
        reconcileFinalText(m, text);
        if (d.usage && typeof d.usage === 'object') m.usage = d.usage as Message['usage'];
        if (typeof d.model === 'string') m.model = d.model;
        if (d.autoRouted === true) m.autoRouted = true;
        if (typeof d.stoppedReason === 'string') m.stoppedReason = d.stoppedReason;
        if (d.citations !== undefined) m.citations = d.citations;
        m.workedMs = Math.max(0, now - Date.parse(m.createdAt));
        m.revealPending = false;
      });
      return;
    case 'cache':
      updateMessage(convId, msgId, (m) => void (m.cache = d));
      return;
    case 'tool_search':
      updateMessage(convId, msgId, (m) => void (m.toolSearches = [...(m.toolSearches ?? []), d]));
      return;
    case 'compaction':
      appendSystem(convId, 'compaction', str(d.summary) || 'Earlier context was summarized to fit the model window.');
      return;
    case 'text_retract':
      updateMessage(convId, msgId, (m) => {
        const keep = typeof d.keep === 'number' ? Math.max(0, Math.floor(d.keep)) : m.text.length;
        let left = keep;
        m.parts = m.parts.map((p) => {
          if (p.type !== 'text') return p;
          const take = Math.min(left, p.text.length);
          left -= take;
          return take === p.text.length ? p : { ...p, text: p.text.slice(0, take) };
        }).filter((p) => p.type !== 'text' || p.text !== '');
        m.text = m.parts.filter((p) => p.type === 'text').map((p) => (p as { text: string }).text).join('');
      });
      return;
    case 'error':
      onErrorFrame(convId, msgId, str(d.message));
      return;
    case 'done':
      onDone(convId, msgId);
      return;
    default:
      log.debug(`[chat] ignoring unknown frame kind ${kind}`);
  }
}

// ---- the end of a turn ----------------------------------------------------------

function removeTurnForLimit(convId: string, msgId: string): void {
  updateConversation(convId, (c) => {
    const i = c.messages.findIndex((m) => m.id === msgId);
    if (i < 0) return;
    const last = i === c.messages.length - 1;
    const userBefore = i > 0 && c.messages[i - 1].kind === 'user' ? i - 1 : -1;
    c.messages = c.messages.filter((_, k) => k !== i && !(last && k === userBefore));
    c.turnState = 'idle';
    c.liveTurnId = null;
  });
  chatStore.set((s) => ({ notices: [...s.notices, { id: s.notices.length + 1, conversationId: convId, text: `${LIMIT_TEXT} Delete one to start a new chat.` }] }));
  if (typeof window !== 'undefined') window.dispatchEvent(new Event('wendral:conversation-limit'));
}

function failTurn(convId: string, msgId: string, text: string, wallet = false): void {
  outcomes.set(msgId, 'failed');
  appendSystem(convId, 'error', text);
  setState(convId, 'error');
  if (wallet) chatStore.set({ walletBlocked: true });
}

function onErrorFrame(convId: string, msgId: string, message: string): void {
  const c = getConversation(convId)!;
  if (c.liveTurnId !== msgId) {
    appendSystem(convId, 'error', errorText(message).text);
    return;
  }
  if (message.includes('CONVERSATION_LIMIT_REACHED')) return removeTurnForLimit(convId, msgId);
  if (message === 'stream_interrupted' && c.turnState === 'streaming' && c.wendralThreadId && !handedToAgent.has(convId) && !recovering.has(convId)) {
    void recoverWendralTurn(convId, msgId);
    return;
  }
  const { text, wallet } = errorText(message);
  failTurn(convId, msgId, text, wallet);
}

function onDone(convId: string, msgId: string): void {
  ended.add(msgId);
  updateMessage(convId, msgId, (m) => {
    closeReasoning(m, clock.now());
    markRunningComplete(m);
    m.revealPending = false;
  });
  const c = getConversation(convId)!;
  if (c.liveTurnId !== msgId) {
    if (c.pendingConfirm?.messageId === msgId) updateConversation(convId, (x) => void ((x.pendingConfirm = null), (x.pendingConfirmId = null)));
    return;
  }
  if (c.turnState === 'error') return;
  if (handedToAgent.has(convId) || recovering.has(convId)) return;
  const pc = c.pendingConfirm;
  if (pc && pc.messageId !== msgId && pc.sentPast) {
    updateConversation(convId, (x) => {
      x.liveTurnId = pc.messageId;
      x.pendingConfirm = { ...pc, sentPast: false };
      x.turnState = 'awaiting_confirm';
    });
    return;
  }
  const m = findMessage(c, msgId);
  if (tracing.has(convId)) {
    if (!m || m.text === '') return;
    foldWorkingTrace(convId, msgId);
  }
  if (retried.has(msgId) && (!m || m.text === '') && c.wendralThreadId) {
    void recoverWendralTurn(convId, msgId);
    return;
  }
  if (pc && pc.messageId !== msgId) {
    setState(convId, 'awaiting_confirm');
    return;
  }
  if (pc && pc.messageId === msgId && !pc.detached) {
    // The stream ended with the approval still open: the decision resumes the
    // turn from the assistant's thread.
    updateConversation(convId, (x) => void (x.pendingConfirm = { ...pc, detached: true }));
    setState(convId, 'awaiting_confirm');
    return;
  }
  updateConversation(convId, (x) => {
    x.turnState = 'idle';
    x.pendingConfirm = null;
    x.pendingConfirmId = null;
  });
}

export function foldWorkingTrace(convId: string, msgId: string): void {
  tracing.delete(convId);
  updateMessage(convId, msgId, (m) => {
    if (!m.workingParts?.length) return;
    const trace = m.workingParts.map((p) => (p.type === 'tool' && p.call.status === 'running' ? { ...p, call: { ...p.call, status: 'complete' as const } } : p));
    const textless = trace.filter((p) => p.type !== 'text');
    m.parts = [...textless, ...m.parts];
    m.workingParts = [];
  });
}

function onStreamClosed(convId: string, msgId: string, error?: Error): void {
  flushText(convId);
  listRefetchHook?.();
  const c = getConversation(convId);
  if (!c) return;
  if (c.pendingConfirm?.messageId === msgId && c.pendingConfirm.sentPast) {
    updateConversation(convId, (x) => void (x.pendingConfirm = { ...x.pendingConfirm!, detached: true }));
    return;
  }
  if (c.liveTurnId !== msgId) return;
  if (error) {
    const message = error instanceof GatewayError && error.kind === 'http' ? `${error.httpStatus}:${error.httpBody}` : error.message;
    if (message.includes('CONVERSATION_LIMIT_REACHED')) return removeTurnForLimit(convId, msgId);
    const network = error instanceof GatewayError && error.isNetwork;
    const { text, wallet } = errorText(message, { network });
    failTurn(convId, msgId, text, wallet);
    return;
  }
  if (c.turnState === 'awaiting_confirm') {
    updateMessage(convId, msgId, (m) => markRunningComplete(m));
    if (c.pendingConfirm) updateConversation(convId, (x) => void (x.pendingConfirm = { ...x.pendingConfirm!, detached: true }));
    return;
  }
  if (c.turnState !== 'streaming' || handedToAgent.has(convId) || recovering.has(convId) || tracing.has(convId)) return;
  const m = findMessage(c, msgId);
  if (c.wendralThreadId && !m?.agentId) {
    void recoverWendralTurn(convId, msgId);
    return;
  }
  failTurn(convId, msgId, INTERRUPTED);
}

// ---- recovery ------------------------------------------------------------------------

const stillRecoverable = (convId: string, msgId: string) => {
  const c = getConversation(convId);
  return !!c && !stopped.has(convId) && c.liveTurnId === msgId && c.turnState === 'streaming';
};

function waitFor(ms: number): Promise<void> {
  return new Promise((resolve) => clock.setTimeout(resolve, ms));
}

/** Re-reads the assistant's thread on a fixed schedule until the reply is there. */
export async function recoverWendralTurn(convId: string, msgId: string, since?: number): Promise<boolean> {
  const c = getConversation(convId);
  if (!c?.wendralThreadId || recovering.has(convId)) return false;
  recovering.add(convId);
  outcomes.set(msgId, 'cut');
  const threadId = c.wendralThreadId;
  try {
    for (const wait of RECOVERY_WAITS_MS) {
      await waitFor(wait);
      if (!stillRecoverable(convId, msgId)) return false;
      let entries: ThreadEntry[];
      try {
        entries = await readEntries(threadId);
      } catch {
        continue;
      }
      if (!stillRecoverable(convId, msgId)) return false;
      const conv = getConversation(convId)!;
      const m = findMessage(conv, msgId);
      const from = since ?? (m ? Date.parse(m.createdAt) : 0);
      const reply = latestAgentReply(entries, from, [conv.serverConversationId, conv.id].filter((x): x is string => !!x));
      if (reply) {
        recovering.delete(convId);
        adoptPersistedReply(convId, msgId, reply);
        return true;
      }
    }
    if (stillRecoverable(convId, msgId)) failTurn(convId, msgId, INTERRUPTED);
    return false;
  } finally {
    recovering.delete(convId);
    tracing.delete(convId);
  }
}

// ---- decisions, stop, retry, queue ------------------------------------------------------

export type ConfirmAnswer = 'sent' | 'failed' | 'expired';

const CONFIRM_TEXTS: Record<string, string> = {
  TURN_NOT_RESUMABLE: 'The connection to this turn was lost, so the approved action could not be run.',
  GATE_EXPIRED: 'This approval expired before it could run.',
  INITIATOR_MISMATCH: 'Only the person who started this request can approve it.',
  CONFIRM_NOT_FOUND: 'This approval could no longer be found — it may have already been handled.',
};

export async function submitConfirm(approve: boolean, convId = chatStore.get().activeConversationId): Promise<ConfirmAnswer> {
  const c = getConversation(convId);
  const pc = c?.pendingConfirm;
  if (!c || !pc) return 'failed';
  const live = c.liveTurnId === pc.messageId && !pc.sentPast;
  const token = epoch;
  updateConversation(convId, (x) => {
    x.pendingConfirm = null;
    x.pendingConfirmId = null;
    const i = x.messages.findIndex((m) => m.id === pc.messageId);
    if (approve && pc.awaitingCallId && i >= 0) {
      const m = { ...x.messages[i] };
      updateCall(m, pc.awaitingCallId, (call) => ({ ...call, status: 'running' }));
      x.messages[i] = m;
    }
    if (pc.detached) {
      if (x.turnState === 'awaiting_confirm') x.turnState = 'idle';
    } else if (live) x.turnState = 'streaming';
  });
  if (approve && live && !pc.detached) armWatchdog(convId, WATCHDOG_MS);
  const decidedAt = clock.now();
  try {
    await transport().post(apiPath('assistant', 'turns', c.serverConversationId ?? c.id, 'confirm'), { confirmId: pc.confirmId, approve });
    if (pc.detached) {
      const now = getConversation(convId);
      if (now?.turnState === 'idle' && now.wendralThreadId) {
        updateConversation(convId, (x) => {
          x.turnState = 'streaming';
          x.liveTurnId = pc.messageId;
        });
        void recoverWendralTurn(convId, pc.messageId, decidedAt);
      }
    }
    return 'sent';
  } catch (e) {
    if (token !== epoch) return 'failed';
    const status = e instanceof ApiServerError ? e.status : null;
    const code = e instanceof ApiServerError ? e.code : null;
    const notFound = code === 'CONFIRM_NOT_FOUND' || code === 'TURN_NOT_RESUMABLE' || ((code === null || code === 'INTERNAL_ERROR') && (status === 404 || status === 409));
    const text = (code && CONFIRM_TEXTS[code]) || (status === 403 ? CONFIRM_TEXTS.INITIATOR_MISMATCH : status === 404 ? CONFIRM_TEXTS.CONFIRM_NOT_FOUND : 'The approval could not be completed.');
    const answer: ConfirmAnswer = code === 'GATE_EXPIRED' ? 'expired' : 'failed';
    const nowConv = getConversation(convId);
    if (live && nowConv?.liveTurnId === pc.messageId) {
      clearWatchdog(convId);
      appendSystem(convId, 'error', text);
      setState(convId, 'error');
    } else if (pc.detached && notFound) {
      if (pc.awaitingCallId) updateMessage(convId, pc.messageId, (m) => void updateCall(m, pc.awaitingCallId!, (call) => ({ ...call, status: 'not_run', notRunReason: 'lost' })));
      else appendSystem(convId, 'error', text);
    } else {
      appendSystem(convId, 'error', text);
    }
    return answer;
  }
}

export function stopTurn(convId = chatStore.get().activeConversationId): void {
  const c = getConversation(convId);
  if (!c || (c.turnState !== 'streaming' && c.turnState !== 'awaiting_confirm')) return;
  flushText(convId);
  clearWatchdog(convId);
  stopped.add(convId);
  recovering.delete(convId);
  tracing.delete(convId);
  handedToAgent.delete(convId);
  const live = c.liveTurnId;
  if (live) outcomes.set(live, 'stopped');
  const pc = c.pendingConfirm;
  const last = lastAssistant(c);
  const userBefore = [...c.messages].reverse().find((m) => m.kind === 'user' && m.sent);
  updateConversation(convId, (x) => {
    if (pc?.awaitingCallId) {
      const i = x.messages.findIndex((m) => m.id === pc.messageId);
      if (i >= 0) {
        const m = { ...x.messages[i] };
        updateCall(m, pc.awaitingCallId, (call) => ({ ...call, status: 'not_run', notRunReason: 'stopped' }));
        x.messages[i] = m;
      }
    }
    const i = x.messages.findIndex((m) => m.id === live);
    if (i >= 0) x.messages[i] = { ...x.messages[i], stoppedReason: x.messages[i].stoppedReason ?? 'stopped', revealPending: false };
    x.pendingConfirm = null;
    x.pendingConfirmId = null;
    x.queuedTurns = x.queuedTurns.map((q) => ({ ...q, held: true }));
    x.turnState = 'idle';
  });
  transport().unsubscribeScope(convId);
  const body = {
    runId: last?.runId, taskId: last?.agentReply?.taskId ?? undefined, conversationId: c.serverConversationId ?? c.id,
    turnKey: userBefore?.sent?.idempotencyKey,
    threadId: c.spaceId && !last?.agentReply?.taskId ? (last?.agentReply?.threadId ?? undefined) : c.wendralThreadId,
  };
  transport().post(apiPath('assistant', 'stop'), body).catch((e) => log.warn('[chat] stop request failed', e));
}

export async function retryLastTurn(convId = chatStore.get().activeConversationId): Promise<void> {
  const c = getConversation(convId);
  if (!c || c.turnState === 'streaming' || c.turnState === 'awaiting_confirm') return;
  const user = [...c.messages].reverse().find((m) => m.kind === 'user' && m.sent);
  if (!user?.sent) return;
  const toAssistant = !user.sent.mentions.some((m) => m.startsWith('agt_'));
  if (toAssistant && c.wendralThreadId) {
    try {
      const entries = await readEntries(c.wendralThreadId);
      const reply = latestAgentReply(entries, Date.parse(user.createdAt), [c.serverConversationId, c.id].filter((x): x is string => !!x));
      const final = reply && reply.payload && reply.payload.partial !== true && !reply.payload.stoppedReason;
      const after = c.messages.slice(c.messages.indexOf(user) + 1).find((m) => m.kind === 'assistant');
      if (final && after) {
        updateConversation(convId, (x) => {
          x.messages = x.messages.filter((m) => !(m.kind === 'system' && m.authorLabel === 'error' && x.messages.indexOf(m) > x.messages.indexOf(user)));
        });
        adoptPersistedReply(convId, after.id, reply!);
        return;
      }
    } catch {
      // the thread could not be read: send again
    }
  }
  const s = user.sent;
  sendTurn(user.text, s.mentions, {
    conversationId: convId, retryOf: user.id, wireText: s.wireText, maskingReceipt: s.maskingReceipt, spaceId: s.spaceId,
    attachments: s.attachments, collections: s.collections, answeredQuestionId: s.answeredQuestionId, answerValue: s.answerValue,
  });
}

export interface QueueInput { text: string; mentions?: string[]; spaceId?: string; spaceLabel?: string; attachments?: unknown[]; collections?: unknown[]; maskingReceipt?: unknown; wireText?: string }

/** Queues a turn while one streams; answers false when five are waiting already. */
export function queueTurn(input: QueueInput, convId = chatStore.get().activeConversationId): boolean {
  const c = getConversation(convId);
  if (!c || c.queuedTurns.length >= QUEUE_CAP) return false;
  const q: QueuedTurn = {
    id: newId('queued'), text: input.wireText ?? input.text, originalText: input.text, maskingReceipt: input.maskingReceipt, mentions: input.mentions ?? [],
    spaceId: input.spaceId, spaceLabel: input.spaceLabel, attachments: input.attachments, collections: input.collections, held: false,
  };
  updateConversation(convId, (x) => void x.queuedTurns.push(q));
  return true;
}

function takeQueued(convId: string, id: string): QueuedTurn | null {
  const q = getConversation(convId)?.queuedTurns.find((x) => x.id === id) ?? null;
  if (q) updateConversation(convId, (x) => void (x.queuedTurns = x.queuedTurns.filter((y) => y.id !== id)));
  return q;
}

function sendQueued(convId: string, id: string): void {
  const c = getConversation(convId);
  if (!c || c.turnState === 'streaming' || c.turnState === 'awaiting_confirm') return;
  const q = takeQueued(convId, id);
  if (!q) return;
  sendTurn(q.originalText, q.mentions, { conversationId: convId, wireText: q.text, maskingReceipt: q.maskingReceipt, spaceId: q.spaceId, attachments: q.attachments, collections: q.collections });
}

export const sendQueuedTurnNow = (id: string, convId = chatStore.get().activeConversationId) => sendQueued(convId, id);
export const discardQueuedTurn = (id: string, convId = chatStore.get().activeConversationId) => void takeQueued(convId, id);

export function stopAndSendQueuedTurn(id: string, convId = chatStore.get().activeConversationId): void {
  stopTurn(convId);
  sendQueued(convId, id);
}

/** Removes a queued turn and answers what goes back into the composer. */
export function editQueuedTurn(id: string, convId = chatStore.get().activeConversationId): { text: string; mentions: string[]; spaceId?: string; collections?: unknown[]; droppedAttachments: boolean } | null {
  const q = takeQueued(convId, id);
  if (!q) return null;
  return { text: q.originalText, mentions: q.mentions, spaceId: q.spaceId, collections: q.collections, droppedAttachments: (q.attachments?.length ?? 0) > 0 };
}

export function answerQuestion(convId: string, msgId: string, questionId: string, value: string): void {
  const c = getConversation(convId);
  if (!c || c.turnState === 'streaming' || c.turnState === 'awaiting_confirm') return;
  const m = findMessage(c, msgId);
  updateMessage(convId, msgId, (x) => void (x.parts = x.parts.map((p) => (p.type === 'question' && p.questionId === questionId ? { ...p, answeredWith: value } : p))));
  sendTurn(value, [m?.agentId ?? 'wendral'], { conversationId: convId, answeredQuestionId: questionId, answerValue: value });
}

// ---- conversations ------------------------------------------------------------------------

export function newConversation(): string {
  const c = emptyConversation();
  chatStore.set((s) => ({ conversations: { ...s.conversations, [c.id]: c }, activeConversationId: c.id }));
  return c.id;
}

export function setActive(id: string): void {
  if (!getConversation(id)) {
    const c = emptyConversation(id);
    chatStore.set((s) => ({ conversations: { ...s.conversations, [id]: c } }));
  }
  chatStore.set({ activeConversationId: id });
}

export function clearActiveConversation(): void {
  const c = activeConversation();
  if (c.turnState === 'streaming' || c.turnState === 'awaiting_confirm') stopTurn(c.id);
  newConversation();
}

export function dropConversation(id: string): void {
  transport().unsubscribeScope(id);
  chatStore.set((s) => {
    const rest = { ...s.conversations };
    delete rest[id];
    if (s.activeConversationId !== id) return { conversations: rest };
    const c = emptyConversation();
    return { conversations: { ...rest, [c.id]: c }, activeConversationId: c.id };
  });
}

/** Chooses a model and carries the reasoning choice over to what it offers. */
export function setModel(slug: string | null): void {
  const s = chatStore.get();
  const next = afterModelChange(reasoningControl(slug, currentModelCaps()), { level: s.thinkingLevel, thinking: s.thinkingEnabled });
  chatStore.set({ selectedModelSlug: slug, thinkingLevel: next.level, thinkingEnabled: next.thinking });
}
export const setThinkingEnabled = (on: boolean) => chatStore.set({ thinkingEnabled: on });
export const setThinkingLevel = (level: ChatState['thinkingLevel']) => chatStore.set({ thinkingLevel: level });
export const setPermission = (permission: ChatState['permission']) => chatStore.set({ permission });

export function markSeen(convId: string): void {
  const last = getConversation(convId)?.messages.at(-1);
  if (last && chatStore.get().lastSeenById[convId] !== last.id) chatStore.set((s) => ({ lastSeenById: { ...s.lastSeenById, [convId]: last.id } }));
}

/** Unread: a last-seen message is known and the last message is neither the member's nor that one. */
export function unreadCount(s: ChatState = chatStore.get()): number {
  let n = 0;
  for (const c of Object.values(s.conversations)) {
    const seen = s.lastSeenById[c.id];
    const last = c.messages.at(-1);
    if (seen && last && last.kind !== 'user' && last.id !== seen) n++;
  }
  return n;
}

/** Starts over: every stream stopped, every mark cleared, one empty conversation. */
export function resetChat(): void {
  epoch++;
  for (const id of Object.keys(chatStore.get().conversations)) transport().unsubscribeScope(id);
  for (const t of watchdogs.values()) clock.clearTimeout(t);
  watchdogs.clear();
  for (const set of [stopped, handedToAgent, recovering, tracing, retried, announced, ended]) set.clear();
  outcomes.clear();
  pendingText.clear();
  flushScheduled = false;
  flushDeferred = false;
  resetFollowers();
  chatStore.set(initialState());
}


export { isWalletRefusal, parseStatusBody };
export const listPath = (params: Record<string, string | number | undefined>) => withQuery(apiPath('conversations'), params);
