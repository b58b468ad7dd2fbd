import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createCloud } from '../lib.mjs';
import { makePdf } from '../documents/pdf.mjs';

async function signedIn(cloud) {
  const r = await fetch(`http://127.0.0.1:${cloud.port}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  return `Bearer ${(await r.json()).data.token}`;
}

test('live views and versions: reads answered, state written on its version, a restore refused when the head moved', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const headers = { authorization: await signedIn(cloud), 'content-type': 'application/json' };
    const post = (p, body) => fetch(`${base}${p}`, { method: 'POST', headers, body: JSON.stringify(body) });
    const query = await (await post('/v2/artifacts/art_tracker/query', {})).json();
    assert.equal(query.ok, true);
    assert.equal(query.results[0].key, 'linear::issues.list::{"first":5,"state":"open"}');
    const inChat = await (await post('/v2/views/query', { conversationId: 'conv_1', viewId: 'view_1' })).json();
    assert.deepEqual(inChat.results.map((r) => r.key), query.results.map((r) => r.key));
    const write = (ifVersion) => post('/v2/views/state/shared/votes?conversationId=conv_1&viewId=view_1', { ops: [{ op: 'set', entryKey: 'LIN-12', value: 1 }], ifVersion });
    assert.deepEqual((await (await write(0)).json()).data, { version: 1 });
    const stale = await write(0);
    assert.equal(stale.status, 409);
    assert.equal((await stale.json()).error.code, 'version_conflict');
    const docs = await (await fetch(`${base}/v2/views/state?conversationId=conv_1&viewId=view_1`, { headers })).json();
    assert.deepEqual(docs.data.documents.map((d) => [d.scope, d.docKey, d.version, d.entries['LIN-12'].v]), [['shared', 'votes', 1, 1]]);

    const revisions = await (await fetch(`${base}/v2/artifacts/art_pipeline/revisions`, { headers })).json();
    assert.deepEqual(revisions.data.revisions.map((r) => [r.version, r.kind]), [[3, 'rewrite'], [2, 'patch'], [1, 'rewrite']]);
    const moved = await post('/v2/artifacts/art_pipeline/restore', { version: 1, expectedHeadVersion: 2 });
    assert.equal(moved.status, 409);
    assert.deepEqual((await moved.json()).error.details, { headVersion: 3 });
    assert.deepEqual((await (await post('/v2/artifacts/art_pipeline/restore', { version: 1, expectedHeadVersion: 3 })).json()).data, { version: 4 });
    assert.equal((await (await post('/v2/artifacts/art_pipeline/restore', { version: 1, expectedHeadVersion: 4 })).json()).error.code, 'restore_is_noop');
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});

test('artifacts: records with and without content, bytes, and refusals', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = { authorization: await signedIn(cloud) };
    assert.equal((await fetch(`${base}/v2/artifacts/art_q4?content=1`)).status, 401);
    const bare = await (await fetch(`${base}/v2/artifacts/art_q4`, { headers: auth })).json();
    assert.equal(bare.data.file.contentType, 'application/vnd.wendral.report+json');
    assert.equal('content' in bare.data, false);
    const full = await (await fetch(`${base}/v2/artifacts/art_q4?content=1`, { headers: auth })).json();
    assert.equal(JSON.parse(full.data.content).title, 'Q4 revenue review');
    const bytes = await fetch(`${base}/v2/artifacts/art_pipeline/content`, { headers: auth });
    assert.equal(bytes.headers.get('content-type'), 'text/html');
    assert.match(await bytes.text(), /Quarterly pipeline/);
    assert.equal((await fetch(`${base}/v2/artifacts/art_nope?content=1`, { headers: auth })).status, 404);
    const list = await (await fetch(`${base}/v2/artifacts`, { headers: auth })).json();
    assert.deepEqual(list.data.artifacts.map((a) => a.file.id), ['art_pipeline', 'art_logo', 'art_notes', 'art_q4', 'art_brief', 'art_forecast', 'art_letter', 'art_tracker', 'art_panel', 'art_script', 'art_sales', 'art_roadmap', 'art_due']);
    // A binary file has no text content; its bytes come whole from the content route.
    const pdf = await (await fetch(`${base}/v2/artifacts/art_brief?content=1`, { headers: auth })).json();
    assert.equal(pdf.data.content, null);
    const pdfBytes = Buffer.from(await (await fetch(`${base}/v2/artifacts/art_brief/content`, { headers: auth })).arrayBuffer());
    assert.equal(pdfBytes.subarray(0, 5).toString('latin1'), '%PDF-');
    assert.match(pdfBytes.subarray(-6).toString('latin1'), /%%EOF\n$/);
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});

test('artifacts list: filters, visibility, schedules and shared state, one owner for My Files records too', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  const call = async (method, p, body) => {
    const r = await fetch(`${base}${p}`, { method, headers: { ...auth, 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
    return { status: r.status, body: r.status === 204 ? null : await r.json() };
  };
  let auth;
  try {
    auth = { authorization: await signedIn(cloud) };
    const ids = async (query) => (await call('GET', `/v2/artifacts${query}`)).body.data.artifacts.map((a) => a.file.id);
    for (const [query, want] of [
      ['?visibility=org', ['art_roadmap']],
      ['?q=dash', ['art_sales']],
      ['?scope=space', []],
    ]) assert.deepEqual(await ids(query), want, query);
    assert.ok(!(await ids('')).includes('f_q3'), 'My Files records stay out of the list');
    assert.equal((await call('GET', '/v2/artifacts/f_q3')).body.data.file.name, 'q3-revenue_report.pdf');

    assert.equal((await call('PATCH', '/v2/artifacts/art_sales/visibility', { visibility: 'everyone' })).status, 400);
    assert.equal((await call('PATCH', '/v2/artifacts/f_plan/visibility', { visibility: 'org' })).status, 200);
    const files = (await call('GET', '/v2/members/me/files')).body.data;
    assert.equal(files.find((f) => f.file.id === 'f_plan').file.visibility, 'org');
    assert.equal((await call('PATCH', '/v2/artifacts/art_gone/visibility', { visibility: 'org' })).status, 404);

    const vague = (await call('PUT', '/v2/artifacts/art_sales/refresh-schedule', { scheduleNl: 'every morning' })).body.data;
    assert.deepEqual(vague, { armed: false, clarifyingQuestion: 'At what time of day should it refresh?' });
    assert.equal((await call('POST', '/v2/artifacts/art_sales/refresh-schedule/run-now', {})).status, 404);
    assert.equal((await call('PUT', '/v2/artifacts/art_sales/refresh-schedule', { scheduleNl: 'every day at 7' })).body.data.armed, true);
    const detail = (await call('GET', '/v2/artifacts/art_sales')).body.data;
    assert.equal(detail.refreshSchedule.scheduleText, 'every day at 7');
    assert.deepEqual(detail.state, { shared: { documents: 1, entries: 2, contributors: ['m_ada', 'm_grace'] }, personal: { viewers: 1 } });

    assert.equal((await call('DELETE', '/v2/artifacts/art_roadmap/state/shared/votes')).status, 403, 'only the author resets');
    assert.equal((await call('DELETE', '/v2/artifacts/art_sales/state/shared/votes')).status, 204);
    const docs = (await call('GET', '/v2/artifacts/art_sales/state')).body.data.documents;
    assert.deepEqual(docs.find((d) => d.docKey === 'votes').entries, {});
    assert.equal(Object.keys(docs.find((d) => d.docKey === 'answers').entries).length, 1, 'private notes stay');
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});

test('chat attachments: stored per member, answered as a bare record, deleted once', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = { authorization: await signedIn(cloud) };
    const put = await fetch(`${base}/v2/chat/attachments/stream?conversationId=conv_1&filename=${encodeURIComponent('kimlik-masked.txt')}`, {
      method: 'PUT', headers: { ...auth, 'content-type': 'text/plain' }, body: '[KISI_1] [TCKN_1]',
    });
    assert.equal(put.status, 201);
    const record = await put.json();
    assert.deepEqual({ ...record, id: undefined, r2Key: undefined }, { id: undefined, filename: 'kimlik-masked.txt', contentType: 'text/plain', sizeBytes: 17, r2Key: undefined });
    assert.equal(cloud.state.attachments.get(record.id).data.toString(), '[KISI_1] [TCKN_1]');
    const got = await fetch(`${base}/v2/chat/attachments/conv_1/${record.id}/download`, { headers: auth });
    assert.equal(await got.text(), '[KISI_1] [TCKN_1]');
    assert.equal((await fetch(`${base}/v2/chat/attachments/${record.id}?conversationId=conv_2`, { method: 'DELETE', headers: auth })).status, 404);
    assert.equal((await fetch(`${base}/v2/chat/attachments/${record.id}?conversationId=conv_1`, { method: 'DELETE', headers: auth })).status, 204);
    assert.equal((await fetch(`${base}/v2/chat/attachments/${record.id}?conversationId=conv_1`, { method: 'DELETE', headers: auth })).status, 404);
    assert.equal((await fetch(`${base}/v2/chat/attachments/stream?conversationId=c&filename=f`, { method: 'PUT', body: 'x' })).status, 401);
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});

test('written PDFs read back with their text, Turkish letters and password', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wendral-pdf-'));
  const text = (file, ...args) => execFileSync('pdftotext', [...args, file, '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    const open = path.join(dir, 'open.pdf');
    fs.writeFileSync(open, makePdf([['Şule Öztürk (İzmir) ığ \\ done'], ['second page']]));
    assert.deepEqual(text(open).split('\f').map((p) => p.trim()).filter(Boolean), ['Şule Öztürk (İzmir) ığ \\ done', 'second page']);
    const locked = path.join(dir, 'locked.pdf');
    fs.writeFileSync(locked, makePdf([['behind the lock']], { password: 'open sesame', title: 'Locked' }));
    assert.throws(() => text(locked), /Incorrect password/);
    assert.throws(() => text(locked, '-upw', 'wrong'), /Incorrect password/);
    assert.equal(text(locked, '-upw', 'open sesame').trim(), 'behind the lock');
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('artifacts: unsharing takes one back from the organisation; only its author deletes one', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = { authorization: await signedIn(cloud), 'content-type': 'application/json' };
    cloud.state.artifacts.get('art_notes').visibility = 'org';
    cloud.state.artifacts.get('art_logo').authorHumanId = 'm_grace';
    const unshared = await fetch(`${base}/v2/artifacts/art_notes/unshare`, { method: 'POST', headers: auth, body: '{}' });
    assert.deepEqual((await unshared.json()).data, { visibility: 'private' });
    assert.equal((await fetch(`${base}/v2/artifacts/art_logo`, { method: 'DELETE', headers: auth })).status, 403);
    assert.equal((await fetch(`${base}/v2/artifacts/art_notes`, { method: 'DELETE', headers: auth })).status, 204);
    assert.equal((await fetch(`${base}/v2/artifacts/art_notes`, { headers: auth })).status, 404);
    assert.equal((await fetch(`${base}/v2/artifacts/art_notes/unshare`, { method: 'POST', headers: auth, body: '{}' })).status, 404);
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});
