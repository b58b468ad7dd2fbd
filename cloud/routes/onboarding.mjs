// Onboarding: the signed-in person's pending invitations, creating an
// organisation (its creator is the owner, with an empty wallet and no plan),
// and credit codes.
import crypto from 'node:crypto';
import { readJson, sendError, sendJson } from '../lib.mjs';

const CREDIT_CODE = /^WNDR-[A-Z0-9]{4}-[A-Z0-9]{4}-[A-Z0-9]{4}$/;

export function register(router, state) {
  // Credit codes a test or a newcomer can redeem once each, worth $25.
  state.creditCodes = new Map([['WNDR-TEST-0000-0025', { micros: 25_000_000, used: false }]]);
  const accountOf = (req, res) => {
    const m = state.requireMember(req, res);
    return m ? state.accounts.find((a) => a.member.id === m.id) ?? null : null;
  };

  router.on('GET', '/v2/onboarding', (req, res) => {
    if (accountOf(req, res)) sendJson(res, 200, { data: { pendingInvites: [], provisionalOrg: null } });
  });
  router.on('POST', '/v2/orgs', async (req, res) => {
    const account = accountOf(req, res);
    if (!account) return;
    const body = await readJson(req, res);
    if (!body) return;
    const name = typeof body.name === 'string' ? body.name.trim() : '';
    if (!name || name.length > 120) return sendError(res, 422, 'VALIDATION', 'a name of 1 to 120 characters is required');
    const slug = name.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 40) || 'org';
    if ([...state.settings.orgs.values()].some((o) => o.record.slug === slug)) return sendError(res, 409, 'SLUG_TAKEN', 'that URL is taken');
    const id = `org_${crypto.randomBytes(6).toString('hex')}`;
    const org = state.settings.orgOf(id);
    Object.assign(org.record, { name, slug, settings: { ...org.record.settings, timezone: typeof body.defaultTimezone === 'string' ? body.defaultTimezone : 'UTC' } });
    Object.assign(org, {
      wallet: { balanceUsdMicros: 0, status: 'action_needed', monthlyMinimumUsdMicros: 20_000_000, lowBalance: false, autoReload: { enabled: false } },
      billing: { paymentMethod: null, subscription: null },
      invoices: [],
    });
    account.memberships.push({ id, name, role: 'owner' });
    sendJson(res, 201, { data: { org: { id, name, slug } } });
  });
  router.on('POST', '/v2/orgs/:orgId/wallet/redeem-code', async (req, res, { params }) => {
    const account = accountOf(req, res);
    if (!account) return;
    if (!account.memberships.some((o) => o.id === params.orgId)) return sendError(res, 403, 'FORBIDDEN', 'not a member of that organisation');
    const body = await readJson(req, res);
    if (!body) return;
    const code = typeof body.code === 'string' ? body.code.trim().toUpperCase() : '';
    const entry = CREDIT_CODE.test(code) ? state.creditCodes.get(code) : undefined;
    if (!entry || entry.used) return sendError(res, 422, 'CODE_INVALID', 'that code cannot be applied');
    entry.used = true;
    state.settings.orgOf(params.orgId).wallet.balanceUsdMicros += entry.micros;
    sendJson(res, 200, { data: { creditedUsdMicros: entry.micros } });
  });
}
