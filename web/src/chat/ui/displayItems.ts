// How a message's parts are grouped for display: terminal sessions, runs of
// tools (with the reasoning between them in front), merged reasoning.
import { baseToolName, STANDALONE_TOOLS, TERMINAL_TOOLS } from '../rules';
import type { Part, ReasoningPart, ToolPart } from '../types';

export type DisplayItem =
  | { kind: 'part'; part: Part }
  | { kind: 'terminal-session'; id: string; tools: ToolPart[] }
  | { kind: 'tool-run'; id: string; tools: ToolPart[] };

const toolName = (p: ToolPart) => baseToolName(p.call.toolName);
const isTerminal = (p: Part): p is ToolPart => p.type === 'tool' && TERMINAL_TOOLS.has(toolName(p));
const isStandalone = (p: Part): p is ToolPart => p.type === 'tool' && STANDALONE_TOOLS.has(toolName(p));
const isPlainTool = (p: Part): p is ToolPart => p.type === 'tool' && !isTerminal(p) && !isStandalone(p);

export function displayItems(parts: Part[]): DisplayItem[] {
  const items: DisplayItem[] = [];
  let i = 0;
  while (i < parts.length) {
    const p = parts[i];
    if (isTerminal(p)) {
      const run: ToolPart[] = [];
      while (i < parts.length && isTerminal(parts[i])) run.push(parts[i++] as ToolPart);
      if (run.length >= 2) items.push({ kind: 'terminal-session', id: run[0].id, tools: run });
      else items.push({ kind: 'part', part: run[0] });
      continue;
    }
    if (isPlainTool(p)) {
      const tools: ToolPart[] = [p];
      const reasoning: ReasoningPart[] = [];
      let j = i + 1;
      let end = j;
      while (j < parts.length) {
        const q = parts[j];
        if (isPlainTool(q)) {
          tools.push(q);
          end = j + 1;
        } else if (q.type !== 'reasoning') break;
        j++;
      }
      if (tools.length < 2) {
        items.push({ kind: 'part', part: p });
        i += 1;
        continue;
      }
      for (let k = i + 1; k < end; k++) if (parts[k].type === 'reasoning') reasoning.push(parts[k] as ReasoningPart);
      for (const r of reasoning) items.push({ kind: 'part', part: r });
      items.push({ kind: 'tool-run', id: tools[0].id, tools });
      i = end;
      continue;
    }
    items.push({ kind: 'part', part: p });
    i++;
  }
  return mergeReasoning(items);
}

function mergeReasoning(items: DisplayItem[]): DisplayItem[] {
  const out: DisplayItem[] = [];
  for (const item of items) {
    const prev = out[out.length - 1];
    if (item.kind === 'part' && item.part.type === 'reasoning' && prev?.kind === 'part' && prev.part.type === 'reasoning') {
      const a = prev.part;
      const b = item.part;
      out[out.length - 1] = {
        kind: 'part',
        part: { ...a, text: `${a.text}\n\n${b.text}`, durationMs: (a.durationMs ?? 0) + (b.durationMs ?? 0), streaming: false },
      };
      continue;
    }
    out.push(item);
  }
  return out;
}

export const itemKey = (item: DisplayItem): string => (item.kind === 'part' ? item.part.id : item.id);

/** Rows a streaming answer mounts per display frame, besides its text. */
export const ROWS_PER_FRAME = 3;
/** Rows still waiting when the answer finishes, mounted per display frame: drawing them all with the finished answer is one long task. */
export const SETTLING_ROWS_PER_FRAME = 6;
/**
 * Text parts a streaming answer mounts per display frame once the frame has
 * used its room (see textsThisFrame). A stream that arrives faster than it is
 * drawn brings a text part after every tool row in one frame; drawing a
 * hundred of them at once in a frame already late is a frame too long to be a
 * frame. A few text parts a frame (what a live stream brings) draw at once.
 */
export const TEXTS_PER_FRAME = 16;
/** Milliseconds into a display frame up to which a streaming answer draws every text part that joined it. */
export const TEXT_ROOM_MS = 8;

/**
 * Text parts a streaming answer mounts in this frame, from how long the frame
 * has taken so far: while it has room, all of them (a word then waits for no
 * frame); a frame already late draws a few and leaves the rest to the next.
 */
export function textsThisFrame(elapsedMs: number): number {
  return elapsedMs < TEXT_ROOM_MS ? Number.POSITIVE_INFINITY : TEXTS_PER_FRAME;
}

/**
 * Marks in `placed` the items a message's view draws now and answers
 * whether some still wait. While the answer streams, rows that join it
 * (tools, reasoning, cards) are drawn at most `budget` a frame, a burst of
 * them spread over the next frames in their order; text parts are drawn at
 * most `texts` a frame, in their order, so that a word waits only behind a
 * burst. A finished answer draws everything.
 */
export function placeItems(items: readonly DisplayItem[], placed: Set<string>, live: boolean, budget = ROWS_PER_FRAME, texts = TEXTS_PER_FRAME): boolean {
  let waiting = false;
  for (const item of items) {
    const key = itemKey(item);
    if (placed.has(key)) continue;
    const text = item.kind === 'part' && item.part.type === 'text';
    if (!live || (text ? texts-- > 0 : budget-- > 0)) placed.add(key);
    else waiting = true;
  }
  return waiting;
}

/** "12s", or "1m 5s" from a minute on. */
export function formatDuration(ms: number | null | undefined): string {
  const s = Math.max(0, Math.round((ms ?? 0) / 1000));
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`;
}
