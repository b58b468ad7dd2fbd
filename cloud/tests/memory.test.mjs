import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

async function withCloud(run) {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const r = await fetch(`${base}/v2/auth/sessions`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
    });
    const auth = `Bearer ${(await r.json()).data.token}`;
    const call = async (method, p, body) => {
      const res = await fetch(`${base}${p}`, { method, headers: { authorization: auth, 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
      return { status: res.status, data: res.status === 204 ? null : (await res.json()).data };
    };
    await run(call, base);
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
}

test('memory: scopes, search modes, corrections with undo, forgetting one and a batch', () => withCloud(async (call, base) => {
  assert.equal((await fetch(`${base}/v2/members/me/memory`)).status, 401);
  const ids = async (q) => (await call('GET', `/v2/members/me/memory${q}`)).data.map((i) => i.id);
  for (const [q, want] of [
    ['', ['mem_1', 'mem_4', 'mem_5']],
    ['?scope=org', ['mem_2', 'mem_3']],
    ['?query=ada%20berlin', ['mem_1', 'mem_4', 'mem_5']],
    ['?query=ada%20berlin&searchMode=keyword', []],
    ['?query=answer&searchMode=keyword', []],
    ['?query=answer', ['mem_1']],
  ]) assert.deepEqual(await ids(q), want, q);

  const { data: { correctionId } } = await call('POST', '/v2/members/me/memory/mem_4/correct', { correction: 'Ada reviews the pipeline on Tuesdays.' });
  assert.equal((await call('GET', '/v2/members/me/memory?query=tuesdays')).data.length, 1);
  assert.equal((await call('POST', `/v2/members/me/memory/corrections/${correctionId}/undo`, {})).status, 200);
  assert.deepEqual(await ids('?query=tuesdays'), []);
  assert.equal((await call('POST', `/v2/members/me/memory/corrections/${correctionId}/undo`, {})).status, 404, 'an undo counts once');

  const batch = (await call('POST', '/v2/members/me/memory/forget-batches/search', { query: 'ada pipeline' })).data;
  assert.deepEqual(batch.candidates.map((c) => [c.id, c.score]), [['mem_1', 0.5], ['mem_4', 1]]);
  await call('POST', `/v2/members/me/memory/forget-batches/${batch.batchId}/apply`, { ids: ['mem_4', 'mem_2'] });
  assert.deepEqual(await ids(''), ['mem_1', 'mem_5'], 'only what the batch offered is forgotten');
  assert.deepEqual(await ids('?scope=org'), ['mem_2', 'mem_3']);
  await call('POST', `/v2/members/me/memory/forget-batches/${batch.batchId}/undo`, { ids: ['mem_4'] });
  assert.deepEqual((await ids('')).sort(), ['mem_1', 'mem_4', 'mem_5']);
  assert.equal((await call('DELETE', '/v2/members/me/memory/mem_5')).status, 204);
  assert.equal((await call('DELETE', '/v2/members/me/memory/mem_5')).status, 404);
}));

test('memory: review, connections, themes and sharing with the organisation', () => withCloud(async (call) => {
  assert.equal((await call('POST', '/v2/members/me/memory/inferred/inf_1/review', { action: 'maybe' })).status, 400);
  assert.equal((await call('POST', '/v2/members/me/memory/inferred/inf_1/review', { action: 'accept' })).status, 200);
  assert.deepEqual((await call('GET', '/v2/members/me/memory/inferred')).data.items, []);
  assert.ok((await call('GET', '/v2/members/me/memory?query=london')).data.length === 1, 'a kept inference is a memory');

  for (const [p, body, status] of [
    ['ingestion', { enabled: 'yes' }, 400], ['ingestion', { enabled: false }, 200], ['scope', { scope: 'space' }, 400], ['scope', { scope: 'org' }, 200],
  ]) assert.equal((await call('PUT', `/v2/members/me/memory/connections/conn_drive/${p}`, body)).status, status, `${p} ${JSON.stringify(body)}`);
  assert.deepEqual((await call('GET', '/v2/members/me/memory/connections/conn_drive')).data.settings, { ingestion: { enabled: false }, scope: 'org' });
  await call('POST', '/v2/members/me/memory/connections/conn_drive/forget', { contentKey: 'doc:plan' });
  const drive = (await call('GET', '/v2/members/me/memory/content-status')).data.sources.find((s) => s.connectionId === 'conn_drive');
  assert.deepEqual([drive.contents.map((c) => c.key), drive.items], [['doc:okr'], 2]);

  const themes = (await call('GET', '/v2/members/me/memory/communities')).data.communities;
  assert.deepEqual(themes.map((t) => [t.name, t.size]), [['How Ada works', 2], ['Finance rules', 2]]);

  assert.equal((await call('POST', '/v1/orgs/org_1/memory-shares', { memoryId: 'mem_2', toScope: 'org' })).status, 400, 'an organisation memory is not shared again');
  assert.equal((await call('POST', '/v1/orgs/org_1/memory-shares', { memoryId: 'mem_1', toScope: 'org' })).status, 201);
  assert.ok((await call('GET', '/v2/members/me/memory?scope=org')).data.some((i) => i.content.startsWith('Ada prefers')));
}));
