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
