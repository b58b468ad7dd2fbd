import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

test('listens on loopback only and answers unknown routes with the cloud error body', async () => {
  const cloud = await createCloud();
  try {
    assert.equal(cloud.server.address().address, '127.0.0.1');
    const ok = await fetch(`http://127.0.0.1:${cloud.port}/healthz`);
    assert.equal(ok.status, 200);
    const miss = await fetch(`http://127.0.0.1:${cloud.port}/v2/nope`);
    assert.equal(miss.status, 404);
    const body = await miss.json();
    assert.equal(body.error.code, 'NOT_FOUND');
    // The request log keeps each answer's status, for tests that check what a client was told.
    assert.deepEqual(cloud.state.log.map((e) => [e.method, e.path, e.status]), [['GET', '/healthz', 200], ['GET', '/v2/nope', 404]]);
    const [a, b] = cloud.state.log.map((e) => e.at);
    assert.ok(a > 0 && a <= b && b <= performance.now(), `arrival times ${a}, ${b}`);
  } finally {
    cloud.server.close();
  }
});
