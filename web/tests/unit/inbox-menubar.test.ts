import { describe, expect, it } from 'vitest';
import { actorLabel, menubarSummary, relativeTime } from '../../src/inbox/summary';
import type { InboxItem } from '../../src/inbox/types';

const make = (n: number, kind: string, from = 0): InboxItem[] =>
  Array.from({ length: n }, (_, i) => ({ id: `${kind}${i}`, kind, state: 'unread', priorityRank: kind === 'approval' ? 50 : 10, createdAt: new Date(Date.UTC(2026, 6, 1, 10, from + i)).toISOString() }));

describe('menubar summary', () => {
  it.each([
    ['4 quick give "4 open" and no rows', make(4, 'update'), '4 open', null, 0],
    ['5 action + 2 quick give "5 need you · 7 open" and 3 rows', [...make(5, 'approval'), ...make(2, 'update')], '5 need you', '· 7 open', 3],
    ['2 action alone: no tail', make(2, 'elicitation'), '2 need you', null, 2],
    ['a rank of 80 counts as an action', [{ ...make(1, 'report')[0], priorityRank: 80 }, ...make(1, 'update')], '1 need you', '· 2 open', 1],
    ['nothing', [], '0 open', null, 0],
  ] as Array<[string, InboxItem[], string, string | null, number]>)('%s', (_name, items, head, tail, rows) => {
    const s = menubarSummary(items);
    expect([s.head, s.tail, s.rows.length]).toEqual([head, tail, rows]);
  });

  it('rows are the newest action items of the highest rank', () => {
    const items = [...make(5, 'approval'), { ...make(1, 'elicitation', 30)[0], priorityRank: 95 }];
    expect(menubarSummary(items).rows.map((i) => i.id)).toEqual(['elicitation0', 'approval4', 'approval3']);
  });
});

describe('actor labels and times', () => {
  const names: Record<string, string> = { ag1: '  Ledger ' };
  const label = (actor: InboxItem['actor'], me: string | null = 'mem_1') => actorLabel({ id: 'x', kind: 'update', state: 'unread', actor }, me, (id) => names[id] ?? null);
  it.each([
    [{ kind: 'system' }, 'mem_1', 'System'],
    [{ kind: 'human' }, 'mem_1', 'You'],
    [{ kind: 'human', id: 'mem_2' }, null, 'You'],
    [{ kind: 'human', id: 'mem_1' }, 'mem_1', 'You'],
    [{ kind: 'human', id: 'mem_2' }, 'mem_1', 'A teammate'],
    [{ kind: 'agent', agentId: 'ag1' }, 'mem_1', 'Ledger'],
    [{ kind: 'agent', agentId: 'ag9' }, 'mem_1', 'Agent'],
    [{ kind: 'agent' }, 'mem_1', '@wendral'],
  ] as Array<[InboxItem['actor'], string | null, string]>)('%j seen by %s is %s', (actor, me, expected) => {
    expect(label(actor, me)).toBe(expected);
  });

  const NOW = Date.UTC(2026, 6, 20, 12);
  it.each([
    [null, '—'],
    ['not a time', '—'],
    [new Date(NOW - 30_000).toISOString(), 'Just now'],
    [new Date(NOW - 5 * 60_000).toISOString(), '5 minutes ago'],
    [new Date(NOW - 3 * 3_600_000).toISOString(), '3 hours ago'],
    [new Date(NOW - 2 * 86_400_000).toISOString(), '2 days ago'],
    [new Date(NOW - 8 * 86_400_000).toISOString(), 'Jul 12'],
  ] as Array<[string | null, string]>)('%s reads %s', (at, expected) => {
    expect(relativeTime(at, NOW)).toBe(expected);
  });

  it('writes English as Intl does, one and many, without asking Intl', () => {
    const rtf = new Intl.RelativeTimeFormat('en', { numeric: 'always' });
    const md = new Intl.DateTimeFormat('en', { month: 'short', day: 'numeric' });
    for (const [n, unit, ms] of [[1, 'minute', 60_000], [59, 'minute', 60_000], [1, 'hour', 3_600_000], [23, 'hour', 3_600_000], [1, 'day', 86_400_000], [6, 'day', 86_400_000]] as const) {
      expect(relativeTime(new Date(NOW - n * ms).toISOString(), NOW)).toBe(rtf.format(-n, unit));
    }
    for (const days of [8, 40, 200]) expect(relativeTime(new Date(NOW - days * 86_400_000).toISOString(), NOW)).toBe(md.format(new Date(NOW - days * 86_400_000)));
    expect(relativeTime(new Date(NOW - 5 * 60_000).toISOString(), NOW, 'de')).toBe('vor 5 Minuten');
  });
});
