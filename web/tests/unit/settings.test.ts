import { describe, expect, it } from 'vitest';
import {
  checkMaxUses, checkReloadAmount, checkReloadThreshold, checkTopUp, isValidAgentHandle, isValidAmount, isValidEmail,
  isValidMemberUsername, isValidSlug, isValidUsername, profileErrors,
} from '../../src/settings/rules';
import { bindingText, chordKeys, inboxScope, SHORTCUT_SCOPES, type Chord } from '../../src/settings/shortcuts';
import { isSettingsLinkActive, SETTINGS_NAV } from '../../src/settings/nav';
import { cacheShare, formatCents, formatLineMicros, formatMicros, modelName, periodRange } from '../../src/billing/money';
import { checkMemberEdit, EDITS } from '../../src/billing/members';
import { createFailure, planTotalCents, promoDiscount, ProviderError, subscriptionFailure, WAITLIST } from '../../src/billing/onboarding';
import { checkTeam, isValidTeamSlug, matchesTeam, slugFromName, SLUG_TAKEN, teamBody, teamFailure } from '../../src/billing/teams';
import { ApiServerError } from '../../src/gateway/errors';
import { dayCount, heatmap, todayIn } from '../../src/settings/stats';
import { autoReloadSummary, checkSpendCap, ledgerSource, microsToField } from '../../src/billing/credits';

describe('field rules', () => {
  it.each([
    ['username', isValidUsername, [['ab', true], ['  alex_1-x  ', true], ['a', false], ['al ex', false], ['a'.repeat(30), true], ['a'.repeat(31), false], ['al.ex', false], ['ünal', false]]],
    ['member username', isValidMemberUsername, [['a', true], ['al.ex', true], ['.alex', false], ['alex-', false], ['a'.repeat(30), true], ['a'.repeat(31), false], ['al ex', false]]],
    ['e-mail', isValidEmail, [['ada@example.com', true], [' ada@example.com ', true], ['ada@example', false], ['ada@@example.com', false], ['a@b@c.de', false], ['ada @x.io', false], ['@x.io', false], [`${'a'.repeat(245)}@example.com`, false], ['ada@x.', false]]],
    ['slug', isValidSlug, [['ab', true], ['acme-labs', true], ['a', false], ['-acme', false], ['acme-', false], ['Acme', false], ['a'.repeat(48), true], ['a'.repeat(49), false], [' acme ', true]]],
    ['agent handle', isValidAgentHandle, [['a', true], ['octavia.v2', true], ['_bot', false], ['bot_', false], ['Cato-3', true], ['a'.repeat(31), false]]],
    ['amount', isValidAmount, [['0', true], ['20', true], ['19.99', true], ['20.004', false], ['-1', false], ['99999999.99', true], ['100000000', false], ['1e3', false], ['', false]]],
  ] as const)('%s', (_name, rule, cases) => {
    for (const [input, expected] of cases) expect([input, rule(input)]).toEqual([input, expected]);
  });

  it('custom top-ups: at least $20, rounded to the micro-dollar', () => {
    expect(checkTopUp('19.99')).toEqual({ ok: false, message: 'Enter an amount of $20 or more.' });
    expect(checkTopUp('20')).toEqual({ ok: true, micros: 20_000_000 });
    expect(checkTopUp('20.004')).toEqual({ ok: true, micros: 20_004_000 });
    expect(checkTopUp(' 35.5 ')).toEqual({ ok: true, micros: 35_500_000 });
    for (const bad of ['', 'abc', '-25', '1e2', '20,00']) expect(checkTopUp(bad).ok).toBe(false);
  });

  it('automatic reload: threshold 0 or more, amount at least $10; invite uses positive or unlimited', () => {
    expect(checkReloadThreshold('0')).toEqual({ ok: true, micros: 0 });
    expect(checkReloadThreshold('-1')).toEqual({ ok: false, message: 'Enter a threshold of $0 or more.' });
    expect(checkReloadAmount('9.99')).toEqual({ ok: false, message: 'Enter an amount of $10 or more.' });
    expect(checkReloadAmount('10')).toEqual({ ok: true, micros: 10_000_000 });
    expect(checkMaxUses('')).toEqual({ ok: true, value: null });
    expect(checkMaxUses('0')).toEqual({ ok: false, message: 'Must be a positive number.' });
    expect(checkMaxUses('2.5').ok).toBe(false);
    expect(checkMaxUses('25')).toEqual({ ok: true, value: 25 });
  });

  it('the profile form names the broken field', () => {
    expect(profileErrors({ displayName: 'Ada', username: '' })).toEqual({});
    expect(profileErrors({ displayName: '  ', username: 'a' })).toEqual({ displayName: 'Enter your full name.', username: 'Use 2–30 letters, numbers, hyphens, or underscores.' });
    expect(profileErrors({ displayName: 'Ada', username: 'ad a' }).username).toBeDefined();
  });
});

describe('shortcut display', () => {
  const cases: Array<[Chord, string[], string[]]> = [
    [{ key: 'K', mod: true }, ['⌘', 'K'], ['Ctrl', 'K']],
    [{ key: 'G', mod: true, shift: true }, ['⇧', '⌘', 'G'], ['Ctrl', 'Shift', 'G']],
    [{ key: 'ArrowDown', alt: true }, ['⌥', '↓'], ['Alt', '↓']],
    [{ key: 'Enter', shift: true }, ['⇧', '↵'], ['Shift', 'Enter']],
    [{ key: 'Backspace' }, ['Delete'], ['Backspace']],
    [{ key: 'Escape' }, ['Esc'], ['Esc']],
    [{ key: 'Enter', mod: true, alt: true, shift: true }, ['⌥', '⇧', '⌘', '↵'], ['Ctrl', 'Alt', 'Shift', 'Enter']],
    [{ sequence: ['G', 'A'] }, ['G', 'A'], ['G', 'A']],
  ];
  it.each(cases)('%j reads %j on macOS and %j elsewhere', (chord, mac, other) => {
    expect(chordKeys(chord, true)).toEqual(mac);
    expect(chordKeys(chord, false)).toEqual(other);
  });

  it('bindings join chords with "or" and sequences with "then"', () => {
    const global = SHORTCUT_SCOPES.find((s) => s.id === 'global')!;
    const byLabel = (l: string) => global.bindings.find((b) => b.label === l)!;
    expect(bindingText(byLabel('Command palette'), false)).toBe('Ctrl+K');
    expect(bindingText(byLabel('Go back'), false)).toBe('Ctrl+[ or Ctrl+←');
    expect(bindingText(byLabel('Go to Skills'), true)).toBe('G then S');
  });

  it('the registry holds the nine scopes; the inbox sheet needs its scope', () => {
    expect(SHORTCUT_SCOPES.map((s) => s.title)).toEqual(['Global', 'Chat', 'Find in chat', 'Word documents', 'Command palette', 'Inbox', 'Tasks', 'Spaces', 'Chat history']);
    expect(inboxScope().bindings.map((b) => b.label)).toContain('Undo last triage');
    expect(() => inboxScope(SHORTCUT_SCOPES.filter((s) => s.id !== 'inbox'))).toThrow('SHORTCUT_SCOPES is missing the inbox scope');
  });
});

describe('settings navigation', () => {
  const link = (label: string) => SETTINGS_NAV.flatMap((g) => g.links).find((l) => l.label === label)!;
  it.each([
    ['Billing', '/settings/workspace/billing', true],
    ['Billing', '/settings/workspace/credits', true],
    ['Billing', '/settings/workspace/billingx', false],
    ['Teams', '/settings/workspace/teams/t_1/general', true],
    ['Profile', '/settings/profile/', true],
    ['Organization', '/settings/workspace/security', false],
  ] as const)('%s on %s is active: %s', (label, path, expected) => {
    expect(isSettingsLinkActive(link(label), path)).toBe(expected);
  });
});

describe('money and periods', () => {
  it.each([
    [0, '$0.00'], [1, '<$0.01'], [9_999, '<$0.01'], [10_000, '$0.01'], [20_004_000, '$20.00'], [1_234_567_890, '$1,234.57'], [-2_500_000, '-$2.50'],
  ])('%d micro-dollars read %s', (micros, text) => expect(formatMicros(micros)).toBe(text));

  it('line items under a cent keep up to four decimals; whole-dollar cents have none', () => {
    expect(formatLineMicros(1_234)).toBe('$0.0012');
    expect(formatLineMicros(5_000)).toBe('$0.005');
    expect(formatLineMicros(2_000_000)).toBe('$2.00');
    expect(formatCents(2_000)).toBe('$20');
    expect(formatCents(2_050)).toBe('$20.50');
    expect(formatCents(1_234_500)).toBe('$12,345');
  });

  const now = new Date('2026-03-31T15:00:00Z');
  it.each([
    ['this-month', '2026-03-01', '2026-03-31'],
    ['last-month', '2026-02-01', '2026-02-28'],
    ['last-30', '2026-03-02', '2026-03-31'],
    ['last-90', '2026-01-01', '2026-03-31'],
  ] as const)('%s on 31 March 2026 covers %s to %s', (period, from, to) => {
    expect(periodRange(period, now)).toEqual({ from, to });
  });

  it('last month across a year, and the cache share of input tokens', () => {
    expect(periodRange('last-month', new Date('2026-01-10T00:00:00Z'))).toEqual({ from: '2025-12-01', to: '2025-12-31' });
    expect(cacheShare({ cacheReadTokens: 300, cacheCreationTokens: 100, inputTokens: 600 })).toBeCloseTo(0.3);
    expect(cacheShare({})).toBe(0);
  });
});

describe('credits', () => {
  it.each([
    ['topup', 'Added credits'], ['keep_alive', 'Keep-alive'], ['keep-alive', 'Keep-alive'], ['MODEL_USAGE', 'Model usage'], ['seat_fee', 'Seat fee'],
    ['initial_load', 'Initial load'], ['sandbox_minutes', 'Sandbox minutes'], ['', 'Adjustment'], [null, 'Adjustment'], ['toString', 'Tostring'],
  ])('ledger source %j reads %s', (source, text) => expect(ledgerSource(source)).toBe(text));

  it.each([
    ['', { ok: true, micros: null }], ['  ', { ok: true, micros: null }], ['25.5', { ok: true, micros: 25_500_000 }], ['0.01', { ok: true, micros: 10_000 }],
    ['0', { ok: false }], ['-5', { ok: false }], ['12.345', { ok: false }], ['1e3', { ok: false }], ['100000000', { ok: false }],
  ])('spend cap %j', (text, want) => expect(checkSpendCap(text)).toMatchObject(want));

  it('automatic reload reads its summary only when enabled with both amounts; fields show dollars again', () => {
    expect(autoReloadSummary({ enabled: true, thresholdUsdMicros: 5_000_000, amountUsdMicros: 20_004_000 })).toBe('Add $20.00 when the balance drops below $5.00.');
    expect(autoReloadSummary({ enabled: false, thresholdUsdMicros: 5_000_000, amountUsdMicros: 20_000_000 })).toBeNull();
    expect(autoReloadSummary({ enabled: true })).toBeNull();
    expect(autoReloadSummary(null)).toBeNull();
    expect([microsToField(50_000_000), microsToField(25_500_000), microsToField(null)]).toEqual(['50', '25.5', '']);
  });
});

describe('profile stats', () => {
  // Thursday 17 December 2026; the grid starts on the Sunday a year before.
  const today = '2026-12-17';
  const days = [{ date: '2026-12-17', tokens: 100 }, { date: '2026-12-14', tokens: 300 }, { date: '2026-12-06', tokens: 400 }, { date: '2025-12-01', tokens: 9_999 }];
  it.each([
    ['daily', { '2026-12-17': 100, '2026-12-14': 300, '2026-12-13': 0, '2026-12-06': 400 }, { '2026-12-17': 1, '2026-12-06': 4 }],
    ['weekly', { '2026-12-17': 400, '2026-12-13': 400, '2026-12-12': 400, '2026-12-06': 400, '2026-12-05': 0 }, { '2026-12-13': 4 }],
    ['cumulative', { '2026-12-05': 0, '2026-12-06': 400, '2026-12-14': 700, '2026-12-17': 800 }, { '2026-12-06': 2, '2026-12-17': 4 }],
  ] as const)('%s view', (view, values, levels) => {
    const weeks = heatmap(days, today, view);
    const cells = new Map(weeks.flat().map((c) => [c.date, c]));
    expect(weeks[0][0].date).toBe('2025-12-14');
    expect(weeks.every((w, i) => w.length === 7 || i === weeks.length - 1)).toBe(true);
    expect(weeks.at(-1)!.at(-1)!.date).toBe(today);
    expect(cells.has('2025-12-01')).toBe(false);
    for (const [d, v] of Object.entries(values)) expect(cells.get(d)?.value, d).toBe(v);
    for (const [d, l] of Object.entries(levels)) expect(cells.get(d)?.level, d).toBe(l);
  });

  it('tooltips, day counts and today in a time zone', () => {
    const cells = new Map(heatmap(days, today, 'daily').flat().map((c) => [c.date, c]));
    expect(cells.get('2026-12-14')?.tip).toBe('300 tokens on Dec 14, 2026');
    expect(cells.get('2026-12-15')?.tip).toBe('No activity on Dec 15, 2026');
    expect(heatmap([], today, 'cumulative').flat().every((c) => c.level === 0)).toBe(true);
    expect([dayCount(0), dayCount(1), dayCount(12)]).toEqual(['0 days', '1 day', '12 days']);
    const lateUtc = new Date('2026-12-17T22:30:00Z');
    expect([todayIn('UTC', lateUtc), todayIn('Europe/Istanbul', lateUtc), todayIn('America/Los_Angeles', lateUtc), todayIn('Not/AZone', lateUtc)])
      .toEqual(['2026-12-17', '2026-12-18', '2026-12-17', '2026-12-17']);
  });
});

describe('model names', () => {
  it.each([
    ['claude-sonnet-4-5-20250929', 'Claude Sonnet 4.5'],
    ['gpt-5-mini', 'GPT 5 Mini'],
    ['glm-4-6', 'GLM 4.6'],
    ['gpt-4o-2024-08-06', 'GPT 4o 2024.08.06'],
    ['o3', 'O3'],
    ['gemini-2.5-pro', 'Gemini 2.5 Pro'],
  ])('%s reads %s', (slug, name) => expect(modelName(slug)).toBe(name));
});

describe('members texts', () => {
  it('statuses, invitation uses and failed writes', async () => {
    const { inviteUses, memberFailure, LAST_OWNER, statusLabel, roleLabel } = await import('../../src/billing/members');
    const { ApiServerError } = await import('../../src/gateway/errors');
    const statuses: Array<[unknown, string]> = [['active', 'Active'], ['SUSPENDED', 'Suspended'], ['invited', 'Invited'], ['draft', 'Draft'], ['gone', 'Unknown'], [null, 'Unknown'], ['constructor', 'Unknown']];
    for (const [s, label] of statuses) expect([s, statusLabel(s)]).toEqual([s, label]);
    const uses: Array<[{ uses?: number; maxUses?: number | null }, string]> = [[{ uses: 2, maxUses: 5 }, '2/5 uses'], [{ uses: 2, maxUses: null }, '2 uses'], [{}, '0 uses'], [{ uses: -1, maxUses: 3 }, '0/3 uses'], [{ uses: 1, maxUses: 0 }, '1 uses']];
    for (const [invite, text] of uses) expect([invite, inviteUses(invite)]).toEqual([invite, text]);
    const failures: Array<[unknown, string]> = [
      [new ApiServerError(409, 'LAST_OWNER', 'x'), LAST_OWNER],
      [new ApiServerError(403, 'FORBIDDEN', 'x'), "You don't have permission to do that."],
      [new ApiServerError(500, 'INTERNAL', 'x'), 'Something went wrong. Please try again.'],
      [new Error('offline'), 'Something went wrong. Please try again.'],
    ];
    for (const [e, text] of failures) expect(memberFailure(e, LAST_OWNER)).toBe(text);
    expect(memberFailure(new ApiServerError(409, 'CONFLICT', 'x'))).toBe('Something went wrong. Please try again.');
    expect([roleLabel('admin'), roleLabel('boss')]).toEqual(['Admin', 'Member']);
  });
});

describe('member edits and teams', () => {
  it("a member's name, username and e-mail by their rules, trimmed for sending", () => {
    const edit = (field: string) => EDITS.find((e) => e.field === field)!;
    const cases: Array<[string, string, { ok: true; value: string } | { ok: false; message: string }]> = [
      ['displayName', '  Ada L. ', { ok: true, value: 'Ada L.' }],
      ['displayName', '   ', { ok: false, message: 'Enter a name.' }],
      ['username', ' ada.l ', { ok: true, value: 'ada.l' }],
      ['username', 'ada_', { ok: false, message: 'Use up to 30 letters, numbers, dots, dashes or underscores (start and end alphanumeric).' }],
      ['email', ' Ada@Example.com ', { ok: true, value: 'Ada@Example.com' }],
      ['email', 'ada@example', { ok: false, message: 'Enter a valid email address.' }],
    ];
    for (const [field, typed, expected] of cases) expect([field, typed, checkMemberEdit(edit(field), typed)]).toEqual([field, typed, expected]);
    expect(EDITS.map((e) => [e.action, e.taken ?? null])).toEqual([
      ['Update name…', null], ['Update username…', 'That username is already taken.'], ['Update email…', 'That email is already in use.'],
    ]);
  });

  it("the team form's rules, the slug offered from a name, and the texts of failed writes", () => {
    const slugs: Array<[string, boolean]> = [['ab', true], [' design ', true], ['-ops-', true], ['a', false], ['Ops', false], ['a b', false], ['a'.repeat(48), true], ['a'.repeat(49), false], ['ops_team', false]];
    for (const [slug, ok] of slugs) expect([slug, isValidTeamSlug(slug)]).toEqual([slug, ok]);
    const names: Array<[string, string]> = [['Design Review', 'design-review'], ['  R&D / Ops!  ', 'r-d-ops'], ['Équipe Été', 'equipe-ete'], ['!!!', ''], [`${'x'.repeat(47)} y`, 'x'.repeat(47)]];
    for (const [name, slug] of names) expect([name, slugFromName(name)]).toEqual([name, slug]);
    expect(checkTeam({ name: ' ', slug: 'A', description: '' })).toEqual({ name: 'Give the team a name.', slug: 'Use 2–48 lowercase letters, numbers, or dashes.' });
    expect(checkTeam({ name: 'Ops', slug: 'ops', description: '' })).toEqual({});
    expect(teamBody({ name: ' Ops ', slug: ' ops ', description: '  ' })).toEqual({ name: 'Ops', slug: 'ops', description: null });
    const failures: Array<[unknown, string]> = [
      [new ApiServerError(409, 'SLUG_TAKEN', 'x'), SLUG_TAKEN],
      [new ApiServerError(403, 'FORBIDDEN', 'x'), "You don't have permission to do that."],
      [new ApiServerError(422, 'VALIDATION', 'Slug is reserved.'), 'Slug is reserved.'],
      [new ApiServerError(422, 'VALIDATION', ''), 'Something went wrong. Please try again.'],
      [new Error('offline'), 'Something went wrong. Please try again.'],
    ];
    for (const [e, text] of failures) expect(teamFailure(e)).toBe(text);
    const team = { name: 'Engineering', slug: 'eng-core' };
    expect([matchesTeam(team, ''), matchesTeam(team, 'ENGIN'), matchesTeam(team, ' core '), matchesTeam(team, 'ops')]).toEqual([true, true, true, false]);
  });
});

describe('onboarding texts', () => {
  it('promo discounts, the plan total after one, and the texts of failed creations and subscriptions', () => {
    const promos: Array<[Parameters<typeof promoDiscount>[0], string, number]> = [
      [{ code: 'A', percentOff: 50, duration: 'repeating', durationInMonths: 3 }, '50% off for 3 months', 1250],
      [{ code: 'B', amountOffCents: 500, duration: 'forever' }, '$5 off forever', 2000],
      [{ code: 'C', amountOffCents: 1050, duration: 'once' }, '$10.50 off first invoice', 1450],
      [{ code: 'D', amountOffCents: 9000, duration: 'once' }, '$90 off first invoice', 0],
      [{ code: 'E', percentOff: 150, duration: 'forever' }, '150% off forever', 0],
    ];
    for (const [p, text, total] of promos) expect([p.code, promoDiscount(p), planTotalCents(2500, 1, p)]).toEqual([p.code, text, total]);
    expect(planTotalCents(2500, 3, null)).toBe(7500);
    const created: Array<[unknown, string]> = [
      [new ApiServerError(403, 'WAITLIST_NOT_APPROVED', 'x'), WAITLIST],
      [new ApiServerError(409, 'CONFLICT', 'x'), 'That URL is taken. Try another.'],
      [new ApiServerError(422, 'VALIDATION', 'Name is too long.'), 'Name is too long.'],
      [new Error('offline'), 'Could not create your organization. Please try again.'],
    ];
    for (const [e, text] of created) expect(createFailure(e)).toBe(text);
    const subscribed: Array<[unknown, string]> = [
      [new ApiServerError(402, 'PAYMENT_FAILED', 'card_declined'), 'Your card was declined. Check the details or try a different card.'],
      [new ProviderError('Your card has expired.'), 'Your card has expired.'],
      [new ApiServerError(500, 'INTERNAL', 'boom'), 'Couldn’t start your subscription. Please try again.'],
    ];
    for (const [e, text] of subscribed) expect(subscriptionFailure(e)).toBe(text);
  });
});
