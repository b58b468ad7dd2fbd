// Personal settings, the organisation's record, money (wallet, billing,
// invoices, checkout) and usage, with a populated organisation so a newcomer
// sees full screens. Checkout and the billing portal are small pages of
// this server that return to the client through its desktop link.
import crypto from 'node:crypto';
import { readJson as json, sendError, sendJson } from '../lib.mjs';

const ok = (res, data, extra = {}) => sendJson(res, 200, { data, ...extra });
const list = (res, items) => sendJson(res, 200, { data: items, pagination: { hasMore: false, nextCursor: null } });
const escapeHtml = (s) => String(s).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
const SCHEMES = new Set(['wendral', 'wendral-dev']);

function usage(from, to) {
  // A stable, made-up month: a few cents a call, more on weekdays.
  const days = [];
  for (let t = Date.parse(`${from}T00:00:00Z`); t <= Date.parse(`${to}T00:00:00Z`); t += 86_400_000) {
    const d = new Date(t);
    const weekday = d.getUTCDay() % 6 !== 0;
    days.push({ date: d.toISOString().slice(0, 10), spendUsdMicros: weekday ? 1_850_000 : 420_000, calls: weekday ? 64 : 11 });
  }
  const spend = days.reduce((s, d) => s + d.spendUsdMicros, 0);
  const calls = days.reduce((s, d) => s + d.calls, 0);
  return {
    from, to,
    totals: { spendUsdMicros: spend, calls, inputTokens: calls * 5200, outputTokens: calls * 900, cacheReadTokens: calls * 2100, cacheCreationTokens: calls * 300 },
    days,
    models: [{ model: 'claude-sonnet-4-5-20250929', spendUsdMicros: Math.round(spend * 0.7), calls: Math.round(calls * 0.6) }, { model: 'gpt-5-mini', spendUsdMicros: Math.round(spend * 0.3), calls: Math.round(calls * 0.4) }],
    // Who asked, who executed and where; each lens splits the whole period.
    humans: split(spend, calls, [{ id: 'mem_ada', name: 'Ada Lovelace' }, { id: null }], [0.8, 0.2]),
    agents: split(spend, calls, [{ id: 'agt_scout', name: 'Scout' }, { id: 'agt_gone', name: 'Ledger', deleted: true }, { id: null }], [0.6, 0.1, 0.3]),
    spaces: split(spend, calls, [{ id: 'sp_launch', name: 'Launch plan' }, { id: null }], [0.55, 0.45]),
  };
}

function split(spend, calls, who, shares) {
  let spendLeft = spend;
  let callsLeft = calls;
  return who.map((w, i) => {
    const last = i === who.length - 1;
    const s = last ? spendLeft : Math.round(spend * shares[i]);
    const c = last ? callsLeft : Math.round(calls * shares[i]);
    spendLeft -= s;
    callsLeft -= c;
    return { ...w, spendUsdMicros: s, calls: c };
  });
}

export function register(router, state) {
  const s = state.settings = {
    prefs: { emailNotifications: { 'run.completed': true, 'run.failed': true, 'approval.requested': true } },
    mutes: [{ key: 'agent:ag_scout', kind: 'agent', label: 'Scout', mutedAt: '2026-12-10T09:30:00Z' }],
    orgs: new Map(),
    charges: new Map(), // requestId -> answer, so a retried charge is charged once
    checkouts: new Map(), // checkout id -> { orgId, amountUsdMicros, returnScheme }
  };
  const orgOf = (id) => {
    if (!s.orgs.has(id)) {
      s.orgs.set(id, {
        record: { id, name: 'Wendral Labs', slug: 'wendral-labs', callerRole: 'owner', settings: { timezone: 'Europe/Istanbul', desktopMaskingMode: 'required' } },
        wallet: { balanceUsdMicros: 48_250_000, status: 'active', monthlyMinimumUsdMicros: 20_000_000, lowBalance: false, autoReload: { enabled: false } },
        billing: { paymentMethod: { last4: '4242', brand: 'visa' }, subscription: { status: 'active', seats: 4, seatPriceCents: 2000, renewsAt: '2027-01-01T00:00:00Z' } },
        info: { name: 'Wendral Labs', email: 'billing@wendral.test', line1: 'Maslak Mah. Büyükdere Cd. 255', line2: null, district: 'Sarıyer', province: 'İstanbul', postalCode: '34398', country: 'TR', taxIds: [] },
        statements: [
          { id: 'st_nov', periodStart: '2026-11-01T00:00:00Z', periodEnd: '2026-11-30T00:00:00Z', status: 'paid', seatsCents: 8000, usage: [{ model: 'claude-sonnet-4-5-20250929', amountCents: 2210 }], appliedFromWalletCents: 2210, amountDueCents: 8000, pdfUrl: null, invoiceUrl: null },
        ],
        ledger: [
          { id: 'led_seed_2', createdAt: '2026-12-15T09:00:00Z', source: 'model_usage', description: 'claude-sonnet-4-5', providerCostUsdMicros: 1_250_000, billedUsdMicros: 1_375_000 },
          { id: 'led_seed_1', createdAt: '2026-12-01T09:00:00Z', source: 'seat_fee', description: '4 seats', providerCostUsdMicros: null, billedUsdMicros: 80_000_000 },
        ],
        invoices: [
          { id: 'in_dec', createdAt: '2026-12-01T00:00:00Z', amountCents: 8000 },
          { id: 'in_nov', createdAt: '2026-11-01T00:00:00Z', amountCents: 8000 },
        ],
      });
    }
    return s.orgs.get(id);
  };
  // Organisations created through onboarding start from this record.
  s.orgOf = orgOf;
  const member = (req, res) => state.requireMember(req, res);
  const manager = (req, res, orgId) => {
    if (!member(req, res)) return null;
    const org = orgOf(orgId);
    if (org.record.callerRole !== 'owner' && org.record.callerRole !== 'admin') {
      sendError(res, 403, 'FORBIDDEN', 'owners and admins only');
      return null;
    }
    return org;
  };

  router.on('GET', '/v2/members/me/notification-prefs', (req, res) => member(req, res) && ok(res, { notificationPrefs: s.prefs }));
  router.on('PATCH', '/v2/members/me/notification-prefs', async (req, res) => {
    if (!member(req, res)) return;
    const body = await json(req, res);
    if (!body) return;
    const next = body.emailNotifications;
    if (typeof next !== 'object' || next === null || Object.values(next).some((v) => typeof v !== 'boolean')) return sendError(res, 422, 'VALIDATION', 'emailNotifications must map events to booleans');
    s.prefs = { emailNotifications: { ...s.prefs.emailNotifications, ...next } };
    ok(res, { notificationPrefs: s.prefs });
  });
  router.on('GET', '/v2/members/me/inbox/mutes', (req, res) => member(req, res) && ok(res, { mutes: s.mutes }));
  router.on('DELETE', '/v2/members/me/inbox/mutes/:key', (req, res, { params }) => {
    if (!member(req, res)) return;
    const before = s.mutes.length;
    s.mutes = s.mutes.filter((m) => m.key !== params.key);
    if (s.mutes.length === before) return sendError(res, 404, 'NOT_FOUND', 'no such mute');
    sendJson(res, 204);
  });

  router.on('GET', '/v2/orgs/:orgId', (req, res, { params }) => member(req, res) && ok(res, orgOf(params.orgId).record));
  router.on('PATCH', '/v2/orgs/:orgId', async (req, res, { params }) => {
    const org = manager(req, res, params.orgId);
    if (!org) return;
    const body = await json(req, res);
    if (!body) return;
    const masking = body.settings?.desktopMaskingMode;
    if (masking !== undefined && masking !== org.record.settings?.desktopMaskingMode) {
      if (masking !== 'off' && masking !== 'required') return sendError(res, 422, 'VALIDATION', 'desktopMaskingMode is "off" or "required"');
      if (org.record.callerRole !== 'owner') return sendError(res, 403, 'FORBIDDEN', 'only the owner changes the masking policy');
    }
    if (typeof body.name === 'string') org.record.name = body.name.trim().slice(0, 120);
    if (typeof body.slug === 'string') org.record.slug = body.slug;
    if (body.settings && typeof body.settings === 'object') org.record.settings = { ...org.record.settings, ...body.settings };
    ok(res, org.record);
  });
  router.on('GET', '/v2/orgs/:orgId/wallet', (req, res, { params }) => { const o = manager(req, res, params.orgId); if (o) ok(res, o.wallet); });
  router.on('GET', '/v2/orgs/:orgId/billing', (req, res, { params }) => { const o = manager(req, res, params.orgId); if (o) ok(res, o.billing); });
  router.on('GET', '/v2/orgs/:orgId/billing/invoices', (req, res, { params }) => { const o = manager(req, res, params.orgId); if (o) list(res, o.invoices.slice(0, 12)); });
  router.on('GET', '/v2/orgs/:orgId/billing/config', (req, res, { params }) => { const o = manager(req, res, params.orgId); if (o) ok(res, { publishableKey: null }); });
  router.on('GET', '/v2/orgs/:orgId/usage', (req, res, { params, query }) => {
    if (!manager(req, res, params.orgId)) return;
    const from = query.get('from'), to = query.get('to');
    if (!/^\d{4}-\d{2}-\d{2}$/.test(from ?? '') || !/^\d{4}-\d{2}-\d{2}$/.test(to ?? '') || from > to) return sendError(res, 422, 'VALIDATION', 'from and to must be dates, from first');
    ok(res, usage(from, to));
  });

  // Money added to a wallet stands first in its history.
  const credited = (org, micros) => org.ledger.unshift({ id: `led_${crypto.randomBytes(6).toString('hex')}`, createdAt: new Date().toISOString(), source: 'topup', description: null, providerCostUsdMicros: null, billedUsdMicros: micros });
  const page = (res, items, query) => {
    const from = Number(query.get('cursor') ?? 0), size = Math.min(100, Number(query.get('limit') ?? 50) || 50);
    const more = from + size < items.length;
    sendJson(res, 200, { data: items.slice(from, from + size), pagination: { hasMore: more, nextCursor: more ? String(from + size) : null } });
  };
  const dollars = (v) => Number.isSafeInteger(v) && v >= 0 && v <= 99_999_999_990_000;
  router.on('PUT', '/v2/orgs/:orgId/wallet/auto-reload', async (req, res, { params }) => {
    const org = manager(req, res, params.orgId);
    if (!org) return;
    const body = await json(req, res);
    if (!body) return;
    if (body.enabled === false) org.wallet.autoReload = { enabled: false };
    else if (body.enabled === true) {
      if (!dollars(body.thresholdUsdMicros)) return sendError(res, 422, 'VALIDATION', 'the threshold is $0 or more');
      if (!dollars(body.amountUsdMicros) || body.amountUsdMicros < 10_000_000) return sendError(res, 422, 'VALIDATION', 'the amount is $10 or more');
      org.wallet.autoReload = { enabled: true, thresholdUsdMicros: body.thresholdUsdMicros, amountUsdMicros: body.amountUsdMicros };
    } else return sendError(res, 422, 'VALIDATION', 'enabled must be true or false');
    ok(res, org.wallet);
  });
  router.on('GET', '/v2/orgs/:orgId/wallet/ledger', (req, res, { params, query }) => { const o = manager(req, res, params.orgId); if (o) page(res, o.ledger, query); });
  router.on('GET', '/v2/orgs/:orgId/billing/info', (req, res, { params }) => { const o = manager(req, res, params.orgId); if (o) ok(res, o.info); });
  const DETAIL_KEYS = ['name', 'email', 'line1', 'line2', 'district', 'province', 'postalCode', 'country'];
  router.on('PUT', '/v2/orgs/:orgId/billing/details', async (req, res, { params }) => {
    const org = manager(req, res, params.orgId);
    if (!org) return;
    const body = await json(req, res);
    if (!body) return;
    const next = {};
    for (const k of DETAIL_KEYS) {
      const v = body[k];
      if (v !== null && v !== undefined && (typeof v !== 'string' || v.length > 200)) return sendError(res, 422, 'VALIDATION', `${k} is a text of at most 200 characters`);
      next[k] = typeof v === 'string' && v.trim() !== '' ? v.trim() : null;
    }
    if (!next.name) return sendError(res, 422, 'VALIDATION', 'a name is required');
    if (!next.email || !/^[^@\s]+@[^@\s]+\.[^@\s]+$/.test(next.email)) return sendError(res, 422, 'VALIDATION', 'a billing email is required');
    if (next.country !== null && !/^[A-Z]{2}$/.test(next.country)) return sendError(res, 422, 'VALIDATION', 'the country is a two-letter code');
    org.info = { ...org.info, ...next };
    ok(res, org.info);
  });
  const TAX_TYPES = new Set(['eu_vat', 'us_ein', 'tr_tin', 'other']);
  router.on('POST', '/v2/orgs/:orgId/billing/tax-id', async (req, res, { params }) => {
    const org = manager(req, res, params.orgId);
    if (!org) return;
    const body = await json(req, res);
    if (!body) return;
    const value = typeof body.value === 'string' ? body.value.trim() : '';
    if (!TAX_TYPES.has(body.type) || value === '' || value.length > 64) return sendError(res, 422, 'VALIDATION', 'a known type and a value are required');
    const taxId = { id: `txi_${crypto.randomBytes(6).toString('hex')}`, type: body.type, value };
    org.info.taxIds = [...org.info.taxIds, taxId];
    ok(res, { taxId });
  });
  router.on('DELETE', '/v2/orgs/:orgId/billing/tax-id/:taxId', (req, res, { params }) => {
    const org = manager(req, res, params.orgId);
    if (!org) return;
    const before = org.info.taxIds.length;
    org.info.taxIds = org.info.taxIds.filter((t) => t.id !== params.taxId);
    if (org.info.taxIds.length === before) return sendError(res, 404, 'NOT_FOUND', 'no such tax ID');
    sendJson(res, 204);
  });
  router.on('GET', '/v2/orgs/:orgId/billing/statements', (req, res, { params }) => { const o = manager(req, res, params.orgId); if (o) list(res, o.statements.slice(0, 12)); });
  router.on('POST', '/v2/orgs/:orgId/billing/statement', (req, res, { params }) => {
    const org = manager(req, res, params.orgId);
    if (!org) return;
    const now = new Date();
    const seats = (org.billing.subscription?.seats ?? 0) * (org.billing.subscription?.seatPriceCents ?? 0);
    const statement = { id: `st_${crypto.randomBytes(6).toString('hex')}`, periodStart: new Date(Date.UTC(now.getUTCFullYear(), now.getUTCMonth(), 1)).toISOString(), periodEnd: now.toISOString(), status: 'draft', seatsCents: seats, usage: [], appliedFromWalletCents: 0, amountDueCents: seats, pdfUrl: null, invoiceUrl: null };
    org.statements.unshift(statement);
    ok(res, { statement });
  });

  const amountOf = (body, res) => {
    const micros = body.amountUsdMicros;
    if (!Number.isSafeInteger(micros) || micros < 20_000_000) {
      sendError(res, 422, 'VALIDATION', 'the amount must be at least $20');
      return null;
    }
    return micros;
  };
  const checkoutFor = (req, orgId, micros, returnScheme) => {
    const id = crypto.randomBytes(9).toString('base64url');
    s.checkouts.set(id, { orgId, amountUsdMicros: micros, returnScheme: SCHEMES.has(returnScheme) ? returnScheme : 'wendral' });
    return `http://${req.headers.host}/stand-in/checkout/${id}`;
  };
  // Onboarding charges and checks out as the wallet does.
  for (const at of ['wallet/charge', 'onboarding/charge']) router.on('POST', `/v2/orgs/:orgId/${at}`, async (req, res, { params }) => {
    const org = manager(req, res, params.orgId);
    if (!org) return;
    const body = await json(req, res);
    if (!body) return;
    const micros = amountOf(body, res);
    if (micros === null) return;
    if (typeof body.requestId !== 'string' || body.requestId === '') return sendError(res, 422, 'VALIDATION', 'requestId is required');
    if (!s.charges.has(body.requestId)) {
      if (!org.billing.paymentMethod) s.charges.set(body.requestId, { charged: false, checkoutUrl: checkoutFor(req, params.orgId, micros, body.returnScheme) });
      else {
        org.wallet.balanceUsdMicros += micros;
        credited(org, micros);
        s.charges.set(body.requestId, { charged: true });
      }
    }
    ok(res, s.charges.get(body.requestId));
  });
  for (const at of ['wallet/topup', 'onboarding/pay']) router.on('POST', `/v2/orgs/:orgId/${at}`, async (req, res, { params }) => {
    if (!manager(req, res, params.orgId)) return;
    const body = await json(req, res);
    if (!body) return;
    const micros = amountOf(body, res);
    if (micros !== null) ok(res, { checkoutUrl: checkoutFor(req, params.orgId, micros, body.returnScheme) });
  });
  router.on('POST', '/v2/orgs/:orgId/billing/portal', (req, res, { params }) => {
    if (manager(req, res, params.orgId)) ok(res, { url: `http://${req.headers.host}/stand-in/portal` });
  });

  // The hosted pages: a "Pay" link credits the wallet and returns through
  // the desktop link, as the real checkout's success page does.
  router.on('GET', '/stand-in/checkout/:id', (req, res, { params, query }) => {
    const c = s.checkouts.get(params.id);
    if (!c) return sendError(res, 404, 'NOT_FOUND', 'no such checkout');
    if (query.get('pay') === '1' && !c.paid) {
      c.paid = true;
      orgOf(c.orgId).wallet.balanceUsdMicros += c.amountUsdMicros;
      credited(orgOf(c.orgId), c.amountUsdMicros);
    }
    const back = `${c.returnScheme}://billing/credits?status=${c.paid ? 'success' : 'cancel'}`;
    const html = `<!doctype html><meta charset="utf-8"><title>Checkout (stand-in)</title>
<h1>Stand-in checkout</h1><p>Add $${(c.amountUsdMicros / 1e6).toFixed(2)} to ${escapeHtml(c.orgId)}.</p>
${c.paid ? `<p>Paid. <a href="${escapeHtml(back)}">Return to Wendral</a></p>` : `<p><a href="?pay=1">Pay</a> · <a href="${escapeHtml(back)}">Cancel</a></p>`}`;
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': "default-src 'none'" });
    res.end(html);
  });
  router.on('GET', '/stand-in/portal', (req, res) => {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'content-security-policy': "default-src 'none'" });
    res.end('<!doctype html><meta charset="utf-8"><title>Billing portal (stand-in)</title><h1>Stand-in billing portal</h1><p>Cards are managed here in the real service.</p>');
  });
}
