import { describe, expect, it } from 'vitest';
import { gatherLiveWork, shorten, type LiveWorkItem } from '../../src/chat/liveWork';
import type { Conversation, Message } from '../../src/chat/types';
import { mergeActivity } from '../../src/inbox/activity';
import { executingItems, inboxGateItems, jobItems, liveIndex, mergeLiveWork, runOutcomes } from '../../src/inbox/live';
import { readJob, type Job } from '../../src/inbox/jobs';
import type { InboxItem } from '../../src/inbox/types';

const NOW = Date.UTC(2026, 6, 1, 12);
const iso = (ms: number) => new Date(ms).toISOString();
const gate = (id: string, gateId: string, extra: Partial<InboxItem> = {}): InboxItem => ({
  id, kind: 'approval', state: 'unread', createdAt: iso(NOW - 60_000), title: `Approve ${id}`, actor: { kind: 'agent', agentId: 'ag1' }, payload: { gateId, summary: `Send report ${id}` }, ...extra,
});
const job = (raw: Partial<Job> & { id: string }): Job => readJob({ kind: 'run', title: 'Quarterly close', state: 'running', askedBy: { memberId: 'mem_1' }, steps: [], ...raw })!;
const none = { outcome: new Map(), ended: new Set<string>() };
const keys = (items: LiveWorkItem[]) => items.map((i) => i.key);

describe('inbox gates as live work', () => {
  it.each([
    ['an open approval waits for an OK', gate('i1', 'g1'), {}, { key: 'gate:g1', ask: 'approval', what: 'Send report i1', target: { kind: 'inbox' } }],
    ['a question waits for an answer', gate('i1', 'g1', { kind: 'elicitation', payload: { gateId: 'g1', question: 'Which region?' } }), {}, { ask: 'answer', what: 'Which region?' }],
    ['with a space and a run it targets the run', gate('i1', 'g1', { payload: { gateId: 'g1', spaceId: 'sp1', runId: 'r1' } }), {}, { target: { kind: 'run', spaceId: 'sp1', runId: 'r1' } }],
    ['a 200-character summary is cut to 90 with an ellipsis', gate('i1', 'g1', { payload: { gateId: 'g1', summary: 'word '.repeat(40) } }), {}, { what: shorten('word '.repeat(40)) }],
  ] as Array<[string, InboxItem, Record<string, never>, Partial<LiveWorkItem>]>)('%s', (_name, it1, expired, expected) => {
    const [out] = inboxGateItems([it1], expired);
    expect(out).toMatchObject({ source: 'inbox', state: 'waiting', ...expected });
    if (expected.what) expect([...out.what!].length).toBeLessThanOrEqual(91);
  });

  it.each([
    ['lapsed', gate('i1', 'g1', { liveness: 'lapsed' }), {}],
    ['dangling', gate('i1', 'g1', { liveness: 'dangling' }), {}],
    ['expired by a 409', gate('i1', 'g1'), { i1: 'conflict409' }],
    ['archived', gate('i1', 'g1', { state: 'archived' }), {}],
    ['no gate id', gate('i1', '', {}), {}],
    ['not a gate kind', gate('i1', 'g1', { kind: 'report' }), {}],
  ] as Array<[string, InboxItem, Record<string, 'conflict409'>]>)('not waiting when %s', (_name, it1, expired) => {
    expect(inboxGateItems([it1], expired)).toEqual([]);
  });
});

describe('jobs as live work', () => {
  it.each([
    ['a step waiting on a gate the viewer may decide', job({ id: 'j1', steps: [{ index: 1, title: 'Send', status: 'waiting_approval', runId: 'r1', pendingGate: { gateId: 'g1', viewerCanDecide: true } }] }), ['gate:g1']],
    ['nobody named and the job was asked by this member', job({ id: 'j1', steps: [{ index: 1, title: 'Send', status: 'waiting_answer', pendingGate: { gateId: 'g1' } }] }), ['gate:g1']],
    ['someone else decides: nothing for this step, the job works', job({ id: 'j1', steps: [{ index: 1, title: 'Send', status: 'waiting_approval', pendingGate: { gateId: 'g1', owner: 'Bo', viewerCanDecide: false } }] }), ['job:j1']],
    ['a running step with a run', job({ id: 'j1', steps: [{ index: 1, title: 'Read', status: 'running', runId: 'r2', assignee: { agentId: 'ag2' } }] }), ['job:r2']],
    ['a planning job with no step item', job({ id: 'j1', state: 'planning' }), ['job:j1']],
    ['a finished job', job({ id: 'j1', state: 'done', steps: [{ index: 1, title: 'Read', status: 'running', runId: 'r2' }] }), []],
    ['an unknown job state reads as running', job({ id: 'j1', state: 'mystery' as never }), ['job:j1']],
  ] as Array<[string, Job, string[]]>)('%s', (_name, j, expected) => {
    expect(keys(jobItems({ sp1: [j] }, 'mem_1'))).toEqual(expected);
  });
});

describe('merging live work', () => {
  const reply = (id: string, at: number, extra: Partial<Message> = {}): Message => ({ id, kind: 'assistant', text: '', parts: [], createdAt: iso(at), ...extra });
  const handoffConv = (at: number, runId?: string): Conversation => ({
    id: 'c1', createdAt: iso(at), turnState: 'idle', queuedTurns: [],
    messages: [
      { id: 'u1', kind: 'user', text: 'Ask Ledger', parts: [], createdAt: iso(at) },
      reply('a1', at, { runId, parts: [{ type: 'tool', id: 'd', call: { callId: 'd', toolUseId: 'd', toolName: 'dispatch_agent', args: { agentId: 'ag1' }, status: 'complete', result: { ok: true } } }] }),
    ],
  });
  const chat = (c: Conversation) => gatherLiveWork({ [c.id]: c }, {}, NOW);

  it('the same approval through a job and the inbox is listed once', () => {
    const j = job({ id: 'j1', steps: [{ index: 1, title: 'Send', status: 'waiting_approval', runId: 'r1', pendingGate: { gateId: 'g1', viewerCanDecide: true } }] });
    const inboxItems = [gate('i1', 'g1', { payload: { gateId: 'g1', runId: 'r1' } })];
    const merged = mergeLiveWork({ chat: [], jobs: jobItems({ sp1: [j] }, 'mem_1'), executing: [], inbox: inboxGateItems(inboxItems, {}), inboxItems, outcomes: none });
    expect(keys(merged)).toEqual(['gate:g1']);
    expect(merged[0].source).toBe('job');
  });

  it('a hand-off 21 minutes old is gone; one 19 minutes old is listed', () => {
    const merge = (c: Conversation) => keys(mergeLiveWork({ chat: chat(c), jobs: [], executing: [], inbox: [], inboxItems: [], outcomes: none }));
    expect(merge(handoffConv(NOW - 21 * 60_000))).toEqual([]);
    expect(merge(handoffConv(NOW - 19 * 60_000))).toEqual(['handoff:c1:a1:ag1']);
  });

  it('a hand-off whose run has an open inbox gate becomes that gate; one whose run ended is skipped', () => {
    const inboxItems = [gate('i1', 'g7', { payload: { gateId: 'g7', runId: 'r9' } })];
    const merged = mergeLiveWork({ chat: chat(handoffConv(NOW - 60_000, 'r9')), jobs: [], executing: [], inbox: inboxGateItems(inboxItems, {}), inboxItems, outcomes: none });
    expect(merged.map((i) => [i.key, i.state, i.conversationId])).toEqual([['gate:g7', 'waiting', 'c1']]);
    const ended = runOutcomes({ r9: 'cancelled' }, []);
    expect(mergeLiveWork({ chat: chat(handoffConv(NOW - 60_000, 'r9')), jobs: [], executing: [], inbox: [], inboxItems: [], outcomes: ended })).toEqual([]);
  });

  it('an executing run is skipped when a job lists it, an inbox item names it, or it has an outcome', () => {
    const runs = [
      { kind: 'in_progress' as const, runId: 'r1', agentId: 'ag1', startedAt: iso(NOW) },
      { kind: 'in_progress' as const, runId: 'r2', agentId: 'ag2', startedAt: iso(NOW) },
      { kind: 'in_progress' as const, runId: 'r3', agentId: 'ag3', startedAt: iso(NOW) },
      { kind: 'in_progress' as const, runId: 'r4', agentId: 'ag4', startedAt: iso(NOW) },
      { kind: 'in_progress' as const, runId: 'r5', agentId: null, startedAt: iso(NOW) },
    ];
    const j = job({ id: 'j1', steps: [{ index: 1, title: 'Read', status: 'running', runId: 'r1' }] });
    const inboxItems: InboxItem[] = [{ id: 'x', kind: 'report', state: 'unread', originRunId: 'r2' }];
    const outcomes = runOutcomes({ r3: 'completed' }, inboxItems);
    const merged = mergeLiveWork({ chat: [], jobs: jobItems({ sp1: [j] }, 'mem_1'), executing: executingItems(runs), inbox: [], inboxItems, outcomes });
    expect(keys(merged)).toEqual(['job:r1', 'run:r4']);
  });

  it('outcomes: failure items win over reports; terminal statuses end the run', () => {
    const { outcome, ended } = runOutcomes({ a: 'completed', b: 'failed', c: 'cancelled', d: 'running' }, [
      { id: '1', kind: 'report', state: 'seen', originRunId: 'e' },
      { id: '2', kind: 'timeout', state: 'seen', originRunId: 'e' },
      { id: '3', kind: 'delivery', state: 'seen', payload: { runId: 'f' } },
    ]);
    expect(Object.fromEntries(outcome)).toEqual({ a: 'done', b: 'failed', e: 'failed', f: 'done' });
    expect([...ended].sort()).toEqual(['a', 'b', 'c']);
  });

  it('the sidebar index and the activity registry let waiting win', () => {
    const items = [
      { key: '1', state: 'working', conversationId: 'c1', spaceId: 's1', agentId: 'b' },
      { key: '2', state: 'waiting', conversationId: 'c1', agentId: 'c' },
      { key: '3', state: 'working', spaceId: 's2', agentId: 'a' },
    ] as LiveWorkItem[];
    expect(liveIndex(items)).toEqual({ conversations: { c1: 'waiting' }, spaces: { s1: 'working', s2: 'working' } });
    expect(mergeActivity({ executing: { a: 'working', b: 'working' }, inbox: { b: 'waiting' }, active: { c: 'working' } })).toEqual([
      { agentId: 'b', activity: 'waiting' }, { agentId: 'a', activity: 'working' }, { agentId: 'c', activity: 'working' },
    ]);
  });
});
