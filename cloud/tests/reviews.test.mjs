import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

async function withCloud(fn) {
  const cloud = await createCloud();
  const origin = `http://127.0.0.1:${cloud.port}`;
  try {
    const r = await fetch(`${origin}/v2/auth/sessions`, {
      method: 'POST', headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
    });
    await fn(cloud, origin, { authorization: `Bearer ${(await r.json()).data.token}`, 'content-type': 'application/json' });
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
}

test('a chunked review finds its parts by origin ref, and its manual answers land in the state document', () => withCloud(async (cloud, origin, headers) => {
  const report = JSON.parse((await (await fetch(`${origin}/v2/artifacts/art_due?content=1`, { headers })).json()).data.content);
  const chunks = report.data.archive.chunks;
  for (const c of chunks) {
    const resolved = await fetch(`${origin}/v2/artifacts/resolve?spaceId=&originRef=${c.ref}`, { headers });
    assert.equal(resolved.status, 200, c.ref);
    const part = JSON.parse((await (await fetch(`${origin}/v2/artifacts/${(await resolved.json()).data.id}?content=1`, { headers })).json()).data.content);
    assert.equal(part.v, 2);
    assert.deepEqual([part.chunk.rows[0]._key, part.chunk.rows.at(-1)._key], [c.from, c.to]);
  }
  assert.equal((await fetch(`${origin}/v2/artifacts/resolve?spaceId=&originRef=due_archive_9`, { headers })).status, 404);
  assert.equal((await fetch(`${origin}/v2/artifacts/resolve?spaceId=sp_other&originRef=${chunks[0].ref}`, { headers })).status, 404);
  // The parts stay out of the artifacts list; the report is in it.
  const listed = (await (await fetch(`${origin}/v2/artifacts`, { headers })).json()).data.artifacts.map((a) => a.file.id);
  assert.ok(listed.includes('art_due') && !listed.includes('art_due_a1'));

  const write = await fetch(`${origin}/v2/artifacts/art_due/state/shared/current_review?reviewState=2`, {
    method: 'POST', headers, body: JSON.stringify({ ops: [{ op: 'set', entryKey: 'izmir.notes', value: 'TÜFE ile artış' }] }),
  });
  assert.equal(write.status, 200);
  const docs = (await (await fetch(`${origin}/v2/artifacts/art_due/state?reviewState=2`, { headers })).json()).data.documents;
  assert.equal(docs.find((d) => d.docKey === 'current_review').entries['izmir.notes'].v, 'TÜFE ile artış');
}));
