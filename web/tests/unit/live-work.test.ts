import { describe, expect, it } from 'vitest';
import { chatItems, gatherLiveWork, liveIndex, liveSummary, nextFinished, sameLiveWork, shorten, trayGroups, type FinishContext, type LiveWorkItem } from '../../src/chat/liveWork';
import type { Conversation, Message, TurnState } from '../../src/chat/types';

const NOW = Date.UTC(2026, 11, 16, 10);
const iso = (ms: number) => new Date(ms).toISOString();
const user = (id: string, text: string, at = NOW - 60_000): Message => ({ id, kind: 'user', text, parts: [{ type: 'text', id: `t${id}`, text }], createdAt: iso(at) });
const reply = (id: string, extra: Partial<Message> = {}, at = NOW - 50_000): Message => ({ id, kind: 'assistant', text: '', parts: [], createdAt: iso(at), ...extra });
const conv = (id: string, turnState: TurnState, messages: Message[], extra: Partial<Conversation> = {}): Conversation => ({
  id, createdAt: iso(NOW - 120_000), messages, turnState, queuedTurns: [], ...extra,
});
const dispatch = (agentId: string, ok = true): Message['parts'][number] => ({
  type: 'tool', id: `d${agentId}`, call: { callId: `d${agentId}`, toolUseId: `d${agentId}`, toolName: 'dispatch_agent', args: { agentId }, status: 'complete', result: { ok } },
});
const label = (i: LiveWorkItem) => i.agentName ?? (i.agentId === null ? 'Wendral' : i.agentId);

describe('shortening', () => {
  const long = 'Please compare the third quarter revenue report with the second quarter one, and then list every region that shrank, with reasons, by Friday.';
  it.each([
    ['whitespace collapses and trims', '  a \n\t b  ', 90, 'a b'],
    ['blank is nothing', ' \n ', 90, null],
    ['exactly n stays', 'x'.repeat(90), 90, 'x'.repeat(90)],
    ['cut at the last space past 60 %, trailing punctuation dropped', long, 90, 'Please compare the third quarter revenue report with the second quarter one, and then…'],
    ['no space past 60 %: a hard cut', `${'y'.repeat(20)} ${'z'.repeat(100)}`, 48, `${'y'.repeat(20)} ${'z'.repeat(27)}…`],
    ['dashes and colons before the cut go', 'Summary — '.padEnd(60, ' ') + 'w'.repeat(40), 12, 'Summary…'],
  ] as Array<[string, string, number, string | null]>)('%s', (_name, text, n, out) => {
    expect(shorten(text, n)).toBe(out);
  });

  it('a 200-character message shows at most 90 characters ending in an ellipsis', () => {
    const s = shorten('word '.repeat(40))!;
    expect([...s].length).toBeLessThanOrEqual(91);
    expect(s.endsWith('…')).toBe(true);
  });
});

describe('chat items', () => {
  it.each([
    ['a streaming turn works on the member\u2019s words', conv('c1', 'streaming', [user('u1', 'Check the Q3 numbers'), reply('a1')], { liveTurnId: 'a1' }), { state: 'working', ask: undefined, key: 'chat:c1:a1', what: 'Check the Q3 numbers' }],
    ['awaiting a confirm waits for an approval, targeting the confirm\u2019s message', conv('c1', 'awaiting_confirm', [user('u1', 'Send it'), reply('a1')], {
      pendingConfirm: { confirmId: 'k', summary: 's', toolName: null, awaitingCallId: null, messageId: 'a1', sentPast: false, detached: false },
    }), { state: 'waiting', ask: 'approval', key: 'chat:c1:a1' }],
    ['a run waiting on the member waits for an answer', conv('c1', 'streaming', [user('u1', 'Ask me'), reply('a1', { runStatus: 'waiting_on_human' })]), { state: 'waiting', ask: 'answer' }],
    ['an unresolved gate on the message waits', conv('c1', 'streaming', [user('u1', 'x'), reply('a1', { approval: { gateId: 'g', resolved: false } })]), { state: 'waiting', ask: 'approval' }],
    ['the working agent names the item', conv('c1', 'streaming', [user('u1', 'x'), reply('a1', { working: { agentId: 'ag1', agentName: 'Ledger', threadId: 't' } })]), { agentId: 'ag1', agentName: 'Ledger' }],
  ] as Array<[string, Conversation, Partial<LiveWorkItem>]>)('%s', (_name, c, expected) => {
    const [item] = chatItems(c, NOW);
    expect(item).toMatchObject({ source: 'chat', conversationId: 'c1', ...expected });
  });

  it('an idle conversation has no turn item', () => {
    expect(chatItems(conv('c1', 'idle', [user('u1', 'x'), reply('a1')]), NOW)).toEqual([]);
  });

  it.each([
    ['a hand-off still out is working', [user('u1', 'Ask Ledger'), reply('a1', { parts: [dispatch('ag1')] })], ['handoff:c1:a1:ag1']],
    ['the agent replied later: gone', [user('u1', 'Ask Ledger'), reply('a1', { parts: [dispatch('ag1')] }), reply('a2', { agentId: 'ag1' })], []],
    ['a refused dispatch is no hand-off', [user('u1', 'Ask Ledger'), reply('a1', { parts: [dispatch('ag1', false)] })], []],
    ['21 minutes old: dropped', [user('u1', 'Ask Ledger', NOW - 1_300_000), reply('a1', { parts: [dispatch('ag1')] }, NOW - 1_260_000)], []],
    ['the message still shows the agent working: not a hand-off', [user('u1', 'x'), reply('a1', { parts: [dispatch('ag1')], runStatus: 'agent_working' })], []],
  ] as Array<[string, Message[], string[]]>)('%s', (_name, messages, keys) => {
    expect(chatItems(conv('c1', 'idle', messages), NOW).map((i) => i.key)).toEqual(keys);
  });

  it('background runs count when their chat is not turning, and a run is listed once', () => {
    const convs = { c1: conv('c1', 'idle', [user('u1', 'x'), reply('a1', { parts: [dispatch('ag1')], runId: 'r1' })]), c2: conv('c2', 'streaming', [user('u2', 'y'), reply('a2')]) };
    const runs = {
      r1: { runId: 'r1', convId: 'c1', msgId: 'a1', startedAt: NOW, phase: 'tracking' as const, notified: false },
      r2: { runId: 'r2', convId: 'c2', msgId: 'a2', startedAt: NOW, phase: 'tracking' as const, notified: false },
      r3: { runId: 'r3', agentId: 'ag3', convId: '', msgId: '', startedAt: NOW, phase: 'tracking' as const, notified: false },
      r4: { runId: 'r4', convId: 'c1', msgId: 'a1', startedAt: NOW, phase: 'done' as const, notified: false },
    };
    expect(gatherLiveWork(convs, runs, NOW).map((i) => i.key)).toEqual(['handoff:c1:a1:ag1', 'chat:c2:a2', 'run:r3']);
  });
});

describe('finished work', () => {
  const streaming = (id: string) => conv(id, 'streaming', [user(`u${id}`, `Task ${id}`), reply(`a${id}`)]);
  const settled = (id: string, state: TurnState = 'idle') => conv(id, state, [user(`u${id}`, `Task ${id}`), reply(`a${id}`)]);
  const ctx = (conversations: Record<string, Conversation>, extra: Partial<FinishContext> = {}): FinishContext => ({
    now: NOW, conversations, backgroundRuns: {}, lookingAt: () => false, failed: () => false, ...extra,
  });
  const liveOf = (c: Record<string, Conversation>) => gatherLiveWork(c, {}, NOW);

  it.each([
    ['a turn that ended elsewhere is done', 'idle', () => false, ['done']],
    ['a turn that ended in error failed', 'error', () => false, ['failed']],
    ['a turn that ended while the member looked at it adds nothing', 'idle', () => true, []],
  ] as Array<[string, TurnState, () => boolean, string[]]>)('%s', (_name, end, looking, states) => {
    const before = liveOf({ c1: streaming('c1') });
    const after = { c1: settled('c1', end) };
    expect(nextFinished(before, liveOf(after), [], ctx(after, { lookingAt: looking })).map((i) => i.state)).toEqual(states);
  });

  it('nine turns ending together keep the 8 newest, and entries older than 30 minutes go', () => {
    const ids = Array.from({ length: 9 }, (_, i) => `c${i}`);
    const before = liveOf(Object.fromEntries(ids.map((id) => [id, streaming(id)])));
    const after = Object.fromEntries(ids.map((id) => [id, settled(id)]));
    const old: LiveWorkItem = { ...before[0], key: 'chat:old:x', state: 'done', finishedAt: NOW - 1_800_000 };
    const list = nextFinished(before, [], [old], ctx(after));
    expect(list).toHaveLength(8);
    expect(list.some((i) => i.key === 'chat:old:x')).toBe(false);
  });

  it('an earlier entry that is live again leaves the finished list', () => {
    const c = { c1: streaming('c1') };
    const earlier: LiveWorkItem = { ...liveOf(c)[0], state: 'done', finishedAt: NOW - 1_000 };
    expect(nextFinished(liveOf(c), liveOf(c), [earlier], ctx(c))).toEqual([]);
  });

  it('a hand-off is done once its agent replied, targeting the reply', () => {
    const out = { c1: conv('c1', 'idle', [user('u1', 'Ask'), reply('a1', { parts: [dispatch('ag1')] })]) };
    const back = { c1: conv('c1', 'idle', [...out.c1.messages, reply('a2', { agentId: 'ag1' })]) };
    const [item] = nextFinished(liveOf(out), liveOf(back), [], ctx(back));
    expect(item).toMatchObject({ key: 'handoff:c1:a1:ag1', state: 'done', target: { kind: 'chat', conversationId: 'c1', messageId: 'a2' } });
  });
});

describe('the pill', () => {
  const item = (key: string, state: LiveWorkItem['state'], extra: Partial<LiveWorkItem> = {}): LiveWorkItem => ({
    key, source: 'chat', state, agentId: null, what: null, startedAt: NOW, target: { kind: 'chat', conversationId: key }, ...extra,
  });
  it.each([
    ['one working with what', [item('a', 'working', { what: 'the Q3 report' })], [], 'working', 'Wendral is working on the Q3 report'],
    ['one working without what', [item('a', 'working', { agentId: 'Ledger' })], [], 'working', 'Ledger is working'],
    ['one waiting', [item('a', 'waiting')], [], 'waiting', 'Wendral needs you'],
    ['several', [item('a', 'working'), item('b', 'working'), item('c', 'waiting')], [], 'working', '2 working · 1 needs you'],
    ['only waiting ones', [item('a', 'waiting'), item('b', 'waiting')], [], 'waiting', '2 need you'],
    ['one finished', [], [item('a', 'done')], 'done', 'Wendral finished'],
    ['one failed', [], [item('a', 'failed', { agentName: 'Ledger' })], 'failed', "Ledger couldn't finish"],
    ['finished ones counted', [], [item('a', 'done'), item('b', 'done'), item('c', 'failed')], 'done', '2 done · 1 failed'],
  ] as Array<[string, LiveWorkItem[], LiveWorkItem[], string, string]>)('%s', (_name, live, finished, state, text) => {
    expect(liveSummary(live, finished, label)).toMatchObject({ state, label: text });
  });

  it('nothing live or finished shows no pill', () => {
    expect(liveSummary([], [], label)).toBeNull();
  });

  it('the elapsed time runs from the earliest working start; waiting ones do not count', () => {
    expect(liveSummary([item('a', 'working', { startedAt: NOW - 5 }), item('b', 'working', { startedAt: null }), item('c', 'waiting', { startedAt: NOW - 99 })], [], label)?.startedAt).toBe(NOW - 5);
  });

  it('the tray lists waiting then working oldest first (unknown starts last), then finished latest first', () => {
    const groups = trayGroups(
      [item('w2', 'working', { startedAt: NOW - 1 }), item('w0', 'working', { startedAt: null }), item('w1', 'working', { startedAt: NOW - 9 }), item('q', 'waiting')],
      [item('f1', 'done', { finishedAt: NOW - 10 }), item('f2', 'failed', { finishedAt: NOW })],
    );
    expect(groups.map((g) => [g.title, g.items.map((i) => i.key)])).toEqual([['Needs you', ['q']], ['Working', ['w1', 'w2', 'w0']], ['Done', ['f2', 'f1']]]);
  });
});

describe('live work by place', () => {
  const item = (key: string, state: LiveWorkItem['state'], extra: Partial<LiveWorkItem> = {}): LiveWorkItem => ({
    key, source: 'job', state, agentId: null, what: null, startedAt: NOW, target: { kind: 'inbox' }, ...extra,
  });
  it.each([
    ['nothing live', [], {}, {}],
    ['a working job marks its space', [item('j', 'working', { spaceId: 's1' })], {}, { s1: 'working' }],
    ['one waiting item wins over working ones, in either order',
      [item('a', 'working', { spaceId: 's1' }), item('b', 'waiting', { spaceId: 's1' }), item('c', 'working', { spaceId: 's1' })], {}, { s1: 'waiting' }],
    ['a space chat marks its conversation and its space',
      [item('t', 'working', { source: 'chat', conversationId: 'c1', spaceId: 's2' })], { c1: 'working' }, { s2: 'working' }],
    ['finished items light nothing', [item('d', 'done', { spaceId: 's1', conversationId: 'c1' }), item('f', 'failed', { spaceId: 's1' })], {}, {}],
    ['places are kept apart',
      [item('a', 'waiting', { spaceId: 's1' }), item('b', 'working', { spaceId: 's2', conversationId: 'c2' })], { c2: 'working' }, { s1: 'waiting', s2: 'working' }],
  ] as const)('%s', (_name, live, conversations, spaces) => {
    expect(liveIndex([...live])).toEqual({ conversations, spaces });
  });
});

describe('the same live work across frames of a streamed answer', () => {
  // What a turn's next frame makes of the conversation, gathered again: the
  // pill keeps its list (and draws nothing) unless an item really changed.
  const before = conv('c1', 'streaming', [user('u1', 'Check the Q3 numbers'), reply('a1', { text: 'Revenue', parts: [{ type: 'text' as const, id: 'x', text: 'Revenue' }] })], { liveTurnId: 'a1' });
  const next = (change: (c: Conversation) => Conversation) => change(structuredClone(before));
  const gather = (c: Conversation) => gatherLiveWork({ [c.id]: c }, {}, NOW);
  it.each([
    ['more tokens of the answer', (c: Conversation) => ({ ...c, messages: [c.messages[0], { ...c.messages[1], text: 'Revenue grew', parts: [{ type: 'text' as const, id: 'x', text: 'Revenue grew' }] }] }), true],
    ['a tool row more', (c: Conversation) => ({ ...c, messages: [c.messages[0], { ...c.messages[1], parts: [...c.messages[1].parts, dispatch('agt_x', false)] }] }), true],
    ['the turn now waits for an approval', (c: Conversation) => ({ ...c, turnState: 'awaiting_confirm' as const }), false],
    ['the turn ended', (c: Conversation) => ({ ...c, turnState: 'idle' as const, liveTurnId: undefined }), false],
    ['a finished hand-off starts working', (c: Conversation) => ({ ...c, messages: [c.messages[0], { ...c.messages[1], parts: [dispatch('agt_x')] }] }), false],
  ] as const)('%s: same list %s', (_name, change, same) => {
    expect(sameLiveWork(gather(before), gather(next(change)))).toBe(same);
  });
});
