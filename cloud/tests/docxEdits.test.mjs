import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';
import { makeDocx, readZipEntry } from '../documents/docx.mjs';

const LETTER = [
  ['The fee is ', { text: '100', del: true, edit: 'e1' }, { text: '120', ins: true, edit: 'e1' }, ' euros.'],
  ['Notice is ', { text: 'thirty', del: true, edit: 'e2' }, { text: 'sixty', ins: true, edit: 'e2' }, ' days.'],
  ['Signed by ', { text: 'Grace', ins: true, edit: 'e3' }, '.'],
];

async function signedIn(cloud) {
  const r = await fetch(`http://127.0.0.1:${cloud.port}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  return `Bearer ${(await r.json()).data.token}`;
}

const documentText = (bytes) => readZipEntry(bytes, 'word/document.xml').toString('utf8');

test('suggested Word edits: changes, decisions group by group, stale and unknown changes, a reviewed file', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}/v2/conversations/c1/files/f_letter`;
  try {
    cloud.state.docxEdits.add('c1', 'f_letter', 'letter.docx', LETTER, { groups: { e3: 'g2' }, notApplied: [{ id: 'e4', removed: 'Old clause', reason: 'ambiguous' }] });
    const auth = { authorization: await signedIn(cloud) };
    const json = { ...auth, 'content-type': 'application/json' };
    assert.equal((await fetch(`${base}/docx/changes`)).status, 401);
    const listed = (await (await fetch(`${base}/docx/changes`, { headers: auth })).json()).data;
    assert.equal(listed.baseFileId, 'f_letter');
    assert.deepEqual(listed.changes.map((c) => [c.id, c.revisionId, c.group, c.removed, c.added, c.status, c.reason ?? null]), [
      ['e1', '1', 'g1', '100', '120', 'pending', null], ['e2', '3', 'g1', 'thirty', 'sixty', 'pending', null],
      ['e3', '5', 'g2', '', 'Grace', 'pending', null], ['e4', null, 'g1', 'Old clause', '', 'not_applied', 'ambiguous'],
    ]);

    const resolve = (body) => fetch(`${base}/docx/resolve`, { method: 'POST', headers: json, body: JSON.stringify(body) });
    const first = await (await resolve({ baseFileId: 'f_letter', decisions: [{ changeId: 'e1', decision: 'accept' }, { changeId: 'e2', decision: 'reject' }] })).json();
    assert.deepEqual(first.data, { written: true, fileId: 'f_letter_v2', version: 2 });
    const v2 = Buffer.from(await (await fetch(`http://127.0.0.1:${cloud.port}/v2/conversations/c1/files/f_letter_v2/download`, { headers: auth })).arrayBuffer());
    const text = documentText(v2);
    assert.match(text, /120/);
    assert.doesNotMatch(text, />100</);
    assert.match(text, /thirty/);
    assert.doesNotMatch(text, /sixty/);

    const stale = await resolve({ baseFileId: 'f_letter', decisions: [{ changeId: 'e3', decision: 'accept' }] });
    assert.equal(stale.status, 409);
    assert.equal((await stale.json()).error.code, 'stale_version');
    const gone = await resolve({ baseFileId: 'f_letter_v2', decisions: [{ changeId: 'e1', decision: 'reject' }] });
    assert.equal(gone.status, 422);
    assert.equal((await gone.json()).error.code, 'change_not_found');
    assert.deepEqual((await (await resolve({ baseFileId: 'f_letter_v2', decisions: [] })).json()).data, { written: false, fileId: 'f_letter_v2', version: 2 });

    // The Word viewer accepted the last insertion: its tracked change is gone from the file sent back.
    const reviewedBytes = makeDocx([['The fee is 120 euros.'], ['Notice is thirty days.'], ['Signed by Grace.']]);
    const put = (q, body, type = 'application/vnd.openxmlformats-officedocument.wordprocessingml.document') =>
      fetch(`${base}/docx/reviewed?baseFileId=${q}`, { method: 'PUT', headers: { ...auth, 'content-type': type }, body });
    assert.equal((await put('f_letter', reviewedBytes)).status, 409);
    assert.equal((await put('f_letter_v2', reviewedBytes, 'application/octet-stream')).status, 415);
    assert.equal((await put('f_letter_v2', Buffer.from('not a zip'))).status, 422);
    assert.deepEqual((await (await put('f_letter_v2', reviewedBytes)).json()).data, { written: true, fileId: 'f_letter_v3', version: 3 });
    const after = (await (await fetch(`${base}/docx/changes`, { headers: auth })).json()).data;
    assert.deepEqual(after.changes.map((c) => c.status), ['accepted', 'rejected', 'reviewed', 'not_applied']);
    assert.equal(after.version, 3);
    assert.equal((await fetch(`http://127.0.0.1:${cloud.port}/v2/conversations/c1/files/f_nope/docx/changes`, { headers: auth })).status, 404);
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});
