import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { describe, expect, it } from 'vitest';
import Markdown, { plainParagraph } from '../../src/chat/ui/Markdown';
import { displayItems, formatDuration, itemKey, placeItems, TEXT_ROOM_MS, TEXTS_PER_FRAME, textsThisFrame } from '../../src/chat/ui/displayItems';
import { runSummary, toolStatus } from '../../src/chat/ui/toolText';
import type { Part, ToolCall } from '../../src/chat/types';

const tool = (id: string, toolName: string, extra: Partial<ToolCall> = {}): Part => ({ type: 'tool', id, call: { callId: id, toolUseId: id, toolName, args: null, status: 'complete', ...extra } });
const reasoning = (id: string, text: string, durationMs = 1000): Part => ({ type: 'reasoning', id, text, streaming: false, durationMs });
const text = (id: string, t: string): Part => ({ type: 'text', id, text: t });
const shape = (parts: Part[]) => displayItems(parts).map((i) => (i.kind === 'part' ? i.part.type : `${i.kind}:${i.tools.length}`));

describe('display grouping', () => {
  it.each([
    ['two run_commands make one terminal', [tool('a', 'run_command'), tool('b', 'run_command')], ['terminal-session:2']],
    ['one run_command stays a tool row', [tool('a', 'run_command'), text('t', 'x')], ['tool', 'text']],
    ['reasoning, tool, reasoning, tool: merged reasoning before a run of two', [reasoning('r1', 'a'), tool('a', 'search'), reasoning('r2', 'b'), tool('b', 'read')], ['reasoning', 'tool-run:2']],
    ['recall stands alone and breaks a run', [tool('a', 'search'), tool('m', 'recall'), tool('b', 'read')], ['tool', 'tool', 'tool']],
    ['a terminal command ends a run', [tool('a', 'search'), tool('b', 'read'), tool('c', 'sandbox_exec')], ['tool-run:2', 'tool']],
    ['trailing reasoning after a run stays after it', [tool('a', 'search'), tool('b', 'read'), reasoning('r', 'z')], ['tool-run:2', 'reasoning']],
  ])('%s', (_name, parts, expected) => {
    expect(shape(parts)).toEqual(expected);
  });

  it('merged reasoning joins texts with a blank line and sums durations', () => {
    const [first] = displayItems([reasoning('r1', 'a', 2000), tool('a', 'search'), reasoning('r2', 'b', 3000), tool('b', 'read')]);
    expect(first).toMatchObject({ kind: 'part', part: { text: 'a\n\nb', durationMs: 5000, streaming: false } });
  });

  it.each([[12_000, '12s'], [65_000, '1m 5s'], [null, '0s']])('duration %s is %s', (ms, out) => {
    expect(formatDuration(ms)).toBe(out);
  });
});

describe('rows joining a streaming answer', () => {
  // A burst: text, then five rows and more text arriving in one frame.
  const before = [text('t1', 'Looking')];
  const burst = [...before, reasoning('r1', 'a'), tool('a', 'recall'), text('t2', 'then'), tool('b', 'recall'), reasoning('r2', 'b'), tool('c', 'recall'), text('t3', 'done')];
  const drawn = (placed: Set<string>, parts: Part[]) => displayItems(parts).map(itemKey).filter((k) => placed.has(k));
  it.each([
    ['while live, text at once and three rows a frame in order', true, [['t1', 'r1', 'a', 't2', 'b', 't3'], ['t1', 'r1', 'a', 't2', 'b', 'r2', 'c', 't3']]],
    ['a finished answer draws everything in one go', false, [['t1', 'r1', 'a', 't2', 'b', 'r2', 'c', 't3']]],
  ] as const)('%s', (_name, live, frames) => {
    const placed = new Set(displayItems(before).map(itemKey));
    frames.forEach((expected, n) => {
      const waiting = placeItems(displayItems(burst), placed, live);
      expect(drawn(placed, burst)).toEqual(expected);
      expect(waiting).toBe(n < frames.length - 1);
    });
    expect(placeItems(displayItems(burst), placed, live)).toBe(false);
  });

  it('a burst of text parts is drawn a few a frame, in order, each budget on its own', () => {
    // What a fast stream brings in one frame: a text part after every row.
    const parts = [text('t1', 'a'), tool('a', 'recall'), text('t2', 'b'), tool('b', 'recall'), text('t3', 'c'), tool('c', 'recall'), text('t4', 'd')];
    const placed = new Set<string>();
    const frames: string[][] = [];
    let waiting = true;
    while (waiting) {
      waiting = placeItems(displayItems(parts), placed, true, 1, 2);
      frames.push(drawn(placed, parts));
    }
    expect(frames).toEqual([['t1', 'a', 't2'], ['t1', 'a', 't2', 'b', 't3', 't4'], ['t1', 'a', 't2', 'b', 't3', 'c', 't4']]);
    // A finished answer that never streamed here draws everything at once.
    const fresh = new Set<string>();
    expect(placeItems(displayItems(parts), fresh, false, 0, 0)).toBe(false);
    expect(drawn(fresh, parts)).toEqual(['t1', 'a', 't2', 'b', 't3', 'c', 't4']);
  });

  it.each([
    ['a frame with room draws every text part that joined', 0, 40],
    ['just inside the room', TEXT_ROOM_MS - 0.5, 40],
    ['a frame already late draws a few', TEXT_ROOM_MS, TEXTS_PER_FRAME],
    ['a frame long gone draws a few', 100, TEXTS_PER_FRAME],
  ])('%s', (_name, elapsed, drawnNow) => {
    // Forty text parts, each after a row, arriving in one frame.
    const parts = Array.from({ length: 40 }, (_, i) => [tool(`r${i}`, 'recall'), text(`t${i}`, `w${i}`)]).flat();
    const placed = new Set<string>();
    const waiting = placeItems(displayItems(parts), placed, true, 0, textsThisFrame(elapsed));
    expect(drawn(placed, parts)).toEqual(Array.from({ length: drawnNow }, (_, i) => `t${i}`));
    expect(waiting).toBe(true);
  });

  it('rows drawn once stay drawn however the run they head grows', () => {
    const placed = new Set<string>();
    placeItems(displayItems([tool('a', 'search'), tool('b', 'read')]), placed, true);
    expect(placeItems(displayItems([tool('a', 'search'), tool('b', 'read'), tool('c', 'read')]), placed, true, 0)).toBe(false);
  });
});

describe('tool words', () => {
  const call = (extra: Partial<ToolCall>): ToolCall => ({ callId: 'c', toolUseId: 'c', toolName: 'gmail__send_email', args: null, status: 'complete', ...extra });
  it.each([
    [{ status: 'not_run', notRunReason: 'declined' }, 'Not sent · declined'],
    [{ status: 'failed', error: 'tool_gate_confirm_declined:no_hook', durationMs: 2000 }, 'Failed · 2s'],
    [{ status: 'not_run', notRunReason: 'expired', toolName: 'remember' }, 'Not saved · approval expired'],
    [{ status: 'complete', result: { results: [1, 2] } }, 'Done · 2 results'],
  ] as Array<[Partial<ToolCall>, string]>)('%j reads %s', (extra, expected) => {
    expect(toolStatus(call(extra), { interrupted: false, awaitingApproval: false, now: 0 }).text).toBe(expected);
  });

  it('a run summary lists classes in order, then failures and refusals', () => {
    expect(runSummary([
      call({ toolName: 'read_notes' }), call({ toolName: 'linear__search_issues' }), call({ toolName: 'read_doc', status: 'failed' }),
      call({ toolName: 'send_email', status: 'not_run', notRunReason: 'declined' }), call({ toolName: 'remember', status: 'not_run', notRunReason: 'skipped' }),
    ])).toBe('Sent 1 message, read 2 sources, ran 1 search, 1 failed, 1 not approved');
  });
});

describe('markdown blocks of plain prose', () => {
  const parsed = (t: string) => renderToStaticMarkup(createElement(ReactMarkdown, { remarkPlugins: [remarkGfm], skipHtml: true }, t));
  const drawn = (t: string) => renderToStaticMarkup(createElement(Markdown, { text: t })).replace(/^<div[^>]*>|<\/div>$/g, '');

  it.each([
    'w0 w1 w2 w3 ',
    'The answer is simple, really: it works (mostly).',
    'Is it done? Yes; it’s "done" - and 42 left.',
    'Zwei  Leerzeichen und Umlaute: äöü ß',
    'Числа 3.5 и 1,000',
  ])('drawn without parsing as the parser would: %j', (t) => {
    expect(plainParagraph(t)).not.toBeNull();
    expect(drawn(t)).toBe(parsed(t));
  });

  it.each([
    'See www.example.com for more',
    'Use *this* one',
    'Read `code` here',
    'Mail ada@example.com today',
    'Tom &amp; Jerry',
    'Go to [the docs](https://example.com)',
    'Not ~~this~~ that',
    'Escaped \\*star\\*',
    '2. second item',
    '# Heading',
    '> quoted',
    '    indented code',
    'Title\n---',
    'line one  \nline two',
  ])('left to the parser, whose output differs from one bare paragraph: %j', (t) => {
    expect(plainParagraph(t)).toBeNull();
    expect(parsed(t)).not.toBe(renderToStaticMarkup(createElement('p', null, t.trimEnd())));
  });
});
