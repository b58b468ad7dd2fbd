import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { settle } from '../../src/chat/clock';
import {
  activeConversation, chatStore, FLUSH_ROOM_MS, getConversation, queueTurn, QUEUE_CAP, retryLastTurn, sendTurn, stopTurn, submitConfirm, WATCHDOG_TEXT,
} from '../../src/chat/store';
import { INTERRUPTED } from '../../src/chat/rules';
import type { Conversation, Message, ToolPart } from '../../src/chat/types';
import { ApiServerError } from '../../src/gateway/errors';
import { chatHarness } from './chatHarness';

let h: ReturnType<typeof chatHarness>;
beforeEach(() => {
  h = chatHarness();
});
afterEach(() => h.restore());

const conv = (): Conversation => activeConversation();
const live = (): Message => conv().messages.find((m) => m.id === conv().liveTurnId)!;
const tools = (m: Message) => m.parts.filter((p): p is ToolPart => p.type === 'tool').map((p) => p.call);
const kinds = (m: Message) => m.parts.map((p) => p.type);
const systemTexts = () => conv().messages.filter((m) => m.kind === 'system').map((m) => `${m.authorLabel}: ${m.text}`);

type Step = [string, Record<string, unknown>?];

async function turn(steps: Step[], text = 'hello'): Promise<Message> {
  const id = sendTurn(text, []);
  expect(id).not.toBeNull();
  for (const [kind, data] of steps) h.last().frame(kind, data);
  await h.paint();
  return conv().messages.find((m) => m.id === id)!;
}

describe('frames change the live assistant message', () => {
  const cases: Array<{ name: string; steps: Step[]; check: (m: Message, c: Conversation) => void }> = [
    {
      name: 'token frames are joined into one text part, closing open reasoning',
      steps: [['reasoning', { text: 'thinking ' }], ['reasoning', { text: 'hard' }], ['token', { text: 'Hel' }], ['token', { text: 'lo' }]],
      check: (m) => {
        expect(kinds(m)).toEqual(['reasoning', 'text']);
        expect(m.text).toBe('Hello');
        expect(m.parts[0]).toMatchObject({ text: 'thinking hard', streaming: false });
      },
    },
    {
      name: 'step_start adds a running tool (external with a server), step_finish completes it',
      steps: [['step_start', { callId: 'c1', toolName: 'search', args: { q: 1 }, serverSlug: 'linear' }], ['step_finish', { callId: 'c1', result: { rows: 2 } }]],
      check: (m) => expect(tools(m)[0]).toMatchObject({ callId: 'c1', status: 'complete', external: true, result: { rows: 2 } }),
    },
    {
      name: 'a repeated step_start for a shown call is dropped',
      steps: [['step_start', { callId: 'c1', toolName: 'a' }], ['step_start', { callId: 'c1', toolName: 'b' }]],
      check: (m) => expect(tools(m).map((t) => t.toolName)).toEqual(['a']),
    },
    {
      name: 'step_finish with an error fails; a declined gate is not run; no_hook is a plain failure',
      steps: [
        ['step_start', { callId: 'a', toolName: 't' }], ['step_start', { callId: 'b', toolName: 't' }], ['step_start', { callId: 'c', toolName: 't' }],
        ['step_finish', { callId: 'a', error: 'boom' }], ['step_finish', { callId: 'b', error: 'tool_gate_confirm_declined:send_mail' }],
        ['step_finish', { callId: 'c', error: 'tool_gate_confirm_declined:no_hook' }],
      ],
      check: (m) => expect(tools(m).map((t) => [t.status, t.notRunReason])).toEqual([['failed', undefined], ['not_run', 'declined'], ['failed', undefined]]),
    },
    {
      name: 'progress sets the note, or waits for its tool',
      steps: [['progress', { toolUseId: 'c9', text: 'warming up' }], ['step_start', { callId: 'c9', toolName: 't' }], ['progress', { toolUseId: 'c9', text: ' ' }]],
      check: (m) => expect(tools(m)[0].progressNote).toBe('warming up'),
    },
    {
      name: 'space_ask sets the server conversation and thread',
      steps: [['space_ask', { conversationId: 'srv_1', threadId: 'th_s' }]],
      check: (_m, c) => expect([c.serverConversationId, c.spaceAskThreadId]).toEqual(['srv_1', 'th_s']),
    },
    {
      name: 'accepted marks the message and keeps the request id',
      steps: [['accepted', { requestId: 'rq_1' }]],
      check: (m) => expect([m.serverAccepted, m.requestId]).toEqual([true, 'rq_1']),
    },
    {
      name: 'plan keeps known plan fields and the assistant thread',
      steps: [['plan', { intent: 'answer', threadId: 'th_w', plan: { operation: 'read', riskTier: 'low', other: 1 } }]],
      check: (m, c) => {
        expect(m.planWork).toEqual({ intent: 'answer', operation: 'read', riskTier: 'low' });
        expect(c.wendralThreadId).toBe('th_w');
      },
    },
    {
      name: 'confirm completes the gated call and waits; confirm_resolved approved puts it back to running',
      steps: [['step_start', { callId: 'c1', toolName: 'mcp_call:gmail__send' }], ['confirm', { confirmId: 'cf1', summary: 'Send it', toolName: 'send' }]],
      check: (m, c) => {
        expect(c.turnState).toBe('awaiting_confirm');
        expect(c.pendingConfirm).toMatchObject({ confirmId: 'cf1', awaitingCallId: 'c1', messageId: m.id });
        expect(tools(m)[0].status).toBe('complete');
      },
    },
    {
      name: 'confirm_resolved declined makes the gated call not run',
      steps: [['step_start', { callId: 'c1', toolName: 'send' }], ['confirm', { confirmId: 'cf1', summary: 's', toolName: 'send' }], ['confirm_resolved', { confirmId: 'cf1', approved: false, by: 'user' }]],
      check: (m, c) => {
        expect(c.turnState).toBe('streaming');
        expect(c.pendingConfirm).toBeNull();
        expect(tools(m)[0]).toMatchObject({ status: 'not_run', notRunReason: 'declined', error: 'tool_gate_confirm_declined:send' });
      },
    },
    {
      name: 'clarify, refused and compaction append system messages',
      steps: [['clarify', { reason: 'Which quarter?' }], ['refused', { reason: 'Not allowed.' }], ['compaction', { summary: null }]],
      check: () => expect(systemTexts()).toEqual(['clarify: Which quarter?', 'refused: Not allowed.', 'compaction: Earlier context was summarized to fit the model window.']),
    },
    {
      name: 'question adds one card per question; empty options are refused',
      steps: [['question', { questionId: 'q1', question: 'Which?', options: ['A', 'B'] }], ['question', { questionId: 'q1', question: 'Again', options: ['A'] }], ['question', { questionId: 'q2', question: 'None', options: [] }]],
      check: (m) => expect(m.parts.filter((p) => p.type === 'question').map((p) => (p as { question: string }).question)).toEqual(['Which?']),
    },
    {
      name: 'memory_proposal replaces a tool part of the same id',
      steps: [['step_start', { callId: 'mp1', toolName: 'remember' }], ['memory_proposal', { proposalId: 'mp1', content: 'Likes tea', status: 'pending' }]],
      check: (m) => expect(m.parts).toMatchObject([{ type: 'memory_proposal', proposalId: 'mp1', content: 'Likes tea', status: 'pending' }]),
    },
    {
      name: 'artifact_revision, cache and tool_search are kept on the message',
      steps: [['artifact_revision', { fileId: 'f1', version: 2 }], ['cache', { readTokens: 1, writeTokens: 2, ratio: 0.5 }], ['tool_search', { query: 'x', count: 2 }], ['tool_search', { query: 'y', count: 0 }]],
      check: (m) => {
        expect(m.reviews).toEqual([{ fileId: 'f1', version: 2 }]);
        expect(m.cache).toEqual({ readTokens: 1, writeTokens: 2, ratio: 0.5 });
        expect(m.toolSearches).toHaveLength(2);
      },
    },
    {
      name: 'agent_addressed sets the agent',
      steps: [['agent_addressed', { agentId: 'agt_1' }]],
      check: (m) => expect(m.agentId).toBe('agt_1'),
    },
    {
      name: 'handoff sets the reply target fields and starts following the agent thread',
      steps: [['handoff', { agentId: 'agt_1', taskId: 'tk', threadId: 'th_a' }]],
      check: (m) => {
        expect(m).toMatchObject({ agentReply: { agentId: 'agt_1', threadId: 'th_a', taskId: 'tk' }, serverAccepted: true, runStatus: 'dispatched' });
        expect(h.streams.map((s) => s.cmd)).toEqual(['chat_stream', 'chat_thread_subscribe']);
        expect(h.last().args).toEqual({ agentId: 'agt_1', threadId: 'th_a', consumerSettles: true });
      },
    },
    {
      name: 'final closes reasoning, completes running tools and keeps usage and model',
      steps: [['reasoning', { text: 'r' }], ['step_start', { callId: 'c', toolName: 't' }], ['token', { text: 'Hi' }], ['final', { text: 'Hi', usage: { inputTokens: 3, outputTokens: 1 }, model: 'm1', autoRouted: true, stoppedReason: 'end_turn' }]],
      check: (m) => {
        expect(tools(m)[0].status).toBe('complete');
        expect(m).toMatchObject({ model: 'm1', autoRouted: true, stoppedReason: 'end_turn', usage: { inputTokens: 3, outputTokens: 1 } });
      },
    },
    {
      name: 'text_retract cuts the text to its first characters',
      steps: [['token', { text: 'Hello world' }], ['text_retract', { keep: 5 }]],
      check: (m) => expect(m.text).toBe('Hello'),
    },
    {
      name: 'error with a 403 wallet refusal shows the API message and blocks the wallet',
      steps: [['error', { message: '403:{"error":{"code":"PAYMENT_REQUIRED","message":"Your organization wallet is empty.","details":{"reason":"wallet_empty"}}}' }]],
      check: (_m, c) => {
        expect(c.turnState).toBe('error');
        expect(systemTexts()).toEqual(['error: Your organization wallet is empty.']);
        expect(chatStore.get().walletBlocked).toBe(true);
      },
    },
    {
      name: 'error with a known code gives its sentence; a machine-made one gives the generic sentence',
      steps: [['error', { message: '413:{"error":{"code":"PAYLOAD_TOO_LARGE","message":"x"}}' }]],
      check: () => expect(systemTexts()).toEqual(['error: This message is too large to send. Shorten it and try again.']),
    },
    {
      name: 'done settles an ordinary turn to idle',
      steps: [['token', { text: 'ok' }], ['done']],
      check: (_m, c) => expect([c.turnState, c.pendingConfirm]).toEqual(['idle', null]),
    },
  ];
  it.each(cases)('$name', async ({ steps, check }) => {
    const m = await turn(steps);
    check(conv().messages.find((x) => x.id === m.id)!, conv());
  });

  it.each([
    ['"{weird}"', '{"x":1}', 'Something went wrong. Please try again.'],
    ['a snake_case code', 'upstream_timeout', 'Something went wrong. Please try again.'],
    ['a plain sentence', 'The model is overloaded right now.', 'The model is overloaded right now.'],
  ])('an error frame with %s', async (_name, message, shown) => {
    await turn([['error', { message }]]);
    expect(systemTexts()).toEqual([`error: ${shown}`]);
  });
});

describe('words of a display frame already late', () => {
  // How far into its time each display frame is when the token flush runs, and the text on screen after it.
  it.each([
    ['frames with room show the words at once', [0, 0], ['A', 'AB']],
    ['a late frame leaves them to the next', [FLUSH_ROOM_MS + 5, 0], ['', 'AB']],
    ['never two frames in a row, however late', [FLUSH_ROOM_MS + 5, FLUSH_ROOM_MS + 5, FLUSH_ROOM_MS + 5], ['', 'AB', 'AB']],
    ['just inside the room', [FLUSH_ROOM_MS - 1, 0], ['A', 'AB']],
  ])('%s', async (_name, lateness, shown) => {
    sendTurn('hello', []);
    const s = h.last();
    s.frame('token', { text: 'A' });
    const seen: string[] = [];
    for (const [i, elapsed] of lateness.entries()) {
      await h.paint(elapsed);
      seen.push(live().text);
      if (i === 0) s.frame('token', { text: 'B' });
    }
    expect(seen).toEqual(shown.concat(Array(lateness.length - shown.length).fill(shown.at(-1))));
    // A frame that is not text takes the words waiting before it in order.
    s.frame('token', { text: 'C' });
    s.frame('step_start', { callId: 'c1', toolName: 'search_docs', args: {} });
    expect(kinds(live())).toEqual(['text', 'tool']);
    expect(live().text).toBe('ABC');
  });
});

describe('the end of a turn', () => {
  it('a token after done, or after a stop, changes nothing', async () => {
    const m = await turn([['token', { text: 'A' }], ['done']]);
    h.streams[0].frame('token', { text: 'B' });
    await h.paint();
    expect(getConversation(conv().id)!.messages.find((x) => x.id === m.id)!.text).toBe('A');

    const second = sendTurn('again', [])!;
    const s = h.last();
    s.frame('token', { text: 'C' });
    await h.paint();
    stopTurn();
    s.frame('token', { text: 'D' });
    await h.paint();
    const after = conv().messages.find((x) => x.id === second)!;
    expect(after.text).toBe('C');
    expect(conv().turnState).toBe('idle');
    expect(h.posts.at(-1)?.path).toBe('/v2/assistant/stop');
    expect(s.closed).toBe(true);
  });

  it('a stream that ends without done and without a thread says the answer was interrupted', async () => {
    await turn([['token', { text: 'Half an ans' }]]);
    h.last().close();
    await settle();
    expect(conv().turnState).toBe('error');
    expect(systemTexts()).toEqual([`error: ${INTERRUPTED}`]);
  });

  it.each([
    ['equal', 'Hello there', ['Hello ', 'there'], ['Hello ', 'there']],
    ['extended', 'Hello there, friend.', ['Hello ', 'there'], ['Hello ', 'there, friend.']],
    ['empty (a failed turn’s closing final)', '', ['Hello ', 'there'], ['Hello ', 'there']],
  ])('a final text that is %s', async (_name, finalText, streamed, parts) => {
    sendTurn('q', []);
    const s = h.last();
    s.frame('token', { text: streamed[0] });
    await h.paint();
    s.frame('step_start', { callId: 'c', toolName: 't' });
    s.frame('token', { text: streamed[1] });
    await h.paint();
    const before = live().parts.filter((p) => p.type === 'text');
    s.frame('final', { text: finalText, usage: { inputTokens: 0, outputTokens: 0 } });
    const after = live().parts.filter((p) => p.type === 'text');
    expect(after.map((p) => (p as { text: string }).text)).toEqual(parts);
    if (finalText === streamed.join('')) expect(after).toEqual(before);
  });

  it('a conversation-limit error removes the turn and fires the page event', async () => {
    let fired = 0;
    const on = () => fired++;
    window.addEventListener('wendral:conversation-limit', on);
    await turn([['error', { message: '409:{"error":{"code":"CONVERSATION_LIMIT_REACHED","message":"cap"}}' }]]);
    window.removeEventListener('wendral:conversation-limit', on);
    expect(conv().messages).toEqual([]);
    expect(conv().turnState).toBe('idle');
    expect(fired).toBe(1);
    expect(chatStore.get().notices.at(-1)?.text).toBe('You’ve reached your limit of 250 saved chats. Delete one to start a new chat.');
  });

  it('a finished reply while the window is not focused sends one desktop notice', async () => {
    await turn([['token', { text: 'All done.\nSecond line' }], ['done']]);
    expect(h.notices).toEqual([{ title: 'Wendral replied', body: 'All done.' }]);
  });
});

describe('recovery of an interrupted turn', () => {
  const entry = (text: string, createdAt: string, conversationId: string) => ({
    id: 'en_1', type: 'message', authorKind: 'agent', authorId: 'wendral', channel: 'wendral_reply', createdAt, payload: { text, conversationId },
  });

  it('reads the assistant thread first at 1.5 s and adopts the reply found there', async () => {
    const id = sendTurn('q', [])!;
    const s = h.last();
    s.frame('plan', { intent: 'answer', threadId: 'th_w', plan: {} });
    s.frame('token', { text: 'The figures are' });
    await h.paint();
    const at = new Date(h.clock.now() + 10).toISOString();
    h.routes.set('/v2/threads/th_w/entries', () => ({ items: [entry('The figures are in: revenue grew 12 %.', at, conv().id)] }));
    s.frame('final', { text: '', usage: { inputTokens: 0, outputTokens: 0 } });
    s.frame('error', { message: 'stream_interrupted' });
    s.frame('done');
    s.close();
    await settle();
    expect(conv().turnState).toBe('streaming');
    await h.clock.advance(1_499);
    expect(h.gets).toEqual([]);
    await h.clock.advance(1);
    expect(h.gets).toEqual(['/v2/threads/th_w/entries?limit=10']);
    const m = conv().messages.find((x) => x.id === id)!;
    expect(m.text).toBe('The figures are in: revenue grew 12 %.');
    expect(conv().turnState).toBe('idle');
    expect(systemTexts()).toEqual([]);
  });

  it('gives up after 17 reads over 209.5 s with the interrupted text', async () => {
    sendTurn('q', []);
    const s = h.last();
    s.frame('plan', { intent: 'answer', threadId: 'th_w', plan: {} });
    h.routes.set('/v2/threads/th_w/entries', () => ({ items: [] }));
    s.close();
    await settle();
    await h.clock.advance(209_499);
    expect(h.gets).toHaveLength(16);
    expect(conv().turnState).toBe('streaming');
    await h.clock.advance(1);
    expect(h.gets).toHaveLength(17);
    expect(conv().turnState).toBe('error');
    expect(systemTexts()).toEqual([`error: ${INTERRUPTED}`]);
  });
});

describe('confirmations', () => {
  it('the watchdog ends an approved turn after 30 s without progress', async () => {
    await turn([['step_start', { callId: 'c1', toolName: 'send' }], ['confirm', { confirmId: 'cf', summary: 'Send', toolName: 'send' }]]);
    expect(await submitConfirm(true)).toBe('sent');
    expect(h.posts.at(-1)).toEqual({ path: `/v2/assistant/turns/${conv().id}/confirm`, body: { confirmId: 'cf', approve: true } });
    expect(conv().turnState).toBe('streaming');
    await h.clock.advance(29_999);
    expect(conv().turnState).toBe('streaming');
    await h.clock.advance(1);
    expect(conv().turnState).toBe('error');
    expect(systemTexts()).toEqual([`error: ${WATCHDOG_TEXT}`]);
  });

  it('a step_start re-arms the watchdog for 720 s; step_finish stops it', async () => {
    await turn([['step_start', { callId: 'c1', toolName: 'send' }], ['confirm', { confirmId: 'cf', summary: 'Send', toolName: 'send' }]]);
    await submitConfirm(true);
    h.last().frame('step_start', { callId: 'c2', toolName: 'other' });
    await h.clock.advance(719_999);
    expect(conv().turnState).toBe('streaming');
    h.last().frame('step_finish', { callId: 'c2', result: {} });
    await h.clock.advance(800_000);
    expect(conv().turnState).toBe('streaming');
  });

  it.each([
    ['GATE_EXPIRED', 410, 'expired', 'This approval expired before it could run.'],
    ['INITIATOR_MISMATCH', 403, 'failed', 'Only the person who started this request can approve it.'],
    ['CONFIRM_NOT_FOUND', 404, 'failed', 'This approval could no longer be found — it may have already been handled.'],
  ])('a %s answer', async (code, status, answer, text) => {
    h.routes.set('POST /v2/assistant/turns/', () => {
      throw new ApiServerError(status, code, 'x');
    });
    await turn([['step_start', { callId: 'c1', toolName: 'send' }], ['confirm', { confirmId: 'cf', summary: 'Send', toolName: 'send' }]]);
    expect(await submitConfirm(false)).toBe(answer);
    expect(conv().turnState).toBe('error');
    expect(systemTexts()).toEqual([`error: ${text}`]);
  });

  it('without a pending confirmation the answer is failed', async () => {
    expect(await submitConfirm(true)).toBe('failed');
  });
});

describe('retry and the queue', () => {
  it('retry sends the last user turn again in its place', async () => {
    await turn([['error', { message: 'The model is overloaded right now.' }]], 'first question');
    h.last().close();
    const userId = conv().messages[0].id;
    await retryLastTurn();
    const c = conv();
    expect(c.messages.map((m) => m.kind)).toEqual(['user', 'assistant']);
    expect(c.messages[0].id).toBe(userId);
    expect(c.turnState).toBe('streaming');
    expect((h.last().args.body as { idempotencyKey: string }).idempotencyKey).toBe(`turn_${userId}`);
  });

  it('five turns queue while one streams, a sixth is refused, and the first goes out when the turn ends', async () => {
    sendTurn('now', []);
    expect(sendTurn('while streaming', [])).toBeNull();
    for (let i = 1; i <= QUEUE_CAP; i++) expect(queueTurn({ text: `q${i}` })).toBe(true);
    expect(queueTurn({ text: 'q6' })).toBe(false);
    expect(conv().queuedTurns.map((q) => q.text)).toEqual(['q1', 'q2', 'q3', 'q4', 'q5']);
    h.last().frame('done');
    await h.clock.advance(0);
    expect(conv().queuedTurns.map((q) => q.text)).toEqual(['q2', 'q3', 'q4', 'q5']);
    expect((h.last().args.body as { text: string }).text).toBe('q1');
  });

  it('a failed turn holds every queued turn', async () => {
    sendTurn('now', []);
    queueTurn({ text: 'later' });
    h.last().frame('error', { message: 'The model is overloaded right now.' });
    expect(conv().queuedTurns.map((q) => q.held)).toEqual([true]);
  });
});

describe('the request body', () => {
  it('carries the text, conversation, key and mentions; an agent becomes the reply target', async () => {
    sendTurn('hi @agent', ['agt_7']);
    const body = h.last().args.body as Record<string, unknown>;
    const user = conv().messages[0];
    expect(body).toEqual({ text: 'hi @agent', conversationId: conv().id, idempotencyKey: `turn_${user.id}`, mentions: ['agt_7'] });
    expect(conv().replyTarget).toBe('agt_7');
    h.last().frame('done');
    sendTurn('follow-up', []);
    expect((h.last().args.body as { mentions: string[] }).mentions).toEqual(['agt_7']);
  });
});
