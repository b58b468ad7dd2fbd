import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

async function signedIn(cloud) {
  const r = await fetch(`http://127.0.0.1:${cloud.port}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  return `Bearer ${(await r.json()).data.token}`;
}

test('a conversation\'s files: listed page by page and filtered, downloaded, copied to the organization and deleted', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = { authorization: await signedIn(cloud) };
    const attach = async (conversationId, filename, contentType, body) => {
      const r = await fetch(`${base}/v2/chat/attachments/stream?conversationId=${conversationId}&filename=${encodeURIComponent(filename)}`, { method: 'PUT', headers: { ...auth, 'content-type': contentType }, body });
      return (await r.json()).id;
    };
    const contract = await attach('conv_1', 'Service contract.pdf', 'application/pdf', '%PDF-1.4 contract');
    const photo = await attach('conv_1', 'site-photo.png', 'image/png', 'png bytes');
    await attach('conv_2', 'elsewhere.txt', 'text/plain', 'not in conv_1');
    cloud.state.docxEdits.add('conv_1', 'f_letter', 'letter.docx', [['The fee is 120 euros.']]);
    const list = async (query) => {
      const r = await fetch(`${base}/v2/conversations/conv_1/files${query}`, { headers: auth });
      return { status: r.status, body: await r.json() };
    };
    const names = async (query) => {
      const { status, body } = await list(query);
      assert.equal(status, 200, JSON.stringify(body));
      return body.data.map((f) => f.name);
    };

    // Two to a page, the cursor picks up where the page ended.
    const first = await list('?limit=2');
    assert.deepEqual(first.body.data.map((f) => f.name), ['Service contract.pdf', 'site-photo.png']);
    assert.deepEqual(first.body.data[0], { id: contract, name: 'Service contract.pdf', contentType: 'application/pdf', sizeBytes: 17, source: 'upload' });
    assert.deepEqual(first.body.pagination, { hasMore: true, nextCursor: '2' });
    const second = await list(`?limit=2&cursor=${first.body.pagination.nextCursor}`);
    assert.deepEqual(second.body.data.map((f) => [f.name, f.source]), [['letter.docx', 'agent']]);
    assert.deepEqual(second.body.pagination, { hasMore: false, nextCursor: null });

    for (const [query, expected] of [
      ['?kind=image', ['site-photo.png']],
      ['?kind=document', ['Service contract.pdf', 'letter.docx']],
      ['?source=agent', ['letter.docx']],
      ['?q=CONTRACT', ['Service contract.pdf']],
      ['?q=contract&kind=image', []],
    ]) assert.deepEqual(await names(query), expected, query);
    for (const query of ['?limit=0', '?limit=101', '?limit=x', '?cursor=-1', '?kind=video']) {
      const { status, body } = await list(query);
      assert.equal(status, 400, query);
      assert.equal(body.error.code, 'BAD_REQUEST');
    }

    // An attached file downloads through the conversation, as the files the assistant wrote do.
    const got = await fetch(`${base}/v2/conversations/conv_1/files/${contract}/download`, { headers: auth });
    assert.equal(await got.text(), '%PDF-1.4 contract');
    assert.equal((await fetch(`${base}/v2/conversations/conv_2/files/${contract}/download`, { headers: auth })).status, 404);

    const promote = (c, f) => fetch(`${base}/v2/conversations/${c}/files/${f}/promote`, { method: 'POST', headers: { ...auth, 'content-type': 'application/json' }, body: '{}' });
    const kept = await promote('conv_1', photo);
    assert.equal(kept.status, 200);
    const copy = (await kept.json()).data;
    assert.equal(copy.name, 'site-photo.png');
    assert.deepEqual(cloud.state.orgFiles.map((f) => [f.id, f.fromConversationId, f.fromFileId]), [[copy.id, 'conv_1', photo]]);
    assert.equal((await promote('conv_2', photo)).status, 404);

    const remove = (c, f) => fetch(`${base}/v2/conversations/${c}/files/${f}`, { method: 'DELETE', headers: auth });
    assert.equal((await remove('conv_2', photo)).status, 404);
    assert.equal((await remove('conv_1', photo)).status, 204);
    assert.equal((await remove('conv_1', photo)).status, 404);
    assert.equal((await remove('conv_1', 'f_letter')).status, 204);
    assert.deepEqual(await names(''), ['Service contract.pdf']);

    assert.equal((await fetch(`${base}/v2/conversations/conv_1/files`)).status, 401);
  } finally {
    cloud.server.closeAllConnections();
    cloud.server.close();
  }
});
