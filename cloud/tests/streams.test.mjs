import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

// A signed-in session of the stand-in's test account.
async function signedIn(cloud) {
  const r = await fetch(`http://127.0.0.1:${cloud.port}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  return `Bearer ${(await r.json()).data.token}`;
}

function parseEvents(text) {
  return text.split('\n\n').filter((b) => b.trim()).map((b) => {
    const ev = {};
    for (const line of b.split('\n')) {
      const i = line.indexOf(':');
      if (i <= 0) continue;
      ev[line.slice(0, i)] = line.slice(i + 1).trimStart();
    }
    return ev;
  });
}

test('a gate is decided once', async () => {
  const cloud = await createCloud();
  try {
    const url = `http://127.0.0.1:${cloud.port}/v2/gates/g1/accept`;
    const auth = await signedIn(cloud);
    const first = await fetch(url, { method: 'POST', headers: { authorization: auth }, body: '{}' });
    assert.deepEqual(await first.json(), { gateId: 'g1', decision: 'accept', status: 'resolved' });
    const again = await fetch(url, { method: 'POST', headers: { authorization: auth }, body: '{}' });
    assert.equal(again.status, 409);
  } finally {
    cloud.server.close();
  }
});

test('the agent thread stream resumes after the last event id', async () => {
  const cloud = await createCloud();
  cloud.state.streamDelayMs = 0;
  try {
    const ac = new AbortController();
    const auth = await signedIn(cloud);
    const r = await fetch(`http://127.0.0.1:${cloud.port}/v2/agents/a1/inbox/t1/stream`, {
      headers: { authorization: auth, 'last-event-id': '2' }, signal: ac.signal,
    });
    const reader = r.body.getReader();
    const { value } = await reader.read();
    const events = parseEvents(Buffer.from(value).toString());
    assert.equal(events[0].id, '3');
    assert.equal(JSON.parse(events[0].data).data.entryType, 'message');
    ac.abort();
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});
