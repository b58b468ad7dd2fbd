// Operations on one assistant message's parts, shared by the turn engine,
// the sub-frame assembler and history adoption. Each takes a message that
// the caller has already copied and replaces the parts it changes.
import { newId } from './ids';
import { baseToolName, gateOutcome, rememberedNothing, resultReportsError } from './rules';
import type { Message, Part, ReasoningPart, TextPart, ToolCall, ToolPart } from './types';

export const textOfParts = (parts: Part[]) => parts.filter((p): p is TextPart => p.type === 'text').map((p) => p.text).join('');

function syncText(m: Message): void {
  m.text = textOfParts(m.parts);
}

export function closeReasoning(m: Message, now: number): void {
  const i = m.parts.findIndex((p) => p.type === 'reasoning' && p.streaming);
  if (i < 0) return;
  const p = m.parts[i] as ReasoningPart;
  m.parts = m.parts.slice();
  m.parts[i] = { ...p, streaming: false, durationMs: p.startedAtMs !== undefined ? Math.max(0, now - p.startedAtMs) : p.durationMs };
}

export function appendText(m: Message, text: string, now: number): void {
  if (text === '') return;
  closeReasoning(m, now);
  const last = m.parts[m.parts.length - 1];
  m.parts = m.parts.slice();
  if (last && last.type === 'text') m.parts[m.parts.length - 1] = { ...last, text: last.text + text };
  else m.parts.push({ type: 'text', id: newId('txt'), text });
  m.revealPending = false;
  syncText(m);
}

export function appendReasoning(m: Message, text: string, now: number): void {
  if (text === '') return;
  const i = m.parts.findIndex((p) => p.type === 'reasoning' && p.streaming);
  m.parts = m.parts.slice();
  if (i >= 0) {
    const p = m.parts[i] as ReasoningPart;
    m.parts[i] = { ...p, text: p.text + text };
  } else {
    m.parts.push({ type: 'reasoning', id: newId('rsn'), text, streaming: true, durationMs: null, startedAtMs: now });
  }
  m.revealPending = false;
}

export const toolParts = (m: Message) => m.parts.filter((p): p is ToolPart => p.type === 'tool');

export function hasCall(m: Message, callId: string): boolean {
  return m.parts.some((p) => (p.type === 'tool' && p.call.callId === callId) || (p.type === 'memory_proposal' && p.proposalId === callId));
}

export function addTool(m: Message, d: Record<string, unknown>, now: number): void {
  closeReasoning(m, now);
  const callId = String(d.callId ?? d.toolUseId ?? '');
  const serverSlug = typeof d.serverSlug === 'string' ? d.serverSlug : undefined;
  const serverId = typeof d.serverId === 'string' ? d.serverId : undefined;
  const waiting = m.pendingProgress?.find((p) => p.toolUseId === callId);
  const call: ToolCall = {
    callId, toolUseId: callId, toolName: String(d.toolName ?? ''), args: d.args ?? null, status: 'running',
    external: d.external === true || serverSlug !== undefined || serverId !== undefined,
    serverSlug, serverId,
    integrations: Array.isArray(d.integrations) ? d.integrations.filter((x): x is string => typeof x === 'string') : undefined,
    progressNote: waiting?.text, startedAtMs: now,
  };
  if (waiting) m.pendingProgress = m.pendingProgress!.filter((p) => p !== waiting);
  m.parts = [...m.parts, { type: 'tool', id: callId, call }];
  m.revealPending = false;
}

export function updateCall(m: Message, callId: string, change: (c: ToolCall) => ToolCall): boolean {
  const i = m.parts.findIndex((p) => p.type === 'tool' && p.call.callId === callId);
  if (i < 0) return false;
  const p = m.parts[i] as ToolPart;
  m.parts = m.parts.slice();
  m.parts[i] = { ...p, call: change(p.call) };
  return true;
}

export function finishTool(m: Message, d: Record<string, unknown>, now: number): void {
  const callId = String(d.callId ?? '');
  const error = typeof d.error === 'string' && d.error !== '' ? d.error : null;
  const result = d.result;
  updateCall(m, callId, (c) => {
    const duration = c.startedAtMs !== undefined ? Math.max(0, now - c.startedAtMs) : undefined;
    let outcome = gateOutcome(error, result);
    if (!outcome && !error && rememberedNothing(c.toolName, c.external, result)) outcome = 'skipped';
    if (outcome === 'expired' && c.notRunReason === 'superseded') outcome = 'superseded';
    if (outcome) return { ...c, status: 'not_run', notRunReason: outcome, result, error, durationMs: duration };
    const failed = error !== null || resultReportsError(result);
    return { ...c, status: failed ? 'failed' : 'complete', result, error, durationMs: duration };
  });
}

export function markRunningComplete(m: Message, parts: 'parts' | 'workingParts' = 'parts'): void {
  const list = m[parts];
  if (!list || !list.some((p) => p.type === 'tool' && p.call.status === 'running')) return;
  m[parts] = list.map((p) => (p.type === 'tool' && p.call.status === 'running' ? { ...p, call: { ...p.call, status: 'complete' as const } } : p));
}

export function setProgress(m: Message, toolUseId: string, text: string): void {
  if (text.trim() === '' || text === 'This part of the response was interrupted before it finished.') return;
  if (updateCall(m, toolUseId, (c) => ({ ...c, progressNote: text }))) return;
  const waiting = [...(m.pendingProgress ?? []).filter((p) => p.toolUseId !== toolUseId), { toolUseId, text }];
  m.pendingProgress = waiting.slice(-16);
}

/** The running call a confirmation gates: by tool name, else the only running call. */
export function awaitedCall(m: Message, toolName: string | null): string | null {
  const running = toolParts(m).filter((p) => p.call.status === 'running');
  const wanted = baseToolName(toolName);
  const named = [...running].reverse().find((p) => toolName && baseToolName(p.call.toolName) === wanted);
  if (named) return named.call.callId;
  return running.length === 1 ? running[0].call.callId : null;
}

/** Re-cuts the streamed text parts so that together they equal the final text. */
export function reconcileFinalText(m: Message, finalText: string): void {
  const texts = m.parts.map((p, i) => ({ p, i })).filter((x): x is { p: TextPart; i: number } => x.p.type === 'text');
  const streamed = texts.map((x) => x.p.text).join('');
  if (streamed === finalText) return;
  if (texts.length === 0) {
    if (finalText !== '') m.parts = [...m.parts, { type: 'text', id: newId('txt'), text: finalText }];
    syncText(m);
    return;
  }
  const parts = m.parts.slice();
  if (finalText.startsWith(streamed)) {
    const last = texts[texts.length - 1];
    parts[last.i] = { ...last.p, text: last.p.text + finalText.slice(streamed.length) };
    m.parts = parts;
    syncText(m);
    return;
  }
  // Locate each non-blank part in order; a cut is accepted at the start, at a
  // line break, or right after the previous part's text.
  const starts: Array<number | null> = [];
  let pos = 0;
  for (const { p } of texts) {
    if (p.text.trim() === '') {
      starts.push(null);
      continue;
    }
    let at = finalText.indexOf(p.text, pos);
    while (at >= 0 && !(at === 0 || at === pos || finalText[at - 1] === '\n')) at = finalText.indexOf(p.text, at + 1);
    if (at < 0) {
      starts.push(null);
      continue;
    }
    starts.push(at);
    pos = at + p.text.length;
  }
  const matched = starts.map((s, k) => ({ s, k })).filter((x): x is { s: number; k: number } => x.s !== null);
  if (matched.length === 0) {
    texts.forEach(({ p, i }, k) => (parts[i] = { ...p, text: k === texts.length - 1 ? finalText : '' }));
  } else {
    texts.forEach(({ p, i }) => (parts[i] = { ...p, text: '' }));
    matched.forEach(({ k }, j) => {
      const from = j === 0 ? 0 : matched[j].s;
      const to = j + 1 < matched.length ? matched[j + 1].s : finalText.length;
      parts[texts[k].i] = { ...texts[k].p, text: finalText.slice(from, to) };
    });
  }
  m.parts = parts.filter((p) => p.type !== 'text' || p.text !== '' || texts.length === 1);
  syncText(m);
}
