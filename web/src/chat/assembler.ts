// Builds an agent's reply (or its working trace) from live sub-frames that
// may arrive out of order or twice: frames are batched per display frame and
// placed by their sequence number.
import { clock } from './clock';
import { closeReasoning } from './parts';
import type { Message, Part, ReasoningPart, TextPart, ToolPart } from './types';
import { newId } from './ids';

export type LiveSubFrame =
  | { kind: 'token' | 'reasoning'; seq: number; text: string; runId?: string }
  | { kind: 'sandbox'; seq: number; text: string; runId?: string }
  | { kind: 'tool_start'; seq: number; call: { toolUseId: string; toolName: string; external?: boolean; detail?: string; serverSlug?: string; integrations?: string[] }; runId?: string }
  | { kind: 'tool_finish'; seq: number; toolUseId: string; failed: boolean; error?: string; durationMs?: number; runId?: string };

/** The live sub-frame of a core `SubFrame`, or null for the other kinds. */
export function toLiveSubFrame(frame: { kind: string; data: Record<string, unknown> | null }): LiveSubFrame | null {
  const d = frame.data ?? {};
  const seq = typeof d.seq === 'number' ? d.seq : NaN;
  if (!Number.isFinite(seq)) return null;
  const runId = typeof d.runId === 'string' ? d.runId : undefined;
  const text = typeof d.text === 'string' ? d.text : '';
  switch (frame.kind) {
    case 'sub_delta': return { kind: 'token', seq, text, runId };
    case 'sub_reasoning': return { kind: 'reasoning', seq, text, runId };
    case 'sub_sandbox': return { kind: 'sandbox', seq, text, runId };
    case 'sub_tool_start':
      return {
        kind: 'tool_start', seq, runId,
        call: {
          toolUseId: String(d.toolUseId ?? ''), toolName: String(d.toolName ?? ''), external: d.external === true,
          detail: typeof d.detail === 'string' ? d.detail : undefined, serverSlug: typeof d.serverSlug === 'string' ? d.serverSlug : undefined,
          integrations: Array.isArray(d.integrations) ? d.integrations.filter((x): x is string => typeof x === 'string') : undefined,
        },
      };
    case 'sub_tool_finish': {
      const status = typeof d.status === 'string' ? d.status : '';
      return {
        kind: 'tool_finish', seq, runId, toolUseId: String(d.toolUseId ?? ''),
        failed: status === 'failed' || status === 'error' || (typeof d.error === 'string' && d.error !== ''),
        error: typeof d.error === 'string' ? d.error : undefined, durationMs: typeof d.durationMs === 'number' ? d.durationMs : undefined,
      };
    }
    default: return null;
  }
}

const MAX_RANGES = 256;
const MAX_SEGMENTS = 512;
const MAX_ORDER = 1_024;
const MAX_HELD = 64;
export const BATCH_LIMIT = 256;

interface Placed { seq: number; partId: string }

/** Places sub-frames into one message's parts (`parts` or `workingParts`). */
export class SubFrameAssembler {
  private ranges: Array<[number, number]> = [];
  private order: Placed[] = [];
  private floor = -Infinity;
  private segments = new Map<string, Array<{ seq: number; len: number }>>();
  private held = new Map<string, LiveSubFrame & { kind: 'tool_finish' }>();
  private tools = new Map<string, { startSeq: number; finishSeq: number | null; startedAtMs: number; chunks: Array<{ seq: number; text: string }> }>();

  /** Whether `seq` was seen before; records it. */
  private seen(seq: number): boolean {
    for (const [lo, hi] of this.ranges) if (seq >= lo && seq <= hi) return true;
    this.ranges.push([seq, seq]);
    this.ranges.sort((a, b) => a[0] - b[0]);
    const merged: Array<[number, number]> = [];
    for (const r of this.ranges) {
      const last = merged[merged.length - 1];
      if (last && r[0] <= last[1] + 1) last[1] = Math.max(last[1], r[1]);
      else merged.push([r[0], r[1]]);
    }
    while (merged.length > MAX_RANGES) {
      const [a, b] = merged.splice(0, 2);
      merged.unshift([a[0], b[1]]);
    }
    this.ranges = merged;
    return false;
  }

  private place(seq: number, partId: string): void {
    let i = this.order.length;
    while (i > 0 && this.order[i - 1].seq > seq) i--;
    this.order.splice(i, 0, { seq, partId });
    if (this.order.length > MAX_ORDER) {
      const dropped = this.order.splice(0, Math.floor(this.order.length / 2));
      this.floor = dropped[dropped.length - 1].seq;
    }
  }

  private addSegment(partId: string, seq: number, len: number): void {
    const list = this.segments.get(partId) ?? [];
    let i = list.length;
    while (i > 0 && list[i - 1].seq > seq) i--;
    list.splice(i, 0, { seq, len });
    if (list.length > MAX_SEGMENTS) {
      const half = list.splice(0, Math.floor(list.length / 2));
      list.unshift({ seq: half[half.length - 1].seq, len: half.reduce((n, s) => n + s.len, 0) });
    }
    this.segments.set(partId, list);
  }

  private offsetBefore(partId: string, seq: number): number {
    return (this.segments.get(partId) ?? []).filter((s) => s.seq < seq).reduce((n, s) => n + s.len, 0);
  }

  /** Applies frames (in arrival order within one batch they are sorted by seq). */
  apply(m: Message, frames: LiveSubFrame[], target: 'parts' | 'workingParts' = 'parts'): void {
    const sorted = [...frames].sort((a, b) => a.seq - b.seq);
    let parts: Part[] = (m[target] ?? []).slice();
    const now = clock.now();
    for (const f of sorted) {
      if ((f.kind === 'token' || f.kind === 'reasoning' || f.kind === 'sandbox') && f.text === '') continue;
      if (f.seq <= this.floor) continue;
      if (f.kind === 'tool_finish' && !this.tools.has(f.toolUseId)) {
        // Held until its start arrives; its seq is not consumed yet.
        this.held.set(f.toolUseId, f);
        if (this.held.size > MAX_HELD) this.held.delete(this.held.keys().next().value as string);
        continue;
      }
      if (this.seen(f.seq)) continue;
      parts = this.one(parts, f, now);
      if (f.kind === 'tool_start') {
        const waiting = this.held.get(f.call.toolUseId);
        if (waiting) {
          this.held.delete(f.call.toolUseId);
          if (!this.seen(waiting.seq)) parts = this.one(parts, waiting, now);
        }
      }
    }
    m[target] = parts;
    if (target === 'parts') {
      m.text = parts.filter((p): p is TextPart => p.type === 'text').map((p) => p.text).join('');
      if (parts.length > 0) m.revealPending = false;
    }
  }

  private one(parts: Part[], f: LiveSubFrame, now: number): Part[] {
    const last = this.order[this.order.length - 1];
    const isLate = last !== undefined && f.seq < last.seq;
    if (f.kind === 'token' || f.kind === 'reasoning') {
      const type = f.kind === 'token' ? 'text' : 'reasoning';
      if (!isLate) {
        const tail = parts[parts.length - 1];
        if (type === 'text') {
          const msg = { parts } as Message;
          closeReasoning(msg, now);
          parts = msg.parts.slice();
        }
        const end = parts[parts.length - 1];
        if (end && end.type === type && (type === 'text' || (end as ReasoningPart).streaming)) {
          parts[parts.length - 1] = { ...end, text: (end as TextPart).text + f.text } as Part;
          this.addSegment(end.id, f.seq, f.text.length);
          this.place(f.seq, end.id);
        } else {
          const id = newId(type === 'text' ? 'txt' : 'rsn');
          const part: Part = type === 'text' ? { type: 'text', id, text: f.text } : { type: 'reasoning', id, text: f.text, streaming: true, durationMs: null, startedAtMs: now };
          parts.push(part);
          this.addSegment(id, f.seq, f.text.length);
          this.place(f.seq, id);
        }
        void tail;
        return parts;
      }
      // Late: into the neighbouring part of the same kind at the offset its
      // remembered segments give, else a new part where the order puts it.
      const prev = [...this.order].reverse().find((o) => o.seq < f.seq);
      const next = this.order.find((o) => o.seq > f.seq);
      for (const n of [prev, next]) {
        if (!n) continue;
        const i = parts.findIndex((p) => p.id === n.partId);
        if (i < 0 || parts[i].type !== type) continue;
        const p = parts[i] as TextPart | ReasoningPart;
        const at = this.offsetBefore(p.id, f.seq);
        parts[i] = { ...p, text: p.text.slice(0, at) + f.text + p.text.slice(at) } as Part;
        this.addSegment(p.id, f.seq, f.text.length);
        this.place(f.seq, p.id);
        return parts;
      }
      const id = newId(type === 'text' ? 'txt' : 'rsn');
      const part: Part = type === 'text' ? { type: 'text', id, text: f.text } : { type: 'reasoning', id, text: f.text, streaming: false, durationMs: null };
      const before = next ? parts.findIndex((p) => p.id === next.partId) : -1;
      if (before >= 0) parts.splice(before, 0, part);
      else parts.push(part);
      this.addSegment(id, f.seq, f.text.length);
      this.place(f.seq, id);
      return parts;
    }
    if (f.kind === 'tool_start') {
      const id = f.call.toolUseId;
      if (this.tools.has(id) || parts.some((p) => p.type === 'tool' && p.call.callId === id)) return parts;
      this.tools.set(id, { startSeq: f.seq, finishSeq: null, startedAtMs: now, chunks: [] });
      const part: ToolPart = {
        type: 'tool', id,
        call: {
          callId: id, toolUseId: id, toolName: f.call.toolName, args: f.call.detail ? { detail: f.call.detail } : null, status: 'running',
          external: f.call.external === true || f.call.serverSlug !== undefined, serverSlug: f.call.serverSlug, integrations: f.call.integrations, startedAtMs: now,
        },
      };
      if (!isLate) {
        const msg = { parts } as Message;
        closeReasoning(msg, now);
        parts = msg.parts.slice();
      }
      const next = this.order.find((o) => o.seq > f.seq);
      const before = next ? parts.findIndex((p) => p.id === next.partId) : -1;
      if (before >= 0) parts.splice(before, 0, part);
      else parts.push(part);
      this.place(f.seq, id);
      return parts;
    }
    if (f.kind === 'tool_finish') {
      const tool = this.tools.get(f.toolUseId);
      if (!tool) return parts;
      tool.finishSeq = f.seq;
      const i = parts.findIndex((p) => p.type === 'tool' && p.call.callId === f.toolUseId);
      if (i < 0) return parts;
      const p = parts[i] as ToolPart;
      parts[i] = {
        ...p,
        call: { ...p.call, status: f.failed ? 'failed' : 'complete', error: f.failed ? (f.error ?? null) : p.call.error, durationMs: f.durationMs ?? Math.max(0, now - tool.startedAtMs) },
      };
      return parts;
    }
    // Sandbox output: the running tool whose start is the latest before this seq.
    let owner: string | null = null;
    let best = -Infinity;
    for (const [id, t] of this.tools) {
      if (t.startSeq < f.seq && t.startSeq > best && (t.finishSeq === null || t.finishSeq > f.seq)) {
        best = t.startSeq;
        owner = id;
      }
    }
    if (!owner) return parts;
    const tool = this.tools.get(owner)!;
    let k = tool.chunks.length;
    while (k > 0 && tool.chunks[k - 1].seq > f.seq) k--;
    tool.chunks.splice(k, 0, { seq: f.seq, text: f.text });
    const i = parts.findIndex((p) => p.type === 'tool' && p.call.callId === owner);
    if (i >= 0) {
      const p = parts[i] as ToolPart;
      parts[i] = { ...p, call: { ...p.call, result: tool.chunks.map((c) => c.text).join('') } };
    }
    return parts;
  }
}

/** Collects frames and hands them over once per display frame, or at once at 256 or on a non-text frame. */
export class FrameBatcher {
  private pending: LiveSubFrame[] = [];
  private scheduled = false;
  constructor(private readonly flushTo: (frames: LiveSubFrame[]) => void) {}
  push(f: LiveSubFrame): void {
    this.pending.push(f);
    if (f.kind !== 'token' && f.kind !== 'reasoning') return this.flush();
    if (this.pending.length >= BATCH_LIMIT) return this.flush();
    if (!this.scheduled) {
      this.scheduled = true;
      clock.nextFrame(() => {
        this.scheduled = false;
        this.flush();
      });
    }
  }
  flush(): void {
    if (this.pending.length === 0) return;
    const frames = this.pending;
    this.pending = [];
    this.flushTo(frames);
  }
}
