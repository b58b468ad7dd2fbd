import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { newClient, useBrowser, waitForAccount, until } from './harness.mjs';

const env = useBrowser();
const shots = process.env.WENDRAL_PAGE_SHOTS || null;

// A queue of scripts, one per chat stream the page opens (thread streams are driven apart).
function scripted(client, scripts) {
  client.shell.onStream = async (st) => {
    if (st.cmd === 'thread_stream_subscribe') return;
    const script = scripts.shift();
    if (script) await script(st);
  };
}

async function chatClient(colorScheme = 'light') {
  const client = await newClient(env.browser, env.site.baseUrl, { colorScheme });
  client.cloud.addAccount('ada@example.com', 'pw', { displayName: 'Ada' });
  client.shell.seedSession('ada@example.com');
  client.confirms = [];
  client.stops = [];
  client.cloud.on(({ method, path: p, body }) => {
    if (method === 'GET' && p.startsWith('/v2/conversations')) return { status: 200, body: { data: [], pagination: { hasMore: false, nextCursor: null } } };
    if (method === 'POST' && /^\/v2\/assistant\/turns\/[^/]+\/confirm$/.test(p)) {
      client.confirms.push(body);
      return { status: 200, body: { data: { ok: true } } };
    }
    if (method === 'POST' && p === '/v2/assistant/stop') {
      client.stops.push(body);
      return { status: 200, body: { data: { ok: true } } };
    }
    return undefined;
  });
  const page = await client.open('main', '/chat');
  await waitForAccount(page, 'Ada', 'Acme');
  return { client, page };
}

async function type(page, text) {
  const box = page.getByRole('textbox', { name: 'Message' });
  await box.click();
  await box.fill(text);
  await box.press('Enter');
}

async function fullTurn(st, { approved }) {
  await st.send('accepted', { requestId: 'rq_1' });
  await st.send('plan', { intent: 'answer', threadId: 'th_w', plan: {} });
  for (const w of ['Checking ', 'the sheet ', 'first.']) await st.send('reasoning', { text: w });
  await st.send('step_start', { callId: 'r1', toolName: 'run_command', args: { command: 'ls reports' } });
  await st.send('step_finish', { callId: 'r1', result: 'q3.xlsx\nq4.xlsx' });
  await st.send('step_start', { callId: 'r2', toolName: 'run_command', args: { command: 'wc -l q4.xlsx' } });
  await st.send('step_finish', { callId: 'r2', result: '42 q4.xlsx' });
  await st.send('reasoning', { text: 'Now the tracker.' });
  await st.send('step_start', { callId: 's1', toolName: 'linear__search_issues', args: { query: 'Q4' }, serverSlug: 'linear' });
  await st.send('reasoning', { text: 'And the notes.' });
  await st.send('step_start', { callId: 's2', toolName: 'read_notes', args: { title: 'Q4 notes' } });
  await st.send('step_finish', { callId: 's1', result: { results: [1, 2, 3] } });
  await st.send('step_finish', { callId: 's2', result: { ok: true } });
  for (const w of ['Revenue ', 'grew ', 'in every ', 'region.']) await st.send('token', { text: w });
  await st.send('step_start', { callId: 'x1', toolName: 'gmail__send_email', args: { to: 'board' }, serverSlug: 'gmail' });
  await st.send('confirm', { confirmId: 'cf_1', summary: 'Send the summary to the board', toolName: 'send_email' });
  await approved;
  await st.send('confirm_resolved', { confirmId: 'cf_1', approved: true, by: 'user' });
  await st.send('step_finish', { callId: 'x1', result: { sent: true } });
  await st.send('token', { text: ' I sent the summary.' });
  await st.send('final', { text: 'Revenue grew in every region. I sent the summary.', usage: { inputTokens: 900, outputTokens: 40 }, model: 'stand-in' });
  await st.send('done');
  st.end();
}

describe('chat', () => {
  for (const scheme of ['light', 'dark']) {
    it(`a full turn in the ${scheme} theme: reasoning, one terminal for two commands, a merged run of tools, an approval`, async () => {
      const { client, page } = await chatClient(scheme);
      let approve;
      const approved = new Promise((r) => (approve = r));
      scripted(client, [(st) => fullTurn(st, { approved })]);
      await type(page, 'Summarise the quarter');
      const body = client.shell.named('chat_stream')[0].args.body;
      assert.equal(body.text, 'Summarise the quarter');
      assert.deepEqual(body.mentions, []);
      assert.match(body.idempotencyKey, /^turn_msg_[0-9a-f-]{36}$/);

      const msg = page.locator('[data-slot="chat-message-assistant"]').last();
      const card = msg.locator('[data-slot="chat-inline-approval"]');
      await card.getByText('This action wants to use send_email from gmail').waitFor();
      assert.equal(await page.locator('[data-slot="chat-page"]').getAttribute('data-turn-state'), 'awaiting_confirm');
      // Two terminal commands make one terminal; reasoning, tool, reasoning, tool make one run after merged reasoning.
      assert.equal(await msg.locator('[data-slot="chat-terminal"]').getAttribute('data-count'), '2');
      assert.equal(await msg.locator('[data-slot="chat-tool-run"]').getAttribute('data-count'), '2');
      const reasoning = msg.locator('[data-slot="chat-reasoning"]');
      assert.equal(await reasoning.count(), 2);
      await reasoning.nth(1).locator('button').click();
      assert.match(await reasoning.nth(1).textContent(), /Now the tracker\.\s*And the notes\./);
      assert.equal(await page.getByPlaceholder('Answer the card above, or reply here — this sends now.').count(), 1);
      assert.equal(await msg.locator('[data-slot="chat-tool-row"][data-status="complete"] [data-slot="tool-status"]').last().textContent(), 'Waiting for approval');
      // The inline card is in view, so no docked copy.
      assert.equal(await page.locator('[data-slot="chat-docked-approval"]').count(), 0);
      if (shots) await page.screenshot({ path: path.join(shots, `chat-approval-${scheme}.png`) });

      // A turn held at its approval for over 1.2 s says so while it waits, and so
      // has worked long enough to be labelled by its time once it ends.
      await msg.locator('[data-slot="chat-turn-clock"][data-live="true"]', { hasText: 'Waiting for your OK…' }).waitFor();
      await card.getByRole('button', { name: 'Approve' }).click();
      await until('the decision', () => client.confirms.length === 1);
      assert.deepEqual(client.confirms[0], { confirmId: 'cf_1', approve: true });
      approve();
      await page.locator('[data-slot="chat-page"][data-turn-state="idle"]').waitFor();
      await msg.getByText('I sent the summary.').waitFor();
      assert.deepEqual(await msg.locator('[data-slot="chat-markdown"]').allTextContents(), ['Revenue grew in every region.', ' I sent the summary.'.trim()]);
      assert.equal(await msg.locator('[data-slot="chat-inline-approval"]').count(), 0);
      assert.match(await msg.locator('[data-slot="chat-turn-clock"]').textContent(), /^Worked for \d+s$/);
      if (shots) await page.screenshot({ path: path.join(shots, `chat-done-${scheme}.png`) });
      // A turn that made no live view leaves the view frame and its source guard unloaded.
      const scripts = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name.split('/').pop()).filter((n) => n.endsWith('.js')));
      assert.ok(scripts.some((n) => n.startsWith('ChatScreen-')), scripts.join(' '));
      assert.deepEqual(scripts.filter((n) => n.startsWith('ViewFrame-')), []);
      assert.deepEqual(client.shell.pageErrors ?? [], []);
      await client.close();
    });
  }

  it('stop settles at once, asks the cloud to stop, and later tokens change nothing', async () => {
    const { client, page } = await chatClient();
    let stream;
    scripted(client, [async (st) => {
      stream = st;
      await st.send('plan', { intent: 'answer', threadId: 'th_w', plan: {} });
      await st.send('token', { text: 'Working on a long ' });
    }]);
    await type(page, 'Write a long report');
    const msg = page.locator('[data-slot="chat-message-assistant"]').last();
    await msg.getByText('Working on a long').waitFor();
    await page.getByRole('textbox', { name: 'Message' }).press('Escape');
    await page.locator('[data-slot="chat-page"][data-turn-state="idle"]').waitFor();
    await msg.locator('[data-slot="chat-stopped"]', { hasText: 'Stopped by you before it answered.' }).waitFor();
    await until('the stop request', () => client.stops.length === 1);
    assert.equal(client.stops[0].threadId, 'th_w');
    assert.match(client.stops[0].turnKey, /^turn_msg_/);
    assert.ok(stream.ended, 'the stream was unsubscribed');
    await client.shell.streams[0].send('token', { text: 'LATE' });
    assert.equal(await msg.getByText('LATE').count(), 0);
    await client.close();
  });

  it('a failed turn offers Retry, which sends the same turn again', async () => {
    const { client, page } = await chatClient();
    scripted(client, [
      async (st) => {
        await st.send('error', { message: 'The model is overloaded right now.' });
        await st.send('done');
        st.end();
      },
      async (st) => {
        await st.send('token', { text: 'Second time lucky.' });
        await st.send('done');
        st.end();
      },
    ]);
    await type(page, 'Try this');
    const error = page.locator('[data-slot="chat-message-system"][data-label="error"]');
    await error.getByText('The model is overloaded right now.').waitFor();
    await error.getByRole('button', { name: 'Retry' }).click();
    await page.getByText('Second time lucky.').waitFor();
    const bodies = client.shell.named('chat_stream').map((c) => c.args.body);
    assert.equal(bodies.length, 2);
    assert.equal(bodies[1].idempotencyKey, bodies[0].idempotencyKey);
    assert.equal(await page.locator('[data-slot="chat-message-user"]').count(), 1);
    assert.equal(await error.count(), 0);
    await client.close();
  });

  it('while a reply streams five follow-ups queue, a sixth is refused and stays in the composer, and the queue drains in order', async () => {
    const { client, page } = await chatClient();
    let first;
    const scripts = [async (st) => {
      first = st;
      await st.send('token', { text: 'Thinking about it' });
    }];
    for (let i = 1; i <= 5; i++) {
      scripts.push(async (st) => {
        await st.send('token', { text: `Answer ${i}` });
        await st.send('done');
        st.end();
      });
    }
    scripted(client, scripts);
    await type(page, 'First');
    await page.getByText('Thinking about it').waitFor();
    for (let i = 1; i <= 5; i++) await type(page, `Follow-up ${i}`);
    const queued = page.locator('[data-slot="chat-queued-turn"]');
    await until('five queued turns', async () => (await queued.count()) === 5);
    assert.equal(await queued.first().textContent(), 'Follow-up 1Queued · sends when this reply finishesStop and sendEditDiscard');
    await type(page, 'Follow-up 6');
    await page.getByText('Five messages are queued already. Wait for this reply to finish.').waitFor();
    assert.equal(await page.getByRole('textbox', { name: 'Message' }).inputValue(), 'Follow-up 6');
    assert.equal(await page.getByPlaceholder('Add a follow-up — it sends when this reply finishes.').count(), 1);

    await first.send('done');
    first.end();
    await page.getByText('Answer 5').waitFor();
    const texts = client.shell.named('chat_stream').map((c) => c.args.body.text);
    assert.deepEqual(texts, ['First', 'Follow-up 1', 'Follow-up 2', 'Follow-up 3', 'Follow-up 4', 'Follow-up 5']);
    assert.equal(await queued.count(), 0);
    await client.close();
  });

  it('the list heads today\u2019s messages, jumps to the latest with a count of new replies, and finds text across messages', async () => {
    const { client, page } = await chatClient();
    const long = Array.from({ length: 120 }, (_, i) => `Line ${i} of the quarterly summary.\n\n`).join('');
    scripted(client, [
      async (st) => {
        await st.send('token', { text: long });
        await st.send('done');
        st.end();
      },
      async (st) => {
        await st.send('token', { text: 'The second summary.' });
        await st.send('done');
        st.end();
      },
    ]);
    await type(page, 'Summarise the quarter');
    await page.getByText('Line 119 of the quarterly summary.').waitFor();
    assert.deepEqual(await page.locator('[data-slot="chat-day"]').allTextContents(), ['Today']);
    assert.equal(await page.locator('[data-slot="chat-new-divider"]').count(), 0);
    const jump = page.locator('[data-slot="chat-jump-latest"]');
    assert.equal(await jump.count(), 0);

    const list = page.locator('[data-slot="chat-messages"]');
    await list.evaluate((el) => { el.scrollTop = 0; el.dispatchEvent(new Event('scroll')); });
    await jump.getByText('Latest').waitFor();
    await type(page, 'And the second one?');
    await jump.getByText('1 new').waitFor();
    await page.getByText('The second summary.').waitFor({ state: 'attached' });
    await jump.click();
    await until('the jump button to go', async () => (await jump.count()) === 0);
    assert.ok(await list.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 80));

    await page.keyboard.press('Control+f');
    const find = page.getByRole('textbox', { name: 'Find in chat' });
    await find.waitFor();
    const count = page.locator('[data-slot="chat-find-count"]');
    await find.fill('SUMMAR');
    await until('every match', async () => (await count.textContent()) === '1 of 122');
    if (shots) await page.screenshot({ path: path.join(shots, 'chat-find-light.png') });
    const current = page.locator('[data-find="current"]');
    assert.equal(await current.getAttribute('data-message-id'), await page.locator('[data-slot="chat-message-user"]').first().evaluate((el) => el.closest('[data-message-id]').dataset.messageId));
    await find.press('Shift+Enter');
    assert.equal(await count.textContent(), '122 of 122');
    assert.ok(await current.isVisible());
    await find.press('Enter');
    assert.equal(await count.textContent(), '1 of 122');
    await find.fill('no such words');
    assert.equal(await count.textContent(), 'No matches');
    await find.press('Escape');
    assert.equal(await find.count(), 0);
    assert.equal(await page.locator('[data-find]').count(), 0);
    await client.close();
  });

  it('the live-work pill follows a turn, and a turn that finishes while another chat is open stays as Done — open until opened', async () => {
    const { client, page } = await chatClient();
    let first;
    let second;
    scripted(client, [
      async (st) => { first = st; await st.send('token', { text: 'Looking at the sheet' }); },
      async (st) => { second = st; await st.send('token', { text: 'On it' }); },
    ]);
    const pill = page.locator('[data-slot="live-work-pill"]');
    assert.equal(await pill.count(), 0);
    await type(page, 'Check the Q3 sheet');
    await page.getByText('Looking at the sheet').waitFor();
    assert.equal(await pill.getAttribute('aria-label'), 'Show live work: Wendral is working on Check the Q3 sheet');
    await first.send('done');
    first.end();
    await until('the pill to go once the turn ends in view', async () => (await pill.count()) === 0);

    await type(page, 'Now the Q4 one');
    await page.getByText('On it').waitFor();
    await page.getByRole('button', { name: 'New chat' }).click();
    await page.locator('[data-slot="chat-greeting"]').waitFor();
    await second.send('token', { text: ' — finished.' });
    await second.send('done');
    second.end();
    await until('the finished pill', async () => (await pill.getAttribute('aria-label').catch(() => null)) === 'Show live work: Wendral finished');
    await pill.click();
    const row = page.locator('[data-slot="live-work-row"]');
    assert.equal(await row.count(), 1);
    assert.match(await row.textContent(), /Wendral Now the Q4 one.*Check the Q3 sheet · Done — open/);
    if (shots) await page.screenshot({ path: path.join(shots, 'chat-live-work-light.png') });
    await row.getByRole('button').first().click();
    await page.getByText('On it — finished.').waitFor();
    await until('the pill to go once opened', async () => (await pill.count()) === 0);
    await client.close();
  });

  it('the @ picker addresses one agent and prewarms it once; the / picker clears the chat and sends to a space', async () => {
    const { client, page } = await chatClient();
    const agents = [{ id: 'agt_analyst', displayName: 'Ada Analyst', name: 'Analyst', slug: 'analyst' }, { id: 'agt_writer', displayName: 'Wren Writer', name: 'Writer' }];
    const prewarms = [];
    client.cloud.on(({ method, path: p }) => {
      if (method === 'GET' && p.startsWith('/v2/orgs/org_1/members?')) {
        assert.match(p, /kind=agent/);
        return { status: 200, body: { data: agents, pagination: { hasMore: false, nextCursor: null } } };
      }
      if (method === 'GET' && p.startsWith('/v2/members/me/spaces')) return { status: 200, body: { data: [{ id: 'spc_fin', name: 'Finance', label: 'finance' }], pagination: { hasMore: false, nextCursor: null } } };
      if (method === 'POST' && /^\/v2\/agents\/[^/]+\/prewarm$/.test(p)) {
        prewarms.push(p);
        return { status: 200, body: { data: {} } };
      }
      return undefined;
    });
    scripted(client, [async (st) => { await st.send('token', { text: 'Numbers are in.' }); await st.send('done'); st.end(); }, async (st) => { await st.send('done'); st.end(); }]);
    const box = page.getByRole('textbox', { name: 'Message' });
    const listbox = page.getByRole('listbox', { name: 'Mention' });
    const selected = () => listbox.locator('[aria-selected="true"]').textContent();
    await box.click();
    await page.keyboard.type('Tell @');
    await listbox.getByText('Wren Writer').waitFor();
    assert.deepEqual(await listbox.getByRole('option').allTextContents(), ['Wendral', 'Ada Analyst', 'Wren Writer']);
    assert.equal(await selected(), 'Wendral');
    await page.keyboard.press('ArrowUp');
    assert.equal(await selected(), 'Wren Writer');
    await page.keyboard.press('ArrowDown');
    assert.equal(await selected(), 'Wendral');
    await page.keyboard.type('analy');
    if (shots) await page.screenshot({ path: path.join(shots, 'chat-mention-picker-light.png') });
    assert.deepEqual(await listbox.getByRole('option').allTextContents(), ['Ada Analyst']);
    await page.keyboard.press('Enter');
    assert.equal(await listbox.count(), 0);
    assert.equal(await box.inputValue(), 'Tell ');
    assert.equal(await page.locator('[data-slot="chat-mention-chip"]').textContent(), '@Ada Analyst');
    assert.equal(await box.getAttribute('placeholder'), 'Message Ada Analyst — @mention to switch, or remove the chip…');
    // Addressed to an agent, the model and permission pickers explain why they are off.
    assert.match(await page.locator('[data-slot="chat-model-picker-locked"]').getAttribute('aria-label'), /Agents use the model set on their page\.$/);
    assert.match(await page.locator('[data-slot="chat-permission-picker-locked"]').getAttribute('aria-label'), /Agents follow their own autonomy level\.$/);
    // A second pick of the same agent does not prewarm it again; Escape closes the picker and keeps the text.
    await page.keyboard.type('@ada');
    await listbox.getByText('Ada Analyst').waitFor();
    await page.keyboard.press('Enter');
    await page.keyboard.type('@');
    await listbox.waitFor();
    await page.keyboard.press('Escape');
    assert.equal(await listbox.count(), 0);
    assert.equal(await box.inputValue(), 'Tell @');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('the numbers');
    await page.keyboard.press('Enter');
    await page.getByText('Numbers are in.').waitFor();
    const first = client.shell.named('chat_stream')[0].args.body;
    assert.equal(first.text, 'Tell the numbers');
    assert.deepEqual(first.mentions, ['agt_analyst']);
    assert.equal(first.model, undefined);
    assert.deepEqual(prewarms, ['/v2/agents/agt_analyst/prewarm']);
    await page.locator('[data-slot="chat-page"][data-turn-state="idle"]').waitFor();
    // The reply target stays as a chip for the next message.
    assert.equal(await page.locator('[data-slot="chat-mention-chip"]').textContent(), '@Ada Analyst');

    const commands = page.getByRole('listbox', { name: 'Commands' });
    await box.click();
    await page.keyboard.type('/cle');
    await commands.getByText('Clear chat').waitFor();
    await page.keyboard.press('Enter');
    await page.locator('[data-slot="chat-greeting"]').waitFor();
    assert.equal(await box.inputValue(), '');
    assert.equal(await page.locator('[data-slot="chat-mention-chip"]').count(), 0);
    await page.keyboard.type('/');
    await commands.getByText('finance').waitFor();
    assert.deepEqual(await commands.locator('[role="presentation"]').allTextContents(), ['Spaces']);
    await page.keyboard.type('fin');
    await page.keyboard.press('Enter');
    assert.equal(await page.locator('[data-slot="chat-space-chip"]').textContent(), '#finance');
    assert.match(await page.locator('[data-slot="chat-model-picker-locked"]').getAttribute('aria-label'), /Messages sent to a Space run on Auto\.$/);
    await page.keyboard.type('Budget for Q1');
    await page.keyboard.press('Enter');
    await until('the space turn', () => client.shell.named('chat_stream').length === 2);
    const second = client.shell.named('chat_stream')[1].args.body;
    assert.equal(second.spaceId, 'spc_fin');
    assert.deepEqual(second.mentions, []);
    assert.equal(await page.locator('[data-slot="chat-space-chip"]').count(), 0);
    if (shots) await page.screenshot({ path: path.join(shots, 'chat-pickers-light.png') });
    assert.deepEqual(client.shell.pageErrors ?? [], []);
    await client.close();
  });

  it('the model, effort and permission pickers shape the next turn; full access is for owners and admins', async () => {
    const { client, page } = await chatClient('dark');
    scripted(client, [async (st) => { await st.send('done'); st.end(); }]);
    const model = page.locator('[data-slot="chat-model-picker"]');
    assert.equal(await model.textContent(), 'Auto');
    await model.click();
    await page.getByRole('menuitemcheckbox', { name: 'Glm 5.2' }).click();
    assert.equal(await model.textContent(), 'Glm 5.2');
    const effort = page.locator('[data-slot="chat-effort-picker"]');
    await effort.click();
    assert.deepEqual(await page.getByRole('menuitemcheckbox').allTextContents(), ['Auto', 'High', 'Max', 'Off']);
    await page.getByRole('menuitemcheckbox', { name: 'Max' }).click();
    assert.equal(await effort.textContent(), 'Max');
    const permission = page.locator('[data-slot="chat-permission-picker"]');
    await permission.click();
    const full = page.getByRole('menuitemcheckbox', { name: /Full access/ });
    assert.match(await full.textContent(), /Owner or admin only/);
    assert.equal(await full.getAttribute('data-disabled'), '');
    if (shots) await page.screenshot({ path: path.join(shots, 'chat-permissions-dark.png') });
    await page.getByRole('menuitemcheckbox', { name: /Auto-review/ }).click();
    assert.equal(await permission.textContent(), 'Auto-review');
    await type(page, 'Plan the offsite');
    await until('the turn', () => client.shell.named('chat_stream').length === 1);
    const body = client.shell.named('chat_stream')[0].args.body;
    assert.deepEqual([body.model, body.enableThinking, body.thinkingLevel, body.permissionMode], ['glm-5-2', true, 'max', 'auto-review']);
    await client.close();
  });

  it('the conversation follows its thread stream: an entry from elsewhere joins it, and a stream error shows until the next frame', async () => {
    const { client, page } = await chatClient();
    scripted(client, [async (st) => {
      await st.send('plan', { intent: 'answer', threadId: 'th_w', plan: {} });
      await st.send('token', { text: 'Here you go.' });
      await st.send('done');
      st.end();
    }]);
    await type(page, 'Start the brief');
    await page.getByText('Here you go.').waitFor();
    await until('the thread stream', () => client.shell.streams.some((s) => s.cmd === 'thread_stream_subscribe' && !s.ended));
    const thread = client.shell.streams.find((s) => s.cmd === 'thread_stream_subscribe');
    assert.equal(thread.args.threadId, 'th_w');
    const channel = Number(String(thread.args.onFrame).split(':')[1]);
    const frame = (type, data) => page.evaluate(([i, f]) => window.__mockFrame(i, f), [channel, { type, data }]);
    const convId = client.shell.named('chat_stream')[0].args.body.conversationId;
    await frame('entry', { id: 'ent_phone', entryType: 'message', authorKind: 'human', authorId: 'm_ada', payload: { text: 'Also add the appendix', conversationId: convId }, createdAt: new Date().toISOString() });
    await page.locator('[data-slot="chat-message-user"]', { hasText: 'Also add the appendix' }).waitFor();
    await frame('stream_error', { code: 'http_503' });
    const status = page.locator('[data-slot="chat-live-status"]');
    await status.getByText('Reconnecting to live updates…').waitFor();
    await frame('heartbeat', null);
    await until('the banner to go', async () => (await status.count()) === 0);
    // A new chat leaves the thread: its stream is unsubscribed.
    await page.getByRole('button', { name: 'New chat' }).click();
    await until('the unsubscribe', () => thread.ended);
    await client.close();
  });

  it('an answer\'s legal sources show as chips; a decision opens its view beside the chat, a statute the browser', async () => {
    const { client, page } = await chatClient();
    const asked = [];
    client.cloud.on(({ method, path: p }) => {
      const m = /^\/v2\/legal\/decisions\/([^/?]+)\?sayfa=(\d+)$/.exec(p);
      if (method !== 'GET' || !m) return undefined;
      asked.push(`${decodeURIComponent(m[1])}@${m[2]}`);
      if (m[1] === 'gone') return { status: 404, body: { error: { code: 'NOT_FOUND', message: 'no such decision' } } };
      return { status: 200, body: { data: {
        source: 'yargitay', court: 'Yargıtay 9. Hukuk Dairesi', esasNo: '2021/1234', kararNo: '2022/567', basvuruNo: null, date: '2022-03-14',
        label: 'İşçilik alacağı', viewerUrl: null, officialUrl: 'https://karararama.example/k/567', text: `Sayfa ${m[2]} metni.`,
      } } };
    });
    const opened = [];
    client.shell.overrides.set('open_external', (args) => { opened.push(args.url); return null; });
    const citations = [
      { kind: 'decision', id: 'yargitay:9hd-2021-1234', court: 'Yargıtay 9. HD', esasNo: '2021/1234', kararNo: '2022/567', page: 2 },
      { kind: 'statute', title: 'İş Kanunu m. 41', url: 'https://mevzuat.example/4857' },
      { kind: 'link', title: 'Bad link', url: 'javascript:alert(1)' },
      { kind: 'decision', id: 'gone', label: 'AYM 2019/10' },
      { kind: 'link', title: 'Rehber', url: 'https://rehber.example/' },
    ];
    scripted(client, [async (st) => {
      await st.send('token', { text: 'İspat yükü işçidedir.' });
      await st.send('final', { text: 'İspat yükü işçidedir.', usage: { inputTokens: 10, outputTokens: 4 }, model: 'stand-in', citations });
      await st.send('done');
      st.end();
    }]);
    await type(page, 'Fazla mesai emsal kararları');
    const msg = page.locator('[data-slot="chat-message-assistant"]').last();
    const chips = msg.locator('[data-slot="source-chip"]');
    await chips.first().waitFor();
    // The link that is not a web link is left out; three chips show, the fourth behind "+1".
    assert.deepEqual(await chips.allTextContents(), ['DecisionYargıtay 9. HD E. 2021/1234, K. 2022/567p. 2', 'Statuteİş Kanunu m. 41', 'DecisionAYM 2019/10']);
    await msg.getByRole('button', { name: 'Show 4 sources for this reply' }).first().click();
    assert.equal(await chips.count(), 4);
    assert.equal(await msg.getByRole('button', { name: 'Sources' }).getAttribute('title'), 'Show 4 sources for this reply');

    await chips.nth(1).click();
    await until('the statute in the browser', () => opened.length === 1);
    assert.deepEqual(opened, ['https://mevzuat.example/4857']);

    await chips.first().click();
    const panel = page.locator('[data-slot="chat-document-panel"]');
    const view = panel.locator('[data-slot="legal-decision"][data-state="ready"]');
    await view.waitFor();
    assert.equal(await view.locator('h2').textContent(), 'Yargıtay 9. Hukuk Dairesi');
    assert.equal(await view.locator('[data-slot="legal-decision-text"]').textContent(), 'Sayfa 2 metni.');
    await view.getByRole('button', { name: 'Next page' }).click();
    await view.locator('[data-slot="legal-decision-text"]', { hasText: 'Sayfa 3 metni.' }).waitFor();
    assert.deepEqual(asked, ['yargitay:9hd-2021-1234@2', 'yargitay:9hd-2021-1234@3']);
    if (shots) await page.screenshot({ path: path.join(shots, 'chat-legal-decision.png') });
    await panel.getByRole('button', { name: 'Close' }).click();
    await until('the panel to close', async () => (await panel.count()) === 0);

    // A decision the records no longer hold says so in the panel.
    await chips.nth(2).click();
    await panel.locator('[data-slot="legal-decision"][data-state="not-found"]').getByText('This decision wasn’t found.').waitFor();
    assert.deepEqual(client.shell.pageErrors ?? [], []);
    await client.close();
  });

  for (const scheme of ['light', 'dark']) {
    it(`citation markers in an answer draw as inline citations of its sources (${scheme})`, async () => {
      const { client, page } = await chatClient(scheme);
      const opened = [];
      client.shell.overrides.set('open_external', (args) => { opened.push(args.url); return null; });
      client.cloud.on(({ method, path: p }) => (method === 'GET' && p.startsWith('/v2/legal/decisions/') ? { status: 200, body: { data: {
        source: 'yargitay', court: 'Yargıtay 9. Hukuk Dairesi', esasNo: '2021/1234', kararNo: '2022/567', basvuruNo: null, date: '2022-03-14',
        label: 'İşçilik alacağı', viewerUrl: null, officialUrl: null, text: 'Sayfa 2 metni.',
      } } } : undefined));
      const citations = [
        { kind: 'decision', id: 'yargitay-9hd-2021-1234', court: 'Yargıtay 9. HD', esasNo: '2021/1234', kararNo: '2022/567', page: 2 },
        { kind: 'file', fileId: 'att_sozlesme', name: 'sozlesme.pdf', mimeType: 'application/pdf', page: 3, pageTo: 5 },
        { kind: 'statute', title: 'İş Kanunu m. 41', url: 'https://mevzuat.example/4857' },
      ];
      const text = [
        'İmzalı bordroda tahakkuk bulunan aylar için ispat yükü işçidedir [1].',
        '',
        '- Sözleşme fazla çalışmayı ücrete dahil eder [2][3].',
        '- Kayıtlar `rows[1]` ve [4] olarak kalır; [kaynak](https://rehber.example/) [3]',
      ].join('\n');
      scripted(client, [async (st) => {
        await st.send('token', { text });
        await st.send('final', { text, usage: { inputTokens: 10, outputTokens: 30 }, model: 'stand-in', citations });
        await st.send('done');
        st.end();
      }]);
      await type(page, 'Fazla mesai kimde ispat edilir?');
      const msg = page.locator('[data-slot="chat-message-assistant"]').last();
      const marks = msg.locator('[data-slot="chat-markdown"] [data-slot="citation-mark"]');
      await marks.first().waitFor();
      assert.deepEqual(await marks.allTextContents(), ['Yargıtay 9. HD E. 2021/1234, K. 2022/567p. 2', 'sozlesme.pdfpp. 3–5+1', 'İş Kanunu m. 41']);
      assert.deepEqual(await Promise.all((await marks.all()).map((m) => m.getAttribute('aria-label'))), [
        'Source: Yargıtay 9. HD E. 2021/1234, K. 2022/567, p. 2',
        'Source: sozlesme.pdf, pp. 3–5; İş Kanunu m. 41',
        'Source: İş Kanunu m. 41',
      ]);
      // Code, a number past the sources and the text of a link keep their brackets.
      const body = await msg.locator('[data-slot="chat-markdown"]').textContent();
      assert.match(body, /Kayıtlar rows\[1\] ve \[4\] olarak kalır; kaynak/);
      assert.equal(await msg.locator('[data-slot="chat-markdown"] code').textContent(), 'rows[1]');
      assert.equal(await msg.locator('[data-slot="chat-markdown"] a').textContent(), 'kaynak');
      // The chips under the answer still list every source.
      assert.equal(await msg.locator('[data-slot="source-chip"]').count(), 3);
      if (shots) await page.screenshot({ path: path.join(shots, `chat-inline-citations-${scheme}.png`) });

      await marks.nth(2).click();
      await until('the statute in the browser', () => opened.length === 1);
      assert.deepEqual(opened, ['https://mevzuat.example/4857']);
      await marks.first().click();
      const panel = page.locator('[data-slot="chat-document-panel"]');
      await panel.locator('[data-slot="legal-decision"][data-state="ready"] [data-slot="legal-decision-text"]', { hasText: 'Sayfa 2 metni.' }).waitFor();
      assert.deepEqual(client.shell.pageErrors ?? [], []);
      await client.close();
    });
  }

  for (const scheme of ['light', 'dark']) {
    it(`in the ${scheme} theme a streaming answer's text is drawn as markdown while rows keep joining it every frame, and rows still waiting when it ends are all drawn`, async () => {
      const { client, page } = await chatClient(scheme);
      let stream;
      scripted(client, [(st) => void (stream = st)]);
      const box = page.getByRole('textbox', { name: 'Message' });
      await box.fill('Walk me through it');
      // Writing loads the markdown renderer while the page is idle; once it is in, no text of the answer shows unformatted.
      await until('the renderer', () => page.evaluate(() => performance.getEntriesByType('resource').some((e) => /\/Markdown-[^/]*\.js$/.test(e.name))));
      await page.evaluate(async () => {
        for (let i = 0; i < 2; i++) await new Promise((r) => requestIdleCallback(r));
        window.__unformatted = 0;
        new MutationObserver(() => {
          const plain = [...document.querySelectorAll('[data-slot="chat-message-assistant"] .whitespace-pre-wrap')].filter((el) => !el.closest('[data-slot="chat-markdown"], [data-slot="chat-reasoning"]'));
          window.__unformatted += plain.length;
        }).observe(document.body, { childList: true, subtree: true, characterData: true });
      });
      await box.press('Enter');
      await until('the stream', () => stream);
      const channel = Number(String(stream.args.onFrame).split(':')[1]);
      // From inside the page, a frame or more per display frame: text, a
      // reasoning line or a finished call; the answer's first words are bold.
      const words = await page.evaluate(async (ch) => {
        const send = (kind, data) => window.__mockFrame(ch, { kind, data });
        const frame = () => new Promise((r) => requestAnimationFrame(r));
        send('token', { text: '**First** ' });
        const words = ['First'];
        for (let i = 0; i < 60; i++) {
          await frame();
          send('token', { text: `word${i} ` });
          words.push(`word${i}`);
          if (i % 2 === 0) send('reasoning', { text: `weighing ${i}. ` });
          else {
            send('step_start', { callId: `c${i}`, toolName: 'search_docs', args: { q: i } });
            send('step_finish', { callId: `c${i}`, result: { results: [i] } });
          }
        }
        return words;
      }, channel);
      const msg = page.locator('[data-slot="chat-message-assistant"][data-live="true"]');
      // Every word so far is in the answer's markdown within a few frames, the first one bold, while it still streams.
      const drawn = () => msg.locator('[data-slot="chat-markdown"]').allTextContents().then((t) => t.join(' ').split(/\s+/).filter(Boolean));
      await until('the words drawn as markdown', async () => (await drawn()).length === words.length, 2_000);
      assert.deepEqual(await drawn(), words);
      assert.equal(await msg.locator('[data-slot="chat-markdown"] strong').first().textContent(), 'First');
      assert.equal(await page.evaluate(() => window.__unformatted), 0);
      if (shots) await page.screenshot({ path: path.join(shots, `chat-streaming-${scheme}.png`) });
      await stream.send('final', { text: words.join(' '), usage: { inputTokens: 5, outputTokens: 61 }, model: 'stand-in' });
      await stream.send('done');
      stream.end();
      const done = page.locator('[data-slot="chat-message-assistant"]').last();
      await page.locator('[data-slot="chat-page"][data-turn-state="idle"]').waitFor();
      await until('every row drawn', async () => (await done.locator('[data-slot="chat-item-pending"]').count()) === 0);
      // The 30 calls, in runs or alone.
      const calls = await done.evaluate((el) => [...el.querySelectorAll('[data-slot="chat-tool-run"]')].reduce((n, r) => n + Number(r.dataset.count), 0)
        + [...el.querySelectorAll('[data-slot="chat-tool-row"]')].filter((r) => !r.closest('[data-slot="chat-tool-run"]')).length);
      assert.equal(calls, 30);
      assert.ok(await done.locator('[data-slot="chat-reasoning"]').count() > 0);
      assert.deepEqual(client.shell.pageErrors ?? [], []);
      await client.close();
    });
  }

  it('at the column’s narrowest width the send and stop hints show whole beside the pickers', async () => {
    const { client, page } = await chatClient();
    let stream;
    scripted(client, [async (st) => { stream = st; await st.send('token', { text: 'On it' }); }]);
    // Shrink the window until the column sits at its minimum.
    const column = page.locator('[data-slot="chat-column"]');
    const columnWidth = async () => (await column.boundingBox()).width;
    // (a narrow window folds the sidebar away, so twice)
    for (let i = 0; i < 2; i++) await page.setViewportSize({ width: page.viewportSize().width - (await columnWidth() - 440), height: 700 });
    assert.equal(Math.round(await columnWidth()), 440);
    const composer = page.locator('[data-slot="chat-composer"]');
    const hint = composer.locator('[data-slot="chat-composer-hint"]');
    const whole = async (text, name) => {
      if (shots) await page.screenshot({ path: path.join(shots, `chat-composer-narrow-${name}.png`) });
      assert.equal((await hint.textContent()).replace(/\s+/g, ' '), text);
      const clipped = await hint.evaluate((el) => {
        const box = el.getBoundingClientRect();
        return el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight
          || [...el.querySelectorAll('*')].some((k) => { const r = k.getBoundingClientRect(); return r.left < box.left - 0.5 || r.right > box.right + 0.5; });
      });
      assert.equal(clipped, false, `${text} is clipped`);
      // The row keeps every control inside the composer.
      const [c, h] = [await composer.boundingBox(), await hint.boundingBox()];
      assert.ok(h.x >= c.x && h.x + h.width <= c.x + c.width, `${text} leaves the composer`);
    };
    // The empty box is as tall as its placeholder wrapped at this width (measured on a copy holding it as text),
    // before a message and while the reply streams; before a message it takes two lines here.
    const box = page.getByRole('textbox', { name: 'Message' });
    const fits = async (when, lines) => {
      const { height, need, line } = await box.evaluate((el) => {
        const copy = el.cloneNode();
        copy.removeAttribute('id');
        Object.assign(copy.style, { position: 'absolute', visibility: 'hidden', height: 'auto', width: `${el.offsetWidth}px` });
        copy.value = el.placeholder;
        el.parentElement.append(copy);
        const need = copy.scrollHeight;
        copy.remove();
        return { height: el.clientHeight, need, line: parseFloat(getComputedStyle(el).lineHeight) };
      });
      assert.ok(height >= need, `the placeholder ${when} is clipped: ${height} px for ${need} px`);
      if (lines) assert.ok(need >= lines * line, `the placeholder ${when} takes ${need} px`);
    };
    await fits('before a message', 2);
    await whole('⏎ to send · ⇧⏎ for new line', 'send');
    const button = composer.locator('[data-action="send"]');
    const [c, b] = [await composer.boundingBox(), await button.boundingBox()];
    assert.ok(b.x + b.width <= c.x + c.width, 'the send button leaves the composer');
    await type(page, 'Summarise the quarter');
    await page.locator('[data-slot="chat-page"][data-turn-state="streaming"]').waitFor();
    await whole('Stop the agent · Esc', 'stop');
    await fits('while the reply streams');
    await stream.send('done');
    stream.end();
    assert.deepEqual(client.shell.pageErrors ?? [], []);
    await client.close();
  });

  it('Shift+Enter breaks the line and Enter sends the whole text', async () => {
    const { client, page } = await chatClient();
    scripted(client, [async (st) => {
      await st.send('done');
      st.end();
    }]);
    const box = page.getByRole('textbox', { name: 'Message' });
    await box.click();
    await page.keyboard.type('line one');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('line two');
    assert.equal(client.shell.named('chat_stream').length, 0);
    await page.keyboard.press('Enter');
    await until('the turn', () => client.shell.named('chat_stream').length === 1);
    assert.equal(client.shell.named('chat_stream')[0].args.body.text, 'line one\nline two');
    await client.close();
  });
});

if (shots) fs.mkdirSync(shots, { recursive: true });
