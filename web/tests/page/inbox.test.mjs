import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';
import { inboxItem, installInbox } from './inbox-cloud.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

async function inboxClient(items, { colorScheme = 'light', url = '/inbox', orgSuggestions = [] } = {}) {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  const inbox = installInbox(client.cloud, items);
  inbox.orgSuggestions = orgSuggestions;
  const streams = [];
  client.shell.onLiveStream = (st) => streams.push(st);
  const page = await client.open('main', url);
  await waitForAccount(page, 'Ada', 'Acme');
  return { client, page, inbox, streams };
}

const activeCard = (page) => page.locator('[data-slot="inbox-card"][data-active]');
const activeId = (page) => activeCard(page).getAttribute('data-item');
const shoot = async (page, name) => {
  if (shots) await page.screenshot({ path: path.join(shots, `${name}.png`) });
};

describe('inbox deck', () => {
  it('keyboard triage: move, archive, undo with z, and snooze with s', async () => {
    const { client, page, inbox } = await inboxClient([
      inboxItem('a1', 'approval', { priorityRank: 90, payload: { gateId: 'g1', summary: 'Send the Q3 summary to the board', command: 'mail --to board q3.pdf' } }),
      inboxItem('a2', 'report', { priorityRank: 85 }),
      inboxItem('a3', 'elicitation', { priorityRank: 70, payload: { gateId: 'g3', question: 'Which region first?' } }),
      inboxItem('q1', 'update'),
    ]);
    try {
      await activeCard(page).waitFor();
      assert.equal(await activeId(page), 'a1');
      assert.match(await page.locator('[data-slot="inbox-progress"]').innerText(), /1 of 3/);
      await shoot(page, 'inbox-deck-light');
      await page.keyboard.press('j');
      await until('the second card', async () => (await activeId(page)) === 'a2');
      await page.keyboard.press('e');
      await page.getByText('Archived', { exact: true }).waitFor();
      await until('the deck moved to a3', async () => (await activeId(page)) === 'a3');
      await until('the archive call', async () => inbox.calls.includes('POST /v2/inbox/a2/archive'));
      await page.keyboard.press('z');
      await until('a2 back and active', async () => (await activeId(page)) === 'a2');
      await page.getByText('Restored', { exact: true }).waitFor();
      await until('the cloud keeps it', async () => inbox.calls.includes('POST /v2/inbox/a2/seen'));
      assert.equal(inbox.items.get('a2').state, 'seen');
      await page.keyboard.press('s');
      await until('a2 snoozed', async () => inbox.items.get('a2').state === 'snoozed');
      const until9 = new Date(inbox.items.get('a2').snoozedUntil);
      assert.equal(until9.getTime() > Date.now(), true);
      // Commit on a question focuses its answer and sends nothing.
      await until('a3 active', async () => (await activeId(page)) === 'a3');
      await page.keyboard.press('Control+Enter');
      await until('the answer field focused', () => page.evaluate(() => document.activeElement?.getAttribute('data-slot') === 'gate-answer'));
      assert.deepEqual(inbox.decisions, []);
      // Typing in it is not taken as deck keys.
      await page.keyboard.type('ej');
      assert.equal(await activeId(page), 'a3');
      assert.equal(inbox.items.get('a3').state, 'seen');
    } finally {
      await client.close();
    }
  });

  it('approving a gate from its card reaches the cloud and the card leaves', async () => {
    const { client, page, inbox } = await inboxClient([
      inboxItem('a1', 'approval', { priorityRank: 90, payload: { gateId: 'g/1', summary: 'Send it' } }),
      inboxItem('a2', 'approval', { priorityRank: 80, payload: { gateId: 'g2', summary: 'Send it too' } }),
    ]);
    try {
      await activeCard(page).waitFor();
      await activeCard(page).getByLabel('Add a note').fill('Only the summary page');
      await activeCard(page).locator('[data-slot="gate-approve"]').click();
      await until('the decision', async () => inbox.decisions.length === 1);
      assert.deepEqual(inbox.decisions[0], { gateId: 'g/1', decision: 'respond', body: { text: 'Only the summary page' } });
      await until('the next card', async () => (await activeId(page)) === 'a2');
      await page.keyboard.press('Control+Enter');
      await until('the second decision', async () => inbox.decisions.length === 2);
      assert.deepEqual(inbox.decisions[1], { gateId: 'g2', decision: 'accept', body: {} });
      await page.getByText('All clear').waitFor();
    } finally {
      await client.close();
    }
  });

  it('a refused archive puts back exactly that card and says so', async () => {
    const { client, page, inbox } = await inboxClient([inboxItem('a1', 'report', { priorityRank: 90 }), inboxItem('a2', 'report', { priorityRank: 85 })]);
    try {
      await activeCard(page).waitFor();
      // The card on view is marked seen first; only the archive is refused
      // (a refused "seen" says the same words, and on a slow machine it came
      // before the archive's).
      await until('a1 seen', async () => inbox.items.get('a1').state === 'seen');
      inbox.refuse.add('a1');
      await page.keyboard.press('e');
      await page.getByText('Could not update that item. Try again.').waitFor();
      await until('a1 back', async () => (await page.locator('[data-slot="inbox-card"][data-item="a1"]').count()) === 1);
    } finally {
      await client.close();
    }
  });

  it('three selected quick reads are archived together and undone together', async () => {
    const { client, page, inbox } = await inboxClient([inboxItem('q1', 'update'), inboxItem('q2', 'digest'), inboxItem('q3', 'update'), inboxItem('q4', 'update')], { colorScheme: 'dark' });
    try {
      await page.getByRole('tab', { name: 'Quick reads' }).click();
      await page.getByText('4 quick reads').waitFor();
      for (const id of ['q1', 'q2', 'q3']) await page.locator(`[data-slot="inbox-quick-row"][data-item="${id}"] input[type="checkbox"]`).check();
      await page.getByText('3 selected').waitFor();
      await shoot(page, 'inbox-quick-dark');
      await page.locator('body').click({ position: { x: 5, y: 790 } });
      await page.keyboard.press('e');
      await page.getByText('Archived 3').waitFor();
      await page.getByText('1 quick read').waitFor();
      assert.deepEqual(['q1', 'q2', 'q3'].map((id) => inbox.items.get(id).state), ['archived', 'archived', 'archived']);
      await page.getByRole('button', { name: 'Undo' }).click();
      await page.getByText('4 quick reads').waitFor();
      await until('all three kept again', async () => ['q1', 'q2', 'q3'].every((id) => inbox.items.get(id).state === 'seen'));
    } finally {
      await client.close();
    }
  });

  it('a long quick-read list scrolls to its end drawing only the rows near the view', async () => {
    const count = 4000;
    const { client, page } = await inboxClient(Array.from({ length: count }, (_, n) => inboxItem(`q${n}`, n % 3 ? 'update' : 'digest', { actor: { kind: 'agent', agentId: n % 2 ? 'ag_ledger' : 'ag_scout' } })));
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    try {
      await page.getByRole('tab', { name: 'Quick reads' }).click();
      await page.getByText(`${count} quick reads`).waitFor();
      const rows = page.locator('[data-slot="inbox-quick-row"]');
      const scroller = page.locator('[data-slot="inbox-screen"]');
      const last = rows.last();
      const lastDrawn = () => page.evaluate(() => [...document.querySelectorAll('[data-slot="inbox-quick-row"]')].at(-1)?.getAttribute('data-item') ?? null);
      // Wheel down until the list's last row is drawn; the drawn window moves at every step.
      await page.mouse.move(700, 400);
      for (let step = 0; step < 400 && errors.length === 0 && (await lastDrawn()) !== `q${count - 1}`; step++) {
        await page.mouse.wheel(0, 3_000);
        await page.waitForTimeout(16);
      }
      assert.deepEqual(errors, []);
      assert.equal(await lastDrawn(), `q${count - 1}`);
      const drawn = await rows.count();
      assert.ok(drawn > 5 && drawn < 200, `${drawn} rows drawn`);
      // The drawn rows cover the part of the view the list is in.
      const [viewTop, viewBottom] = await scroller.evaluate((el) => { const r = el.getBoundingClientRect(); return [r.top, r.bottom]; });
      const listBottom = await page.locator('[data-slot="inbox-quick-list"] ul').evaluate((el) => el.getBoundingClientRect().bottom);
      const first = await rows.first().evaluate((el) => el.getBoundingClientRect().top);
      const end = await last.evaluate((el) => el.getBoundingClientRect().bottom);
      assert.ok(first <= viewTop && end >= Math.min(viewBottom, listBottom) - 2, `rows drawn from ${first} to ${end}, view ${viewTop}-${viewBottom}, list ends at ${listBottom}`);
      await page.getByRole('tab', { name: 'Needs you' }).click();
      await page.getByText('All clear').waitFor();
    } finally {
      await client.close();
    }
  });

  it('an approval pushed into the stream appears in the deck and the live-work pill', async () => {
    const { client, page, streams } = await inboxClient([]);
    try {
      await page.getByText('All clear').waitFor();
      await until('the inbox stream', async () => streams.some((s) => s.cmd === 'inbox_subscribe' && !s.ended));
      assert.equal(streams.filter((s) => s.cmd === 'inbox_subscribe' && !s.ended).length, 1, 'one subscription for the layout and the screen');
      const st = streams.find((s) => s.cmd === 'inbox_subscribe' && !s.ended);
      const item = inboxItem('live1', 'approval', { priorityRank: 90, title: 'Approve the refund', payload: { gateId: 'g_live', summary: 'Refund order 1042' } });
      await st.send('created', { item });
      await st.send('created', { item });
      await activeCard(page).waitFor();
      assert.equal(await page.locator('[data-slot="inbox-card"][data-item="live1"]').count(), 1);
      const pill = page.locator('[data-slot="live-work-pill"]');
      await pill.waitFor();
      assert.equal(await pill.getAttribute('aria-label'), 'Show live work: Ledger needs you');
      await shoot(page, 'inbox-live-light');
    } finally {
      await client.close();
    }
  });
});

describe('inbox cards', () => {
  it('a gate card: its action, context, wait and expiry; a removed recipient approves with edits; the live browser opens; an expired one asks again', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page, inbox } = await inboxClient([
        inboxItem('a1', 'approval', { priorityRank: 95, createdAt: new Date(Date.now() - 125 * 60_000).toISOString(), payload: {
          gateId: 'g1', summary: 'E-mail the launch note to 2 people', command: 'mail --to list launch.md', taskTitle: 'Launch prep', lean: 'approve',
          history: { approved: 12, edited: 2, rejected: 1, days: 30 }, expiresAt: new Date(Date.now() + 150 * 60_000).toISOString(), runId: 'run_1', liveBrowser: true,
          args: { to: ['ada@x.test', 'press@x.test'], subject: 'Launch', body: 'We launch on Monday.' },
        } }),
        inboxItem('a2', 'approval', { priorityRank: 90, liveness: 'lapsed', payload: { gateId: 'g2', summary: 'Post the summary', taskId: 'task_7' } }),
      ], { colorScheme });
      const opened = [];
      client.shell.overrides.set('open_external', (args) => void opened.push(args.url));
      try {
        const card = activeCard(page);
        await card.waitFor();
        assert.equal((await card.locator('[data-slot="gate-meta"]').innerText()).replace(/\s+/g, ' '), 'Your decision · Pauses “Launch prep” · Waited 2 h · Expires in 2h');
        assert.equal((await card.locator('[data-slot="gate-context"]').innerText()).replace(/\s+/g, ' '), 'Leans approve 12 approved · 2 edited · 1 rejected · last 30 days');
        assert.match(await card.locator('[data-slot="gate-action"]').innerText(), /Shell command[\s\S]*Copy command[\s\S]*mail --to list launch\.md/i);
        await card.getByRole('button', { name: 'Open browser' }).click();
        await until('the live browser opened', async () => opened.length === 1);
        assert.equal(opened[0], 'http://127.0.0.1:9/live/run_1');
        assert.deepEqual(inbox.bodies.at(-1), { runId: 'run_1' });
        assert.equal(await card.locator('[data-slot="gate-approve"]').innerText(), 'Approve');
        await card.getByRole('button', { name: 'Remove press@x.test' }).click();
        await card.getByRole('button', { name: 'Approve with edits' }).waitFor();
        await shoot(page, `inbox-gate-${colorScheme}`);
        await card.getByRole('button', { name: 'Approve with edits' }).click();
        await until('the edit decision', async () => inbox.decisions.length === 1);
        assert.deepEqual(inbox.decisions[0], { gateId: 'g1', decision: 'edit', body: { args: { to: ['ada@x.test'], subject: 'Launch', body: 'We launch on Monday.' } } });
        // The lapsed gate cannot be decided; asking again the first time fails, then reaches the task.
        await until('the expired card', async () => (await activeId(page)) === 'a2');
        await card.getByText('This approval expired').waitFor();
        assert.equal(await card.locator('[data-slot="gate-approve"]').count(), 0);
        inbox.refusals.push({ status: 500, code: 'INTERNAL' });
        await card.getByRole('button', { name: 'Ask Ledger again' }).click();
        await page.getByText('Couldn’t reach the agent. Try again.').waitFor();
        await card.getByRole('button', { name: 'Ask Ledger again' }).click();
        await page.getByText('Asked Ledger again').waitFor();
        assert.deepEqual(inbox.calls.filter((c) => c.includes('/tasks/')), ['POST /v2/tasks/task_7/entries', 'POST /v2/tasks/task_7/entries']);
        assert.deepEqual(inbox.bodies.at(-1).mentions, ['ag_ledger']);
        await shoot(page, `inbox-gate-expired-${colorScheme}`);
      } finally {
        await client.close();
      }
    }
  });

  it('a trust suggestion refused for a member, then applied; the organisation\'s other pending ones listed once, snoozed and dismissed; an entity merge kept under the chosen name and undone after a refusal', async () => {
    for (const colorScheme of ['light', 'dark']) {
      const { client, page, inbox } = await inboxClient([
        inboxItem('s1', 'suggestion', { priorityRank: 90, title: 'Give Scout less autonomy', payload: { suggestion: { id: 'sug_1', agentName: 'Scout', from: 'autonomous', to: 'guarded', evidence: { failed: 4, rejected: 2, days: 30 } } } }),
        inboxItem('m1', 'recommendation', { priorityRank: 85, title: 'Two contacts look alike', payload: { merge: { entityKind: 'person', candidates: [{ id: 'e1', name: 'A. Lovelace' }, { id: 'e2', name: 'Ada Lovelace', detail: 'ada@x.test' }] } } }),
      ], {
        colorScheme,
        // The card's suggestion is pending in the organisation too; the list under the deck leaves it to the card.
        orgSuggestions: [
          { id: 'sug_1', agentName: 'Scout', from: 'autonomous', to: 'guarded' },
          { id: 'sug_2', agentName: 'Ledger', from: 'guarded', to: 'autonomous', evidence: { failed: 0, rejected: 0, days: 30 } },
          { id: 'sug_3', agentName: 'Ledger', from: 'draft', to: 'guarded' },
        ],
      });
      try {
        const card = activeCard(page);
        await card.locator('[data-slot="suggestion-body"]').waitFor();
        assert.equal(await card.locator('[data-slot="suggestion-evidence"]').innerText(), '4 failed runs · 2 rejected approvals · last 30 days');
        const listed = page.locator('[data-slot="org-suggestion"]');
        const listedIds = () => listed.evaluateAll((rows) => rows.map((r) => r.dataset.suggestion));
        await listed.first().waitFor();
        assert.deepEqual(await listedIds(), ['sug_2', 'sug_3']);
        await shoot(page, `inbox-suggestion-${colorScheme}`);
        inbox.refusals.push({ status: 403, code: 'FORBIDDEN' });
        await card.getByRole('button', { name: 'Move to guarded' }).click();
        await card.getByText('Only an organization owner or admin can decide this.').waitFor();
        assert.equal(await activeId(page), 's1');
        await card.getByRole('button', { name: 'Move to guarded' }).click();
        await page.getByText('Trust change applied').waitFor();
        assert.deepEqual(inbox.calls.filter((c) => c.includes('suggestions')), ['POST /v2/suggestions/sug_1/approve', 'POST /v2/suggestions/sug_1/approve']);
        // Snoozing one of the organisation's is a dismissal until the time chosen.
        const sug2 = listed.and(page.locator('[data-suggestion="sug_2"]'));
        await sug2.getByRole('button', { name: 'Snooze' }).click();
        await page.locator('[data-slot="snooze-menu"]').getByRole('button', { name: 'Until tomorrow' }).click();
        await page.getByText('Snoozed', { exact: true }).waitFor();
        const tomorrow = new Date();
        tomorrow.setDate(tomorrow.getDate() + 1);
        tomorrow.setHours(9, 0, 0, 0);
        assert.deepEqual(inbox.bodies.at(-1), { mutedUntil: tomorrow.toISOString() });
        await until('the snoozed suggestion gone', async () => (await listedIds()).join() === 'sug_3');
        // One already decided elsewhere says so and stays; a plain dismissal sends no time.
        const sug3 = listed.and(page.locator('[data-suggestion="sug_3"]'));
        inbox.refusals.push({ status: 409, code: 'SUGGESTION_NOT_PENDING' });
        await sug3.getByRole('button', { name: 'Move to guarded' }).click();
        await sug3.getByText('This suggestion was already decided').waitFor();
        await sug3.getByRole('button', { name: 'Dismiss' }).click();
        await page.getByText('Suggestion dismissed').waitFor();
        assert.deepEqual(inbox.bodies.at(-1), {});
        await page.locator('[data-slot="org-suggestions"]').waitFor({ state: 'detached' });
        assert.deepEqual(inbox.calls.filter((c) => c.includes('suggestions')).slice(2), ['POST /v2/suggestions/sug_2/dismiss', 'POST /v2/suggestions/sug_3/approve', 'POST /v2/suggestions/sug_3/dismiss']);
        await until('the merge card', async () => (await activeId(page)) === 'm1');
        await card.getByText('Are these the same person?').waitFor();
        await card.getByRole('radio', { name: /^Ada Lovelace/ }).click();
        await card.getByRole('button', { name: 'Merge' }).click();
        await card.locator('[data-slot="merge-receipt"]').waitFor();
        assert.deepEqual(inbox.bodies.at(-1), { decision: 'merge', keepId: 'e2', mergeIds: ['e1'] });
        await shoot(page, `inbox-merge-${colorScheme}`);
        inbox.refusals.push({ status: 409, code: 'MERGE_IN_PROGRESS' });
        await card.getByRole('button', { name: 'Undo' }).click();
        await card.getByText('Still finishing the merge — try Undo again in a moment.').waitFor();
        await card.getByRole('button', { name: 'Undo' }).click();
        await card.getByRole('button', { name: 'Keep separate' }).waitFor();
        assert.deepEqual(inbox.calls.filter((c) => c.includes('entity-merge')), ['POST /v2/inbox/m1/entity-merge', 'POST /v2/inbox/m1/entity-merge/undo', 'POST /v2/inbox/m1/entity-merge/undo']);
      } finally {
        await client.close();
      }
    }
  });
});

describe('menubar window', () => {
  it('summary, rows and "At work" under the menubar grants; Escape hides it', async () => {
    const items = [
      ...[1, 2, 3, 4, 5].map((n) => inboxItem(`a${n}`, 'approval', { payload: { gateId: `g${n}` }, liveness: n === 1 ? 'lapsed' : 'live', actor: { kind: 'agent', agentId: n === 1 ? 'ag_scout' : 'ag_ledger' } })),
      inboxItem('q1', 'update', { actor: { kind: 'human', id: 'mem_9' } }), inboxItem('q2', 'update', { actor: { kind: 'system' } }),
    ];
    for (const colorScheme of ['light', 'dark']) {
      const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
      try {
        client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
        client.shell.seedSession('ada@example.com');
        const inbox = installInbox(client.cloud, items);
        inbox.executing = [{ kind: 'in_progress', runId: 'r1', agentId: 'ag_ghost', startedAt: new Date().toISOString() }, { kind: 'in_progress', runId: 'r2', agentId: 'ag_scout', startedAt: new Date().toISOString() }];
        const page = await client.open('menubar', '/?window=menubar');
        await page.setViewportSize({ width: 360, height: 500 });
        const summary = page.locator('[data-slot="menubar-summary"]');
        await summary.waitFor();
        assert.equal((await summary.innerText()).replace(/\s+/g, ' ').trim(), '5 need you · 7 open');
        assert.equal(await page.locator('[data-slot="menubar-row"]').count(), 3);
        // Ledger waits on live gates; Scout's only gate lapsed, so Scout is working; an agent missing from the directory is not listed.
        const atWork = page.locator('[data-slot="menubar-agent"]');
        await until('two agents at work', async () => (await atWork.count()) === 2);
        assert.deepEqual(await atWork.evaluateAll((els) => els.map((e) => e.innerText.replace(/\s+/g, ' ').trim())), ['L Ledger Needs you', 'S Scout Agent working']);
        assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgba(0, 0, 0, 0)');
        if (shots) await page.screenshot({ path: path.join(shots, `menubar-${colorScheme}.png`) });
        assert.deepEqual(client.shell.refusals, []);
        const hides = client.shell.named('hide_menubar_window').length;
        // Escape is taken as handled: an unhandled key goes back to the native
        // window, which is hidden by then.
        await page.evaluate(() => window.addEventListener('keydown', (e) => { window.__escapeHandled = e.defaultPrevented; }));
        await page.keyboard.press('Escape');
        await until('hidden', async () => client.shell.named('hide_menubar_window').length === hides + 1);
        assert.equal(await page.evaluate(() => window.__escapeHandled), true);
        await page.locator('[data-slot="menubar-row"]').first().click();
        await until('main presented', async () => client.shell.named('present_main_window').length === 1);
        assert.deepEqual(client.shell.refusals, []);
      } finally {
        await client.close();
      }
    }
  });

  it('four quick reads read "4 open" with no rows', async () => {
    const client = await newClient(env.browser, env.site.baseUrl);
    try {
      client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
      client.shell.seedSession('ada@example.com');
      installInbox(client.cloud, [1, 2, 3, 4].map((n) => inboxItem(`q${n}`, 'update')));
      const page = await client.open('menubar', '/?window=menubar');
      const summary = page.locator('[data-slot="menubar-summary"]');
      await summary.waitFor();
      assert.equal((await summary.innerText()).trim(), '4 open');
      assert.equal(await page.locator('[data-slot="menubar-row"]').count(), 0);
    } finally {
      await client.close();
    }
  });
});
