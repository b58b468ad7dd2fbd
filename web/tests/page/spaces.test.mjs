import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, pathOf, useBrowser, waitForAccount, waitForPath, until } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

// The spaces part of the fake cloud: one space with a channel, creation and
// its steps, with refusals a test arranges.
function installSpaces(cloud) {
  const sp = { spaces: new Map(), posts: [], failChannel: false, entries: [], memberCalls: [], refuse: new Set(), settingsCalls: [], outcomes: { completed: 9, abandoned: 1, gated: 2, rejected: 1, achieved: 8, total: 13, avgDurationMs: 420_000 } };
  sp.spaces.set('sp1', { id: 'sp1', name: 'Launch Room', slug: 'launch-room', role: 'owner', visibility: 'private', channels: [{ id: 'ch1', name: 'general' }], members: [] });
  sp.members = [
    { id: 'm_ada', kind: 'human', displayName: 'Ada', role: 'owner' },
    { id: 'm_grace', kind: 'human', displayName: 'Grace Hopper', role: 'admin' },
    { id: 'ag_ledger', kind: 'agent', displayName: 'Ledger', role: 'member' },
  ];
  const ok = (data, status = 200) => ({ status, body: { data, pagination: { hasMore: false, nextCursor: null } } });
  cloud.on(({ host, method, path: p, body }) => {
    if (host !== 'api') return undefined;
    const url = new URL(p, 'http://x');
    const pathname = url.pathname;
    if (method === 'GET' && pathname === '/v2/members/me/spaces') return ok([...sp.spaces.values()]);
    if (method === 'GET' && pathname === '/v2/members/me/spaces/unread') return ok({});
    if (method === 'GET' && /^\/v2\/orgs\/[^/]+\/members$/.test(pathname)) return ok([{ id: 'ag_ledger', displayName: 'Ledger' }, { id: 'ag_scout', displayName: 'Scout' }]);
    if (method === 'POST' && /^\/v2\/orgs\/[^/]+\/spaces$/.test(pathname)) {
      sp.posts.push(['space', body]);
      if ([...sp.spaces.values()].some((s) => s.slug === body.slug)) return { status: 409, body: { error: { code: 'SLUG_TAKEN', message: 'taken' } } };
      const s = { id: 'sp_new', name: body.name, slug: body.slug, role: 'owner', visibility: body.visibility, channels: [], members: [] };
      sp.spaces.set(s.id, s);
      return ok(s, 201);
    }
    const one = /^\/v2\/spaces\/([^/]+)\/members\/([^/]+)$/.exec(pathname);
    if (one && (method === 'PATCH' || method === 'DELETE')) {
      const memberId = decodeURIComponent(one[2]);
      sp.memberCalls.push([method, memberId, body ?? null]);
      if (sp.refuse.has(memberId)) return { status: 500, body: { error: { code: 'INTERNAL', message: 'not today' } } };
      if (method === 'DELETE') sp.members = sp.members.filter((x) => x.id !== memberId);
      else sp.members.find((x) => x.id === memberId).role = body.role;
      return method === 'DELETE' ? { status: 204, body: null } : ok({});
    }
    if (method === 'GET' && pathname === '/v2/spaces/sp1/members') return ok(sp.members);
    if (pathname === '/v2/spaces/sp1' && (method === 'PATCH' || method === 'DELETE')) {
      sp.settingsCalls.push([method, body ?? null]);
      if (method === 'DELETE') sp.spaces.delete('sp1');
      else Object.assign(sp.spaces.get('sp1'), body);
      return method === 'DELETE' ? { status: 204, body: null } : ok(sp.spaces.get('sp1'));
    }
    if (method === 'GET' && pathname === '/v2/spaces/sp1/task-outcomes') return ok(sp.outcomes);
    if (method === 'GET' && pathname === '/v2/spaces/sp1/now') return ok(sp.now ?? []);
    if (method === 'GET' && pathname === '/v2/spaces/sp1/directory') return ok(sp.directory ?? { agents: [] });
    const m = /^\/v2\/spaces\/([^/]+)\/(full|entries|jobs|channels|members)$/.exec(pathname);
    if (m) {
      const s = sp.spaces.get(m[1]);
      if (!s) return { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no space' } } };
      if (method === 'GET' && m[2] === 'full') return ok(s);
      if (method === 'GET' && m[2] === 'entries') return ok(sp.entries);
      if (method === 'GET' && m[2] === 'jobs') return ok(sp.jobs ?? []);
      if (method === 'POST' && m[2] === 'channels') {
        sp.posts.push(['channel', body]);
        if (sp.failChannel) return { status: 500, body: { error: { code: 'INTERNAL', message: 'no channels today' } } };
        s.channels.push({ id: 'ch_new', name: body.name });
        return ok(s.channels.at(-1), 201);
      }
      if (method === 'POST' && m[2] === 'members') {
        sp.posts.push(['member', body]);
        if (m[1] === 'sp1') sp.members.push({ id: body.memberId, kind: body.kind, displayName: body.memberId === 'ag_scout' ? 'Scout' : body.memberId, role: 'member' });
        return ok({}, 201);
      }
    }
    return undefined;
  });
  return sp;
}

// A space's work in the fake cloud: one conversation with history and a
// pending gate, composing (the receipt a test arranges), the private
// assistant and its sharing, pins and one run with its tool steps.
function installSpaceWork(cloud, sp) {
  const w = {
    entries: [{ id: 't1', threadSeq: 1, threadId: 'th1', authorKind: 'human', authorId: 'mem_1', entryType: 'message', payload: { text: 'Can someone draft the brief?' }, createdAt: new Date(Date.now() - 600_000).toISOString() }],
    receipt: { taskKind: 'one_shot', dispatched: false, assignee: null, needsSetupReason: { kind: 'null_assignee' } },
    calls: [], shared: new Set(),
    pins: [{ id: 'p1', kind: 'artifact', fileId: 'f1', title: 'Launch facts sheet' }],
    artifacts: [{ id: 'f1', title: 'Launch facts sheet' }, { id: 'f2', title: 'Press brief draft' }],
    run: { id: 'r1', status: 'running', agentId: 'ag_ledger', trigger: 'delegation', startedBy: { memberId: 'm_grace', name: 'Grace Hopper' } },
  };
  sp.spaces.get('sp1').members = [{ id: 'ag_ledger', kind: 'agent', displayName: 'Ledger' }, { id: 'ag_scout', kind: 'agent', displayName: 'Scout' }];
  const ok = (data, status = 200) => ({ status, body: { data, pagination: { hasMore: false, nextCursor: null } } });
  const refuse = (status, code) => ({ status, body: { error: { code, message: code } } });
  cloud.on(({ host, method, path: p, body }) => {
    if (host !== 'api') return undefined;
    const { pathname } = new URL(p, 'http://x');
    const call = `${method} ${pathname}`;
    if (method !== 'GET') w.calls.push([call, body ?? null]);
    switch (call) {
      case 'GET /v2/threads/th1': return ok({ id: 'th1', title: 'Press brief', channelId: 'ch1', spaceId: 'sp1' });
      case 'GET /v2/threads/gone': return refuse(404, 'NOT_FOUND');
      case 'GET /v2/threads/th1/entries': return ok(w.entries);
      case 'GET /v2/threads/th1/gates': return ok([{ id: 'g1', kind: 'approval', summary: 'Send the brief to 14 journalists' }]);
      case 'POST /v2/threads/th1/entries': return ok({ id: 'posted' }, 201);
      case 'POST /v2/spaces/sp1/compose': return ok({ threadId: 'th1', entryId: 'e9', taskId: 'task1', spec: { triggerKind: 'now' }, ...w.receipt });
      case 'POST /v2/tasks/task1/assign': return ok({});
      case 'POST /v2/tasks/task1/stop': return ok({});
      case 'POST /v2/chat/turns': return ok({ turnId: 'turn1', status: 'completed', text: 'The thread asks for a press brief; nobody has taken it yet.' });
      case 'POST /v2/threads/th1/wendral/share':
        if (w.shared.has(body.turnId)) return refuse(409, 'ALREADY_SHARED');
        w.shared.add(body.turnId);
        return ok({ shared: true });
      case 'GET /v2/spaces/sp1/artifact-pins': return ok(w.pins);
      case 'GET /v2/spaces/sp1/artifacts': return ok(w.artifacts);
      case 'POST /v2/spaces/sp1/artifact-pins': {
        const pin = body.fileId ? { id: `p_${body.fileId}`, kind: 'artifact', fileId: body.fileId, title: w.artifacts.find((a) => a.id === body.fileId).title } : { id: `p_${body.channelId}`, kind: 'channel', channelId: body.channelId, title: '#general' };
        w.pins.push(pin);
        return ok(pin, 201);
      }
      case 'DELETE /v2/spaces/sp1/artifact-pins/p1':
        w.pins = w.pins.filter((x) => x.id !== 'p1');
        return { status: 204, body: null };
      case 'POST /v2/spaces/sp1/read': return { status: 204, body: null };
      case 'GET /v2/runs/r1': return ok({ run: w.run });
      case 'GET /v2/runs/r1/detail': return ok({ steps: [{ id: 's1', toolName: 'sheets.read', status: 'ok', durationMs: 310, leg: 0 }, { id: 's2', toolName: 'docs.write', status: 'ok', durationMs: 2400, leg: 1 }], legs: 2 });
      case 'POST /v2/runs/r1/stop':
        w.run = { ...w.run, status: 'cancelled' };
        return ok({ id: 'r1', status: 'cancelled' });
      default: return undefined;
    }
  });
  return w;
}

async function spacesClient(colorScheme = 'light', url = '/spaces') {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const sp = installSpaces(client.cloud);
  const streams = [];
  client.shell.onLiveStream = (st) => streams.push(st);
  client.shell.onStream = (st) => {
    if (st.cmd === 'thread_stream_subscribe') streams.push(st);
  };
  const page = await client.open('main', url);
  await waitForAccount(page, 'Ada', 'Acme');
  return { client, page, sp, streams };
}

describe('spaces', () => {
  it('a duplicate "entry" frame of the space stream is shown once; leaving the space unsubscribes', async () => {
    const { client, page, sp, streams } = await spacesClient('dark');
    try {
      sp.entries.push({ id: 'e1', authorKind: 'human', authorId: 'mem_1', entryType: 'message', payload: { text: 'Kick-off at ten.' }, createdAt: new Date().toISOString() });
      // The board: Ledger drafting, Scout waiting for an answer (an entry the
      // board does not list), a slot wait that is not work; the directory has
      // Quill at work elsewhere in the space.
      sp.now = {
        working: [
          { id: 'n1', title: 'Draft the press brief', status: 'active', phase: 'generating', agentId: 'ag_ledger', taskId: 'task1' },
          { id: 'n2', title: 'Approve the venue', status: 'waiting_on_human' }, { id: 3, title: 'no id' },
          { agentId: 'ag_scout', phase: 'waiting_for_input' }, { agentId: 'ag_quill', phase: 'waiting_for_slot' },
        ],
        members: [{ id: 'ag_scout', kind: 'agent', availability: 'idle' }],
      };
      sp.directory = { agents: [{ id: 'ag_ledger', displayName: 'Ledger', availability: 'idle' }, { id: 'ag_scout', displayName: 'Scout', availability: 'idle' }, { id: 'ag_quill', displayName: 'Quill', availability: 'working' }, { id: 'ag_rest', displayName: 'Rest', availability: 'offline' }] };
      // The page's clock times the board's refetch; it runs freely until paused.
      await page.clock.install();
      // Opened from the list once the boot is over (the redirect reads the space's record).
      await page.locator('[data-slot="space-row"][data-space="sp1"] a').click();
      await waitForPath(page, '/spaces/sp1/channels/ch1');
      await page.locator('[data-slot="space-entry"][data-entry="e1"]').waitFor();
      await until('the space stream', async () => streams.some((s) => s.cmd === 'space_stream_subscribe' && s.args.spaceId === 'sp1'));
      const st = streams.find((s) => s.cmd === 'space_stream_subscribe');
      const frame = { type: 'entry', data: { id: 'e2', entryType: 'message', authorKind: 'agent', authorId: 'ag_ledger', payload: { text: 'Draft is ready.' }, createdAt: new Date().toISOString() } };
      await st.sendFrame(frame);
      await st.sendFrame(frame);
      await st.sendFrame({ type: 'entry', data: { ...frame.data, id: 'e1' } });
      await st.sendFrame({ type: 'presence', data: { agentId: 'ag_ledger', phase: 'generating', label: 'Drafting' } });
      await page.locator('[data-slot="space-entry"][data-entry="e2"]').waitFor();
      await page.locator('[data-slot="space-presence"]').getByText('Drafting').waitFor();
      assert.equal(await page.locator('[data-slot="space-entry"]').count(), 2);
      // The board of what is going on now, from the space's own answer (an item without an id is left out).
      assert.deepEqual(await page.locator('[data-slot="space-now-item"]').allInnerTexts().then((l) => l.map((t) => t.replace(/\s+/g, ' ').trim())), ['Draft the press brief Ledger', 'Approve the venue']);
      assert.equal(await page.locator('[data-slot="space-now-item"]').first().getByRole('link').getAttribute('href'), '/spaces/sp1/tasks/task1?from=tasks');
      // The space's agents carry the dots the boards give them, each leading to the agent.
      const agentStates = () => page.locator('[data-slot="space-agent"]').evaluateAll((rows) => rows.map((r) => `${r.getAttribute('data-agent')}:${r.getAttribute('data-state') ?? '-'}`));
      await until('the board dots', async () => (await agentStates()).join() === 'ag_ledger:working,ag_scout:waiting,ag_quill:working,ag_rest:-');
      await page.getByRole('link', { name: 'Scout Needs you' }).waitFor();
      assert.equal(await page.locator('[data-slot="space-agent"][data-agent="ag_scout"]').getAttribute('href'), '/agents/ag_scout');
      if (shots) await page.screenshot({ path: path.join(shots, 'space-channel-dark.png') });
      // The board is asked again every two minutes of the page's clock, and shows the new answer.
      const nowReads = () => client.cloud.requests.filter((r) => r.method === 'GET' && r.path.startsWith('/v2/spaces/sp1/now')).length;
      await page.clock.pauseAt(Date.now() + 1_000);
      sp.now = [{ id: 'n4', title: 'Book the venue', status: 'active', agentId: 'ag_ledger', taskId: 'task4' }];
      const nextRead = async () => {
        const from = nowReads();
        for (let ms = 1_000; ms <= 130_000; ms += 1_000) {
          await page.clock.runFor(1_000);
          await page.evaluate(() => 0);
          if (nowReads() > from) return ms;
        }
        return Infinity;
      };
      assert.ok((await nextRead()) <= 122_000, 'the board was not asked again within two minutes');
      // The query hands its answer on through the paused clock's timers.
      const shown = page.locator('[data-slot="space-now-item"]').filter({ hasText: 'Book the venue' });
      await until('the new board', async () => (await shown.count()) === 1 || (await page.clock.runFor(16), false));
      // A bare list says nothing of phases: only the directory's Quill stays at work.
      await until('the board dots after the new answer', async () => (await agentStates()).join() === 'ag_ledger:-,ag_scout:-,ag_quill:working,ag_rest:-' || (await page.clock.runFor(16), false));
      const gap = await nextRead();
      assert.ok(gap >= 118_000 && gap <= 122_000, `the board was asked again after ${gap} ms`);
      await page.getByRole('link', { name: 'Spaces' }).first().click().catch(() => page.goto(new URL('/spaces', page.url()).href));
      await until('unsubscribed', async () => st.ended, 10_000);
    } finally {
      await client.close();
    }
  });

  it('a channel renamed by the owner, then archived after a refusal, leaving for the space\'s other channel', async () => {
    const { client, page, sp } = await spacesClient('light', '/spaces/sp1/channels/ch1');
    sp.spaces.get('sp1').channels.push({ id: 'ch2', name: 'launch' });
    const calls = [];
    let refuseArchive = true;
    client.cloud.on(({ host, method, path: p, body }) => {
      if (host !== 'api') return undefined;
      const m = /^\/v2\/channels\/([^/]+)$/.exec(new URL(p, 'http://x').pathname);
      if (!m || method === 'GET') return undefined;
      calls.push([`${method} ${m[0]}`, body ?? null]);
      const s = sp.spaces.get('sp1');
      if (method === 'PATCH') {
        s.channels.find((c) => c.id === m[1]).name = body.name;
        return { status: 200, body: { data: { id: m[1], name: body.name } } };
      }
      if (refuseArchive) { refuseArchive = false; return { status: 500, body: { error: { code: 'INTERNAL', message: 'no' } } }; }
      s.channels = s.channels.filter((c) => c.id !== m[1]);
      return { status: 204, body: null };
    });
    try {
      await page.reload();
      const header = page.locator('[data-slot="space-channel"] header').first();
      await header.getByRole('heading', { name: '#general' }).waitFor();
      await header.getByRole('button', { name: 'Options for #general' }).click();
      await page.getByRole('menuitem', { name: 'Archive channel' }).waitFor();
      if (shots) await page.screenshot({ path: path.join(shots, 'space-channel-menu-light.png') });
      await page.getByRole('menuitem', { name: 'Rename channel' }).click();
      await page.getByLabel('Channel name').fill('#announcements');
      await page.getByRole('button', { name: 'Rename', exact: true }).click();
      await header.getByRole('heading', { name: '#announcements' }).waitFor();
      await page.locator('nav[aria-label="Channels"]').getByRole('link', { name: 'announcements' }).waitFor();
      const archive = async () => {
        await header.getByRole('button', { name: 'Options for #announcements' }).click();
        await page.getByRole('menuitem', { name: 'Archive channel' }).click();
        await page.getByRole('alertdialog', { name: 'Archive #announcements?' }).getByRole('button', { name: 'Archive' }).click();
      };
      await archive();
      await page.getByText('Couldn’t archive the channel. Try again.').waitFor();
      assert.equal(await pathOf(page), '/spaces/sp1/channels/ch1');
      await page.keyboard.press('Escape');
      await page.getByRole('alertdialog').waitFor({ state: 'detached' });
      await archive();
      await waitForPath(page, '/spaces/sp1/channels/ch2');
      await header.getByRole('heading', { name: '#launch' }).waitFor();
      assert.deepEqual(calls, [['PATCH /v2/channels/ch1', { name: 'announcements' }], ['DELETE /v2/channels/ch1', null], ['DELETE /v2/channels/ch1', null]]);
    } finally {
      await client.close();
    }
  });

  it('creation: a taken address is refused; a failing channel step still opens the space and says so', async () => {
    const { client, page, sp } = await spacesClient();
    try {
      await page.locator('[data-slot="app-panel"]').getByRole('button', { name: 'New space' }).click();
      await waitForPath(page, '/spaces/create');
      const name = page.getByLabel('Space name');
      await name.fill('Launch Room');
      await page.getByText('/launch-room').waitFor();
      await page.getByRole('button', { name: 'Change address' }).click();
      const address = page.getByLabel('Address');
      await address.fill('-launch');
      await page.getByText('Use 2–48 lowercase letters, numbers, and hyphens — no leading or trailing hyphen.').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Continue' }).isDisabled(), true);
      await address.fill('launch-room');
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByText('/launch-room it is.').waitFor();
      await page.getByLabel('Purpose').fill('Autumn launch');
      await page.getByRole('button', { name: 'Continue' }).click();
      await page.getByRole('button', { name: /^Private/ }).click();
      await page.getByRole('button', { name: '#launch' }).click();
      await page.getByRole('button', { name: 'Ledger' }).click();
      await page.getByRole('button', { name: 'Invite 1' }).click();
      if (shots) await page.screenshot({ path: path.join(shots, 'space-create-light.png') });
      await page.getByRole('button', { name: 'Create Launch Room' }).click();
      await page.getByText('That address is already in use — try a different name.').waitFor();
      // Another address; the channel step fails this time.
      sp.failChannel = true;
      sp.spaces.get('sp1').slug = 'launch-room-old';
      await page.getByRole('button', { name: 'Create Launch Room' }).click();
      await page.getByText('Space created, but the first channel could not be added.').waitFor();
      await waitForPath(page, '/spaces/sp_new/channels/general');
      assert.deepEqual(sp.posts.map(([k]) => k), ['space', 'space', 'channel', 'member']);
      assert.deepEqual(sp.posts[1][1], { name: 'Launch Room', slug: 'launch-room', purpose: 'Autumn launch', visibility: 'private' });
      assert.deepEqual(sp.posts[2][1], { name: 'launch' });
      assert.deepEqual(sp.posts[3][1], { memberId: 'ag_ledger', kind: 'agent' });
    } finally {
      await client.close();
    }
  });

  it('members: an owner changes a role, adds an agent, and a refused removal keeps the member and says so; a viewer only reads', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page, sp } = await spacesClient(colorScheme, '/spaces/sp1/channels/ch1');
      try {
        const row = (id) => page.locator(`[data-slot="space-member"][data-member="${id}"]`);
        await page.getByRole('navigation', { name: 'Channels' }).getByRole('link', { name: 'Members' }).click();
        await row('ag_ledger').waitFor();
        // The owner's row has no controls; the others have a role choice and "Remove".
        assert.equal(await row('m_ada').getByRole('combobox').count(), 0);
        assert.equal(await row('m_ada').innerText().then((t) => t.includes('Owner')), true);
        await row('ag_ledger').getByLabel('Role of Ledger').selectOption('viewer');
        await until('the role change', async () => sp.memberCalls.length === 1);
        assert.deepEqual(sp.memberCalls[0], ['PATCH', 'ag_ledger', { role: 'viewer' }]);
        await page.getByLabel('Agent to add').selectOption('ag_scout');
        await page.getByRole('button', { name: 'Add to space' }).click();
        await row('ag_scout').waitFor();
        assert.deepEqual(sp.posts.at(-1), ['member', { memberId: 'ag_scout', kind: 'agent' }]);
        if (shots) await page.screenshot({ path: path.join(shots, `space-members-${colorScheme}.png`) });
        sp.refuse.add('m_grace');
        await row('m_grace').getByRole('button', { name: 'Remove' }).click();
        await page.getByRole('alertdialog').getByText('Remove Grace Hopper from Launch Room?').waitFor();
        await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
        await page.getByText('Could not remove that member. Try again.').waitFor();
        assert.deepEqual(sp.memberCalls.at(-1), ['DELETE', 'm_grace', null]);
        assert.equal(await row('m_grace').count(), 1);
        sp.refuse.clear();
        await row('ag_scout').getByRole('button', { name: 'Remove' }).click();
        await page.getByRole('alertdialog').getByRole('button', { name: 'Remove' }).click();
        await until('Scout removed', async () => (await row('ag_scout').count()) === 0);
      } finally {
        await client.close();
      }
    }
    const { client, page, sp } = await spacesClient('light', '/spaces/sp1/members');
    try {
      sp.spaces.get('sp1').role = 'viewer';
      await page.reload();
      await page.locator('[data-slot="space-member"][data-member="ag_ledger"]').waitFor();
      assert.equal(await page.locator('[data-slot="space-members"]').getByRole('combobox').count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Remove' }).count(), 0);
      assert.equal(await page.locator('[data-slot="space-member"][data-member="ag_ledger"]').innerText().then((t) => t.includes('Member')), true);
    } finally {
      await client.close();
    }
  });

  it('settings: a budget of three decimals is refused before sending, a good one is saved; outcomes; the owner deletes after typing the address', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page, sp } = await spacesClient(colorScheme, '/spaces/sp1/settings');
      try {
        Object.assign(sp.spaces.get('sp1'), { purpose: 'Launch things', defaultAgentId: 'ag_ledger', monthlyBudgetUsd: 250 });
        await page.reload();
        const budget = page.getByLabel('Monthly budget (USD)');
        await until('the record in the form', async () => (await budget.inputValue()) === '250');
        // The agents' list may answer after the record: the choice shows once its option is there.
        await until('the default agent in the form', async () => (await page.getByLabel('Default agent').inputValue()) === 'ag_ledger');
        await page.getByText('8 of 13 runs achieved their goal').waitFor();
        assert.match(await page.locator('[data-slot="space-outcomes"]').innerText(), /Avg duration\s+7 min/);
        await budget.fill('12.345');
        await page.getByRole('button', { name: 'Save changes' }).click();
        await page.getByText('Enter a dollar amount of 0 or more, with up to two decimal places.').waitFor();
        assert.deepEqual(sp.settingsCalls, []);
        if (shots) await page.screenshot({ path: path.join(shots, `space-settings-${colorScheme}.png`) });
        await budget.fill('$40');
        await page.getByLabel('Default agent').selectOption('');
        await page.getByRole('button', { name: 'Save changes' }).click();
        await page.getByText('Settings saved').waitFor();
        assert.deepEqual(sp.settingsCalls, [['PATCH', { purpose: 'Launch things', defaultAgentId: null, monthlyBudgetUsd: 40 }]]);
        if (colorScheme === 'dark') continue;
        await page.getByRole('button', { name: 'Delete space' }).click();
        const dialog = page.getByRole('alertdialog');
        const confirm = dialog.getByRole('button', { name: 'Delete space' });
        await dialog.getByLabel('Type this to confirm.').fill('launch-roo');
        assert.equal(await confirm.isDisabled(), true);
        await dialog.getByLabel('Type this to confirm.').fill('launch-room');
        await confirm.click();
        await waitForPath(page, '/spaces');
        assert.deepEqual(sp.settingsCalls.at(-1), ['DELETE', null]);
      } finally {
        await client.close();
      }
    }
    // Not the owner: nothing to delete; a member (not an admin) cannot edit.
    const { client, page, sp } = await spacesClient('light', '/spaces/sp1/settings');
    try {
      sp.spaces.get('sp1').role = 'member';
      await page.reload();
      await page.getByText('8 of 13 runs achieved their goal').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Delete space' }).count(), 0);
      assert.equal(await page.getByRole('button', { name: 'Save changes' }).count(), 0);
      assert.equal(await page.getByLabel('Monthly budget (USD)').isDisabled(), true);
    } finally {
      await client.close();
    }
  });

  it('a conversation: history and a live entry once, a composed task given its owner and undone, a private answer shared once; a missing one says so', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page, sp, streams } = await spacesClient(colorScheme, '/spaces/sp1/threads/th1');
      const w = installSpaceWork(client.cloud, sp);
      try {
        await page.reload();
        await page.locator('[data-slot="thread-entry"][data-entry="t1"]').waitFor();
        await until('the thread stream', async () => streams.some((s) => s.cmd === 'thread_stream_subscribe' && s.args.threadId === 'th1' && !s.ended));
        const st = streams.findLast((s) => s.cmd === 'thread_stream_subscribe');
        const live = { type: 'entry', data: { id: 't2', threadSeq: 2, entryType: 'message', authorKind: 'agent', authorId: 'ag_ledger', payload: { text: 'I can take it.' }, createdAt: new Date().toISOString() } };
        await st.sendFrame(live);
        await st.sendFrame(live);
        await st.sendFrame({ type: 'stream_delta', data: { runId: 'r1', agentId: 'ag_ledger', seq: 1, text: 'Drafting the opening…', frame: { kind: 'text' } } });
        await page.locator('[data-slot="thread-entry"][data-entry="t2"]').waitFor();
        assert.equal(await page.locator('[data-slot="thread-entry"]').count(), 2);
        await page.locator('[data-slot="thread-live-run"]').getByText('Drafting the opening…').waitFor();
        await page.getByText('Send the brief to 14 journalists').waitFor();

        // The header pins the thread to the favourites: its row names the space, and unpinning takes it away.
        await page.locator('[data-slot="rail-favorites"]').click();
        const favourites = page.locator('[data-slot="area-sidebar"]');
        await favourites.getByText('No favorites yet.').waitFor();
        await page.locator('header').getByRole('button', { name: 'Pin', exact: true }).click();
        const row = favourites.locator('[data-slot="favorite-row"][data-kind="thread"]');
        await row.waitFor();
        assert.equal(await row.getAttribute('href'), '/spaces/sp1/threads/th1');
        assert.equal(await row.getAttribute('title'), 'Press brief · Launch Room');
        assert.equal(await row.locator('span.truncate').textContent(), 'Press brief');
        if (shots) await page.screenshot({ path: path.join(shots, `space-thread-pinned-${colorScheme}.png`) });
        await page.locator('header').getByRole('button', { name: 'Unpin', exact: true }).click();
        await favourites.getByText('No favorites yet.').waitFor();
        assert.equal(await row.count(), 0);
        await page.locator('header').getByRole('button', { name: 'Pin', exact: true }).waitFor();

        // A task nobody owns yet: assigned from the receipt, then undone.
        await page.getByLabel('Message', { exact: true }).fill('Draft the press brief by Friday');
        await page.getByRole('switch', { name: 'Make it a task' }).click();
        await page.getByLabel('Message', { exact: true }).press('Enter');
        const receipt = page.locator('[data-slot="compose-receipt"]');
        await receipt.getByText('Who should own this task?').waitFor();
        assert.equal(await receipt.getAttribute('data-status'), 'Needs you');
        assert.equal(await page.getByLabel('Message', { exact: true }).inputValue(), '');
        await receipt.getByLabel('Assign to…').selectOption('ag_scout');
        await until('assigned', async () => (await receipt.getAttribute('data-status')) === 'Working');
        assert.deepEqual(w.calls.find(([c]) => c === 'POST /v2/tasks/task1/assign')[1], { agentId: 'ag_scout' });
        await receipt.getByText('Scout').waitFor();

        // Privately: the answer is only mine until shared, and shared once.
        await page.getByRole('button', { name: 'Ask Wendral privately' }).click();
        const panel = page.locator('[data-slot="assistant-panel"]');
        await panel.getByText('Ask about this thread. Nobody else sees it unless you share it.').waitFor();
        await panel.getByLabel('Ask Wendral').fill('Who is on this?');
        await panel.getByRole('button', { name: 'Ask' }).click();
        await panel.getByText('nobody has taken it yet').waitFor();
        await panel.getByText('Only visible to you').waitFor();
        assert.deepEqual(w.calls.find(([c]) => c === 'POST /v2/chat/turns')[1], { spaceId: 'sp1', text: 'Who is on this?', mentions: [], threadId: 'th1' });
        if (shots) await page.screenshot({ path: path.join(shots, `space-thread-${colorScheme}.png`) });
        await panel.getByRole('button', { name: 'Share to thread' }).click();
        await page.getByText('Shared to the thread').first().waitFor();
        await panel.getByText('Visible to this thread').waitFor();
        assert.equal(await panel.getByRole('button', { name: 'Share to thread' }).count(), 0);

        await receipt.getByRole('button', { name: 'Undo' }).click();
        await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel task' }).click();
        await until('cancelled', async () => (await receipt.getAttribute('data-status')) === 'Cancelled');
        assert.ok(w.calls.some(([c]) => c === 'POST /v2/tasks/task1/stop'));
      } finally {
        await client.close();
      }
    }
    const { client, page, sp } = await spacesClient('light', '/spaces/sp1/threads/gone');
    try {
      installSpaceWork(client.cloud, sp);
      await page.reload();
      await page.getByText('Conversation not found').waitFor();
      await page.getByText('It may have been archived, or you’re not a member of its space.').waitFor();
    } finally {
      await client.close();
    }
  });

  it('space windows: a window is pinned from the search and unpinned; a run started by someone else asks before stopping, and its drawer lists the steps by segment', async () => {
    const { client, page, sp } = await spacesClient('light', '/spaces/sp1/channels/ch1');
    const w = installSpaceWork(client.cloud, sp);
    try {
      await page.reload();
      const windows = page.locator('[data-slot="space-windows"]');
      await windows.getByText('Launch facts sheet').waitFor();
      await windows.getByRole('button', { name: 'Pin a window' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByPlaceholder('Search artifacts and channels…').fill('brief');
      await dialog.getByRole('button', { name: 'Press brief draft' }).click();
      await windows.getByText('Press brief draft').waitFor();
      assert.deepEqual(w.calls.find(([c]) => c === 'POST /v2/spaces/sp1/artifact-pins')[1], { fileId: 'f2' });
      await windows.getByRole('button', { name: 'Options for Launch facts sheet' }).click();
      await page.getByRole('menuitem', { name: 'Unpin' }).click();
      await until('unpinned', async () => (await windows.getByText('Launch facts sheet').count()) === 0);

      await page.goto(new URL('/spaces/sp1/runs/r1', page.url()).href);
      await page.getByRole('button', { name: 'Run details' }).click();
      const drawer = page.locator('[data-slot="run-drawer"]');
      await drawer.getByText('2 run segments').waitFor();
      assert.deepEqual(await drawer.locator('[data-slot="run-step"] .font-mono').allInnerTexts(), ['sheets.read', 'docs.write']);
      if (shots) await page.screenshot({ path: path.join(shots, 'space-run-drawer-light.png') });
      await drawer.getByRole('button', { name: 'Close run detail' }).click();
      await page.getByRole('button', { name: 'Stop', exact: true }).click();
      const ask = page.getByRole('alertdialog');
      await ask.getByRole('heading', { name: 'Stop Ledger’s run started by Grace Hopper?' }).waitFor();
      await ask.getByRole('button', { name: 'Keep running' }).click();
      assert.ok(!w.calls.some(([c]) => c === 'POST /v2/runs/r1/stop'));
      await page.getByRole('button', { name: 'Stop', exact: true }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: 'Stop run' }).click();
      await until('stopped', async () => w.calls.some(([c]) => c === 'POST /v2/runs/r1/stop'));
    } finally {
      await client.close();
    }
  });

  it('a job card: its team, progress, activities and slot; a step\'s gate approved leaves a receipt, a declined one reads who declined; an expired one asks again; Stop asks, then stops every live step', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page, sp } = await spacesClient(colorScheme, '/spaces/sp1/channels/ch1');
      const calls = [];
      client.cloud.on(({ host, method, path: p, body }) => {
        if (host !== 'api' || method !== 'POST') return undefined;
        if (/^\/v2\/(gates|runs)\/[^/]+\/(accept|reject|stop)$/.test(p) || p === '/v2/threads/th1/entries') {
          calls.push([p, body]);
          return { status: 200, body: { data: {} } };
        }
        return undefined;
      });
      const step = (index, status, extra = {}) => ({ index, title: `Step ${index}`, status, assignee: { agentId: index % 2 ? 'ag_ledger' : 'ag_scout', name: index % 2 ? 'Ledger' : 'Scout' }, ...extra });
      sp.jobs = [{
        id: 'job1', kind: 'run', title: 'Launch checklist', state: 'running', channelId: 'ch1', threadId: 'th1', startedAt: new Date(Date.now() - 42 * 60_000).toISOString(),
        askedBy: { name: 'Grace Hopper' }, composedBy: { kind: 'agent', agentId: 'ag_ledger', agentName: 'Ledger' },
        steps: [
          step(1, 'done', { runId: 'r1', files: [{ id: 'f1', name: 'facts.md' }] }),
          step(2, 'running', { runId: 'r2', lastActivity: { toolName: 'run_command', at: new Date().toISOString(), command: 'npm run build' } }),
          step(3, 'waiting_approval', { runId: 'r3', pendingGate: { gateId: 'gs3', summary: 'Publish the release notes', command: 'gh release create v2' } }),
          step(4, 'pending', { waitingForSlot: { ahead: 2 } }),
          step(5, 'not_run', { lastGate: { gateId: 'gs5', state: 'rejected', decidedBy: { kind: 'human', memberId: 'm_grace', name: 'Grace Hopper' } } }),
          step(6, 'waiting_answer', { runId: 'r6', pendingGate: { gateId: 'gs6', state: 'expired' } }),
        ],
      }];
      try {
        await page.reload();
        const card = page.locator('[data-slot="job-card"][data-job="job1"]');
        await card.waitFor();
        assert.equal(await card.locator('[data-slot="job-progress"]').innerText(), '1 of 6 done');
        await card.getByText('Asked by Grace Hopper · Planned by Ledger').waitFor();
        assert.equal(await card.locator('[data-slot="job-team"]').innerText(), 'The team on this job: Ledger, Scout');
        assert.deepEqual(await card.locator('[data-slot="job-step-activity"]').allInnerTexts(), ['Running npm run build', 'Waiting for a free slot · 2 ahead']);
        assert.deepEqual(await card.locator('[data-slot="job-gate-receipt"]').allInnerTexts().then((l) => l.map((t) => t.replace(/\s+/g, ' ').trim())), ['Not run — Grace Hopper declined', 'Not run — expired before a decision Ask again']);
        await card.getByText('facts.md').waitFor();
        if (shots) await page.screenshot({ path: path.join(shots, `space-job-${colorScheme}.png`), fullPage: true });
        const gate = card.locator('[data-slot="approval-card"]');
        assert.match(await gate.innerText(), /Shell command[\s\S]*gh release create v2/i);
        await gate.getByRole('button', { name: 'Approve' }).click();
        await gate.locator('[data-slot="approval-receipt"]').getByText('Approved by you · Resuming…').waitFor();
        assert.deepEqual(calls.shift(), ['/v2/gates/gs3/accept', {}]);
        await card.getByRole('button', { name: 'Ask again' }).click();
        await page.getByText('Asked Scout again').waitFor();
        assert.deepEqual(calls.shift(), ['/v2/threads/th1/entries', { text: 'Please ask again: Step 6', mentions: ['ag_scout'] }]);
        await card.getByRole('button', { name: 'Stop', exact: true }).click();
        const ask = page.getByRole('alertdialog');
        await ask.getByRole('heading', { name: 'Stop all of “Launch checklist”?' }).waitFor();
        await ask.getByText('Every running step stops.').waitFor();
        await ask.getByRole('button', { name: 'Keep going' }).click();
        assert.deepEqual(calls, []);
        await card.getByRole('button', { name: 'Stop', exact: true }).click();
        await page.getByRole('alertdialog').getByRole('button', { name: 'Stop job' }).click();
        await until('every live step stopped', async () => calls.length === 3);
        assert.deepEqual(calls.map(([p]) => p).sort(), ['/v2/runs/r2/stop', '/v2/runs/r3/stop', '/v2/runs/r6/stop']);
        await card.getByRole('button', { name: 'Fold the job' }).click();
        assert.match(await card.locator('[data-slot="job-fold"]').innerText(), /^6 steps · 2 agents · 4\d min$/);
      } finally {
        await client.close();
      }
    }
  });

  it('a scheduled task: its schedule rewritten after a refusal, its next runs, its autonomy and a run started now; a workflow that failed partway resumed after a refusal', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page } = await spacesClient(colorScheme, '/spaces/sp1/tasks/task9');
      const task = { id: 'task9', title: 'Monday digest', kind: 'scheduled', status: 'scheduled', channelId: 'ch1', scheduleText: 'Every Monday at 09:00', nextRunAt: new Date(Date.now() + 2 * 86_400_000).toISOString(), scheduledTaskId: 'st9', selectedAutonomyLevel: 'draft' };
      const calls = [];
      let refuseSchedule = true;
      const first = Date.parse('2026-07-06T09:00:00Z');
      client.cloud.on(({ host, method, path: p, body }) => {
        if (host !== 'api') return undefined;
        const { pathname } = new URL(p, 'http://x');
        const ok = (data) => ({ status: 200, body: { data, pagination: { hasMore: false, nextCursor: null } } });
        if (method !== 'GET' && /^\/v2\/(tasks\/task9|scheduled-tasks\/st9)/.test(pathname)) calls.push([`${method} ${pathname}`, body]);
        switch (`${method} ${pathname}`) {
          case 'GET /v2/tasks/task9': return ok(task);
          case 'GET /v2/tasks/task9/steps': case 'GET /v2/tasks/task9/entries': case 'GET /v2/tasks/task9/gates': return ok([]);
          case 'GET /v2/tasks/task9/occurrences': return ok([0, 1, 2].map((n) => ({ at: new Date(first + n * 7 * 86_400_000).toISOString() })).concat([{ at: 'not a time' }]));
          case 'PATCH /v2/tasks/task9/schedule':
            if (refuseSchedule) { refuseSchedule = false; return { status: 500, body: { error: { code: 'INTERNAL', message: 'no' } } }; }
            task.scheduleText = body.scheduleNl;
            return ok(task);
          case 'PATCH /v2/tasks/task9': task.selectedAutonomyLevel = body.selectedAutonomyLevel; return ok(task);
          case 'POST /v2/scheduled-tasks/st9/run-now': return ok({ started: true });
          case 'GET /v2/tasks/wf1': return ok(workflow);
          case 'GET /v2/tasks/wf1/steps': return ok(workflow.steps);
          case 'GET /v2/tasks/wf1/entries': case 'GET /v2/tasks/wf1/gates': return ok([]);
          case 'POST /v2/tasks/wf1/workflow/resume':
            resumes.push(body);
            if (resumes.length === 1) return { status: 500, body: { error: { code: 'INTERNAL', message: 'no' } } };
            workflow.status = 'active';
            workflow.steps[1].status = 'running';
            return ok(workflow);
          default: return undefined;
        }
      });
      const workflow = { id: 'wf1', title: 'Press coverage recap', kind: 'workflow', status: 'failed', channelId: 'ch1',
        steps: [{ index: 1, title: 'Collect the coverage', status: 'done' }, { index: 2, title: 'Summarise the coverage', status: 'failed' }, { index: 3, title: 'Send the recap', status: 'not_run' }] };
      const resumes = [];
      try {
        await page.reload();
        const section = page.locator('[data-slot="task-schedule"]');
        await section.locator('[data-slot="task-schedule-text"]').getByText('Every Monday at 09:00').waitFor();
        await section.getByText('· next run in 2 days').waitFor();
        assert.equal(await section.locator('[data-slot="task-occurrences"] li').count(), 3);
        assert.equal(await section.getByLabel('Autonomy').inputValue(), 'draft');
        if (shots) await page.screenshot({ path: path.join(shots, `space-task-schedule-${colorScheme}.png`) });
        await section.getByRole('button', { name: 'Change schedule' }).click();
        await section.getByLabel('When it runs').fill('Every Friday at 16:00');
        await section.getByRole('button', { name: 'Save' }).click();
        await section.getByText('Couldn’t change the schedule. Try again.').waitFor();
        assert.equal(await section.getByLabel('When it runs').inputValue(), 'Every Friday at 16:00');
        await section.getByRole('button', { name: 'Save' }).click();
        await section.locator('[data-slot="task-schedule-text"]').getByText('Every Friday at 16:00').waitFor();
        await section.getByLabel('Autonomy').selectOption('guarded');
        await until('the autonomy saved', async () => calls.some(([c]) => c === 'PATCH /v2/tasks/task9'));
        await section.getByRole('button', { name: 'Run now' }).click();
        await page.getByText('Started a run now').waitFor();
        assert.deepEqual(calls, [
          ['PATCH /v2/tasks/task9/schedule', { scheduleNl: 'Every Friday at 16:00' }],
          ['PATCH /v2/tasks/task9/schedule', { scheduleNl: 'Every Friday at 16:00' }],
          ['PATCH /v2/tasks/task9', { selectedAutonomyLevel: 'guarded' }],
          ['POST /v2/scheduled-tasks/st9/run-now', {}],
        ]);
        if (colorScheme === 'dark') {
          // A workflow that failed at its second step offers to pick up there.
          await page.goto(new URL('/spaces/sp1/tasks/wf1', page.url()).href);
          await page.locator('[data-slot="task-resume-point"]').getByText('Resuming picks up at step 2: Summarise the coverage.').waitFor();
          if (shots) await page.screenshot({ path: path.join(shots, 'space-task-workflow-resume-dark.png') });
          await page.getByRole('button', { name: 'Resume workflow' }).click();
          await page.getByText('Could not resume this workflow. Try again.').waitFor();
          await page.getByRole('button', { name: 'Resume workflow' }).click();
          await page.getByText('Workflow resumed').waitFor();
          // Running again, it offers no resume and shows the step at work.
          await page.getByRole('button', { name: 'Resume workflow' }).waitFor({ state: 'detached' });
          assert.equal(await page.locator('[data-slot="task-resume-point"]').count(), 0);
          await page.locator('[data-slot="task-step"]').nth(1).getByText('Working').waitFor();
          assert.deepEqual(resumes, [{}, {}]);
        }
      } finally {
        await client.close();
      }
    }
  });

  it('what starts a task: a condition changed after a refusal and paused; an event changed and removed, the task staying', async () => {
    // The condition in the light theme, the event in the dark one.
    for (const [colorScheme, kind] of [['light', 'scheduled-tasks'], ['dark', 'event-tasks']]) {
      const conditional = kind === 'scheduled-tasks';
      const task = { id: 'task7', title: conditional ? 'Reorder when stock runs low' : 'Welcome new sign-ups', kind: conditional ? 'conditional' : 'webhook', status: 'scheduled', channelId: 'ch1', scheduleText: conditional ? 'Every hour' : null };
      let automations = [conditional
        ? { id: 'st7', taskId: 'task7', conditionText: 'Any product has fewer than 20 units', enabled: true }
        : { id: 'ev7', taskId: 'task7', eventText: 'A customer signs up', enabled: true }];
      // Another task's automation in the same list is not this task's.
      automations.push({ id: 'other', taskId: 'task_other', conditionText: 'Never', eventText: 'Never', enabled: true });
      const { client, page } = await spacesClient(colorScheme, '/spaces/sp1/tasks/task7');
      const calls = [];
      let refuse = true;
      client.cloud.on(({ host, method, path: p, body }) => {
        if (host !== 'api') return undefined;
        const { pathname } = new URL(p, 'http://x');
        const ok = (data) => ({ status: 200, body: { data, pagination: { hasMore: false, nextCursor: null } } });
        if (method !== 'GET' && /^\/v2\/(scheduled-tasks|event-tasks)\//.test(pathname)) calls.push([`${method} ${pathname}`, body ?? null]);
        const one = /^\/v2\/(scheduled-tasks|event-tasks)\/([^/]+)(\/condition)?$/.exec(pathname);
        if (one && method !== 'GET') {
          const a = automations.find((x) => x.id === one[2]);
          if (!a) return { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no' } } };
          if (method === 'DELETE') {
            automations = automations.filter((x) => x !== a);
            return { status: 204, body: null };
          }
          if (refuse && (body.conditionNl || body.eventNl)) { refuse = false; return { status: 422, body: { error: { code: 'UNCLEAR', message: 'unclear' } } }; }
          Object.assign(a, body.conditionNl ? { conditionText: body.conditionNl } : {}, body.eventNl ? { eventText: body.eventNl } : {}, typeof body.enabled === 'boolean' ? { enabled: body.enabled } : {});
          return ok(a);
        }
        switch (`${method} ${pathname}`) {
          case 'GET /v2/tasks/task7': return ok(task);
          case 'GET /v2/tasks/task7/steps': case 'GET /v2/tasks/task7/entries': case 'GET /v2/tasks/task7/gates': case 'GET /v2/tasks/task7/occurrences': return ok([]);
          case `GET /v2/spaces/sp1/${kind}`: return ok(automations);
          default: return undefined;
        }
      });
      try {
        await page.reload();
        const section = page.locator(`[data-slot="task-automation"][data-kind="${kind}"]`);
        const text = section.locator('[data-slot="task-automation-text"]');
        await text.getByText(conditional ? 'Any product has fewer than 20 units' : 'A customer signs up', { exact: true }).waitFor();
        const words = conditional ? 'Any product has fewer than 50 units' : 'A customer upgrades their plan';
        await section.getByRole('button', { name: conditional ? 'Change condition' : 'Change trigger' }).click();
        await section.getByLabel(conditional ? 'When it should run' : 'What starts it').fill(words);
        await section.getByRole('button', { name: 'Save' }).click();
        await section.getByText(conditional ? 'Couldn’t change the condition. Try again.' : 'Couldn’t change the trigger. Try again.').waitFor();
        assert.equal(await section.getByLabel(conditional ? 'When it should run' : 'What starts it').inputValue(), words, 'a refusal keeps the words');
        await section.getByRole('button', { name: 'Save' }).click();
        await text.getByText(words, { exact: true }).waitFor();
        const sent = conditional ? ['PATCH /v2/scheduled-tasks/st7/condition', { conditionNl: words }] : ['PATCH /v2/event-tasks/ev7', { eventNl: words }];
        if (conditional) {
          await section.getByRole('button', { name: 'Pause' }).click();
          await section.locator('[data-slot="task-automation-paused"]').waitFor();
          await section.getByRole('button', { name: 'Resume' }).waitFor();
          if (shots) await page.screenshot({ path: path.join(shots, `space-task-condition-${colorScheme}.png`) });
          assert.deepEqual(calls, [sent, sent, ['PATCH /v2/scheduled-tasks/st7', { enabled: false }]]);
        } else {
          if (shots) await page.screenshot({ path: path.join(shots, `space-task-event-${colorScheme}.png`) });
          await section.getByRole('button', { name: 'Remove' }).click();
          const dialog = page.getByRole('alertdialog', { name: 'Remove this trigger?' });
          await dialog.getByRole('button', { name: 'Remove' }).click();
          await section.locator('[data-slot="task-automation-none"]').waitFor();
          assert.deepEqual(calls, [sent, sent, ['DELETE /v2/event-tasks/ev7', null]]);
          assert.equal(await page.locator('[data-slot="space-task"]').getByRole('heading', { name: 'Welcome new sign-ups' }).count(), 1, 'the task stays');
        }
      } finally {
        await client.close();
      }
    }
  });

  it('integrations: the owner allows a member\'s connection and stops another; a refused change says so and keeps the switch', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page } = await spacesClient(colorScheme, '/spaces/sp1/integrations');
      let grants = [{ id: 'gr1', connectionId: 'conn_linear' }];
      const calls = [];
      let refuse = false;
      client.cloud.on(({ host, method, path: p, body }) => {
        if (host !== 'api') return undefined;
        const { pathname } = new URL(p, 'http://x');
        const ok = (data, status = 200) => ({ status, body: { data, pagination: { hasMore: false, nextCursor: null } } });
        if (pathname === '/v2/spaces/sp1/members/integrations') return ok([
          { id: 'conn_github', displayLabel: 'GitHub', externalAccountLabel: 'ada-l', memberName: 'Ada', status: 'active' },
          { id: 'conn_linear', displayLabel: 'Linear', externalAccountLabel: 'grace@x.test', memberName: 'Grace Hopper', status: 'active' },
          { id: 'conn_slack', displayLabel: 'Slack', externalAccountLabel: 'Wendral Labs', memberName: 'Ada', status: 'needs_reauth' },
        ]);
        if (!pathname.startsWith('/v2/spaces/sp1/integration-grants')) return undefined;
        if (method === 'GET') return ok(grants);
        calls.push([`${method} ${pathname}`, body ?? null]);
        if (refuse) return { status: 500, body: { error: { code: 'INTERNAL', message: 'no' } } };
        if (method === 'POST') {
          const g = { id: `gr_${body.connectionId}`, connectionId: body.connectionId };
          grants.push(g);
          return ok(g, 201);
        }
        grants = grants.filter((g) => `/v2/spaces/sp1/integration-grants/${g.id}` !== pathname);
        return { status: 204, body: null };
      });
      try {
        await page.reload();
        const row = (id) => page.locator(`[data-slot="space-connection"][data-connection="${id}"]`);
        const granted = () => page.locator('[data-slot="space-connection"][data-granted]').evaluateAll((rows) => rows.map((r) => r.dataset.connection));
        await row('conn_slack').getByText('Sign-in expired').waitFor();
        assert.deepEqual(await granted(), ['conn_linear']);
        await row('conn_github').getByRole('switch', { name: 'Allow GitHub in this space' }).click();
        await until('GitHub allowed', async () => (await granted()).join() === 'conn_github,conn_linear');
        await row('conn_linear').getByRole('switch', { name: 'Allow Linear in this space' }).click();
        await until('Linear stopped', async () => (await granted()).join() === 'conn_github');
        if (shots) await page.screenshot({ path: path.join(shots, `space-integrations-${colorScheme}.png`) });
        refuse = true;
        await row('conn_slack').getByRole('switch').click();
        await page.getByText('Couldn’t change that. Try again.').waitFor();
        assert.deepEqual(await granted(), ['conn_github']);
        assert.equal(await row('conn_slack').getByRole('switch').getAttribute('aria-checked'), 'false');
        assert.deepEqual(calls, [
          ['POST /v2/spaces/sp1/integration-grants', { connectionId: 'conn_github' }],
          ['DELETE /v2/spaces/sp1/integration-grants/gr1', null],
          ['POST /v2/spaces/sp1/integration-grants', { connectionId: 'conn_slack' }],
        ]);
      } finally {
        await client.close();
      }
    }
  });

  it('a space\'s files: listed from the space, searched by name, each opening on the space\'s artifact page', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page } = await spacesClient(colorScheme, '/spaces/sp1/channels/ch1');
      const rows = [
        { file: { id: 'f1', name: 'launch-facts.md', title: 'Launch facts sheet', version: 2, createdAt: '2026-06-30T10:00:00Z' }, container: { type: 'space', spaceId: 'sp1' } },
        { file: { id: 'f2', name: 'press_brief.docx', version: 1, createdAt: '2026-06-29T10:00:00Z' }, container: { type: 'human', producedInSpaceId: 'sp1' } },
      ];
      const asked = [];
      client.cloud.on(({ host, method, path: p }) => {
        if (host !== 'api' || method !== 'GET') return undefined;
        const url = new URL(p, 'http://x');
        const ok = (data) => ({ status: 200, body: { data, pagination: { hasMore: false, nextCursor: null } } });
        if (url.pathname === '/v2/spaces/sp1/files') {
          const q = url.searchParams.get('q') ?? '';
          asked.push(q);
          return ok(rows.filter((r) => !q || r.file.name.includes(q) || (r.file.title ?? '').toLowerCase().includes(q)));
        }
        if (url.pathname === '/v2/spaces/sp1/collections') return ok([]);
        return undefined;
      });
      try {
        await page.getByRole('navigation', { name: 'Channels' }).getByRole('link', { name: 'Files' }).click();
        await waitForPath(page, '/spaces/sp1/files');
        const list = page.locator('[data-slot="space-file"]');
        await until('both files', async () => (await list.count()) === 2);
        assert.deepEqual(await list.evaluateAll((els) => els.map((e) => e.querySelector('.truncate').textContent)), ['Launch facts sheet', 'Press Brief']);
        if (shots) await page.screenshot({ path: path.join(shots, `space-files-${colorScheme}.png`) });
        await page.getByLabel('Search files').fill('press');
        await until('one file', async () => (await list.count()) === 1);
        assert.equal(asked.at(-1), 'press');
        await page.getByLabel('Search files').fill('zzz');
        await page.getByText('No files match').waitFor();
        await page.getByLabel('Search files').fill('');
        await until('both again', async () => (await list.count()) === 2);
        await list.first().getByRole('link').click();
        await waitForPath(page, '/spaces/sp1/artifact/f1');
      } finally {
        await client.close();
      }
    }
  });

  it('a conversation\'s files panel lists what its messages attached, each opening on the space\'s artifact page', async () => {
    const { client, page, sp } = await spacesClient('dark', '/spaces/sp1/threads/th1');
    const w = installSpaceWork(client.cloud, sp);
    w.entries.push({ id: 't5', threadSeq: 5, threadId: 'th1', authorKind: 'human', authorId: 'mem_1', entryType: 'message', payload: { text: 'The facts', attachments: [{ fileId: 'f1', name: 'launch-facts.md' }] }, createdAt: new Date(Date.now() - 60_000).toISOString() });
    try {
      await page.reload();
      await page.locator('[data-slot="thread-entry"][data-entry="t5"]').waitFor();
      await page.getByRole('button', { name: 'Files', exact: true }).click();
      const panel = page.locator('[data-slot="thread-files"]');
      await panel.locator('[data-slot="thread-file"][data-file="f1"]').waitFor();
      assert.equal(await panel.locator('[data-slot="thread-file"]').count(), 1);
      // At 1200 px with a side panel open the title still reads whole: the header's buttons fold to icons first.
      const titleWhole = () => page.locator('[data-slot="thread-title"]').evaluate((h) => h.textContent === 'Press brief' && h.scrollWidth <= h.clientWidth);
      assert.equal(await titleWhole(), true, 'the title is cut with the files panel open');
      if (shots) await page.screenshot({ path: path.join(shots, 'space-thread-files-dark.png') });
      // The private assistant takes the side panel's place.
      await page.getByRole('button', { name: 'Ask Wendral privately' }).click();
      assert.equal(await panel.count(), 0);
      await page.locator('[data-slot="assistant-panel"]').waitFor();
      assert.equal(await titleWhole(), true, 'the title is cut with the assistant panel open');
      await page.getByRole('button', { name: 'Files', exact: true }).click();
      await panel.getByRole('link', { name: /launch-facts\.md/ }).click();
      await waitForPath(page, '/spaces/sp1/artifact/f1');
    } finally {
      await client.close();
    }
  });
});
