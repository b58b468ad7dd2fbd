// Conversation history and reconciliation: messages built from the server's
// thread entries, live entries matched to what is shown, and persisted
// replies adopted into a message whose stream broke, stopped or failed.
import { apiPath, withQuery } from '../gateway/api';
import { clock } from './clock';
import { newId } from './ids';
import { closeReasoning, reconcileFinalText } from './parts';
import { baseToolName, gateOutcome } from './rules';
import { transport } from './transport';
import type { Conversation, Message, Part, ThreadEntry, ToolCall } from './types';
// Imported lazily through the functions below to keep the module graph acyclic at load.
import * as store from './store';

const str = (v: unknown) => (typeof v === 'string' ? v : '');
const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** Reads one thread entry from a JSON value; null when it does not parse. */
export function readEntry(raw: unknown): ThreadEntry | null {
  const e = obj(raw);
  if (typeof e.id !== 'string' || e.id === '') return null;
  const type = typeof e.type === 'string' ? e.type : typeof e.entryType === 'string' ? e.entryType : '';
  return {
    id: e.id, type, authorKind: typeof e.authorKind === 'string' ? e.authorKind : 'system',
    authorId: typeof e.authorId === 'string' ? e.authorId : null, channel: typeof e.channel === 'string' ? e.channel : null,
    runId: typeof e.runId === 'string' ? e.runId : null, createdAt: typeof e.createdAt === 'string' ? e.createdAt : new Date(clock.now()).toISOString(),
    payload: typeof e.payload === 'object' && e.payload !== null ? (e.payload as Record<string, unknown>) : null,
  };
}

export async function readEntries(threadId: string): Promise<ThreadEntry[]> {
  const answer = await transport().get<unknown>(withQuery(apiPath('threads', threadId, 'entries'), { limit: 10 }));
  const list = Array.isArray(answer) ? answer : Array.isArray(obj(answer).items) ? (obj(answer).items as unknown[]) : [];
  return list.map(readEntry).filter((e): e is ThreadEntry => e !== null);
}

/** An artifact attachment, kept only when its key is "artifacts/<x>/<y>/…" with a non-empty third part. */
export function readArtifact(raw: unknown): { kind: 'artifact'; name: string; size: number; r2Key: string; mimeType: string } | null {
  const a = obj(raw);
  const key = str(a.r2Key);
  const parts = key.split('/');
  if (parts.length < 4 || parts[0] !== 'artifacts' || parts[2] === '') return null;
  const size = typeof a.size === 'number' && Number.isFinite(a.size) && a.size >= 0 ? a.size : 0;
  return { kind: 'artifact', name: str(a.name), size, r2Key: key, mimeType: str(a.mimeType) || 'application/octet-stream' };
}

function artifactsOf(payload: Record<string, unknown>): unknown[] | undefined {
  if (!Array.isArray(payload.attachments)) return undefined;
  const list = payload.attachments.map(readArtifact).filter((x) => x !== null);
  return list.length ? list : undefined;
}

export function toolCallsOf(payload: Record<string, unknown>): ToolCall[] {
  if (!Array.isArray(payload.toolCalls)) return [];
  const notes = obj(payload.progressNotes);
  return payload.toolCalls.map((raw, i) => {
    const t = obj(raw);
    const full = str(t.toolName) || str(t.tool);
    const cut = full.indexOf('__');
    const toolName = cut >= 0 ? full.slice(cut + 2) : full;
    const serverSlug = cut >= 0 ? full.slice(0, cut) : typeof t.serverSlug === 'string' ? t.serverSlug : undefined;
    const ok = t.ok === true;
    const error = typeof t.error === 'string' ? t.error : null;
    const outcome = gateOutcome(error, t.result);
    const callId = str(t.callId) || `call_${i}`;
    const call: ToolCall = {
      callId, toolUseId: callId, toolName, args: t.args ?? null, result: t.result, error, external: cut >= 0 || serverSlug !== undefined, serverSlug,
      status: outcome && (outcome !== 'skipped' || ok) ? 'not_run' : ok ? 'complete' : 'failed',
      ...(outcome ? { notRunReason: outcome } : {}),
      ...(typeof notes[callId] === 'string' ? { progressNote: notes[callId] as string } : {}),
    };
    return call;
  });
}

function contentParts(payload: Record<string, unknown>): Part[] {
  const parts: Part[] = [];
  if (typeof payload.reasoning === 'string' && payload.reasoning !== '') parts.push({ type: 'reasoning', id: newId('rsn'), text: payload.reasoning, streaming: false, durationMs: null });
  for (const call of toolCallsOf(payload)) parts.push({ type: 'tool', id: call.callId, call });
  const q = obj(payload.question);
  if (typeof q.questionId === 'string') parts.push({ type: 'question', id: q.questionId, questionId: q.questionId, question: str(q.question), options: q.options ?? null, answeredWith: typeof q.answeredWith === 'string' ? q.answeredWith : null });
  if (Array.isArray(payload.memoryProposals)) {
    for (const raw of payload.memoryProposals) {
      const p = obj(raw);
      if (typeof p.proposalId !== 'string') continue;
      const status = p.status === 'saved' || p.status === 'dismissed' ? p.status : 'pending';
      parts.push({ type: 'memory_proposal', id: p.proposalId, proposalId: p.proposalId, initiatorHumanId: str(p.initiatorHumanId), content: str(p.content), status, createdAt: str(p.createdAt), decidedAt: typeof p.decidedAt === 'string' ? p.decidedAt : null });
    }
  }
  const text = str(payload.text);
  if (text !== '') parts.push({ type: 'text', id: newId('txt'), text });
  return parts;
}

function stripRelayPrefix(text: string, name: string): string {
  const esc = name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  const re = new RegExp(`^\\*\\*@?${esc}\\*\\* (?:replied:|finished the task and reported:)(?=\\s)\\s*`);
  const m = re.exec(text);
  if (!m) return text;
  const rest = text.slice(m[0].length);
  return rest.trim() === '' ? text : rest;
}

/** The message an entry builds, or null for entries that build none. */
export function messageFromEntry(e: ThreadEntry): Message | null {
  if (e.type !== 'message') return null;
  const payload = e.payload ?? {};
  const id = `msg_${e.id}`;
  const channel = e.channel ?? (typeof payload.channel === 'string' ? payload.channel : null);
  if (e.authorKind === 'human') {
    const text = str(payload.text);
    const m: Message = { id, kind: 'user', text, parts: [{ type: 'text', id: newId('txt'), text }], createdAt: e.createdAt, persistedEntryId: e.id };
    if (Array.isArray(payload.attachments)) m.attachments = payload.attachments;
    if (Array.isArray(payload.collections)) m.collections = payload.collections.filter((c) => typeof obj(c).collectionId === 'string');
    const r = obj(payload.readReceipt);
    const receiptNamesAgent = typeof r.agentId === 'string' && r.agentId !== '';
    if (typeof r.runId === 'string' && !Number.isNaN(Date.parse(str(r.at))) && (channel === 'human_to_agent' || (channel === 'wendral_reply' && receiptNamesAgent))) {
      m.readReceipt = { at: str(r.at), runId: r.runId, ...(receiptNamesAgent ? { agentId: r.agentId as string } : {}) };
    }
    return m;
  }
  const m: Message = { id, kind: 'assistant', text: '', parts: [], createdAt: e.createdAt };
  let payloadForParts = payload;
  if (e.authorKind === 'agent' && channel === 'human_to_agent') {
    m.agentId = e.authorId ?? null;
  } else {
    const rf = obj(payload.relayedFrom);
    if (str(rf.agentId) && str(rf.agentName)) {
      m.relayedFrom = { agentId: str(rf.agentId), agentName: str(rf.agentName) };
      payloadForParts = { ...payload, text: stripRelayPrefix(str(payload.text), str(rf.agentName)) };
    }
    if (payload.usage && typeof payload.usage === 'object') m.usage = payload.usage as Message['usage'];
    if (typeof payload.model === 'string') m.model = payload.model;
    if (payload.autoRouted === true) m.autoRouted = true;
    if (payload.citations !== undefined) m.citations = payload.citations;
    if (payload.docxEdits !== undefined) m.docxEdits = payload.docxEdits;
    if (Array.isArray(payload.reviews)) m.reviews = payload.reviews.slice(-8);
  }
  m.parts = contentParts(payloadForParts);
  m.text = m.parts.filter((p) => p.type === 'text').map((p) => (p as { text: string }).text).join('');
  const artifacts = artifactsOf(payload);
  if (artifacts) m.artifacts = artifacts;
  const stop = typeof payload.stoppedReason === 'string' ? payload.stoppedReason : payload.partial === true ? 'stream_cut' : undefined;
  if (stop) m.stoppedReason = stop;
  if (typeof payload.requestId === 'string') m.requestId = payload.requestId;
  if (e.runId) m.runId = e.runId;
  return m;
}

interface Handoff { agentId: string; agentName?: string; threadId?: string; taskId?: string; runId?: string; entryId: string }

function handoffOf(e: ThreadEntry): Handoff | null {
  if (e.type !== 'handoff') return null;
  const p = e.payload ?? {};
  if (p.kind !== 'delegation' || typeof p.agentId !== 'string' || p.agentId === '') return null;
  return {
    agentId: p.agentId, agentName: typeof p.agentName === 'string' ? p.agentName : undefined, threadId: typeof p.threadId === 'string' ? p.threadId : undefined,
    taskId: typeof p.taskId === 'string' ? p.taskId : undefined, runId: typeof p.runId === 'string' ? p.runId : undefined, entryId: e.id,
  };
}

function attachHandoff(messages: Message[], h: Handoff): boolean {
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.kind === 'user') return false;
    if (m.kind !== 'assistant' || m.relayedFrom?.agentId === h.agentId) continue;
    const { entryId: _entry, ...handoff } = h;
    void _entry;
    messages[i] = { ...m, handoff, ...(m.agentId === h.agentId ? { agentReply: { agentId: h.agentId, threadId: h.threadId ?? null, taskId: h.taskId ?? null } } : {}) };
    return true;
  }
  return false;
}

/** Messages built from entries; `space` keeps handoffs still waiting as messages of their own. */
export function messagesFromEntries(entries: ThreadEntry[], space = false): Message[] {
  const out: Message[] = [];
  let waiting: Handoff[] = [];
  const flushWaiting = () => {
    if (space) for (const h of waiting) out.push({ id: `msg_${h.entryId}`, kind: 'assistant', text: '', parts: [], createdAt: '', handoff: { agentId: h.agentId, agentName: h.agentName, threadId: h.threadId, taskId: h.taskId, runId: h.runId } });
    waiting = [];
  };
  for (const e of entries) {
    const h = handoffOf(e);
    if (h) {
      if (!attachHandoff(out, h)) waiting.push(h);
      continue;
    }
    const m = messageFromEntry(e);
    if (!m) continue;
    if (m.kind === 'user') flushWaiting();
    out.push(m);
    if (m.kind === 'assistant' && waiting.length) {
      const still: Handoff[] = [];
      for (const w of waiting) if (!attachHandoff(out, w)) still.push(w);
      waiting = still;
    }
  }
  flushWaiting();
  return out;
}

/** The last agent message created at or after `since` for one of the conversation ids, not a capture note. */
export function latestAgentReply(entries: ThreadEntry[], since: number, conversationIds?: string[]): ThreadEntry | null {
  let best: ThreadEntry | null = null;
  for (const e of entries) {
    if (e.type !== 'message' || e.authorKind !== 'agent') continue;
    const at = Date.parse(e.createdAt);
    if (Number.isNaN(at) || at < since) continue;
    const p = e.payload ?? {};
    if (conversationIds && conversationIds.length && !conversationIds.includes(str(p.conversationId))) continue;
    if (p.model === 'capture-note') continue;
    if (!best || at >= Date.parse(best.createdAt)) best = e;
  }
  return best;
}

/** Replaces a conversation's messages with those its entries build. */
export function loadConversation(convId: string, entries: ThreadEntry[]): void {
  const c = store.getConversation(convId);
  if (c?.dropped) return;
  if (c && (c.turnState === 'streaming' || c.turnState === 'awaiting_confirm')) {
    store.setActive(convId);
    return;
  }
  if (!c) store.setActive(convId);
  const messages = messagesFromEntries(entries);
  const lastReply = [...messages].reverse().find((m) => m.kind === 'assistant');
  const lastEntry = lastReply ? entries.find((e) => `msg_${e.id}` === lastReply.id) : undefined;
  const target = lastReply && lastEntry && lastEntry.authorKind === 'agent' && lastEntry.channel === 'human_to_agent' && (lastEntry.authorId ?? '').startsWith('agt_') && !obj(lastEntry.payload).relayedFromDm
    ? lastEntry.authorId! : null;
  store.updateConversation(convId, (x) => {
    x.messages = messages;
    x.replyTarget = target;
    x.turnState = 'idle';
    x.pendingConfirm = null;
    x.pendingConfirmId = null;
    x.liveTurnId = null;
  });
  store.setActive(convId);
}

/** Puts older history in front of a space conversation. */
export function hydrateSpaceHistory(convId: string, entries: ThreadEntry[]): void {
  const c = store.getConversation(convId);
  if (!c || c.dropped) return;
  const built = messagesFromEntries(entries, true);
  const first = c.messages[0];
  const firstAt = first ? Date.parse(first.createdAt) : Infinity;
  const older = built.filter((m) => !c.messages.some((x) => x.id === m.id) && (Date.parse(m.createdAt) < firstAt || m.createdAt === ''));
  store.updateConversation(convId, (x) => void (x.messages = [...older, ...x.messages]));
}

const SHORTENED = /\n\n_This reply was shortened here: it was \d{1,3}(?:,\d{3})* characters long, more than one message can hold\._\s*$/;

/** The text cut before a still-open artifact fence. */
export function beforeOpenFence(text: string): string {
  const lines = text.split('\n');
  let open: { at: number; ticks: number } | null = null;
  let offset = 0;
  for (const line of lines) {
    if (open) {
      const m = /^(`{3,})\s*$/.exec(line);
      if (m && m[1].length >= open.ticks) open = null;
    } else {
      const m = /^(`{3,})wendral-artifact\b/.exec(line);
      if (m) open = { at: offset, ticks: m[1].length };
    }
    offset += line.length + 1;
  }
  return open ? text.slice(0, open.at) : text;
}

function gainMissing(m: Message, built: Message): Message {
  return {
    ...m,
    artifacts: m.artifacts ?? built.artifacts,
    relayedFrom: m.relayedFrom ?? built.relayedFrom,
    docxEdits: m.docxEdits ?? built.docxEdits,
    reviews: m.reviews ?? built.reviews,
    parts: built.parts.some((p) => p.type === 'memory_proposal') && !m.parts.some((p) => p.type === 'memory_proposal')
      ? [...m.parts, ...built.parts.filter((p) => p.type === 'memory_proposal')] : m.parts,
  };
}

/** Matches one live entry to the shown messages, or appends it. */
export function applyThreadEntry(convId: string, entry: ThreadEntry): void {
  const c = store.getConversation(convId);
  if (!c) return;
  const payload = entry.payload ?? {};
  if (str(payload.conversationId) !== c.id && str(payload.conversationId) !== (c.serverConversationId ?? '\u0000')) return;
  const e: ThreadEntry = { ...entry, channel: entry.channel ?? (typeof payload.channel === 'string' ? payload.channel : null) };
  const built = messageFromEntry(e);
  if (!built) return;
  if (c.messages.some((m) => m.id === built.id)) return;
  if (e.runId && c.messages.some((m) => m.runId === e.runId)) return;

  if (built.kind === 'user') {
    const same = [...c.messages].reverse().filter((m) => m.kind === 'user' && m.text === built.text && !m.id.startsWith('msg_ent_'));
    if (same.some((m) => m.persistedEntryId === e.id)) return;
    const taker = same.find((m) => !m.persistedEntryId);
    if (taker) {
      store.updateMessage(convId, taker.id, (m) => void (m.persistedEntryId = e.id));
      return;
    }
    if (same.length) return;
    store.updateConversation(convId, (x) => void x.messages.push(built));
    return;
  }

  const assistants = [...c.messages].reverse().filter((m) => m.kind === 'assistant');
  if (!e.runId && typeof payload.requestId === 'string') {
    const byRequest = assistants.find((m) => m.requestId === payload.requestId);
    if (byRequest) {
      const mark = store.outcomes.get(byRequest.id);
      if (!mark) store.updateMessage(convId, byRequest.id, (m) => Object.assign(m, gainMissing(m, built)));
      else {
        const final = payload.partial !== true && !payload.stoppedReason;
        if (mark !== 'failed' || final) adoptPersistedReply(convId, byRequest.id, e, byRequest.id === c.liveTurnId);
        else store.outcomes.delete(byRequest.id);
      }
      return;
    }
  }
  const builtText = built.text;
  for (let k = 0; k < assistants.length; k++) {
    const m = assistants[k];
    const newest = k === 0;
    const requestClash = m.requestId && built.requestId && m.requestId !== built.requestId;
    if (requestClash) continue;
    const shortened = newest && !store.outcomes.get(m.id) && SHORTENED.test(builtText) && m.text === builtText.replace(SHORTENED, '');
    const cut = beforeOpenFence(m.text);
    const prefix = cut !== '' && builtText.startsWith(cut);
    if (m.text === builtText || shortened || (prefix && !store.outcomes.get(m.id))) {
      store.updateMessage(convId, m.id, (x) => Object.assign(x, gainMissing(x, built)));
      return;
    }
  }
  const marked = assistants.find((m) => !m.agentId && store.outcomes.get(m.id));
  if (marked) {
    const cut = beforeOpenFence(marked.text);
    const latest = latestAgentReply([e], Date.parse(marked.createdAt), [c.id, c.serverConversationId].filter((x): x is string => !!x));
    if (cut !== '' && builtText.startsWith(cut) && latest) {
      adoptPersistedReply(convId, marked.id, e);
      return;
    }
  }
  store.updateConversation(convId, (x) => void x.messages.push(built));
}

/** Puts a persisted reply into a message; answers whether it did. */
export function adoptPersistedReply(convId: string, msgId: string, entry: ThreadEntry, settle = true): boolean {
  const c = store.getConversation(convId);
  const built = messageFromEntry({ ...entry, type: 'message' });
  if (!c || !built) return false;
  const i = c.messages.findIndex((m) => m.id === msgId);
  if (i < 0) return false;
  const now = clock.now();
  store.updateConversation(convId, (x: Conversation) => {
    const m = { ...x.messages[i] };
    const streamed = m.parts.some((p) => p.type === 'reasoning' || p.type === 'text' || p.type === 'tool');
    const entryTools = built.parts.filter((p) => p.type === 'tool');
    const ownTools = m.parts.some((p) => p.type === 'tool');
    if (streamed && (entryTools.length === 0 || ownTools)) {
      closeReasoning(m, now);
      m.parts = m.parts.map((p) => {
        if (p.type !== 'tool' || p.call.status !== 'running') return p;
        const same = entryTools.find((t) => t.type === 'tool' && baseToolName(t.call.toolName) === baseToolName(p.call.toolName));
        return same && same.type === 'tool' ? { ...p, call: { ...p.call, status: same.call.status, result: same.call.result, error: same.call.error } } : p;
      });
      const entryQ = built.parts.filter((p) => p.type === 'question' || p.type === 'memory_proposal');
      if (entryQ.length) m.parts = [...m.parts.filter((p) => p.type !== 'question' && p.type !== 'memory_proposal'), ...entryQ];
      reconcileFinalText(m, built.text);
    } else {
      m.parts = built.parts;
      m.text = built.text;
    }
    m.usage = built.usage ?? m.usage;
    m.model = built.model ?? m.model;
    if (built.autoRouted) m.autoRouted = true;
    m.relayedFrom = built.relayedFrom ?? m.relayedFrom;
    m.artifacts = built.artifacts ?? m.artifacts;
    m.stoppedReason = built.stoppedReason;
    m.citations = built.citations ?? m.citations;
    m.docxEdits = built.docxEdits ?? m.docxEdits;
    m.reviews = built.reviews ?? m.reviews;
    m.revealPending = false;
    if (entry.authorKind === 'agent' && entry.channel === 'human_to_agent' && entry.authorId) m.agentId = entry.authorId;
    x.messages[i] = m;
    x.messages = x.messages.filter((y, k) => !(k > i && (y.id === built.id || (k === i + 1 && y.kind === 'system' && y.authorLabel === 'error'))));
  });
  store.foldWorkingTrace(convId, msgId);
  if (settle) {
    const now2 = store.getConversation(convId)!;
    const beside = now2.liveTurnId !== msgId && now2.pendingConfirm?.messageId === msgId;
    store.updateConversation(convId, (x) => {
      if (beside) {
        x.pendingConfirm = null;
        x.pendingConfirmId = null;
        return;
      }
      x.turnState = 'idle';
      x.pendingConfirm = null;
      x.pendingConfirmId = null;
    });
  }
  store.outcomes.delete(msgId);
  return true;
}

/** Reads the agent's thread for a handed-over message and adopts the reply found there. */
export async function settleFromThread(convId: string, msgId: string): Promise<boolean> {
  const c = store.getConversation(convId);
  const m = c?.messages.find((x) => x.id === msgId);
  const threadId = m?.agentReply?.threadId;
  if (!c || !m || !threadId || store.isStopped(convId) || c.liveTurnId !== msgId) return false;
  let entries: ThreadEntry[];
  try {
    entries = await readEntries(threadId);
  } catch {
    return false;
  }
  const now = store.getConversation(convId);
  if (!now || store.isStopped(convId) || now.liveTurnId !== msgId) return false;
  const reply = latestAgentReply(entries, Date.parse(m.createdAt), [now.id, now.serverConversationId].filter((x): x is string => !!x));
  if (!reply) return false;
  adoptPersistedReply(convId, msgId, { ...reply, channel: reply.channel ?? 'human_to_agent' });
  store.updateMessage(convId, msgId, (x) => {
    if (reply.authorId) x.agentId = reply.authorId;
  });
  store.updateConversation(convId, (x) => void (x.turnState = 'idle'));
  return true;
}
