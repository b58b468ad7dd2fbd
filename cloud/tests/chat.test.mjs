import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';
import { ANSWER, CLOSING, EXPORT_NAME } from '../routes/chat.mjs';

async function signedIn(cloud) {
  const r = await fetch(`http://127.0.0.1:${cloud.port}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  return `Bearer ${(await r.json()).data.token}`;
}

// Reads gateway events off an event stream as they arrive.
async function* events(body) {
  const decoder = new TextDecoder();
  let buf = '';
  for await (const chunk of body) {
    buf += decoder.decode(chunk, { stream: true });
    let i;
    while ((i = buf.indexOf('\n\n')) >= 0) {
      const block = buf.slice(0, i);
      buf = buf.slice(i + 2);
      const data = block.split('\n').find((l) => l.startsWith('data: '));
      if (data) yield JSON.parse(data.slice(6));
    }
  }
}

async function withCloud(fn) {
  const cloud = await createCloud();
  cloud.state.streamDelayMs = 0;
  try {
    await fn(cloud, `http://127.0.0.1:${cloud.port}`, await signedIn(cloud));
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
}

test('a turn streams every frame kind, waits at the gate for the decision, and is stored in its thread', () => withCloud(async (cloud, origin, auth) => {
  const headers = { authorization: auth, 'content-type': 'application/json' };
  const r = await fetch(`${origin}/v2/assistant/turns`, { method: 'POST', headers, body: JSON.stringify({ text: 'How did the quarter go?', conversationId: 'conv_1', mentions: [] }) });
  assert.equal(r.headers.get('content-type'), 'text/event-stream');
  const kinds = [];
  let text = '';
  for await (const e of events(r.body)) {
    kinds.push(e.kind);
    if (e.kind === 'agent-text') text += e.data.payload.text;
    if (e.kind === 'confirm') {
      const wrong = await fetch(`${origin}/v2/assistant/turns/conv_1/confirm`, { method: 'POST', headers, body: JSON.stringify({ confirmId: 'nope', approve: true }) });
      assert.equal(wrong.status, 404);
      const ok = await fetch(`${origin}/v2/assistant/turns/conv_1/confirm`, { method: 'POST', headers, body: JSON.stringify({ confirmId: e.data.payload.confirmId, approve: true }) });
      assert.equal(ok.status, 200);
    }
  }
  for (const k of ['queued', 'accepted', 'plan', 'agent-thinking', 'step-start', 'step-finish', 'agent-text', 'confirm', 'confirm_resolved', 'final', 'done']) assert.ok(kinds.includes(k), k);
  assert.equal(kinds.at(-1), 'done');
  assert.equal(text, ANSWER.join('') + CLOSING);

  const list = await (await fetch(`${origin}/v2/conversations?limit=5`, { headers })).json();
  assert.equal(list.data[0].id, 'conv_1');
  assert.equal(list.data[0].title, 'How did the quarter go?');
  const thread = cloud.state.conversations.get('conv_1').threadId;
  const entries = (await (await fetch(`${origin}/v2/threads/${thread}/entries?limit=10`, { headers })).json()).data;
  assert.deepEqual(entries.map((e) => [e.authorKind, e.payload.text]), [['human', 'How did the quarter go?'], ['agent', text]]);
  // The approved export left its document as the run's artifact, named by the reply under the run's key.
  const reply = entries[1];
  assert.match(reply.runId, /^run_/);
  assert.deepEqual(reply.payload.attachments.map(({ size, ...a }) => a), [
    { kind: 'artifact', name: EXPORT_NAME, r2Key: `artifacts/org_wendral/${reply.runId}/${EXPORT_NAME}`, mimeType: 'application/pdf' },
  ]);
  const download = await fetch(`${origin}/v2/runs/${reply.runId}/artifacts/${EXPORT_NAME}/download?width=120`, { headers });
  assert.equal(download.status, 200);
  assert.equal(download.headers.get('content-type'), 'application/pdf');
  const bytes = Buffer.from(await download.arrayBuffer());
  assert.equal(bytes.length, reply.payload.attachments[0].size);
  assert.equal(bytes.subarray(0, 5).toString(), '%PDF-');
  for (const path of [`/v2/runs/run_other/artifacts/${EXPORT_NAME}/download`, `/v2/runs/${reply.runId}/artifacts/other.pdf/download`]) {
    assert.equal((await fetch(`${origin}${path}`, { headers })).status, 404, path);
  }
  assert.equal((await fetch(`${origin}/v2/runs/${reply.runId}/artifacts/${EXPORT_NAME}/download`)).status, 401);
}));

test('a cut stream ends without done, and the thread still gets the whole reply', () => withCloud(async (cloud, origin, auth) => {
  cloud.state.chat.cutAfterTokens = 4;
  cloud.state.streamDelayMs = 5;
  const headers = { authorization: auth, 'content-type': 'application/json' };
  const r = await fetch(`${origin}/v2/assistant/turns`, { method: 'POST', headers, body: JSON.stringify({ text: 'q', conversationId: 'conv_2', mentions: [] }) });
  const kinds = [];
  await assert.rejects(async () => {
    for await (const e of events(r.body)) kinds.push(e.kind);
  });
  assert.equal(kinds.filter((k) => k === 'agent-text').length, 4);
  assert.ok(!kinds.includes('done'));
  const c = cloud.state.conversations.get('conv_2');
  assert.equal(c.entries.at(-1).payload.text, ANSWER.join('') + CLOSING);
  assert.equal(c.entries.at(-1).payload.conversationId, 'conv_2');
}));

test('conversations belong to their member; unknown ones are not found', () => withCloud(async (cloud, origin, auth) => {
  const headers = { authorization: auth };
  assert.equal((await fetch(`${origin}/v2/conversations/nope/messages`, { headers })).status, 404);
  assert.equal((await fetch(`${origin}/v2/conversations`)).status, 401);
  const decision = await fetch(`${origin}/v2/assistant/memory-proposals/mp_1/decision`, { method: 'POST', headers, body: JSON.stringify({ conversationId: 'c', decision: 'maybe' }) });
  assert.equal(decision.status, 422);
}));

test('the agents directory pages through the organisation\'s agents, only for its members; prewarming names a known agent', () => withCloud(async (cloud, origin, auth) => {
  const headers = { authorization: auth };
  cloud.state.agents = Array.from({ length: 5 }, (_, i) => ({ id: `agt_${i}`, name: `Agent ${i}`, displayName: `Agent ${i}` }));
  const seen = [];
  let cursor = null;
  for (let n = 0; n < 5; n++) {
    const q = new URLSearchParams({ kind: 'agent', limit: '2', ...(cursor ? { cursor } : {}) });
    const r = await (await fetch(`${origin}/v2/orgs/org_wendral/members?${q}`, { headers })).json();
    seen.push(...r.data.map((a) => a.id));
    cursor = r.pagination.nextCursor;
    if (!r.pagination.hasMore) break;
  }
  assert.deepEqual(seen, ['agt_0', 'agt_1', 'agt_2', 'agt_3', 'agt_4']);
  assert.equal((await fetch(`${origin}/v2/orgs/org_other/members?kind=agent`, { headers })).status, 403);
  assert.equal((await fetch(`${origin}/v2/orgs/org_wendral/members?kind=agent`)).status, 401);
  const spaces = await (await fetch(`${origin}/v2/members/me/spaces?limit=100`, { headers })).json();
  assert.deepEqual(spaces.data.map((s) => s.id), [...cloud.state.spaces.keys()]);

  const post = (id) => fetch(`${origin}/v2/agents/${id}/prewarm`, { method: 'POST', headers: { ...headers, 'content-type': 'application/json' }, body: '{}' });
  assert.equal((await post('agt_3')).status, 200);
  assert.equal((await post('agt_nobody')).status, 404);
  assert.deepEqual(cloud.state.prewarmed, ['agt_3']);
}));

test('the paint benchmark turn streams its words with the asked-for tool and reasoning frames, and the page\'s figures are kept for the member only', () => withCloud(async (cloud, origin, auth) => {
  const headers = { authorization: auth, 'content-type': 'application/json' };
  for (const [tokens, extras] of [[40, 9], [12, 0]]) {
    const r = await fetch(`${origin}/v2/assistant/turns`, { method: 'POST', headers, body: JSON.stringify({ text: `/bench-paint ${tokens} ${extras}`, conversationId: 'conv_b' }) });
    const kinds = [];
    let text = '';
    let final = null;
    for await (const e of events(r.body)) {
      kinds.push(e.kind);
      if (e.kind === 'agent-text') text += e.data.payload.text;
      if (e.kind === 'final') final = e.data.payload.text;
    }
    assert.equal(kinds.filter((k) => k === 'agent-text').length, tokens);
    assert.equal(kinds.filter((k) => ['agent-thinking', 'step-start', 'step-finish'].includes(k)).length, extras);
    assert.equal(kinds.filter((k) => k === 'step-start').length, kinds.filter((k) => k === 'step-finish').length);
    assert.deepEqual(kinds.slice(-2), ['final', 'done']);
    assert.equal(final, text);
    assert.match(text, /^w0 w1 .* w\d+ $/);
  }
  const figures = { tokens: 40, totalMs: 12.5 };
  const anon = await fetch(`${origin}/v2/dev/paint-figures`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify(figures) });
  assert.equal(anon.status, 401);
  const bad = await fetch(`${origin}/v2/dev/paint-figures`, { method: 'POST', headers, body: '[1]' });
  assert.equal(bad.status, 400);
  const ok = await fetch(`${origin}/v2/dev/paint-figures`, { method: 'POST', headers, body: JSON.stringify(figures) });
  assert.equal(ok.status, 200);
  assert.deepEqual(cloud.state.paintFigures, [figures]);
}));

test('the document benchmark turn answers for a stored artifact only, and stores no conversation', () => withCloud(async (cloud, origin, auth) => {
  const headers = { authorization: auth, 'content-type': 'application/json' };
  const before = cloud.state.conversations.size;
  for (const [id, status, kinds] of [['art_brief', 200, ['agent-text', 'done']], ['art_nobody', 404, null]]) {
    const r = await fetch(`${origin}/v2/assistant/turns`, { method: 'POST', headers, body: JSON.stringify({ text: `/bench-doc ${id}`, conversationId: 'conv_d' }) });
    assert.equal(r.status, status, id);
    if (!kinds) {
      await r.body.cancel();
      continue;
    }
    const seen = [];
    for await (const e of events(r.body)) seen.push(e);
    assert.deepEqual(seen.map((e) => e.kind), kinds);
    assert.match(seen[0].data.payload.text, new RegExp(id));
  }
  assert.equal(cloud.state.conversations.size, before);
}));
