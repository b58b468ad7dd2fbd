import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { activeConversation, getConversation } from '../../src/chat/store';
import { entryOfFrame, followConversationThread, retryDelay } from '../../src/chat/threadStream';
import { chatHarness } from './chatHarness';

let h: ReturnType<typeof chatHarness>;
let stop: (() => void) | null = null;
beforeEach(() => {
  h = chatHarness();
});
afterEach(() => {
  stop?.();
  stop = null;
  h.restore();
});

const conn = (id: string) => getConversation(id)?.connection ?? 'live';
const follow = () => {
  const id = activeConversation().id;
  stop = followConversationThread(id, 'th_1');
  return id;
};
const memberEntry = (id: string, conversationId: string, text: string) => ({
  id, entryType: 'message', authorKind: 'human', authorId: 'm_1', payload: { text, conversationId }, createdAt: '2026-03-02T10:00:00Z',
});

describe('the conversation thread stream', () => {
  it('entries with an id and a type join the conversation once; others are ignored', () => {
    const id = follow();
    expect(h.threadStreams.map((t) => t.threadId)).toEqual(['th_1']);
    const t = h.threadStreams[0];
    t.frame('entry', memberEntry('ent_1', id, 'Sent from my phone'));
    t.frame('entry', memberEntry('ent_1', id, 'Sent from my phone'));
    t.frame('entry', { id: 'ent_2', payload: { text: 'no type', conversationId: id } });
    t.frame('entry', 'not an object');
    t.frame('presence', { agentId: 'agt_1' });
    expect(activeConversation().messages.map((m) => [m.kind, m.text])).toEqual([['user', 'Sent from my phone']]);
  });

  it.each([
    [{ id: 'e', entryType: 'message' }, { id: 'e', type: 'message', authorKind: 'system', createdAt: new Date(1_000).toISOString(), payload: null }],
    [{ id: 'e', entryType: 'message', authorKind: 'agent', payload: [1], createdAt: 'x' }, { id: 'e', type: 'message', authorKind: 'agent', createdAt: 'x', payload: null }],
    [{ id: '', entryType: 'message' }, null],
    [{ id: 'e', entryType: 7 }, null],
    [null, null],
  ])('frame data %j reads as %j', (data, expected) => {
    const entry = entryOfFrame(data, 1_000);
    if (expected === null) expect(entry).toBeNull();
    else expect(entry).toMatchObject(expected);
  });

  it('a dropped stream comes back after 5, 10, 20, 40 and then 60 s; a minute-long connection starts the doubling over', async () => {
    const id = follow();
    const waits: number[] = [];
    for (let i = 0; i < 6; i++) {
      const before = h.threadStreams.length;
      h.threadStreams.at(-1)!.end(new Error('stream_interrupted'));
      expect(conn(id)).toBe('reconnecting');
      const start = h.clock.now();
      while (h.threadStreams.length === before) await h.clock.advance(500);
      waits.push(h.clock.now() - start);
    }
    expect(waits).toEqual([5_000, 10_000, 20_000, 40_000, 60_000, 60_000]);
    // The next frame marks the connection live again.
    h.threadStreams.at(-1)!.frame('heartbeat', {});
    expect(conn(id)).toBe('live');
    await h.clock.advance(60_000);
    const before = h.threadStreams.length;
    h.threadStreams.at(-1)!.end();
    await h.clock.advance(4_999);
    expect(h.threadStreams.length).toBe(before);
    await h.clock.advance(1);
    expect(h.threadStreams.length).toBe(before + 1);
    expect(retryDelay(0)).toBe(5_000);
  });

  it('a stream_error frame marks it reconnecting until the next frame', () => {
    const id = follow();
    const t = h.threadStreams[0];
    t.frame('stream_error', { code: 'http_503' });
    expect(conn(id)).toBe('reconnecting');
    t.frame('entry', memberEntry('ent_9', id, 'Back'));
    expect(conn(id)).toBe('live');
  });

  it.each(['Command thread_stream_subscribe not found', 'InvalidCommand: thread_stream_subscribe'])('a failure "%s" ends following and stays live', async (message) => {
    const id = follow();
    h.threadStreams[0].end(new Error(message));
    await h.clock.advance(120_000);
    expect(h.threadStreams.length).toBe(1);
    expect(conn(id)).toBe('live');
  });

  it('going offline marks it offline; coming back resubscribes at once when the stream was down', async () => {
    const id = follow();
    window.dispatchEvent(new Event('offline'));
    expect(conn(id)).toBe('offline');
    window.dispatchEvent(new Event('online'));
    expect(conn(id)).toBe('live');
    expect(h.threadStreams.length).toBe(1);
    h.threadStreams[0].end(new Error('stream_interrupted'));
    window.dispatchEvent(new Event('online'));
    expect(conn(id)).toBe('reconnecting');
    expect(h.threadStreams.length).toBe(2);
    // The timer of the earlier drop does not open a third stream.
    await h.clock.advance(10_000);
    expect(h.threadStreams.length).toBe(2);
  });

  it('leaving unsubscribes, marks it live and opens nothing later', async () => {
    const id = follow();
    h.threadStreams[0].end(new Error('stream_interrupted'));
    expect(conn(id)).toBe('reconnecting');
    stop!();
    stop = null;
    expect(conn(id)).toBe('live');
    await h.clock.advance(120_000);
    expect(h.threadStreams.length).toBe(1);
    const second = followConversationThread(id, 'th_1');
    second();
    expect(h.threadStreams[1].unsubscribed).toBe(true);
  });
});
