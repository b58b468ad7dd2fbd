import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installClock, ManualClock, realClock, settle } from '../../src/chat/clock';
import { applyFrame, clearInbox, FRAME_BATCH_MAX, FRAME_BATCH_MS, inboxStore, queueFrame, setActiveHold, setItems, triage } from '../../src/inbox/store';
import { acquireInboxStream, configureInboxStream, resetInboxStreamForTests, resumeInboxStream } from '../../src/inbox/stream';
import type { InboxItem } from '../../src/inbox/types';
import { httpError, installFakeIpc } from './fakeIpc';

const item = (id: string, extra: Partial<InboxItem> = {}): InboxItem => ({ id, kind: 'update', state: 'unread', createdAt: '2026-07-01T10:00:00Z', ...extra });
const STATES: Record<string, string> = { seen: 'seen', dismiss: 'dismissed', archive: 'archived', snooze: 'snoozed' };
const ids = () => [...inboxStore.get().items.keys()].sort();

beforeEach(() => clearInbox());

describe('inbox frames', () => {
  it.each([
    ['created adds an unread item', [{ kind: 'created', data: { item: item('a') } }], ['a'], 1],
    ['an update to seen keeps it and lowers the count', [{ kind: 'created', data: { item: item('a') } }, { kind: 'updated', data: { item: item('a', { state: 'seen' }) } }], ['a'], 0],
    ['an archive update removes it and lowers the count', [{ kind: 'created', data: { item: item('a') } }, { kind: 'created', data: { item: item('b') } }, { kind: 'updated', data: { item: item('a', { state: 'archived' }) } }], ['b'], 1],
    ['the same item created twice counts once', [{ kind: 'created', data: { item: item('a') } }, { kind: 'created', data: { item: item('a', { title: 'again' }) } }], ['a'], 1],
    ['seen, then unread again, counts it again', [{ kind: 'created', data: { item: item('a') } }, { kind: 'updated', data: { item: item('a', { state: 'seen' }) } }, { kind: 'updated', data: { item: item('a') } }], ['a'], 1],
    ['an item-less update changes nothing', [{ kind: 'created', data: { item: item('a') } }, { kind: 'updated', data: { item: null } }], ['a'], 1],
  ] as const)('%s', (_name, frames, expected, unread) => {
    for (const f of frames) applyFrame(f as never);
    expect(ids()).toEqual(expected);
    expect(inboxStore.get().unreadCount).toBe(unread);
  });

  it('error marks reconnecting, done marks closed', () => {
    applyFrame({ kind: 'error', data: { code: 'http_503' } });
    expect(inboxStore.get().connection).toBe('reconnecting');
    applyFrame({ kind: 'done', data: {} });
    expect(inboxStore.get().connection).toBe('closed');
  });

  it('gate liveness marks and clears expiry; a 409 mark stays', () => {
    applyFrame({ kind: 'created', data: { item: item('g', { kind: 'approval', liveness: 'lapsed', payload: { gateId: 'gt' } }) } });
    expect(inboxStore.get().expiredCause).toEqual({ g: 'lapsed' });
    applyFrame({ kind: 'updated', data: { item: item('g', { kind: 'approval', liveness: 'live', payload: { gateId: 'gt' } }) } });
    expect(inboxStore.get().expiredCause).toEqual({});
    inboxStore.set({ expiredCause: { g: 'conflict409' } });
    applyFrame({ kind: 'updated', data: { item: item('g', { kind: 'approval', liveness: 'live', payload: { gateId: 'gt' } }) } });
    expect(inboxStore.get().expiredCause).toEqual({ g: 'conflict409' });
    applyFrame({ kind: 'updated', data: { item: item('g', { state: 'archived' }) } });
    expect(inboxStore.get().expiredCause).toEqual({});
  });

  it('the held card keeps quiet updates back until the hold moves; a state change goes through', () => {
    setItems([item('a', { title: 'one' }), item('b', { title: 'one' })]);
    setActiveHold('a');
    applyFrame({ kind: 'updated', data: { item: item('a', { title: 'two' }) } });
    expect(inboxStore.get().items.get('a')?.title).toBe('one');
    setActiveHold('b');
    expect(inboxStore.get().items.get('a')?.title).toBe('two');
    applyFrame({ kind: 'updated', data: { item: item('b', { state: 'seen' }) } });
    expect(inboxStore.get().items.get('b')?.state).toBe('seen');
  });
});

describe('frame batching', () => {
  afterEach(() => installClock(realClock));
  it('frames wait for one change of the store 50 ms later, or go at once when 256 wait', async () => {
    const clock = new ManualClock();
    installClock(clock);
    let changes = 0;
    const off = inboxStore.subscribe(() => void (changes += 1));
    for (let n = 0; n < 10; n++) queueFrame({ kind: 'created', data: { item: item(`b${n}`) } });
    expect([ids().length, changes]).toEqual([0, 0]);
    await clock.advance(FRAME_BATCH_MS - 1);
    expect(changes).toBe(0);
    await clock.advance(1);
    expect([ids().length, changes, inboxStore.get().unreadCount]).toEqual([10, 1, 10]);
    for (let n = 0; n < FRAME_BATCH_MAX; n++) queueFrame({ kind: n % 2 ? 'updated' : 'created', data: { item: item(`c${n >> 1}`, { state: n % 2 ? 'archived' : 'unread' }) } });
    expect([ids().length, changes, inboxStore.get().unreadCount]).toEqual([10, 2, 10]);
    off();
  });
});

describe('optimistic triage', () => {
  let fake: ReturnType<typeof installFakeIpc>;
  let refuse: Set<string>;
  let release: Array<() => void>;
  beforeEach(() => {
    refuse = new Set();
    release = [];
    fake = installFakeIpc({
      gateway_request: (args) => {
        const { path, body } = args as { path: string; body: Record<string, unknown> };
        const [, , , id, action] = path.split('/');
        return new Promise((resolve, reject) => {
          release.push(() => (refuse.has(id) ? reject(httpError(500, { error: { code: 'INTERNAL', message: 'no' } })) : resolve({ data: { item: { ...item(id), state: STATES[action], ...body } } })));
        });
      },
    });
  });
  afterEach(() => fake.uninstall());

  it('archive removes the card at once and the answer is kept', async () => {
    setItems([item('a'), item('b')]);
    const done = triage(item('a'), 'archive');
    expect(ids()).toEqual(['b']);
    release.forEach((r) => r());
    await done;
    expect(ids()).toEqual(['b']);
    expect(fake.named('gateway_request')[0].args).toMatchObject({ method: 'POST', path: '/v2/inbox/a/archive' });
  });

  it('a refusal puts back exactly the item it changed, and other triage in flight keeps its change', async () => {
    setItems([item('a', { title: 'A' }), item('b'), item('c')]);
    refuse.add('a');
    const first = triage(item('a'), 'archive');
    const second = triage(item('b'), 'dismiss');
    applyFrame({ kind: 'updated', data: { item: item('c', { state: 'archived' }) } });
    release.forEach((r) => r());
    await expect(first).rejects.toThrow();
    await second;
    expect(ids()).toEqual(['a']);
    expect(inboxStore.get().items.get('a')?.title).toBe('A');
    expect(inboxStore.get().unreadCount).toBe(1);
  });

  it('seen keeps an earlier seenAt; snooze sends its time', async () => {
    setItems([item('a', { seenAt: '2026-06-01T00:00:00Z' }), item('b')]);
    const seen = triage(item('a', { seenAt: '2026-06-01T00:00:00Z' }), 'seen');
    expect(inboxStore.get().items.get('a')).toMatchObject({ state: 'seen', seenAt: '2026-06-01T00:00:00Z' });
    const snooze = triage(item('b'), 'snooze', '2026-07-02T09:00:00.000Z');
    release.forEach((r) => r());
    await Promise.all([seen, snooze]);
    expect(fake.named('gateway_request').map((c) => (c.args as { body: unknown }).body)).toEqual([{}, { snoozedUntil: '2026-07-02T09:00:00.000Z' }]);
  });
});

describe('inbox stream manager', () => {
  let clock: ManualClock;
  let subs: Array<{ onFrame: (f: never) => void; onClose: () => void; unsubscribed: boolean }>;
  let token: boolean;
  let refreshes: number;
  let refreshOk: boolean;
  let refetches: number;
  beforeEach(() => {
    clock = new ManualClock();
    installClock(clock);
    resetInboxStreamForTests();
    subs = [];
    token = true;
    refreshes = 0;
    refreshOk = true;
    refetches = 0;
    configureInboxStream({
      subscribe: (onFrame, onClose) => {
        const s = { onFrame: onFrame as (f: never) => void, onClose: () => onClose(), unsubscribed: false };
        subs.push(s);
        return { unsubscribe: () => void (s.unsubscribed = true) };
      },
      hasToken: () => token,
      forceRefresh: async () => {
        refreshes += 1;
        return refreshOk;
      },
      refetch: () => void (refetches += 1),
    });
  });
  afterEach(() => installClock(realClock));
  const connection = () => inboxStore.get().connection;
  const authEnd = (code = 'unauthorized') => {
    const s = subs[subs.length - 1];
    s.onFrame({ kind: 'error', data: { code, message: 'Inbox stream returned HTTP 401.' } } as never);
    s.onFrame({ kind: 'done', data: {} } as never);
    s.onClose();
  };

  it('two users open one subscription; releasing one keeps it, releasing both stops it and marks idle', () => {
    const one = acquireInboxStream();
    const two = acquireInboxStream();
    expect(subs).toHaveLength(1);
    expect(connection()).toBe('live');
    one();
    one();
    expect(subs[0].unsubscribed).toBe(false);
    two();
    expect(subs[0].unsubscribed).toBe(true);
    expect(connection()).toBe('idle');
  });

  it('an ordinary end restarts after 2 s and refetches the cached answers', async () => {
    const release = acquireInboxStream();
    subs[0].onClose();
    expect(connection()).toBe('closed');
    await clock.advance(1_999);
    expect(subs).toHaveLength(1);
    await clock.advance(1);
    expect(subs).toHaveLength(2);
    expect(connection()).toBe('live');
    expect(refetches).toBe(1);
    release();
  });

  it('authorisation ends wait 2, 5 and 10 s, refresh before the later tries, and stop after three', async () => {
    const release = acquireInboxStream();
    const waits: number[] = [];
    for (let n = 0; n < 3; n++) {
      const before = subs.length;
      const from = clock.now();
      authEnd();
      expect(connection()).toBe('reconnecting');
      while (subs.length === before) await clock.advance(500);
      waits.push(clock.now() - from);
    }
    expect(waits).toEqual([2_000, 5_000, 10_000]);
    expect(refreshes).toBe(2);
    authEnd();
    expect(connection()).toBe('closed');
    await clock.advance(60_000);
    expect(subs).toHaveLength(4);
    release();
  });

  it('a frame that is not an error resets the count; a failed forced refresh closes', async () => {
    const release = acquireInboxStream();
    authEnd();
    await clock.advance(2_000);
    subs[1].onFrame({ kind: 'created', data: { item: item('x') } } as never);
    authEnd();
    await clock.advance(2_000);
    expect(subs).toHaveLength(3);
    refreshOk = false;
    authEnd();
    await clock.advance(5_000);
    await settle();
    expect(subs).toHaveLength(3);
    expect(connection()).toBe('closed');
    release();
  });

  it('no token after an authorisation end: closed, and resume starts it again', async () => {
    const release = acquireInboxStream();
    token = false;
    authEnd();
    expect(connection()).toBe('closed');
    token = true;
    resumeInboxStream();
    expect(subs).toHaveLength(2);
    release();
  });
});

describe('inbox paths', () => {
  it.each([
    ['a mute key with a colon is encoded once', () => import('../../src/inbox/api').then((m) => m.unmuteSource('agent:ag 1')), 'DELETE', '/v2/members/me/inbox/mutes/agent%3Aag%201'],
    ['an item id with a slash stays one segment', () => import('../../src/inbox/api').then((m) => m.triageCall('a/b', 'archive')), 'POST', '/v2/inbox/a%2Fb/archive'],
    ['a gate id with a slash stays one segment', () => import('../../src/inbox/api').then((m) => m.decideGate('g/1', { kind: 'reject' })), 'POST', '/v2/gates/g%2F1/reject'],
  ] as Array<[string, () => Promise<unknown>, string, string]>)('%s', async (_name, call, method, path) => {
    const fake = installFakeIpc({ gateway_request: () => ({ data: null }) });
    try {
      await call();
      expect(fake.named('gateway_request')[0].args).toMatchObject({ method, path });
    } finally {
      fake.uninstall();
    }
  });
});
