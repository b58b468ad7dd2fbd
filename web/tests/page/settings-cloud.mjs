// Settings, organisation and billing routes for the page tests' fake cloud:
// one mutable state object per client, so a test can break or inspect it.
export function settingsState() {
  return {
    prefs: { emailNotifications: { 'run.completed': true, 'run.failed': false } },
    failPrefsPatch: false,
    sessions: [
      { id: 'ses_1', current: true, deviceName: 'Wendral desktop', os: 'Linux', lastActiveAt: '2026-12-16T09:00:00Z' },
      { id: 'ses_2', current: false, deviceName: 'Laptop', browser: 'Firefox', lastActiveAt: '2026-12-10T09:00:00Z' },
    ],
    password: 'pw',
    floor: { status: 200, body: { data: { minVersion: '0.1.0' } } },
    role: 'owner',
    wallet: { balanceUsdMicros: 12_500_000, status: 'active', monthlyMinimumUsdMicros: 20_000_000 },
    billing: { paymentMethod: { last4: '4242' }, subscription: { status: 'active', seats: 3, seatPriceCents: 2000, renewsAt: '2027-01-01T00:00:00Z' } },
    invoices: [{ id: 'in_1', createdAt: '2026-12-01T00:00:00Z', amountCents: 6000, url: 'https://pay.stripe.test/in_1' }],
    mutes: [{ key: 'agent:ag/1', kind: 'agent', label: 'Scout', mutedAt: '2026-12-10T09:30:00Z' }, { key: 'sender:bob', kind: 'sender', label: 'bob@example.com', mutedAt: '2026-12-12T09:30:00Z' }],
    chargeFailures: 0,
    statsFailures: 0,
    stats: { lifetimeTokens: 0, days: [], models: [] },
    billingConfig: { publishableKey: null },
    billingInfo: { name: 'Acme Ltd', email: 'billing@acme.test', line1: 'Büyükdere Cd. 12', line2: null, district: 'Şişli', province: 'İstanbul', postalCode: '34394', country: 'TR', taxIds: [{ id: 'txi_1', type: 'tr_tin', value: '1234567890' }] },
    statements: [
      { id: 'st_nov', periodStart: '2026-11-01T00:00:00Z', periodEnd: '2026-11-30T00:00:00Z', status: 'paid', seatsCents: 6000, usage: [{ model: 'claude-sonnet-4-5-20250929', amountCents: 1834 }, { model: 'gpt-5-mini', amountCents: 212 }], appliedFromWalletCents: 2046, amountDueCents: 6000, pdfUrl: 'https://pay.stripe.test/st_nov.pdf', invoiceUrl: 'https://pay.stripe.test/in_nov' },
    ],
    // 52 entries: a first page of 50 and "Load more" for the rest.
    ledger: [
      { id: 'led_1', createdAt: '2026-12-16T10:00:00Z', source: 'model_usage', description: 'claude-sonnet-4-5 · 1,204 calls', providerCostUsdMicros: 3_100_000, billedUsdMicros: 3_410_000 },
      { id: 'led_2', createdAt: '2026-12-15T10:00:00Z', source: 'keep_alive', description: null, providerCostUsdMicros: 4_000, billedUsdMicros: 4_400 },
      { id: 'led_3', createdAt: '2026-12-14T10:00:00Z', source: 'topup', description: 'Card •••• 4242', providerCostUsdMicros: null, billedUsdMicros: 50_000_000 },
      { id: 'led_4', createdAt: '2026-12-13T10:00:00Z', source: 'sandbox_minutes', description: null, providerCostUsdMicros: 120_000, billedUsdMicros: 132_000 },
      ...Array.from({ length: 48 }, (_, i) => ({ id: `led_${i + 5}`, createdAt: '2026-12-01T10:00:00Z', source: 'compute', description: `Run ${i + 1}`, providerCostUsdMicros: 10_000, billedUsdMicros: 11_000 })),
    ],
    checkoutUrl: 'https://checkout.stripe.test/c/1',
    orgSettings: { timezone: 'UTC' },
    failOrgPatch: false,
    humans: [
      { id: 'mem_1', displayName: 'Ada', email: 'ada@example.com', role: 'owner', status: 'active', joinedAt: '2025-05-01T10:00:00Z', lastActiveAt: '2026-12-16T09:00:00Z', spentThisMonthUsdMicros: 9_255_000 },
      { id: 'mem_2', displayName: 'Bob Stone', email: 'bob@example.com', role: 'admin', status: 'active', joinedAt: '2025-06-01T10:00:00Z', lastActiveAt: null, monthlyCapUsdMicros: 50_000_000, capEnforced: true, spentThisMonthUsdMicros: 12_000_000 },
      { id: 'mem_3', displayName: 'Cleo Park', email: 'cleo@example.com', role: 'member', status: 'suspended', joinedAt: '2025-07-01T10:00:00Z', lastActiveAt: '2026-11-01T10:00:00Z' },
    ],
    agents: [{ id: 'agt_1', displayName: 'Scout', autonomy: 'supervised', status: 'active', lastActiveAt: '2026-12-15T10:00:00Z' }],
    invites: [{ id: 'inv_1', kind: 'link', email: null, role: 'member', uses: 2, maxUses: 5, expiresAt: '2027-01-10T00:00:00Z' }],
    memberAsks: [],
    invitePosts: [],
    memberPatches: [],
    teams: [
      { id: 'team_all', name: 'Everyone', slug: 'everyone', description: null, isDefault: true, createdAt: '2025-05-01T10:00:00Z' },
      { id: 'team_eng', name: 'Engineering', slug: 'engineering', description: 'Builds the product.', createdAt: '2025-09-01T10:00:00Z' },
      { id: 'team_ops', name: 'Operations', slug: 'ops', description: null, createdAt: '2025-10-01T10:00:00Z' },
    ],
    // team id → [memberId, role]; the default team also holds every human.
    teamMembers: { team_eng: [['mem_2', 'lead'], ['agt_1', 'member']], team_ops: [] },
    teamWrites: [],
  };
}

const ok = (data) => ({ status: 200, body: { data } });
const fail = (status, code, message = '') => ({ status, body: { error: { code, message } } });

function teamRoute(s, { method, path, body }) {
  const ok = (data, status = 200) => ({ status, body: { data } });
  const none = () => ({ status: 204, body: '', text: true });
  const manager = s.role === 'owner' || s.role === 'admin';
  const who = (id) => {
    const h = s.humans.find((x) => x.id === id);
    if (h) return { memberId: id, kind: 'human', displayName: h.displayName, email: h.email };
    const a = s.agents.find((x) => x.id === id);
    return a ? { memberId: id, kind: 'agent', displayName: a.displayName } : null;
  };
  const rows = (t) => {
    const own = s.teamMembers[t.id] ?? [];
    return t.isDefault ? [...own, ...s.humans.filter((h) => !own.some(([id]) => id === h.id)).map((h) => [h.id, 'member'])] : own;
  };
  const shown = (t) => ({ ...t, memberCount: rows(t).length });
  const list = (items) => ({ status: 200, body: { data: items, pagination: { hasMore: false, nextCursor: null } } });
  const write = (entry) => {
    s.teamWrites.push(entry);
    return manager ? null : fail(403, 'FORBIDDEN', 'owners and admins only');
  };
  let m = /^\/v2\/orgs\/[^/]+\/teams(?:\?.*)?$/.exec(path);
  if (m && method === 'GET') return list(s.teams.map(shown));
  if (m && method === 'POST') {
    const denied = write({ method, path, body });
    if (denied) return denied;
    if (s.teams.some((t) => t.slug === body.slug)) return fail(409, 'SLUG_TAKEN', 'taken');
    const t = { id: `team_${s.teams.length + 1}`, createdAt: '2026-12-16T10:00:00Z', ...body };
    s.teams = [...s.teams, t];
    return ok(shown(t), 201);
  }
  m = /^\/v2\/orgs\/[^/]+\/members\/([^/?]+)\/teams$/.exec(path);
  if (m && method === 'GET') return list(s.teams.filter((t) => rows(t).some(([id]) => id === m[1])).map(shown));
  m = /^\/v2\/orgs\/[^/]+\/members\/([^/?]+)$/.exec(path);
  if (m && method === 'PATCH') {
    s.memberPatches.push({ id: m[1], body });
    if (body.username && s.humans.some((h) => h.username === body.username)) return fail(409, 'USERNAME_TAKEN', 'taken');
    if (body.email && s.humans.some((h) => h.email === body.email)) return fail(409, 'EMAIL_TAKEN', 'taken');
    const h = s.humans.find((x) => x.id === m[1]);
    Object.assign(h, body);
    return ok(h);
  }
  m = /^\/v2\/teams\/([^/?]+)(\/members)?(?:\/([^/?]+))?(?:\?.*)?$/.exec(path);
  if (!m) return undefined;
  const [, id, members, memberId] = m;
  const t = s.teams.find((x) => x.id === id);
  if (!t) return fail(404, 'NOT_FOUND', 'no such team');
  if (!members) {
    if (method === 'GET') return ok(shown(t));
    const denied = write({ method, path, body });
    if (denied) return denied;
    if (method === 'PATCH') {
      if (body.slug && s.teams.some((x) => x !== t && x.slug === body.slug)) return fail(409, 'SLUG_TAKEN', 'taken');
      Object.assign(t, body);
      return ok(shown(t));
    }
    if (method === 'DELETE') {
      s.teams = s.teams.filter((x) => x !== t);
      return none();
    }
  }
  if (method === 'GET' && !memberId) return list(rows(t).map(([mid, role]) => ({ ...who(mid), role })));
  const denied = write({ method, path, body });
  if (denied) return denied;
  const own = (s.teamMembers[t.id] ??= []);
  if (method === 'POST') {
    own.push([body.memberId, body.role ?? 'member']);
    return ok({ ...who(body.memberId), role: body.role ?? 'member' }, 201);
  }
  if (method === 'PATCH') {
    const row = own.find(([mid]) => mid === memberId) ?? (own.push([memberId, 'member']), own.at(-1));
    row[1] = body.role;
    return ok({ ...who(memberId), role: body.role });
  }
  if (method === 'DELETE') {
    s.teamMembers[t.id] = own.filter(([mid]) => mid !== memberId);
    return none();
  }
  return undefined;
}

export function addSettingsRoutes(cloud, s = settingsState()) {
  cloud.on(({ host, method, path, body }) => {
    if (host === 'api') {
      const team = teamRoute(s, { method, path, body });
      if (team) return team;
    }
    if (host === 'api' && path === '/v2/system/client-floor' && method === 'GET') return s.floor;
    if (host === 'api' && path === '/v2/members/me/notification-prefs') {
      if (method === 'GET') return ok({ notificationPrefs: s.prefs });
      if (method === 'PATCH') {
        if (s.failPrefsPatch) return { status: 503, body: { error: { code: 'UNAVAILABLE', message: 'offline' } } };
        s.prefs = { emailNotifications: { ...s.prefs.emailNotifications, ...body.emailNotifications } };
        return ok({ notificationPrefs: s.prefs });
      }
    }
    const del = /^\/v2\/orgs\/([^/?]+)(\?confirmToken=(.*))?$/.exec(path);
    if (host === 'api' && method === 'DELETE' && del) {
      s.deletes = [...(s.deletes ?? []), path];
      if (s.role !== 'owner') return fail(403, 'FORBIDDEN');
      if (!del[3]) return ok({ confirmToken: `tok_${s.deletes.length}`, resourcesPreview: { agents: 2, humans: 3, spaces: 4 }, warning: 'Two runs are still going.' });
      return del[3] === `tok_${s.deletes.length - 1}` ? { status: 204, body: '', text: true } : fail(409, 'TOKEN_STALE');
    }
    const limit = /^\/v2\/orgs\/[^/]+\/members\/([^/?]+)\/limit$/.exec(path);
    if (host === 'api' && limit && method === 'PUT') {
      s.limitPuts = [...(s.limitPuts ?? []), { id: limit[1], ...body }];
      const m = s.humans.find((h) => h.id === limit[1]);
      if (!m) return fail(404, 'NOT_FOUND');
      Object.assign(m, { monthlyCapUsdMicros: body.monthlyCapUsdMicros, capEnforced: body.enforce });
      return ok(m);
    }
    const members = /^\/v2\/orgs\/[^/]+\/members(?:\/([^/?]+)\/(role|suspend|unsuspend))?(?:\?(.*))?$/.exec(path);
    if (host === 'api' && members) {
      const [, id, action, search = ''] = members;
      if (method === 'GET' && !id) {
        const q = new URLSearchParams(search);
        s.memberAsks.push(Object.fromEntries(q));
        const needle = (q.get('q') ?? '').toLowerCase();
        const rows = (q.get('kind') === 'agent' ? s.agents : s.humans).filter((m) => !needle || `${m.displayName} ${m.email ?? ''}`.toLowerCase().includes(needle));
        const from = Number(q.get('cursor') ?? 0), limit = Number(q.get('limit') ?? 50);
        const more = from + limit < rows.length;
        return { status: 200, body: { data: rows.slice(from, from + limit), pagination: { hasMore: more, nextCursor: more ? String(from + limit) : null } } };
      }
      const m = s.humans.find((h) => h.id === id);
      if (!m) return fail(404, 'NOT_FOUND');
      if (method === 'PATCH' && action === 'role') {
        if (m.role === 'owner' && body.role !== 'owner' && s.humans.filter((h) => h.role === 'owner').length === 1) return fail(409, 'LAST_OWNER', 'needs an owner');
        m.role = body.role;
        return ok(m);
      }
      if (method === 'POST' && action) {
        m.status = action === 'suspend' ? 'suspended' : 'active';
        return ok(m);
      }
    }
    const invites = /^\/v2\/orgs\/[^/]+\/invites(?:\/([^/?]+))?(?:\?.*)?$/.exec(path);
    if (host === 'api' && invites) {
      if (method === 'GET') return { status: 200, body: { data: s.invites, pagination: { hasMore: false, nextCursor: null } } };
      if (method === 'POST') {
        s.invitePosts.push(body);
        if (body.kind === 'email' && s.humans.some((h) => h.email === body.email)) return fail(409, 'ALREADY_MEMBER');
        const invite = { id: `inv_${s.invites.length + 1}`, uses: 0, expiresAt: '2027-01-20T00:00:00Z', ...body, ...(body.kind === 'link' ? { url: 'https://wendral.test/join/abc123' } : {}) };
        s.invites = [...s.invites, { ...invite, url: undefined }];
        return ok({ invite });
      }
      if (method === 'DELETE') {
        s.invites = s.invites.filter((i) => i.id !== invites[1]);
        return { status: 204, body: '', text: true };
      }
    }
    const org = /^\/v2\/orgs\/([^/]+)(\/.*)?$/.exec(path);
    if (host === 'api' && org) {
      const [, , rest = ''] = org;
      const manager = s.role === 'owner' || s.role === 'admin';
      if (method === 'GET' && rest === '') return ok({ id: org[1], name: 'Acme', slug: 'acme', callerRole: s.role, settings: s.orgSettings });
      if (method === 'PATCH' && rest === '') {
        if (s.failOrgPatch) return fail(503, 'UNAVAILABLE', 'offline');
        if (body.slug === 'taken') return fail(409, 'CONFLICT', 'slug taken');
        if (body.settings?.desktopMaskingMode !== undefined && s.role !== 'owner') return fail(403, 'FORBIDDEN', 'owner only');
        s.orgPatches = [...(s.orgPatches ?? []), body];
        if (body.settings) s.orgSettings = { ...s.orgSettings, ...body.settings };
        return ok({ id: org[1], name: body.name ?? 'Acme', slug: body.slug ?? 'acme', callerRole: s.role, settings: s.orgSettings });
      }
      if (!manager && rest !== '') return fail(403, 'FORBIDDEN', 'owners and admins only');
      if (method === 'GET' && rest === '/wallet') return ok(s.wallet);
      if (method === 'GET' && rest === '/billing') return ok(s.billing);
      if (method === 'GET' && rest.startsWith('/billing/invoices')) return { status: 200, body: { data: s.invoices, pagination: { hasMore: false, nextCursor: null } } };
      if (method === 'POST' && rest === '/wallet/charge') {
        if (s.chargeFailures > 0) {
          s.chargeFailures -= 1;
          return fail(502, 'PAYMENT_PROVIDER_UNAVAILABLE', 'provider timed out');
        }
        s.wallet = { ...s.wallet, balanceUsdMicros: s.wallet.balanceUsdMicros + body.amountUsdMicros };
        return ok({ charged: true });
      }
      if (method === 'GET' && rest.startsWith('/usage?')) {
        const q = new URLSearchParams(rest.slice('/usage?'.length));
        s.usageAsked = [...(s.usageAsked ?? []), [q.get('from'), q.get('to')]];
        return ok({
          totals: { spendUsdMicros: 12_340_000, calls: 1520, inputTokens: 600_000, outputTokens: 90_000, cacheReadTokens: 300_000, cacheCreationTokens: 100_000 },
          days: [{ date: q.get('from'), spendUsdMicros: 4_000_000, calls: 500 }, { date: q.get('to'), spendUsdMicros: 8_340_000, calls: 1020 }],
          models: [{ model: 'gpt-5-mini', spendUsdMicros: 2_340_000, calls: 900 }, { model: 'claude-sonnet-4-5-20250929', spendUsdMicros: 10_000_000, calls: 620 }],
          humans: [{ id: 'mem_1', name: 'Ada', spendUsdMicros: 9_255_000, calls: 1000 }, { id: null, spendUsdMicros: 3_085_000, calls: 520 }],
          agents: [{ id: 'agt_1', name: 'Scout', spendUsdMicros: 6_170_000, calls: 700 }, { id: 'agt_gone', name: 'Old', deleted: true, spendUsdMicros: 1_234_000, calls: 20 }, { id: null, spendUsdMicros: 4_936_000, calls: 800 }],
          spaces: [{ id: 'sp_fin', name: 'Finance', spendUsdMicros: 7_404_000, calls: 900 }, { id: null, spendUsdMicros: 3_702_000, calls: 600 }, { id: 'sp_x', name: null, spendUsdMicros: 1_234_000, calls: 20 }],
        });
      }
      if (method === 'POST' && rest === '/wallet/topup') return ok({ checkoutUrl: s.checkoutUrl });
      if (method === 'GET' && rest === '/billing/config') return ok(s.billingConfig);
      if (method === 'POST' && rest === '/billing/setup-intent') return ok({ clientSecret: 'seti_1' });
      if (method === 'POST' && rest === '/billing/default-pm') {
        s.billing = { ...s.billing, paymentMethod: { last4: body.paymentMethodId.slice(-4) } };
        return ok({ paymentMethod: s.billing.paymentMethod });
      }
      if (method === 'POST' && rest === '/billing/subscription') {
        s.billing = { ...s.billing, subscription: { status: 'active', seats: 1, seatPriceCents: 2000 } };
        return ok(s.billing.subscription);
      }
      if (method === 'GET' && rest === '/billing/info') return ok(s.billingInfo);
      if (method === 'PUT' && rest === '/billing/details') {
        s.detailPuts = [...(s.detailPuts ?? []), body];
        if (s.failDetailsPut) return fail(503, 'UNAVAILABLE', 'offline');
        s.billingInfo = { ...s.billingInfo, ...body };
        return ok(s.billingInfo);
      }
      if (method === 'POST' && rest === '/billing/tax-id') {
        const taxId = { id: `txi_${s.billingInfo.taxIds.length + 1}`, type: body.type, value: body.value };
        s.billingInfo = { ...s.billingInfo, taxIds: [...s.billingInfo.taxIds, taxId] };
        return ok({ taxId });
      }
      const tax = /^\/billing\/tax-id\/([^/]+)$/.exec(rest);
      if (method === 'DELETE' && tax) {
        s.billingInfo = { ...s.billingInfo, taxIds: s.billingInfo.taxIds.filter((t) => t.id !== decodeURIComponent(tax[1])) };
        return { status: 204, body: '', text: true };
      }
      if (method === 'GET' && rest.startsWith('/billing/statements')) return { status: 200, body: { data: s.statements, pagination: { hasMore: false, nextCursor: null } } };
      if (method === 'POST' && rest === '/billing/statement') {
        const statement = { id: `st_${s.statements.length + 1}`, periodStart: '2026-12-01T00:00:00Z', periodEnd: '2026-12-16T00:00:00Z', status: 'draft', seatsCents: 6000, usage: [], appliedFromWalletCents: 0, amountDueCents: 6000 };
        s.statements = [statement, ...s.statements];
        return ok({ statement });
      }
      if (method === 'PUT' && rest === '/wallet/auto-reload') {
        s.reloadPuts = [...(s.reloadPuts ?? []), body];
        if (s.failReloadPut) return fail(503, 'UNAVAILABLE', 'offline');
        s.wallet = { ...s.wallet, autoReload: body.enabled ? { enabled: true, thresholdUsdMicros: body.thresholdUsdMicros, amountUsdMicros: body.amountUsdMicros } : { enabled: false } };
        return ok(s.wallet);
      }
      if (method === 'GET' && rest.startsWith('/wallet/ledger')) {
        const q = new URLSearchParams(rest.split('?')[1] ?? '');
        const from = Number(q.get('cursor') ?? 0), size = Number(q.get('limit') ?? 50);
        const more = from + size < s.ledger.length;
        return { status: 200, body: { data: s.ledger.slice(from, from + size), pagination: { hasMore: more, nextCursor: more ? String(from + size) : null } } };
      }
    }
    if (host === 'api' && path.startsWith('/v2/members/me/stats?') && method === 'GET') {
      s.statsAsked = [...(s.statsAsked ?? []), new URLSearchParams(path.split('?')[1]).get('tz')];
      if (s.statsFailures > 0) {
        s.statsFailures -= 1;
        return fail(503, 'UNAVAILABLE', 'offline');
      }
      return ok(s.stats);
    }
    if (host === 'api' && path === '/v2/members/me/inbox/mutes' && method === 'GET') return ok({ mutes: s.mutes });
    const mute = /^\/v2\/members\/me\/inbox\/mutes\/([^/]+)$/.exec(path);
    if (host === 'api' && mute && method === 'DELETE') {
      s.mutes = s.mutes.filter((m) => m.key !== decodeURIComponent(mute[1]));
      return { status: 204, body: '', text: true };
    }
    if (host === 'auth' && path === '/v2/auth/sessions' && method === 'GET') return ok({ sessions: s.sessions });
    if (host === 'auth' && path === '/v2/auth/sessions/others' && method === 'DELETE') {
      const revoked = s.sessions.filter((x) => !x.current).length;
      s.sessions = s.sessions.filter((x) => x.current);
      return ok({ revoked });
    }
    if (host === 'auth' && path === '/v2/auth/password' && method === 'PATCH') {
      if (body.currentPassword !== s.password) return fail(422, 'PASSWORD_INCORRECT', 'wrong');
      s.password = body.newPassword;
      return ok({ revoked: 1 });
    }
    return undefined;
  });
  return s;
}
