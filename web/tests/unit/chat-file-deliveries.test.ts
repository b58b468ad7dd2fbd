import { describe, expect, it } from 'vitest';
import { createStore } from '../../src/lib/store';
import { deliveredCount, watchFileDeliveries } from '../../src/chat/fileDeliveries';
import type { Conversation, Message, TurnState } from '../../src/chat/types';

const user = (id: string): Message => ({ id, kind: 'user', text: 'hi', parts: [{ type: 'text', id: `${id}_t`, text: 'hi' }], createdAt: '' });
const answer = (id: string, extra: Partial<Message> = {}, text = 'Done.'): Message => ({
  id, kind: 'assistant', text, parts: [{ type: 'text', id: `${id}_t`, text }], createdAt: '', ...extra,
});
const runArtifact = (name: string) => ({ kind: 'artifact', name, size: 10, r2Key: `artifacts/org_1/run_1/${name}`, mimeType: 'application/pdf' });
const block = ['Here.', '```wendral-artifact', JSON.stringify({ id: 'memo', type: 'html', title: 'Memo' }), '<p>memo</p>', '```'].join('\n');
const exportCall = (status: 'complete' | 'failed', result: unknown): Message['parts'][number] => ({
  type: 'tool', id: 'c1', call: { callId: 'c1', toolUseId: 'c1', toolName: 'docs.export', args: {}, result, error: null, external: false, status },
} as Message['parts'][number]);

describe('what an answer delivered', () => {
  it.each([
    ['run artifacts', [answer('a', { artifacts: [runArtifact('q4.pdf'), runArtifact('q4.xlsx')] })], 2],
    ['an artifact block in the text', [answer('a', {}, block)], 1],
    ['a finished tool that names the file it wrote', [{ ...answer('a'), parts: [exportCall('complete', { fileId: 'file_q4' })] }], 1],
    ['a failed tool, or one without a file', [{ ...answer('a'), parts: [exportCall('failed', { fileId: 'file_q4' }), exportCall('complete', { ok: true })] }], 0],
    ['a member\'s message with an artifact block', [{ ...user('u'), parts: [{ type: 'text', id: 't', text: block }] } as Message], 0],
    ['plain answers', [user('u'), answer('a')], 0],
  ])('%s count %i', (_, messages, n) => {
    expect(deliveredCount(messages as Message[])).toBe(n);
  });
});

function conversations() {
  const store = createStore<{ conversations: Record<string, Conversation> }>({ conversations: {} });
  const put = (id: string, turnState: TurnState, messages: Message[], serverConversationId?: string) => store.set((s) => ({
    conversations: { ...s.conversations, [id]: { ...(s.conversations[id] ?? {}), id, turnState, messages, serverConversationId } as Conversation },
  }));
  const refetched: string[][] = [];
  const stop = watchFileDeliveries(store, (ids) => void refetched.push(ids));
  return { put, refetched, stop };
}

describe('re-reading the files list when answers deliver files', () => {
  it('a turn that delivers re-reads once it settles, under both ids, and not while it streams', () => {
    const h = conversations();
    h.put('c_local', 'idle', []);
    h.put('c_local', 'streaming', [user('u1')]);
    h.put('c_local', 'streaming', [user('u1'), answer('a1', { artifacts: [runArtifact('q4.pdf')] })]);
    h.put('c_local', 'awaiting_confirm', [user('u1'), answer('a1', { artifacts: [runArtifact('q4.pdf')] })]);
    expect(h.refetched).toEqual([]);
    h.put('c_local', 'idle', [user('u1'), answer('a1', { artifacts: [runArtifact('q4.pdf')] })], 'conv_server');
    expect(h.refetched).toEqual([['c_local', 'conv_server']]);
    // Later changes that deliver nothing more re-read nothing.
    h.put('c_local', 'idle', [user('u1'), answer('a1', { artifacts: [runArtifact('q4.pdf')] }), user('u2'), answer('a2')], 'conv_server');
    expect(h.refetched).toHaveLength(1);
  });

  it('a turn that delivers nothing, or ends in an error with nothing, re-reads nothing', () => {
    const h = conversations();
    h.put('c', 'idle', [user('u0'), answer('a0', { artifacts: [runArtifact('old.pdf')] })]);
    h.put('c', 'streaming', [user('u0'), answer('a0', { artifacts: [runArtifact('old.pdf')] }), user('u1')]);
    h.put('c', 'error', [user('u0'), answer('a0', { artifacts: [runArtifact('old.pdf')] }), user('u1'), answer('a1')]);
    expect(h.refetched).toEqual([]);
  });

  it('an entry that arrives after the turn settled and brings files re-reads; a history load into an empty chat does not', () => {
    const h = conversations();
    h.put('c_hist', 'idle', []);
    h.put('c_hist', 'idle', [user('u1'), answer('a1', { artifacts: [runArtifact('q4.pdf')] }, block)]);
    expect(h.refetched).toEqual([]);
    // The thread stream adds the run artifacts the streamed answer lacked.
    h.put('c_hist', 'idle', [user('u1'), answer('a1', { artifacts: [runArtifact('q4.pdf'), runArtifact('q4.xlsx')] }, block)]);
    expect(h.refetched).toEqual([['c_hist']]);
    h.stop();
    h.put('c_hist', 'idle', [user('u1'), answer('a1', { artifacts: [runArtifact('q4.pdf'), runArtifact('q4.xlsx'), runArtifact('more.csv')] }, block)]);
    expect(h.refetched).toHaveLength(1);
  });
});
