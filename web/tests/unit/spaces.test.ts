import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installClock, ManualClock, realClock } from '../../src/chat/clock';
import { QueryClient, QueryObserver } from '@tanstack/react-query';
import { activityRegistry } from '../../src/inbox/activity';
import { boardPhase, readSpaceDirectory, readSpaceNow, spaceBoardAgents, watchSpaceBoards } from '../../src/spaces/board';
import { isValidSlug, slugFromName } from '../../src/spaces/slug';
import { applyStreamFrame, emptyLiveView, expire, followLiveView, retryDelay, type LiveViewState, type StreamFrame } from '../../src/spaces/stream';

describe('space addresses', () => {
  it.each([
    ['ab', true], ['product-research', true], ['q3-2026', true], ['a'.repeat(48), true],
    ['a', false], ['-research', false], ['research-', false], ['a'.repeat(49), false], ['Product', false], ['with space', false], ['über', false], ['', false],
  ])('%s is %s', (slug, ok) => {
    expect(isValidSlug(slug)).toBe(ok);
  });

  it.each([
    ['Product Research', 'product-research'],
    ['  Café — Ops!! ', 'cafe-ops'],
    ['x'.repeat(47) + ' yz', 'x'.repeat(47)],
  ])('%s suggests %s', (name, slug) => {
    expect(slugFromName(name)).toBe(slug);
  });
});

describe('live view frames', () => {
  const entry = (id: string, extra: Record<string, unknown> = {}): StreamFrame => ({ type: 'entry', data: { id, entryType: 'message', authorKind: 'agent', payload: { text: id }, ...extra } });
  const run = (s: LiveViewState, frames: StreamFrame[], view: 'space' | 'thread' = 'space', now = 0) => {
    let refetches = 0;
    for (const f of frames) {
      const out = applyStreamFrame(s, f, view, now);
      s = out.state;
      if (out.refetch) refetches += 1;
    }
    return { s, refetches };
  };

  it('a duplicate entry is kept once; an unknown author reads as system', () => {
    const { s } = run(emptyLiveView(), [entry('e1', { authorKind: 'robot' }), entry('e2'), entry('e1')]);
    expect(s.entries.map((e) => [e.id, e.authorKind])).toEqual([['e1', 'system'], ['e2', 'agent']]);
  });

  it.each([['space', 200], ['thread', 400]] as const)('the %s view keeps the last %i entries', (view, cap) => {
    const frames = Array.from({ length: cap + 5 }, (_, n) => entry(`e${n}`));
    const { s } = run(emptyLiveView(), frames, view);
    expect(s.entries).toHaveLength(cap);
    expect(s.entries[0].id).toBe('e5');
  });

  it.each([
    ['a state change asks for a refetch in both views', { entryType: 'state_change' }, 'space', 1],
    ['an approval request refetches in the thread view', { entryType: 'approval_request' }, 'thread', 1],
    ['an approval request does not in the space view', { entryType: 'approval_request' }, 'space', 0],
    ['a message does not', {}, 'thread', 0],
  ] as const)('%s', (_name, extra, view, refetches) => {
    expect(run(emptyLiveView(), [entry('e1', extra)], view).refetches).toBe(refetches);
  });

  it('live runs: deltas in seq order, a terminal lifecycle is not reopened, reconnect drops unfinished runs', () => {
    let { s } = run(emptyLiveView(), [
      { type: 'stream_delta', data: { runId: 'r1', seq: 1, text: 'Hel' } },
      { type: 'stream_delta', data: { runId: 'r1', seq: 1, text: 'Hel' } },
      { type: 'stream_delta', data: { runId: 'r1', seq: 2, text: 'lo' } },
      { type: 'stream_delta', data: { runId: 'r2', seq: 1, text: 'x' } },
      { type: 'run_lifecycle', data: { runId: 'r1', status: 'completed' } },
      { type: 'run_lifecycle', data: { runId: 'r1', status: 'running' } },
    ]);
    expect(s.runs.r1).toMatchObject({ text: 'Hello', lifecycle: 'completed', done: true });
    s = run(s, [{ type: 'reconnect', data: null }]).s;
    expect(Object.keys(s.runs)).toEqual(['r1']);
    s = run(s, [{ type: 'stream_error', data: {} }]).s;
    expect(s.error).toBe('stream_error');
  });

  it('presence lasts 30 s; a snapshot replaces it; a quiet run of an idle task goes after 30 s', () => {
    let { s } = run(emptyLiveView(), [{ type: 'presence', data: { agentId: 'a1', phase: 'working' } }, { type: 'stream_delta', data: { runId: 'r1', taskId: 't1', seq: 1, text: 'x' } }], 'space', 1_000);
    expect(Object.keys(expire(s, 30_999, () => false).presence)).toEqual(['a1']);
    expect(Object.keys(expire(s, 31_000, () => false).presence)).toEqual([]);
    expect(Object.keys(expire(s, 31_000, () => false).runs)).toEqual([]);
    expect(Object.keys(expire(s, 31_000, (t) => t === 't1').runs)).toEqual(['r1']);
    s = run(s, [{ type: 'presence_snapshot', data: { presence: [{ agentId: 'a2' }] } }], 'space', 2_000).s;
    expect(Object.keys(s.presence)).toEqual(['a2']);
  });
});

describe('live view subscription', () => {
  let clock: ManualClock;
  let subs: Array<{ resolve: () => void; reject: (e: unknown) => void; onFrame: (f: StreamFrame) => void; at: number; unsubscribed: boolean }>;
  let refetches: number;
  beforeEach(() => {
    clock = new ManualClock(0);
    installClock(clock);
    subs = [];
    refetches = 0;
  });
  afterEach(() => installClock(realClock));
  const follow = () => followLiveView('space', {
    subscribe: (onFrame) => {
      let resolve!: () => void;
      let reject!: (e: unknown) => void;
      const done = new Promise<void>((a, b) => { resolve = a; reject = b; });
      const s = { resolve, reject, onFrame, at: clock.now(), unsubscribed: false };
      subs.push(s);
      return { done, unsubscribe: () => void (s.unsubscribed = true) };
    },
    refetch: () => void (refetches += 1),
  });
  const endLast = async (after = 0) => {
    await clock.advance(after);
    subs[subs.length - 1].resolve();
    await clock.advance(0);
  };
  const nextAttemptAfter = async () => {
    const n = subs.length;
    const from = clock.now();
    while (subs.length === n) await clock.advance(1_000);
    return clock.now() - from;
  };

  it('waits 5, 10, 20, 40 and 60 s after five quick ends in a row, and 5 s after a connection of 90 s', async () => {
    const f = follow();
    const waits: number[] = [];
    for (let n = 0; n < 5; n++) {
      await endLast(100);
      waits.push(await nextAttemptAfter());
    }
    expect(waits).toEqual([5_000, 10_000, 20_000, 40_000, 60_000]);
    await endLast(90_000);
    expect(await nextAttemptAfter()).toBe(5_000);
    expect(retryDelay(9)).toBe(60_000);
    f.stop();
    expect(subs[subs.length - 1].unsubscribed).toBe(true);
  });

  it('a missing command stops retrying with "command_unavailable"; another failure keeps its message and retries', async () => {
    const f = follow();
    subs[0].reject('boom');
    await clock.advance(0);
    await clock.advance(5_000);
    expect(f.store.get().error).toBe('boom');
    expect(subs).toHaveLength(2);
    subs[1].reject('Command space_stream_subscribe not found');
    await clock.advance(0);
    await clock.advance(120_000);
    expect(subs).toHaveLength(2);
    expect(f.store.get().error).toBe('command_unavailable');
  });

  it('refetches are asked at most once every 250 ms, and a busy stream still gets them', async () => {
    follow();
    subs[0].onFrame({ type: 'run_lifecycle', data: { runId: 'r0', status: 'running' } });
    await clock.advance(249);
    expect(refetches).toBe(0);
    await clock.advance(1);
    expect(refetches).toBe(1);
    // A frame every 200 ms for 2 s: one refetch for each 250 ms window that saw a frame.
    for (let n = 1; n <= 10; n++) {
      subs[0].onFrame({ type: 'run_lifecycle', data: { runId: `r${n}`, status: 'running' } });
      await clock.advance(200);
    }
    expect(refetches).toBeGreaterThanOrEqual(5);
    const after = refetches;
    await clock.advance(1_000);
    expect(refetches - after).toBeLessThanOrEqual(1);
  });
});

describe('space boards as live activity', () => {
  it.each([
    ['waiting_for_approval', 'waiting'], ['waiting_for_input', 'waiting'], ['waiting_on_human', 'waiting'],
    ['', null], [null, null], ['idle', null], ['offline', null], ['error', null], ['waiting_for_slot', null],
    ['generating', 'working'], ['tool_call', 'working'],
  ] as Array<[string | null, 'working' | 'waiting' | null]>)('phase %s is %s', (phase, activity) => {
    expect(boardPhase(phase)).toBe(activity);
  });

  it('reads the record, the bare list of older answers, and drops entries without ids', () => {
    const record = readSpaceNow({ data: { working: [{ id: 'n1', title: 'Draft', agentId: 'ag1', phase: 'generating' }, { agentId: 'ag2', phase: 'idle' }, 7], members: [{ id: 'ag3', kind: 'agent', availability: 'working' }, { kind: 'agent' }] } });
    expect(record.items.map((i) => i.id)).toEqual(['n1']);
    expect(record.working.map((w) => w.agentId)).toEqual(['ag1', 'ag2']);
    expect(record.members.map((m) => m.id)).toEqual(['ag3']);
    expect(readSpaceNow({ data: [{ id: 'n1', title: 'Draft' }, { title: 'no id' }] })).toEqual({ items: [{ id: 'n1', title: 'Draft' }], working: [], members: [] });
    expect(readSpaceNow({ data: 'nonsense' })).toEqual({ items: [], working: [], members: [] });
    expect(readSpaceDirectory({ data: { agents: [{ id: 'ag1', availability: 'working' }, null] } }).agents).toEqual([{ id: 'ag1', availability: 'working' }]);
  });

  it('gathers agents by phase and availability; waiting wins; humans and idle agents are left out', () => {
    const now = readSpaceNow({ data: {
      working: [{ agentId: 'ag_a', phase: 'generating' }, { agentId: 'ag_b', phase: 'waiting_for_input' }, { agentId: 'ag_c', phase: 'waiting_for_slot' }, { agentId: null, phase: 'generating' }],
      members: [{ id: 'ag_b', kind: 'agent', availability: 'working' }, { id: 'ag_d', kind: 'agent', availability: 'working' }, { id: 'm_1', kind: 'human', availability: 'working' }, { id: 'ag_e', kind: 'agent', availability: 'idle' }],
    } });
    const directory = readSpaceDirectory({ data: { agents: [{ id: 'ag_f', availability: 'working' }, { id: 'ag_g', availability: 'offline' }] } });
    const other = { now: readSpaceNow({ data: { working: [{ agentId: 'ag_a', phase: 'waiting_on_human' }], members: [] } }) };
    expect(spaceBoardAgents([{ now, directory }])).toEqual({ ag_a: 'working', ag_b: 'waiting', ag_d: 'working', ag_f: 'working' });
    // The same agent waiting on another space's board waits.
    expect(spaceBoardAgents([{ now, directory }, other]).ag_a).toBe('waiting');
  });

  it('feeds the registry only while a screen observes a board, and leaves it when stopped', async () => {
    const client = new QueryClient();
    const tick = () => new Promise((r) => setTimeout(r, 0));
    client.setQueryData(['spaces-v2', 'sp1', 'now'], readSpaceNow({ data: { working: [{ agentId: 'ag_a', phase: 'waiting_for_approval' }], members: [] } }));
    client.setQueryData(['spaces-v2', 'sp1', 'directory'], readSpaceDirectory({ data: { agents: [{ id: 'ag_b', availability: 'working' }] } }));
    // Another record of the space with an observer does not count.
    client.setQueryData(['spaces-v2', 'sp1', 'jobs'], []);
    const stop = watchSpaceBoards(client);
    const source = () => activityRegistry.get().sources['space-board'];
    expect(source()).toEqual({});
    const watch = (what: string) => new QueryObserver(client, { queryKey: ['spaces-v2', 'sp1', what], queryFn: () => new Promise(() => {}), staleTime: Infinity }).subscribe(() => {});
    const jobs = watch('jobs');
    const offNow = watch('now');
    await tick();
    expect(source()).toEqual({ ag_a: 'waiting' });
    const offDirectory = watch('directory');
    await tick();
    expect(source()).toEqual({ ag_a: 'waiting', ag_b: 'working' });
    // A new answer of the board moves the agent on.
    client.setQueryData(['spaces-v2', 'sp1', 'now'], readSpaceNow({ data: { working: [{ agentId: 'ag_a', phase: 'idle' }], members: [] } }));
    await tick();
    expect(source()).toEqual({ ag_b: 'working' });
    offNow();
    offDirectory();
    await tick();
    expect(source()).toEqual({});
    stop();
    expect('space-board' in activityRegistry.get().sources).toBe(false);
    jobs();
  });
});
