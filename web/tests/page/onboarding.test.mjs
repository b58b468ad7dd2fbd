import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, waitForPath } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;
if (shots) fs.mkdirSync(shots, { recursive: true });
const shot = async (page, name) => {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) });
};

const ok = (data, status = 200) => ({ status, body: { data } });
const fail = (status, code, message = '') => ({ status, body: { error: { code, message } } });

// A signed-in person without an organisation, and the cloud's onboarding,
// organisation and money routes, each recording what it was sent.
async function onboardingClient({ colorScheme = 'light', onboarding = { pendingInvites: [] }, org = {} } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada', orgs: [] });
  client.shell.seedSession('ada@example.com');
  client.shell.overrides.set('open_external', () => null);
  const account = client.cloud.accounts.get('ada@example.com');
  const s = {
    created: [], pms: [], subscriptions: [], intents: 0, charges: [], codes: [], accepted: [],
    config: { publishableKey: 'pk_fake_test', seatPriceCents: 2500 },
    billing: { paymentMethod: null, subscription: null },
    wallet: { balanceUsdMicros: 0, status: 'action_needed' },
    ...org,
  };
  client.cloud.on(({ method, path: p, body }) => {
    if (p === '/v2/onboarding' && method === 'GET') return ok(onboarding);
    if (p === '/v2/onboarding/invite-acceptances' && method === 'POST') {
      s.accepted.push(body);
      account.memberships = [{ id: 'org_inv', name: 'Initech' }];
      return ok({ orgId: 'org_inv' });
    }
    if (p === '/v2/orgs' && method === 'POST') {
      s.created.push(body);
      if (body.name === 'Taken') return fail(409, 'SLUG_TAKEN', 'taken');
      if (body.name === 'Wait') return fail(403, 'WAITLIST_NOT_APPROVED', 'waitlist');
      account.memberships = [{ id: 'org_new', name: body.name }];
      return ok({ org: { id: 'org_new', name: body.name } }, 201);
    }
    const m = /^\/v2\/orgs\/([^/]+)\/(.+)$/.exec(p);
    if (!m) return undefined;
    const rest = m[2];
    if (method === 'GET' && rest === 'billing/config') return ok(s.config);
    if (method === 'GET' && rest === 'billing') return ok(s.billing);
    if (method === 'GET' && rest === 'wallet') return ok(s.wallet);
    if (method === 'POST' && rest === 'billing/setup-intent') return ok({ clientSecret: `seti_${++s.intents}` });
    if (method === 'GET' && rest.startsWith('billing/promo-code?')) {
      const code = new URLSearchParams(rest.split('?')[1]).get('code');
      return code === 'HALF' ? ok({ code: 'HALF', percentOff: 50, duration: 'repeating', durationInMonths: 3 }) : fail(404, 'NOT_FOUND', 'no such code');
    }
    if (method === 'POST' && rest === 'billing/default-pm') {
      s.pms.push(body.paymentMethodId);
      s.billing = { ...s.billing, paymentMethod: { last4: body.paymentMethodId.slice(-4) } };
      return ok({});
    }
    if (method === 'POST' && rest === 'billing/subscription') {
      s.subscriptions.push(body);
      if (s.pms.at(-1) === 'pm_fake_0341') return fail(402, 'PAYMENT_FAILED', 'card_declined');
      s.billing = { ...s.billing, subscription: { status: 'active', seats: 1, seatPriceCents: 2500 } };
      return ok(s.billing.subscription);
    }
    if (method === 'POST' && rest === 'onboarding/charge') {
      s.charges.push(body);
      s.wallet = { balanceUsdMicros: body.amountUsdMicros, status: 'active' };
      return ok({ charged: true });
    }
    if (method === 'POST' && rest === 'wallet/redeem-code') {
      s.codes.push(body.code);
      return body.code === 'WNDR-AAAA-BBBB-CCCC' ? ok({ creditedUsdMicros: 25_000_000 }) : fail(422, 'CODE_INVALID', 'no');
    }
    return undefined;
  });
  return { client, s, account };
}

describe('onboarding', () => {
  it('creates the organisation by its rules, starts the plan with a promo code and the test card form, then funds the wallet', async () => {
    const { client, s } = await onboardingClient();
    const page = await client.open('main', '/onboarding');
    await page.getByText('No invitations waiting.').waitFor();
    await page.getByText('Step 1 of 3').waitFor();
    await page.getByText('Signed in as ada@example.com').waitFor();
    await shot(page, 'onboarding-start-light');
    const cases = [
      ['', 'Pick a name for your organization.'],
      ['Taken', 'That URL is taken. Try another.'],
      ['Wait', "You're on the Wendral waitlist. We review new teams personally — we'll email you the moment your spot opens."],
    ];
    for (const [name, shown] of cases) {
      await page.getByLabel('Organisation name').fill(name);
      await page.getByRole('button', { name: 'Create organisation' }).click();
      await page.getByText(shown).waitFor();
    }
    await page.getByLabel('Organisation name').fill('  Globex ');
    await page.getByRole('button', { name: 'Create organisation' }).click();
    await page.getByText('Step 2 of 3').waitFor();
    assert.deepEqual(s.created.map((b) => b.name), ['Taken', 'Wait', 'Globex'], 'an empty name is never sent; the sent one is trimmed');
    assert.ok(s.created.every((b) => typeof b.defaultTimezone === 'string' && b.defaultTimezone && typeof b.defaultLocale === 'string' && b.defaultLocale));
    const switched = client.cloud.requests.filter((r) => r.method === 'POST' && r.path === '/v2/auth/sessions' && r.body?.orgId);
    assert.deepEqual(switched.map((r) => r.body), [{ orgId: 'org_new' }]);

    await page.getByText('$25 per human/mo').waitFor();
    const start = (total) => page.getByRole('button', { name: `Start subscription — ${total}/mo` });
    await start('$25').waitFor();
    await page.getByLabel('Have a promo code?').fill('NOPE');
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    await page.getByText('That promo code isn’t valid. Check it and try again.').waitFor();
    await page.getByLabel('Have a promo code?').fill('HALF');
    await page.getByRole('button', { name: 'Apply', exact: true }).click();
    await page.getByText('HALF — 50% off for 3 months').waitFor();
    await start('$12.50').waitFor();
    const cards = [
      ['4000 0000 0000 0002', 'Your card was declined.'],
      ['4000 0000 0000 0341', 'Your card was declined. Check the details or try a different card.'],
    ];
    for (const [card, shown] of cards) {
      await page.getByLabel('Card number').fill(card);
      await start('$12.50').click();
      await page.getByText(shown, { exact: true }).waitFor();
    }
    await shot(page, 'onboarding-plan-light');
    await page.getByLabel('Card number').fill('4242 4242 4242 4242');
    await start('$12.50').click();
    await page.getByText('Step 3 of 3').waitFor();
    assert.deepEqual(s.pms, ['pm_fake_0341', 'pm_fake_4242'], 'a card the provider refused is never sent');
    assert.deepEqual(s.subscriptions, [{ promotionCode: 'HALF' }, { promotionCode: 'HALF' }]);
    assert.equal(s.intents, 1, 'one setup intent when the panel loads');

    const add = page.getByRole('button', { name: 'Add credits' });
    assert.equal(await add.isDisabled(), true, 'no amount chosen yet');
    await page.getByRole('radio', { name: 'Custom' }).click();
    await page.getByLabel('Amount (USD)').fill('19.99');
    await page.getByRole('button', { name: 'Add credits' }).click();
    await page.getByText('Enter an amount of $20 or more.').waitFor();
    await page.getByRole('radio', { name: '$50' }).click();
    await page.getByRole('button', { name: 'Add $50.00 in credits' }).click();
    await page.getByText('Payment received — your wallet is funded.').waitFor();
    assert.deepEqual(s.charges.map((c) => [c.amountUsdMicros, typeof c.requestId, c.returnScheme]), [[50_000_000, 'string', 'wendral']]);

    await page.getByLabel('Credit code', { exact: true }).fill('wndr-zzzz-zzzz-zzzz');
    await page.getByRole('button', { name: 'Apply code' }).click();
    await page.getByText('Couldn’t apply that code. Check it and try again.').waitFor();
    await page.getByLabel('Credit code', { exact: true }).fill(' wndr-aaaa-bbbb-cccc ');
    await page.getByRole('button', { name: 'Apply code' }).click();
    await page.getByText('Credit code applied.').waitFor();
    assert.deepEqual(s.codes, ['WNDR-ZZZZ-ZZZZ-ZZZZ', 'WNDR-AAAA-BBBB-CCCC']);
    await page.getByRole('button', { name: 'Continue to your organization' }).click();
    await waitForAccount(page, 'Ada', 'Globex');
    await client.close();
  });

  it('an invitation is joined from the list and opens its organisation', async () => {
    const { client, s } = await onboardingClient({ onboarding: { pendingInvites: [{ id: 'inv_1', orgName: 'Initech', role: 'member' }] } });
    const page = await client.open('main', '/onboarding');
    await page.getByText('Initech').waitFor();
    await page.getByRole('button', { name: 'Join' }).click();
    await waitForAccount(page, 'Ada', 'Initech');
    assert.deepEqual(s.accepted, [{ inviteId: 'inv_1' }]);
    await client.close();
  });

  it('an organisation left half set up skips to the plan; without a card provider the plan can be skipped; a funded wallet needs no payment', async () => {
    const { client, s } = await onboardingClient({
      colorScheme: 'dark',
      onboarding: { pendingInvites: [], provisionalOrg: { id: 'org_prov', name: 'Hooli' } },
      org: { config: { publishableKey: null }, wallet: { balanceUsdMicros: 30_000_000, status: 'active' } },
    });
    const page = await client.open('main', '/onboarding');
    await page.getByText('Step 2 of 3').waitFor();
    await page.getByText('Card payments aren’t available yet — Stripe isn’t configured for this organization.').waitFor();
    assert.equal(await page.getByRole('button', { name: /^Start subscription/ }).isDisabled(), true);
    await shot(page, 'onboarding-plan-dark');
    await page.getByRole('button', { name: 'Continue without billing for now' }).click();
    await page.getByText('Step 3 of 3').waitFor();
    await page.getByText('Your wallet is already funded — $30.00 available. No payment needed.').waitFor();
    await shot(page, 'onboarding-credits-dark');
    assert.equal(s.intents, 0, 'no card form, no setup intent');
    assert.equal(s.created.length, 0);
    await client.close();

    const second = await onboardingClient({ onboarding: { pendingInvites: [], provisionalOrg: { id: 'org_prov' } }, org: { billing: { paymentMethod: { last4: '4242' }, subscription: { status: 'active' } } } });
    const view = await second.client.open('main', '/onboarding');
    await view.getByText('Step 3 of 3').waitFor();
    await waitForPath(view, '/onboarding');
    await second.client.close();
  });
});
