import { describe, expect, it } from 'vitest';
import { countNewAfter, dayLabel, findLabel, findMatches, listRows } from '../../src/chat/ui/listRows';
import type { Message } from '../../src/chat/types';

// Local times, so the day boundaries are the member's own midnights.
const at = (y: number, mo: number, d: number, h = 12, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const NOW = at(2026, 12, 16, 10);

const msg = (id: string, kind: Message['kind'], when: number, text = id): Message => ({
  id, kind, text, parts: [{ type: 'text', id: `t-${id}`, text }], createdAt: new Date(when).toISOString(),
});
const shape = (messages: Message[], lastSeenId: string | null) => listRows(messages, { lastSeenId, now: NOW, locale: 'en-GB' })
  .map((r) => (r.kind === 'day' ? `[${r.label}]` : r.kind === 'new' ? '--New--' : r.message.id));

describe('day groups', () => {
  it.each([
    ['same day, morning', at(2026, 12, 16, 0, 5), 'Today'],
    ['just before midnight yesterday', at(2026, 12, 15, 23, 59), 'Yesterday'],
    ['start of yesterday', at(2026, 12, 15, 0, 0), 'Yesterday'],
    ['two days ago, this year', at(2026, 12, 14, 9), 'Mon 14 Dec'],
    ['last year carries the year', at(2025, 12, 15, 9), '15 Dec 2025'],
  ])('%s reads %s', (_name, when, label) => {
    expect(dayLabel(when, NOW, 'en-GB')).toBe(label);
  });

  it('a heading opens each day once, in message order', () => {
    const messages = [
      msg('a', 'user', at(2026, 12, 14, 9)), msg('b', 'assistant', at(2026, 12, 14, 9, 1)),
      msg('c', 'user', at(2026, 12, 15, 18)), msg('d', 'assistant', at(2026, 12, 16, 8)),
    ];
    expect(shape(messages, null)).toEqual(['[Mon 14 Dec]', 'a', 'b', '[Yesterday]', 'c', '[Today]', 'd']);
  });

  it('a message without a readable time stays in the day before it', () => {
    const messages = [msg('a', 'user', at(2026, 12, 16, 9)), { ...msg('b', 'assistant', 0), createdAt: 'not a date' }];
    expect(shape(messages, null)).toEqual(['[Today]', 'a', 'b']);
  });
});

describe('the New divider', () => {
  const today = (h: number) => at(2026, 12, 16, h);
  const messages = [msg('u1', 'user', today(1)), msg('a1', 'assistant', today(2)), msg('u2', 'user', today(3)), msg('a2', 'assistant', today(4)), msg('a3', 'assistant', today(5))];
  it.each([
    ['before the first reply after the one seen, skipping the member’s own', messages, 'a1', ['[Today]', 'u1', 'a1', 'u2', '--New--', 'a2', 'a3']],
    ['nothing after the one seen: no divider', messages, 'a3', ['[Today]', 'u1', 'a1', 'u2', 'a2', 'a3']],
    ['only the member wrote since: no divider', messages.slice(0, 3), 'a1', ['[Today]', 'u1', 'a1', 'u2']],
    ['never seen: no divider', messages, null, ['[Today]', 'u1', 'a1', 'u2', 'a2', 'a3']],
    ['the seen message is gone: no divider', messages, 'gone', ['[Today]', 'u1', 'a1', 'u2', 'a2', 'a3']],
  ] as Array<[string, Message[], string | null, string[]]>)('%s', (_name, list, seen, expected) => {
    expect(shape(list, seen)).toEqual(expected);
  });

  it('the divider sits after a day heading when the new messages start a day', () => {
    const list = [msg('a', 'assistant', at(2026, 12, 15, 20)), msg('b', 'assistant', at(2026, 12, 16, 8))];
    expect(shape(list, 'a')).toEqual(['[Yesterday]', 'a', '[Today]', '--New--', 'b']);
  });

  it('the jump button counts replies since the member scrolled away, not their own messages', () => {
    expect(countNewAfter(messages, 'u1')).toBe(3);
    expect(countNewAfter(messages, 'a3')).toBe(0);
    expect(countNewAfter(messages, null)).toBe(0);
    expect(countNewAfter(messages, 'gone')).toBe(0);
  });
});

describe('find in chat', () => {
  const messages = [
    msg('u', 'user', NOW, 'Compare the Q3 report with Q2'),
    { ...msg('a', 'assistant', NOW, ''), parts: [{ type: 'reasoning', id: 'r', text: 'report report', streaming: false, durationMs: 1 }, { type: 'text', id: 't', text: 'The REPORT shows a rise; the report of Q2 (a.k.a. [report]) does not.' }] } as Message,
    msg('s', 'system', NOW, 'Couldn’t finish'),
  ];
  it.each([
    ['case-insensitive, across messages, reasoning left out', 'report', [['u', 0], ['a', 0], ['a', 1], ['a', 2]]],
    ['blank finds nothing', '   ', []],
    ['taken literally, not as a pattern', '[report]', [['a', 0]]],
    ['a dot is a dot', 'a.k.a', [['a', 0]]],
    ['no overlap', 'rr', []],
    ['typographic apostrophe', 'couldn’t', [['s', 0]]],
  ] as Array<[string, string, Array<[string, number]>]>)('%s', (_name, q, expected) => {
    expect(findMatches(messages, q).map((m) => [m.messageId, m.nth])).toEqual(expected);
  });

  it('non-overlapping occurrences are counted once each', () => {
    expect(findMatches([msg('x', 'user', NOW, 'aaaa')], 'aa')).toHaveLength(2);
  });

  it.each([[0, 0, 'No matches'], [0, 4, '1 of 4'], [3, 4, '4 of 4']])('counter at %i of %i reads %s', (current, total, label) => {
    expect(findLabel(current, total)).toBe(label);
  });
});
