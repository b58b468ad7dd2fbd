import test from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createCloud } from '../lib.mjs';

async function withSession(fn) {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const r = await fetch(`${base}/v2/auth/sign-in`, { method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }) });
    const { accessToken } = await r.json();
    const call = async (method, p, body) => {
      const res = await fetch(`${base}${p}`, { method, headers: { authorization: `Bearer ${accessToken}`, 'content-type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await res.text();
      return { status: res.status, body: text ? (res.headers.get('content-type')?.includes('json') ? JSON.parse(text) : text) : null };
    };
    await fn(call, base, cloud);
  } finally {
    cloud.server.close();
  }
}

test('a retried wallet charge with the same request id is charged once; under $20 is refused', async () => {
  await withSession(async (call) => {
    const before = (await call('GET', '/v2/orgs/org_wendral/wallet')).body.data.balanceUsdMicros;
    const charge = { amountUsdMicros: 50_000_000, returnScheme: 'wendral', requestId: 'req-1' };
    for (let i = 0; i < 2; i++) assert.deepEqual((await call('POST', '/v2/orgs/org_wendral/wallet/charge', charge)).body.data, { charged: true });
    assert.equal((await call('GET', '/v2/orgs/org_wendral/wallet')).body.data.balanceUsdMicros, before + 50_000_000);
    assert.equal((await call('POST', '/v2/orgs/org_wendral/wallet/charge', { ...charge, requestId: 'req-2', amountUsdMicros: 19_990_000 })).status, 422);
  });
});

test('hosted checkout credits the wallet and returns through the desktop link', async () => {
  await withSession(async (call, base) => {
    const { checkoutUrl } = (await call('POST', '/v2/orgs/org_wendral/wallet/topup', { amountUsdMicros: 20_000_000, returnScheme: 'wendral' })).body.data;
    assert.ok(checkoutUrl.startsWith(`${base}/stand-in/checkout/`));
    const before = (await call('GET', '/v2/orgs/org_wendral/wallet')).body.data.balanceUsdMicros;
    assert.match(await (await fetch(checkoutUrl)).text(), /wendral:\/\/billing\/credits\?status=cancel/);
    const paid = await (await fetch(`${checkoutUrl}?pay=1`)).text();
    assert.match(paid, /wendral:\/\/billing\/credits\?status=success/);
    await fetch(`${checkoutUrl}?pay=1`);
    assert.equal((await call('GET', '/v2/orgs/org_wendral/wallet')).body.data.balanceUsdMicros, before + 20_000_000, 'paid once');
  });
});

test('usage answers the asked period day by day; notification preferences take booleans only', async () => {
  await withSession(async (call) => {
    const u = (await call('GET', '/v2/orgs/org_wendral/usage?from=2026-03-02&to=2026-03-31')).body.data;
    assert.equal(u.days.length, 30);
    assert.equal((await call('GET', '/v2/orgs/org_wendral/usage?from=2026-03-31&to=2026-03-02')).status, 422);
    assert.equal((await call('PATCH', '/v2/members/me/notification-prefs', { emailNotifications: { 'run.failed': 'no' } })).status, 422);
    const p = await call('PATCH', '/v2/members/me/notification-prefs', { emailNotifications: { 'run.failed': false } });
    assert.equal(p.body.data.notificationPrefs.emailNotifications['run.failed'], false);
  });
});

test('the masking policy takes "off" or "required", from the owner only', async () => {
  await withSession(async (call, base, cloud) => {
    const patch = (mode) => call('PATCH', '/v2/orgs/org_wendral', { settings: { desktopMaskingMode: mode } });
    assert.equal((await call('GET', '/v2/orgs/org_wendral')).body.data.settings.desktopMaskingMode, 'required');
    assert.equal((await patch('local_only')).status, 422);
    const off = await patch('off');
    assert.deepEqual([off.status, off.body.data.settings.desktopMaskingMode, off.body.data.settings.timezone], [200, 'off', 'Europe/Istanbul']);
    cloud.state.settings.orgs.get('org_wendral').record.callerRole = 'admin';
    assert.equal((await patch('required')).status, 403);
    assert.equal((await patch('off')).status, 200, 'an unchanged value is no change');
    assert.equal((await call('GET', '/v2/orgs/org_wendral')).body.data.settings.desktopMaskingMode, 'off');
  });
});

test('the update manifest offers 0.2.0 whose package verifies against the development key', async () => {
  await withSession(async (call, base) => {
    const manifest = await (await fetch(`${base}/desktop/latest.json`)).json();
    assert.equal(manifest.version, '0.2.0');
    const entry = manifest.platforms['linux-x86_64'];
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'stand-in-update-'));
    try {
      fs.writeFileSync(path.join(dir, 'pkg'), Buffer.from(await (await fetch(entry.url)).arrayBuffer()));
      fs.writeFileSync(path.join(dir, 'pkg.minisig'), entry.signature);
      const pub = path.join(import.meta.dirname, '..', '..', 'config', 'updater.pub');
      const out = execFileSync('minisign', ['-V', '-p', pub, '-m', path.join(dir, 'pkg')], { encoding: 'utf8' });
      assert.match(out, /Signature and comment signature verified/);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

test('onboarding: a new organisation starts with an empty wallet and no plan, is charged like the wallet, and takes a credit code once', async () => {
  await withSession(async (call) => {
    assert.deepEqual((await call('GET', '/v2/onboarding')).body.data, { pendingInvites: [], provisionalOrg: null });
    assert.equal((await call('POST', '/v2/orgs', { name: '  ' })).status, 422);
    const { org } = (await call('POST', '/v2/orgs', { name: ' Globex Corp ', defaultTimezone: 'Europe/Berlin', defaultLocale: 'de' })).body.data;
    assert.deepEqual([org.name, org.slug], ['Globex Corp', 'globex-corp']);
    assert.equal((await call('POST', '/v2/orgs', { name: 'Globex corp' })).status, 409, 'the same URL');
    assert.deepEqual((await call('GET', `/v2/orgs/${org.id}/billing`)).body.data, { paymentMethod: null, subscription: null });
    assert.equal((await call('GET', `/v2/orgs/${org.id}`)).body.data.settings.timezone, 'Europe/Berlin');
    const charged = (await call('POST', `/v2/orgs/${org.id}/onboarding/charge`, { amountUsdMicros: 20_000_000, returnScheme: 'wendral', requestId: 'r1' })).body.data;
    assert.equal(charged.charged, false, 'no card on file: a checkout instead');
    assert.match(charged.checkoutUrl, /\/stand-in\/checkout\//);
    assert.match((await call('POST', `/v2/orgs/${org.id}/onboarding/pay`, { amountUsdMicros: 20_000_000, returnScheme: 'wendral' })).body.data.checkoutUrl, /\/stand-in\/checkout\//);
    for (const [code, status] of [['wndr-test-0000-0025', 200], ['WNDR-TEST-0000-0025', 422], ['WNDR-NOPE', 422]]) {
      assert.equal((await call('POST', `/v2/orgs/${org.id}/wallet/redeem-code`, { code })).status, status, code);
    }
    assert.equal((await call('GET', `/v2/orgs/${org.id}/wallet`)).body.data.balanceUsdMicros, 25_000_000);
  });
});

test('the capabilities list names each entry once, in a known category, for the assistant, agents or both', async () => {
  await withSession(async (call) => {
    const { status, body } = await call('GET', '/v2/system/capabilities');
    assert.equal(status, 200);
    const list = body.data.capabilities;
    const categories = new Set(['memory', 'orchestration', 'messaging', 'email', 'code', 'discovery', 'workspace', 'integrations', 'interface']);
    assert.ok(list.length > 0);
    assert.equal(new Set(list.map((c) => c.id)).size, list.length);
    for (const c of list) {
      assert.ok(categories.has(c.category), c.id);
      assert.equal(typeof c.assistant, 'boolean');
      assert.equal(typeof c.agents, 'boolean');
      assert.ok(c.assistant || c.agents, `${c.id} is for nobody`);
    }
    assert.ok(list.some((c) => c.assistant && !c.agents) && list.some((c) => c.agents && !c.assistant));
  });
});

test('usage splits the period among who asked, who executed and where, each lens adding up to the totals', async () => {
  await withSession(async (call) => {
    const u = (await call('GET', '/v2/orgs/org_wendral/usage?from=2026-03-02&to=2026-03-31')).body.data;
    for (const lens of ['humans', 'agents', 'spaces']) {
      assert.equal(u[lens].reduce((n, s) => n + s.spendUsdMicros, 0), u.totals.spendUsdMicros, lens);
      assert.equal(u[lens].reduce((n, s) => n + s.calls, 0), u.totals.calls, lens);
      assert.ok(u[lens].some((s) => s.id === null), `${lens} has work no one is named for`);
    }
    assert.ok(u.agents.some((a) => a.deleted === true));
  });
});

test('credits: automatic reload and spend caps keep their rules, and money added stands first in the history', async () => {
  await withSession(async (call) => {
    const org = '/v2/orgs/org_wendral';
    for (const [body, status] of [
      [{ enabled: true, thresholdUsdMicros: -1, amountUsdMicros: 10_000_000 }, 422],
      [{ enabled: true, thresholdUsdMicros: 0, amountUsdMicros: 9_990_000 }, 422],
      [{ enabled: 'yes' }, 422],
      [{ enabled: true, thresholdUsdMicros: 0, amountUsdMicros: 10_000_000 }, 200],
    ]) assert.equal((await call('PUT', `${org}/wallet/auto-reload`, body)).status, status, JSON.stringify(body));
    assert.deepEqual((await call('GET', `${org}/wallet`)).body.data.autoReload, { enabled: true, thresholdUsdMicros: 0, amountUsdMicros: 10_000_000 });
    assert.deepEqual((await call('PUT', `${org}/wallet/auto-reload`, { enabled: false })).body.data.autoReload, { enabled: false });

    assert.equal((await call('PUT', `${org}/members/m_ada/limit`, { monthlyCapUsdMicros: 0, enforce: true })).status, 422);
    assert.equal((await call('PUT', `${org}/members/m_nobody/limit`, { monthlyCapUsdMicros: null, enforce: false })).status, 404);
    const capped = (await call('PUT', `${org}/members/m_ada/limit`, { monthlyCapUsdMicros: 25_000_000, enforce: true })).body.data;
    assert.deepEqual([capped.monthlyCapUsdMicros, capped.capEnforced], [25_000_000, true]);
    const lifted = (await call('PUT', `${org}/members/m_ada/limit`, { monthlyCapUsdMicros: null, enforce: true })).body.data;
    assert.deepEqual([lifted.monthlyCapUsdMicros, lifted.capEnforced], [null, false], 'no cap is never enforced');

    await call('POST', `${org}/wallet/charge`, { amountUsdMicros: 20_000_000, returnScheme: 'wendral', requestId: 'req-ledger' });
    const first = (await call('GET', `${org}/wallet/ledger?limit=1`)).body;
    assert.deepEqual([first.data[0].source, first.data[0].billedUsdMicros, first.pagination.hasMore], ['topup', 20_000_000, true]);
    const rest = (await call('GET', `${org}/wallet/ledger?limit=50&cursor=${first.pagination.nextCursor}`)).body.data;
    assert.deepEqual(rest.map((e) => e.source), ['model_usage', 'seat_fee']);
  });
});

test('billing details, tax IDs and statements', async () => {
  await withSession(async (call) => {
    const org = '/v2/orgs/org_wendral';
    const details = { name: ' Wendral Labs A.Ş. ', email: 'finance@wendral.test', line1: 'Büyükdere Cd. 255', line2: '', district: 'Sarıyer', province: 'İstanbul', postalCode: '34398', country: 'TR' };
    for (const bad of [{ ...details, name: ' ' }, { ...details, email: 'finance@' }, { ...details, country: 'Turkey' }, { ...details, line1: 7 }]) {
      assert.equal((await call('PUT', `${org}/billing/details`, bad)).status, 422, JSON.stringify(bad));
    }
    const saved = (await call('PUT', `${org}/billing/details`, details)).body.data;
    assert.deepEqual([saved.name, saved.line2], ['Wendral Labs A.Ş.', null]);
    assert.equal((await call('POST', `${org}/billing/tax-id`, { type: 'vat', value: 'DE123456789' })).status, 422);
    const { taxId } = (await call('POST', `${org}/billing/tax-id`, { type: 'tr_tin', value: '1234567890' })).body.data;
    assert.deepEqual((await call('GET', `${org}/billing/info`)).body.data.taxIds, [taxId]);
    assert.equal((await call('DELETE', `${org}/billing/tax-id/${taxId.id}`)).status, 204);
    assert.equal((await call('DELETE', `${org}/billing/tax-id/${taxId.id}`)).status, 404);
    const { statement } = (await call('POST', `${org}/billing/statement`, {})).body.data;
    assert.deepEqual([statement.status, statement.seatsCents, statement.amountDueCents], ['draft', 8000, 8000]);
    assert.deepEqual((await call('GET', `${org}/billing/statements?limit=12`)).body.data.map((s) => s.id), [statement.id, 'st_nov']);
  });
});
