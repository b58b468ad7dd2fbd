import test from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import { createCloud } from '../lib.mjs';

async function withCloud(fn) {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    await fn(base, cloud);
  } finally {
    cloud.server.close();
  }
}

const post = (url, body, headers = {}) =>
  fetch(url, { method: 'POST', headers: { 'content-type': 'application/json', ...headers }, body: JSON.stringify(body) });

async function signIn(base) {
  const r = await post(`${base}/v2/auth/sign-in`, { email: 'ada@wendral.test', password: 'wendral-stand-in-password' });
  assert.equal(r.status, 200);
  return r.json();
}

test('sign-in, members/me, refresh rotation, sessions and sign-out', async () => {
  await withCloud(async (base) => {
    for (const bad of [{ email: 'ada@wendral.test', password: 'nope' }, { email: 'eve@x.test', password: 'x' }]) {
      const r = await post(`${base}/v2/auth/sign-in`, bad);
      assert.equal(r.status, 401);
      assert.equal((await r.json()).error.code, 'INVALID_CREDENTIALS');
    }
    assert.equal((await fetch(`${base}/v2/members/me`)).status, 401);
    const s = await signIn(base);
    assert.equal(s.member.email, 'ada@wendral.test');
    const me = await fetch(`${base}/v2/members/me`, { headers: { authorization: `Bearer ${s.accessToken}` } });
    assert.deepEqual((await me.json()).data.member, s.member);

    const r1 = await post(`${base}/v2/auth/refresh`, { refreshToken: s.refreshToken });
    assert.equal(r1.status, 200);
    const s2 = await r1.json();
    assert.equal(s2.sessionId, s.sessionId);
    assert.equal((await post(`${base}/v2/auth/refresh`, { refreshToken: s.refreshToken })).status, 401, 'used refresh token');
    assert.equal((await fetch(`${base}/v2/members/me`, { headers: { authorization: `Bearer ${s.accessToken}` } })).status, 401);

    const other = await signIn(base);
    const list = (await (await fetch(`${base}/v2/auth/sessions`, { headers: { authorization: `Bearer ${s2.accessToken}` } })).json()).data.sessions;
    assert.equal(list.length, 2);
    assert.deepEqual(list.filter((i) => i.current).map((i) => i.id), [s2.sessionId]);
    const del = await fetch(`${base}/v2/auth/sessions/${other.sessionId}`, { method: 'DELETE', headers: { authorization: `Bearer ${s2.accessToken}` } });
    assert.equal(del.status, 204);
    assert.equal((await fetch(`${base}/v2/members/me`, { headers: { authorization: `Bearer ${other.accessToken}` } })).status, 401);
    assert.equal((await post(`${base}/v2/auth/sign-out`, {}, { authorization: `Bearer ${s2.accessToken}` })).status, 204);
    assert.equal((await fetch(`${base}/v2/members/me`, { headers: { authorization: `Bearer ${s2.accessToken}` } })).status, 401);
  });
});

test('avatar upload as one multipart part, served back by the image route', async () => {
  await withCloud(async (base) => {
    const s = await signIn(base);
    const boundary = 'b-' + crypto.randomBytes(8).toString('hex');
    const png = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0, 13, 10]);
    const body = Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="a\\"b%0D%0A.png"\r\nContent-Type: image/png\r\n\r\n`),
      png, Buffer.from(`\r\n--${boundary}--\r\n`)]);
    const r = await fetch(`${base}/v2/members/me/avatar`, {
      method: 'POST', body, headers: { authorization: `Bearer ${s.accessToken}`, 'content-type': `multipart/form-data; boundary=${boundary}` },
    });
    assert.equal(r.status, 200);
    const member = await r.json();
    const img = await fetch(member.avatarUrl);
    assert.equal(img.headers.get('content-type'), 'image/png');
    assert.deepEqual(Buffer.from(await img.arrayBuffer()), png);
    const agent = await fetch(`${base}/v2/agents/x%2Fy/avatar`, {
      method: 'POST', body, headers: { authorization: `Bearer ${s.accessToken}`, 'content-type': `multipart/form-data; boundary=${boundary}` },
    });
    const a = await agent.json();
    assert.equal(a.agentId, 'x/y');
    assert.equal(a.filename, 'a"b\r\n.png');
    const noAuth = await fetch(`${base}/v2/orgs/o1/logo`, { method: 'POST', body, headers: { 'content-type': `multipart/form-data; boundary=${boundary}` } });
    assert.equal(noAuth.status, 401);
  });
});

test('Claude stand-in: the code is bound to the PKCE challenge and used once', async () => {
  await withCloud(async (base) => {
    const verifier = crypto.randomBytes(32).toString('base64url');
    const challenge = crypto.createHash('sha256').update(verifier).digest('base64url');
    const q = new URLSearchParams({ code: 'true', client_id: 'cid', response_type: 'code', redirect_uri: 'https://r/cb',
      scope: 'user:inference', code_challenge: challenge, code_challenge_method: 'S256', state: 'st' });
    const page = await fetch(`${base}/cai/oauth/authorize?${q}`);
    const [code, state] = page.headers.get('x-paste-code').split('#');
    assert.equal(state, 'st');
    const exchange = (v) => post(`${base}/v1/oauth/token`, { client_id: 'cid', code, code_verifier: v, expires_in: 31536000,
      grant_type: 'authorization_code', redirect_uri: 'https://r/cb', state: 'st' });
    const ok = await exchange(verifier);
    assert.equal(ok.status, 200);
    const t = await ok.json();
    assert.match(t.access_token, /^sk-ant-oat-/);
    assert.equal(t.scope, 'user:inference');
    assert.equal((await exchange(verifier)).status, 400, 'a code works once');
  });
});

test('the security routes: sessions listed as {sessions}, others signed out, the password changed, this device signed out', async () => {
  await withCloud(async (base) => {
    const page = async () => {
      const r = await post(`${base}/v2/auth/sessions`, { email: 'ada@wendral.test', password: 'wendral-stand-in-password' });
      assert.equal(r.status, 200);
      return (await r.json()).data.token;
    };
    const call = async (method, token, p, body) => {
      const r = await fetch(`${base}${p}`, { method, headers: { authorization: `Bearer ${token}`, 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
      const text = await r.text();
      return { status: r.status, body: text ? JSON.parse(text) : null };
    };
    const me = await page();
    const [a, b] = [await page(), await page()];
    assert.equal((await call('GET', me, '/v2/auth/sessions')).body.data.sessions.length, 3);
    assert.deepEqual((await call('DELETE', me, '/v2/auth/sessions/others')).body.data, { revoked: 2 });
    for (const t of [a, b]) assert.equal((await call('GET', t, '/v2/members/me')).status, 401, 'another device is signed out');
    assert.deepEqual((await call('GET', me, '/v2/auth/sessions')).body.data.sessions.map((s) => s.current), [true]);

    const c = await page();
    const cases = [
      [{ currentPassword: 'wrong-password', newPassword: 'a-new-password' }, 422, 'PASSWORD_INCORRECT'],
      [{ currentPassword: 'wendral-stand-in-password', newPassword: 'wendral-stand-in-password' }, 422, 'PASSWORD_UNCHANGED'],
      [{ currentPassword: 'wendral-stand-in-password' }, 400, 'BAD_REQUEST'],
    ];
    for (const [body, status, code] of cases) {
      const r = await call('PATCH', me, '/v2/auth/password', body);
      assert.deepEqual([r.status, r.body.error.code], [status, code], JSON.stringify(body));
    }
    assert.equal((await call('GET', c, '/v2/members/me')).status, 200, 'a refused change signs nobody out');
    const changed = await call('PATCH', me, '/v2/auth/password', { currentPassword: 'wendral-stand-in-password', newPassword: 'a-new-password' });
    assert.deepEqual(changed.body.data, { revoked: 1 });
    assert.equal((await call('GET', c, '/v2/members/me')).status, 401);
    const old = await post(`${base}/v2/auth/sessions`, { email: 'ada@wendral.test', password: 'wendral-stand-in-password' });
    assert.equal(old.status, 401, 'the old password no longer signs in');

    // "current" is this device, not a session id.
    assert.equal((await call('DELETE', me, '/v2/auth/sessions/current')).status, 204);
    assert.equal((await call('GET', me, '/v2/members/me')).status, 401);
  });
});
