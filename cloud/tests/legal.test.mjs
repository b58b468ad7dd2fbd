import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';
import { DECISIONS, LEGAL_ANSWER } from '../routes/legal.mjs';

async function withCloud(fn) {
  const cloud = await createCloud();
  cloud.state.streamDelayMs = 0;
  const origin = `http://127.0.0.1:${cloud.port}`;
  try {
    const r = await fetch(`${origin}/v2/auth/sessions`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
    });
    await fn(cloud, origin, { authorization: `Bearer ${(await r.json()).data.token}` });
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
}

test('decisions are read a page at a time, and refused as the cloud would', () => withCloud(async (cloud, origin, headers) => {
  const get = (id, sayfa, h = headers) => fetch(`${origin}/v2/legal/decisions/${encodeURIComponent(id)}${sayfa === undefined ? '' : `?sayfa=${sayfa}`}`, { headers: h });
  const one = (await (await get('yargitay-9hd-2021-1234', 1)).json()).data;
  assert.equal(one.court, 'Yargıtay 9. Hukuk Dairesi');
  assert.equal(one.esasNo, '2021/1234');
  assert.ok(one.text.length > 0 && one.text.length <= 600);
  const two = (await (await get('yargitay-9hd-2021-1234', 2)).json()).data;
  assert.equal(one.text + two.text, DECISIONS['yargitay-9hd-2021-1234'].text.slice(0, one.text.length + two.text.length));
  assert.equal((await (await get('aym-2019-10')).json()).data.basvuruNo, '2019/10');
  for (const [id, sayfa, status] of [['yargitay-9hd-2021-1234', 99, 404], ['nope', 1, 404], ['aym-2019-10', 0, 400], ['aym-2019-10', '1.5', 400], ['__proto__', 1, 404]]) {
    assert.equal((await get(id, sayfa)).status, status, `${id} sayfa ${sayfa}`);
  }
  assert.equal((await get('aym-2019-10', 1, {})).status, 401);
  cloud.state.legal.unavailable = true;
  assert.equal((await get('aym-2019-10', 1)).status, 503);
}));

test('a "/legal" turn answers with cited sources whose decisions can be opened', () => withCloud(async (cloud, origin, headers) => {
  const r = await fetch(`${origin}/v2/assistant/turns`, {
    method: 'POST', headers: { ...headers, 'content-type': 'application/json' }, body: JSON.stringify({ text: '/legal fazla mesai', conversationId: 'conv_l', mentions: [] }),
  });
  const text = await r.text();
  const frames = text.split('\n\n').filter((b) => b.startsWith('data: ')).map((b) => JSON.parse(b.slice(6)));
  const final = frames.find((f) => f.kind === 'final').data.payload;
  assert.equal(final.text, LEGAL_ANSWER.join(''));
  assert.deepEqual(final.citations.map((c) => c.kind), ['decision', 'statute', 'decision', 'link']);
  for (const c of final.citations.filter((x) => x.kind === 'decision')) {
    assert.equal((await fetch(`${origin}/v2/legal/decisions/${c.id}?sayfa=${c.page ?? 1}`, { headers })).status, 200, c.id);
  }
  // The stored reply keeps its sources, for a reload.
  const stored = cloud.state.conversations.get('conv_l').entries.at(-1);
  assert.deepEqual(stored.payload.citations, final.citations);
}));
