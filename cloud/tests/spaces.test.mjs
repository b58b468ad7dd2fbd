import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

async function signedIn(base) {
  const r = await fetch(`${base}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  return `Bearer ${(await r.json()).data.token}`;
}

test('spaces: creation refuses a taken address, a failing channel step leaves the space, and the stream replays its feed', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const post = (path, body) => fetch(`${base}${path}`, { method: 'POST', headers: { authorization: auth }, body: JSON.stringify(body) });
    assert.equal((await post('/v2/orgs/org_wendral/spaces', { name: 'Launch', slug: 'launch-room' })).status, 409);
    assert.equal((await post('/v2/orgs/org_wendral/spaces', { name: 'Bad', slug: '-bad' })).status, 400);
    const created = await (await post('/v2/orgs/org_wendral/spaces', { name: 'Ops', slug: 'ops' })).json();
    cloud.state.failChannelCreate = true;
    assert.equal((await post(`/v2/spaces/${created.data.id}/channels`, { name: 'general' })).status, 500);
    const list = await (await fetch(`${base}/v2/members/me/spaces`, { headers: { authorization: auth } })).json();
    assert.ok(list.data.some((s) => s.slug === 'ops'));

    cloud.state.pushSpace('sp_launch', 'entry', { id: 'en_live', entryType: 'message', authorKind: 'agent', authorId: 'ag_ledger', payload: { text: 'Draft ready.' } });
    const ac = new AbortController();
    const stream = await fetch(`${base}/v2/spaces/sp_launch/stream`, { headers: { authorization: auth, 'last-event-id': 'sp-1' }, signal: ac.signal });
    const reader = stream.body.getReader();
    let text = '';
    while (!text.includes('\n\n')) text += new TextDecoder().decode((await reader.read()).value);
    ac.abort();
    assert.match(text, /^id: sp-2\nevent: entry\ndata: \{"type":"entry","data":\{"id":"en_live"/);
    assert.equal((await fetch(`${base}/v2/spaces/nope/stream`, { headers: { authorization: auth } })).status, 404);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('space members: owners change roles and remove members; the owner stays; viewers of the space may only read', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = (method, path, body) => fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
    const roles = async () => Object.fromEntries((await (await call('GET', '/v2/spaces/sp_launch/members')).json()).data.map((m) => [m.id, m.role]));
    for (const [what, method, path, body, status] of [
      ['a role change', 'PATCH', '/v2/spaces/sp_launch/members/ag_scout', { role: 'viewer' }, 200],
      ['an unknown role', 'PATCH', '/v2/spaces/sp_launch/members/ag_scout', { role: 'boss' }, 400],
      ['making an owner', 'PATCH', '/v2/spaces/sp_launch/members/ag_scout', { role: 'owner' }, 400],
      ["the owner's role", 'PATCH', '/v2/spaces/sp_launch/members/m_ada', { role: 'viewer' }, 403],
      ['an unknown member', 'PATCH', '/v2/spaces/sp_launch/members/nobody', { role: 'viewer' }, 404],
      ['adding a member twice', 'POST', '/v2/spaces/sp_launch/members', { memberId: 'ag_ledger', kind: 'agent' }, 409],
      ['adding an agent', 'POST', '/v2/spaces/sp_launch/members', { memberId: 'agt_writer', kind: 'agent' }, 201],
      ['a removal', 'DELETE', '/v2/spaces/sp_launch/members/ag_ledger', undefined, 204],
      ['removing the owner', 'DELETE', '/v2/spaces/sp_launch/members/m_ada', undefined, 403],
      ['a member of the space managing it', 'PATCH', '/v2/spaces/sp_research/members/x', { role: 'viewer' }, 403],
    ]) assert.equal((await call(method, path, body)).status, status, what);
    assert.deepEqual(await roles(), { m_ada: 'owner', ag_scout: 'viewer', agt_writer: 'member' });
    const writer = (await (await call('GET', '/v2/spaces/sp_launch/members')).json()).data.find((m) => m.id === 'agt_writer');
    assert.equal(writer.displayName, 'Wren Writer');
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('space integrations: the members\' connections, a grant made once and removed once; a plain member of the space may not change them', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = async (method, path, body) => {
      const r = await fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await r.text();
      return { status: r.status, data: text ? JSON.parse(text).data : null };
    };
    assert.deepEqual((await call('GET', '/v2/spaces/sp_launch/members/integrations')).data.map((c) => c.id), ['conn_github', 'conn_linear']);
    const made = await call('POST', '/v2/spaces/sp_launch/integration-grants', { connectionId: 'conn_github' });
    assert.equal(made.status, 201);
    for (const [what, method, path, body, status] of [
      ['allowing it twice', 'POST', '/v2/spaces/sp_launch/integration-grants', { connectionId: 'conn_github' }, 409],
      ['a connection no member has', 'POST', '/v2/spaces/sp_launch/integration-grants', { connectionId: 'conn_none' }, 404],
      ['a plain member allowing one', 'POST', '/v2/spaces/sp_research/integration-grants', { connectionId: 'conn_github' }, 403],
      ['removing the grant', 'DELETE', `/v2/spaces/sp_launch/integration-grants/${made.data.id}`, undefined, 204],
      ['removing it again', 'DELETE', `/v2/spaces/sp_launch/integration-grants/${made.data.id}`, undefined, 404],
    ]) assert.equal((await call(method, path, body)).status, status, what);
    assert.deepEqual((await call('GET', '/v2/spaces/sp_launch/integration-grants')).data, []);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('channels: renamed and archived by a manager of the space; a bad name, a plain member and the last channel are refused', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = (method, path, body) => fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
    const made = await (await call('POST', '/v2/spaces/sp_launch/channels', { name: 'standup' })).json();
    const chId = made.data.id;
    for (const [what, method, path, body, status] of [
      ['a name with spaces', 'PATCH', `/v2/channels/${chId}`, { name: 'Daily standup' }, 400],
      ['a good name', 'PATCH', `/v2/channels/${chId}`, { name: 'daily-standup' }, 200],
      ['an unknown channel', 'PATCH', '/v2/channels/nope', { name: 'x' }, 404],
      ['a plain member of the space archiving', 'DELETE', '/v2/channels/ch_r_general', undefined, 403],
      ['archiving', 'DELETE', `/v2/channels/${chId}`, undefined, 204],
      ['archiving another', 'DELETE', '/v2/channels/ch_press', undefined, 204],
      ['archiving the last channel', 'DELETE', '/v2/channels/ch_general', undefined, 409],
    ]) assert.equal((await call(method, path, body)).status, status, what);
    assert.deepEqual(cloud.state.spaces.get('sp_launch').channels.map((c) => c.id), ['ch_general']);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('space settings: a budget of cents is kept, other amounts are refused; only the owner deletes the space', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = (method, path, body) => fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
    for (const [budget, status] of [[12.5, 200], [0, 200], [null, 200], [-1, 400], [1.005, 400], ['10', 400]]) {
      assert.equal((await call('PATCH', '/v2/spaces/sp_launch', { monthlyBudgetUsd: budget })).status, status, `budget ${budget}`);
    }
    assert.equal((await call('PATCH', '/v2/spaces/sp_launch', { purpose: 'Ship it', defaultAgentId: 'ag_scout', monthlyBudgetUsd: 99.99 })).status, 200);
    const full = (await (await call('GET', '/v2/spaces/sp_launch/full')).json()).data;
    assert.deepEqual([full.purpose, full.defaultAgentId, full.monthlyBudgetUsd, full.outcomes], ['Ship it', 'ag_scout', 99.99, undefined]);
    assert.equal((await (await call('GET', '/v2/spaces/sp_launch/task-outcomes?days=30')).json()).data.total, 13);
    assert.equal((await call('DELETE', '/v2/spaces/sp_research')).status, 403);
    assert.equal((await call('DELETE', '/v2/spaces/sp_launch')).status, 204);
    assert.equal((await call('GET', '/v2/spaces/sp_launch/full')).status, 404);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});
