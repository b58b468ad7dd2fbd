import { describe, expect, it } from 'vitest';
import {
  batchChoice, effectiveView, forgetButtonText, forgottenText, frameHeading, growthSeries, overviewFigures, provenanceText, tabOfPath, viewQuery,
  type MemoryView,
} from '../../src/memory/model';

describe('the scope a member sees', () => {
  const admin = { orgRole: 'admin', spaceIds: ['sp_1'] };
  const member = { orgRole: 'member', spaceIds: ['sp_1'] };
  it.each([
    ['nothing asked', {}, member, 'personal', null],
    ['the organisation, as an admin', { scope: 'org' as const }, admin, 'org', null],
    ['the organisation, as an owner', { scope: 'org' as const }, { orgRole: 'owner', spaceIds: [] }, 'org', null],
    ['the organisation, as a member: their own', { scope: 'org' as const }, member, 'personal', null],
    ['a space they belong to', { scope: 'space' as const, spaceId: 'sp_1', spaceName: ' Finance ' }, member, 'space', 'sp_1'],
    ['a space they are not in: their own', { scope: 'space' as const, spaceId: 'sp_9' }, admin, 'personal', null],
    ['a space without an id: their own', { scope: 'space' as const }, admin, 'personal', null],
    ['a space while their spaces still load', { scope: 'space' as const, spaceId: 'sp_9' }, { orgRole: 'member', spaceIds: null }, 'space', 'sp_9'],
  ])('%s', (_name, search, who, scope, spaceId) => {
    const v = effectiveView(search, who, 'agt_1');
    expect([v.scope, v.spaceId, v.agentId]).toEqual([scope, spaceId, 'agt_1']);
  });

  it('every call carries the scope, and the space and agent only when there are', () => {
    expect(viewQuery({ scope: 'personal', spaceId: null, spaceName: null, agentId: null })).toEqual({ scope: 'personal', spaceId: undefined, agentId: undefined });
    expect(viewQuery({ scope: 'space', spaceId: 'sp_1', spaceName: 'F', agentId: 'agt_1' })).toEqual({ scope: 'space', spaceId: 'sp_1', agentId: 'agt_1' });
  });
});

describe('the frame', () => {
  const view = (over: Partial<MemoryView>): MemoryView => ({ scope: 'personal', spaceId: null, spaceName: null, agentId: null, ...over });
  it.each([
    ['/memory', view({}), 'About me'],
    ['/memory/', view({ scope: 'org' }), 'Organization'],
    ['/memory/browse', view({ scope: 'space', spaceId: 's', spaceName: 'Finance' }), 'Finance'],
    ['/memory/files', view({ scope: 'space', spaceId: 's' }), 'This Space'],
    ['/memory/themes', view({ scope: 'org' }), 'Themes'],
  ])('%s', (path, v, title) => expect(frameHeading(tabOfPath(path), v).title).toBe(title));
});

describe('the overview', () => {
  it('figures in their order, dashes for what is missing or not a count', () => {
    expect(overviewFigures({ known: 1234, useful: 0, recurring: 2.345, selfFixed: -1 })).toEqual([
      { label: 'Things it knows', value: '1,234' },
      { label: 'Have been useful', value: '0' },
      { label: 'Each one comes back', value: '2.3×' },
      { label: 'Fixed by itself', value: '—' },
    ]);
    expect(overviewFigures(null).map((f) => f.value)).toEqual(['—', '—', '—', '—']);
  });

  it.each([
    ['ordered by day', [{ date: '2026-12-03', count: 9 }, { date: '2026-12-01', count: 4 }], [['2026-12-01', 4], ['2026-12-03', 9]]],
    ['a repeated day keeps its last count', [{ date: '2026-12-01T08:00:00Z', count: 4 }, { date: '2026-12-01T20:00:00Z', count: 6 }], [['2026-12-01', 6]]],
    ['a dip never draws the line down', [{ date: '2026-12-01', count: 8 }, { date: '2026-12-02', count: 5 }], [['2026-12-01', 8], ['2026-12-02', 8]]],
    ['bad days and counts are left out', [{ date: 'soon', count: 3 }, { date: '2026-12-01', count: Number.NaN }, { date: '2026-12-02', count: -2 }], [['2026-12-02', 0]]],
    ['nothing', null, []],
  ])('growth: %s', (_name, points, want) => {
    expect(growthSeries(points as never).map((p) => [p.date, p.total])).toEqual(want);
  });
});

describe('browsing', () => {
  it.each([
    [{ kind: 'conversation', label: 'Planning chat' }, 'From a conversation: Planning chat'],
    [{ kind: 'file' }, 'From a file'],
    [{ kind: 'integration', label: 'Slack' }, 'From a connected tool: Slack'],
    [{ kind: 'correction' }, 'Corrected'],
    [{ kind: 'mystery' }, 'Learned'],
  ])('source trail %j', (step, text) => expect(provenanceText(step)).toBe(text));

  it('a batch offers the best matches first and chooses those at or above the threshold', () => {
    const { ordered, chosen } = batchChoice([{ id: 'b', content: 'B', score: 0.4 }, { id: 'a', content: 'A', score: 0.9 }, { id: 'c', content: 'C', score: 0.5 }, { id: 'd', content: 'D' }]);
    expect(ordered.map((c) => c.id)).toEqual(['a', 'c', 'b', 'd']);
    expect([...chosen].sort()).toEqual(['a', 'c']);
  });

  it.each([[0, 'Forget', 'Forgot 0 memories.'], [1, 'Forget 1 memory', 'Forgot 1 memory.'], [3, 'Forget 3 memories', 'Forgot 3 memories.']])(
    '%i chosen', (n, button, done) => expect([forgetButtonText(n), forgottenText(n)]).toEqual([button, done]),
  );
});
