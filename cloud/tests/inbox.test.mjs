import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

async function signedIn(cloud) {
  const r = await fetch(`http://127.0.0.1:${cloud.port}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  const { data } = await r.json();
  return `Bearer ${data.token}`;
}

// Reads server-sent events until `count` data events have arrived.
async function readEvents(res, count) {
  const reader = res.body.getReader();
  let text = '';
  const events = [];
  while (events.length < count) {
    const { value, done } = await reader.read();
    if (done) break;
    text += new TextDecoder().decode(value);
    let cut;
    while ((cut = text.indexOf('\n\n')) >= 0) {
      const block = text.slice(0, cut);
      text = text.slice(cut + 2);
      const id = /^id: (.*)$/m.exec(block)?.[1];
      const data = /^data: (.*)$/m.exec(block)?.[1];
      if (data) events.push({ id, data: JSON.parse(data) });
    }
  }
  await reader.cancel();
  return events;
}

test('the inbox: kept items by priority, triage, and a decided gate filed and streamed', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(cloud);
    const list = await (await fetch(`${base}/v2/members/me/inbox?limit=100`, { headers: { authorization: auth } })).json();
    assert.ok(list.data.length >= 5);
    assert.ok(list.data.every((i) => i.state === 'unread' || i.state === 'seen'));
    assert.deepEqual(list.data.slice(0, 3).map((i) => i.id), ['in_refund', 'in_mail', 'in_failed']);
    const archived = await fetch(`${base}/v2/inbox/in_digest/archive`, { method: 'POST', headers: { authorization: auth }, body: '{}' });
    assert.equal((await archived.json()).data.item.state, 'archived');
    const counts = await (await fetch(`${base}/v2/members/me/inbox/counts`, { headers: { authorization: auth } })).json();
    assert.deepEqual(counts.data, { actionRequired: 6, quickRead: 2 });

    cloud.state.pushInbox({ id: 'in_new', kind: 'approval', state: 'unread', title: 'Approve the launch', payload: { gateId: 'gate_new' } });
    const stream = await fetch(`${base}/v2/members/me/inbox/stream`, { headers: { authorization: auth } });
    const [created] = await readEvents(stream, 1);
    assert.deepEqual([created.id, created.data.type, created.data.item.id], ['ib-1', 'inbox.created', 'in_new']);

    const decided = await fetch(`${base}/v2/gates/gate_new/respond`, { method: 'POST', headers: { authorization: auth }, body: JSON.stringify({ text: 'Go' }) });
    assert.equal(decided.status, 200);
    assert.deepEqual(cloud.state.gateDecisions, [{ gateId: 'gate_new', decision: 'respond', body: { text: 'Go' } }]);
    // A stream that resumes after the first event hears the filing.
    const resumed = await fetch(`${base}/v2/members/me/inbox/stream`, { headers: { authorization: auth, 'last-event-id': 'ib-1' } });
    const [updated] = await readEvents(resumed, 1);
    assert.deepEqual([updated.data.type, updated.data.item.state], ['inbox.updated', 'archived']);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('the organisation\'s pending suggestions: a snoozed one is gone until its time and can still be decided; a decided one is gone', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(cloud);
    const pending = async () => (await (await fetch(`${base}/v2/orgs/org_1/suggestions?status=pending&limit=50`, { headers: { authorization: auth } })).json()).data.map((s) => s.id);
    const post = async (p, body) => (await fetch(`${base}${p}`, { method: 'POST', headers: { authorization: auth, 'content-type': 'application/json' }, body: JSON.stringify(body) })).status;
    assert.deepEqual(await pending(), ['sug_scout', 'sug_ledger']);
    const cases = [
      ['a snooze into the past', 'sug_ledger', 'dismiss', { mutedUntil: new Date(Date.now() - 1_000).toISOString() }, 400, ['sug_scout', 'sug_ledger']],
      ['a snooze until tomorrow', 'sug_ledger', 'dismiss', { mutedUntil: new Date(Date.now() + 86_400_000).toISOString() }, 200, ['sug_scout']],
      ['approving the snoozed one', 'sug_ledger', 'approve', {}, 200, ['sug_scout']],
      ['deciding it again', 'sug_ledger', 'dismiss', {}, 409, ['sug_scout']],
      ['dismissing the inbox card\'s', 'sug_scout', 'dismiss', {}, 200, []],
    ];
    for (const [what, id, action, body, status, left] of cases) {
      assert.equal(await post(`/v2/suggestions/${id}/${action}`, body), status, what);
      assert.deepEqual(await pending(), left, what);
    }
    // A snooze that ran out lists the suggestion again.
    cloud.state.orgSuggestions.push({ id: 'sug_later', agentName: 'Scout', from: 'draft', to: 'guarded' });
    cloud.state.suggestionMutes.set('sug_later', Date.now() - 1);
    assert.deepEqual(await pending(), ['sug_later']);
  } finally {
    cloud.server.close();
  }
});

test('a mute key with a colon is one path segment, encoded once', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(cloud);
    await fetch(`${base}/v2/inbox/in_report/mute-source`, { method: 'POST', headers: { authorization: auth }, body: '{}' });
    const { data } = await (await fetch(`${base}/v2/members/me/inbox/mutes`, { headers: { authorization: auth } })).json();
    assert.deepEqual(data.mutes.map((m) => m.key), ['agent:ag_scout']);
    const twice = await fetch(`${base}/v2/members/me/inbox/mutes/${encodeURIComponent(encodeURIComponent('agent:ag_scout'))}`, { method: 'DELETE', headers: { authorization: auth } });
    assert.equal(twice.status, 404);
    const once = await fetch(`${base}/v2/members/me/inbox/mutes/${encodeURIComponent('agent:ag_scout')}`, { method: 'DELETE', headers: { authorization: auth } });
    assert.equal(once.status, 204);
  } finally {
    cloud.server.close();
  }
});

test('a trust suggestion and an entity merge are decided once, a merge undone once; a gate\'s live browser opens only for its run', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(cloud);
    const post = async (p, body = {}) => {
      const r = await fetch(`${base}${p}`, { method: 'POST', headers: { authorization: auth, 'content-type': 'application/json' }, body: JSON.stringify(body) });
      return { status: r.status, body: r.status === 204 ? null : await r.json() };
    };
    const cases = [
      ['approving the suggestion', '/v2/suggestions/sug_scout/approve', {}, 200, null],
      ['deciding it again', '/v2/suggestions/sug_scout/dismiss', {}, 409, 'SUGGESTION_NOT_PENDING'],
      ['an unknown suggestion', '/v2/suggestions/sug_none/approve', {}, 404, 'NOT_FOUND'],
      ['keeping an entity that is not a candidate', '/v2/inbox/in_merge/entity-merge', { decision: 'merge', keepId: 'ent_other' }, 409, 'ENTITY_CHANGED'],
      ['merging', '/v2/inbox/in_merge/entity-merge', { decision: 'merge', keepId: 'ent_ada1', mergeIds: ['ent_ada2'] }, 200, null],
      ['merging again', '/v2/inbox/in_merge/entity-merge', { decision: 'separate' }, 409, 'ALREADY_DECIDED'],
      ['undoing', '/v2/inbox/in_merge/entity-merge/undo', {}, 200, null],
      ['undoing twice', '/v2/inbox/in_merge/entity-merge/undo', {}, 409, 'UNDO_EXPIRED'],
      ['deciding after the undo', '/v2/inbox/in_merge/entity-merge', { decision: 'separate' }, 200, null],
      ['a card without a merge', '/v2/inbox/in_report/entity-merge', { decision: 'separate' }, 404, 'NOT_FOUND'],
      ['a live browser of another run', '/v2/browse/live-view', { runId: 'run_other' }, 404, 'NOT_FOUND'],
      ['a live browser without a run', '/v2/browse/live-view', {}, 400, 'BAD_REQUEST'],
    ];
    for (const [what, p, body, status, code] of cases) {
      const r = await post(p, body);
      assert.equal(r.status, status, what);
      if (code) assert.equal(r.body.error.code, code, what);
    }
    assert.equal(cloud.state.inbox.get('in_trust').state, 'archived');
    assert.deepEqual(cloud.state.mergeDecisions.get('in_merge'), { decision: 'separate', keepId: null, undone: false });
    const live = await post('/v2/browse/live-view', { runId: 'run_mail' });
    assert.equal(live.body.data.url, `http://127.0.0.1:${cloud.port}/live-view/run_mail`);
  } finally {
    cloud.server.close();
  }
});
