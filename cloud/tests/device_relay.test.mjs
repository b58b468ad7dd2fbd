import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import WebSocket from 'ws';
import { createCloud } from '../lib.mjs';

const auth = { authorization: 'Bearer member-token', 'content-type': 'application/json' };
const token = (org, device) => `dr1.${org}.${device}.${crypto.randomBytes(32).toString('base64url')}`;

test('a registered connection is acknowledged on a ticketed relay socket and serves a scripted request', { timeout: 20_000 }, async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const relayToken = token('org1', 'dev1');
    const reg = await fetch(`${base}/v2/members/me/integrations/device-connections`, {
      method: 'POST', headers: auth,
      body: JSON.stringify({ slug: 'custom-mcp', deviceId: 'dev1', relayToken, discoveredTools: [] }),
    });
    assert.equal(reg.status, 201);
    const { connectionId } = (await reg.json()).data;
    const bad = await fetch(`${base}/v2/members/me/integrations/device-connections`, {
      method: 'POST', headers: auth, body: JSON.stringify({ slug: 'custom-mcp', deviceId: 'dev1', relayToken: 'x' }),
    });
    assert.equal((await bad.json()).error.code, 'DEVICE_RELAY_TOKEN_INVALID');

    const t = await (await fetch(`${base}/v2/members/me/device-relay/ticket`, {
      method: 'POST', headers: auth, body: JSON.stringify({ deviceId: 'dev1' }),
    })).json();
    assert.equal(t.data.relayUrl, base.replace('http', 'ws'));
    // Without a ticket the upgrade is refused.
    await assert.rejects(new Promise((ok, no) => {
      const w = new WebSocket(`${t.data.relayUrl}/relay/connect?org=org1&device=dev1&ticket=nope`);
      w.on('open', ok); w.on('error', no);
    }));
    const ws = new WebSocket(`${t.data.relayUrl}/relay/connect?org=org1&device=dev1&ticket=${t.data.ticket}`);
    const frames = [];
    const next = (type) => new Promise((resolve) => {
      const look = () => { const i = frames.findIndex((f) => f.type === type); if (i >= 0) resolve(frames.splice(i, 1)[0]); else setTimeout(look, 5); };
      look();
    });
    ws.on('message', (d) => {
      const f = JSON.parse(String(d));
      if (f.type === 'http_request') {
        // The device's side: echo the path and body back.
        ws.send(JSON.stringify({ type: 'http_response', v: 1, requestId: f.requestId, status: 200, headers: [['content-type', 'text/plain']] }));
        ws.send(JSON.stringify({ type: 'http_body', v: 1, requestId: f.requestId, data: Buffer.from(`${f.method} ${f.path} `).toString('base64') }));
        ws.send(JSON.stringify({ type: 'http_body', v: 1, requestId: f.requestId, data: f.body }));
        ws.send(JSON.stringify({ type: 'http_end', v: 1, requestId: f.requestId }));
      } else frames.push(f);
    });
    await new Promise((ok) => ws.on('open', ok));
    ws.send(JSON.stringify({ type: 'hello', v: 1, deviceId: 'dev1', connections: [{ connectionId, token: relayToken }, { connectionId: 'dc_other', token: 'x' }], app: { version: '0.1.375' } }));
    assert.deepEqual((await next('hello_ack')).hosted, [connectionId]);
    ws.send('{"type":"ping","v":1}');
    assert.equal((await next('pong')).type, 'pong');

    const answer = await (await fetch(`${base}/v2/test/relay/request`, {
      method: 'POST', headers: auth, body: JSON.stringify({ connectionId, method: 'POST', path: '/mcp', body: '{"x":1}' }),
    })).json();
    assert.equal(answer.status, 200);
    assert.equal(answer.body, 'POST /mcp {"x":1}');
    // A request the device never answers is answered when its socket ends,
    // and once it has ended none is sent.
    ws.removeAllListeners('message');
    const waiting = fetch(`${base}/v2/test/relay/request`, {
      method: 'POST', headers: auth, body: JSON.stringify({ connectionId, path: '/mcp' }),
    });
    await new Promise((ok) => ws.once('message', ok));
    ws.close();
    assert.equal((await (await waiting).json()).error.code, 'relay_closed');
    const after = await fetch(`${base}/v2/test/relay/request`, {
      method: 'POST', headers: auth, body: JSON.stringify({ connectionId, path: '/mcp' }),
    });
    assert.equal(after.status, 404);

    const del = await fetch(`${base}/v2/members/me/integrations/device-connections/${connectionId}`, { method: 'DELETE', headers: auth });
    assert.equal(del.status, 204);
    const again = await fetch(`${base}/v2/members/me/integrations/device-connections/${connectionId}`, { method: 'DELETE', headers: auth });
    assert.equal(again.status, 404);
  } finally {
    cloud.server.close();
  }
});
