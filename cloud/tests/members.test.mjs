import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

async function withOwner(fn) {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const r = await fetch(`${base}/v2/auth/sessions`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }) });
    const { token } = (await r.json()).data;
    const call = async (method, p, body) => {
      const res = await fetch(`${base}${p}`, { method, headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await res.text();
      return { status: res.status, body: text ? JSON.parse(text) : null };
    };
    await fn(call, cloud);
  } finally {
    cloud.server.close();
  }
}

const org = '/v2/orgs/org_wendral';

test('humans are listed and searched beside the agents; the last owner keeps the role; suspension goes both ways', async () => {
  await withOwner(async (call) => {
    const names = async (q) => (await call('GET', `${org}/members?kind=human&limit=100${q ? `&q=${q}` : ''}`)).body.data.map((m) => m.id);
    assert.deepEqual(await names(''), ['m_ada', 'm_grace', 'm_alan']);
    assert.deepEqual(await names('GRACE@'), ['m_grace'], 'search reads e-mail addresses, in any case');
    assert.deepEqual((await call('GET', `${org}/members?kind=agent&q=wren`)).body.data.map((m) => m.id), ['agt_writer']);

    assert.equal((await call('PATCH', `${org}/members/m_ada/role`, { role: 'admin' })).status, 409, 'the only owner');
    assert.equal((await call('PATCH', `${org}/members/m_grace/role`, { role: 'boss' })).status, 422);
    assert.equal((await call('PATCH', `${org}/members/m_grace/role`, { role: 'owner' })).body.data.role, 'owner');
    assert.equal((await call('PATCH', `${org}/members/m_ada/role`, { role: 'admin' })).status, 200, 'another owner exists now');

    assert.equal((await call('POST', `${org}/members/m_alan/unsuspend`)).body.data.status, 'active');
    assert.equal((await call('POST', `${org}/members/m_alan/suspend`)).body.data.status, 'suspended');
    assert.equal((await call('POST', `${org}/members/m_ada/suspend`)).status, 409, 'not oneself');
    assert.equal((await call('POST', `${org}/members/m_nobody/suspend`)).status, 404);
  });
});

test('invitations: e-mail and link invitations with their rules, the link shown only once, revoked', async () => {
  await withOwner(async (call) => {
    const cases = [
      [{ kind: 'email', email: 'grace@wendral.test', role: 'member' }, 409],
      [{ kind: 'email', email: 'not-an-address', role: 'member' }, 422],
      [{ kind: 'email', email: 'eve@example.com', role: 'owner' }, 422],
      [{ kind: 'link', role: 'member', maxUses: 0 }, 422],
      [{ kind: 'link', role: 'member', maxUses: 1.5 }, 422],
      [{ kind: 'email', email: 'eve@example.com', role: 'admin' }, 201],
      [{ kind: 'link', role: 'member', maxUses: null }, 201],
    ];
    for (const [body, status] of cases) assert.equal((await call('POST', `${org}/invites`, body)).status, status, JSON.stringify(body));
    const link = (await call('POST', `${org}/invites`, { kind: 'link', role: 'admin', maxUses: 3 })).body.data.invite;
    assert.match(link.url, /^http:\/\/127\.0\.0\.1:\d+\/join\/[A-Za-z0-9_-]{20,}$/);
    const listed = (await call('GET', `${org}/invites?limit=100`)).body.data;
    assert.equal(listed.length, 4);
    assert.ok(listed.every((i) => i.url === undefined), 'the list never repeats a link');
    assert.equal((await call('DELETE', `${org}/invites/${link.id}`)).status, 204);
    assert.equal((await call('DELETE', `${org}/invites/${link.id}`)).status, 404);
    assert.equal((await call('GET', `${org}/invites`)).body.data.length, 3);
  });
});

test("an owner changes a member's name, username and e-mail by their rules; taken values are conflicts", async () => {
  await withOwner(async (call, cloud) => {
    const cases = [
      [{ displayName: '  Grace B. Hopper ' }, 200, { displayName: 'Grace B. Hopper' }],
      [{ displayName: '   ' }, 422],
      [{ username: 'grace.h' }, 200, { username: 'grace.h' }],
      [{ username: '.grace' }, 422],
      [{ email: 'Grace@Navy.test' }, 200, { email: 'grace@navy.test' }],
      [{ email: 'ada@wendral.test' }, 409],
      [{}, 422],
    ];
    for (const [body, status, changed] of cases) {
      const r = await call('PATCH', `${org}/members/m_grace`, body);
      assert.equal(r.status, status, JSON.stringify(body));
      if (changed) for (const [k, v] of Object.entries(changed)) assert.equal(r.body.data[k], v);
    }
    assert.equal((await call('PATCH', `${org}/members/m_alan`, { username: 'GRACE.H' })).status, 409, 'usernames are taken in any case');
    assert.equal(cloud.state.humans.find((h) => h.id === 'm_grace').email, 'grace@navy.test');
  });
});

test('teams: the default team holds every human and keeps its slug; teams are created, renamed, staffed and deleted', async () => {
  await withOwner(async (call) => {
    const teams = async () => (await call('GET', `${org}/teams?limit=100`)).body.data;
    const everyone = (await teams()).find((t) => t.isDefault);
    assert.equal(everyone.memberCount, 3, 'every human');
    for (const [body, status] of [
      [{ name: 'Ops', slug: 'research' }, 409],
      [{ name: 'Ops', slug: 'x' }, 422],
      [{ name: 'Ops', slug: 'Ops' }, 422],
      [{ name: ' ', slug: 'ops' }, 422],
    ]) assert.equal((await call('POST', `${org}/teams`, body)).status, status, JSON.stringify(body));
    const ops = (await call('POST', `${org}/teams`, { name: ' Ops ', slug: 'ops', description: '' })).body.data;
    assert.deepEqual([ops.name, ops.slug, ops.description, ops.memberCount], ['Ops', 'ops', null, 0]);

    assert.equal((await call('PATCH', `/v2/teams/${everyone.id}`, { slug: 'all' })).status, 422);
    assert.equal((await call('PATCH', `/v2/teams/${everyone.id}`, { name: 'All of us' })).body.data.name, 'All of us');
    assert.equal((await call('PATCH', `/v2/teams/${ops.id}`, { slug: 'research' })).status, 409);
    assert.equal((await call('DELETE', `/v2/teams/${everyone.id}`)).status, 409);

    const post = (memberId, role) => call('POST', `/v2/teams/${ops.id}/members`, { memberId, role });
    assert.equal((await post('m_grace')).status, 201);
    assert.equal((await post('agt_writer', 'lead')).status, 201);
    assert.equal((await post('m_grace')).status, 409, 'already on it');
    assert.equal((await post('m_nobody')).status, 404);
    assert.equal((await call('PATCH', `/v2/teams/${ops.id}/members/m_grace`, { role: 'lead' })).body.data.role, 'lead');
    const listed = (await call('GET', `/v2/teams/${ops.id}/members`)).body.data;
    assert.deepEqual(listed.map((m) => [m.memberId, m.kind, m.role]), [['m_grace', 'human', 'lead'], ['agt_writer', 'agent', 'lead']]);
    const mine = async (id) => (await call('GET', `${org}/members/${id}/teams`)).body.data.map((t) => t.slug);
    assert.deepEqual(await mine('m_grace'), ['everyone', 'ops']);

    assert.equal((await call('DELETE', `/v2/teams/${everyone.id}/members/m_grace`)).status, 409, 'humans stay on the default team');
    assert.equal((await call('DELETE', `/v2/teams/${ops.id}/members/m_grace`)).status, 204);
    assert.deepEqual(await mine('m_grace'), ['everyone']);
    assert.equal((await call('DELETE', `/v2/teams/${ops.id}`)).status, 204);
    assert.equal((await call('GET', `/v2/teams/${ops.id}`)).status, 404);
  });
});
