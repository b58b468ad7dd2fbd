import test from 'node:test';
import assert from 'node:assert/strict';
import { createCloud } from '../lib.mjs';

async function signedIn(base) {
  const r = await fetch(`${base}/v2/auth/sessions`, {
    method: 'POST', headers: { 'content-type': 'application/json' }, body: JSON.stringify({ email: 'ada@wendral.test', password: 'wendral-stand-in-password' }),
  });
  return `Bearer ${(await r.json()).data.token}`;
}

test('space work: threads, composing, tasks, runs, the private assistant and pins answer as the screens expect', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = async (method, path, body) => {
      const r = await fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await r.text();
      return { status: r.status, data: text ? JSON.parse(text).data : null };
    };

    // History after a sequence number; a posted message joins it and the thread's feed.
    assert.deepEqual((await call('GET', '/v2/threads/th_brief/entries?afterSeq=1&limit=100')).data.map((e) => e.id), ['te_2']);
    const posted = await call('POST', '/v2/threads/th_brief/entries', { text: 'Keep it under a page.' });
    assert.equal(posted.status, 201);
    assert.equal(posted.data.threadSeq, 3);
    assert.ok(cloud.state.threadFeedOf('th_brief').events.some((e) => e.data.type === 'entry' && e.data.data.id === posted.data.id));

    // A compose without a named agent needs an owner; one naming @ledger is dispatched to it.
    const open = await call('POST', '/v2/spaces/sp_launch/compose', { text: 'Book the venue', threadId: 'th_brief' });
    assert.deepEqual([open.data.dispatched, open.data.assignee, open.data.needsSetupReason], [false, null, { kind: 'null_assignee' }]);
    const mentioned = await call('POST', '/v2/spaces/sp_launch/compose', { text: '@ledger book the venue' });
    assert.deepEqual([mentioned.data.dispatched, mentioned.data.assignee.agentId, mentioned.data.needsSetupReason], [true, 'ag_ledger', null]);

    for (const [what, method, path, body, status] of [
      ['assigning the open task', 'POST', `/v2/tasks/${open.data.taskId}/assign`, { agentId: 'ag_scout' }, 200],
      ['assigning an unknown agent', 'POST', `/v2/tasks/${open.data.taskId}/assign`, { agentId: 'nobody' }, 404],
      ['an empty answer', 'POST', `/v2/tasks/${open.data.taskId}/answer-clarification`, { answer: ' ' }, 400],
      ['stopping it', 'POST', `/v2/tasks/${open.data.taskId}/stop`, {}, 200],
      ['pausing a running run', 'POST', '/v2/runs/run_draft/pause', {}, 200],
      ['stopping an ended run', 'POST', '/v2/runs/run_facts/stop', {}, 409],
      ['an empty message', 'POST', '/v2/threads/th_brief/entries', { text: '' }, 400],
      ['an unknown thread', 'GET', '/v2/threads/nope', undefined, 404],
      ['a read mark', 'POST', '/v2/spaces/sp_launch/read', { lastReadAtMs: Date.now() }, 204],
      ['pinning a channel', 'POST', '/v2/spaces/sp_launch/artifact-pins', { channelId: 'ch_press' }, 201],
      ['pinning it twice', 'POST', '/v2/spaces/sp_launch/artifact-pins', { channelId: 'ch_press' }, 409],
      ['pinning a stranger artifact', 'POST', '/v2/spaces/sp_launch/artifact-pins', { fileId: 'art_elsewhere' }, 404],
      ['unpinning', 'DELETE', '/v2/spaces/sp_launch/artifact-pins/pin_sheet', undefined, 204],
    ]) assert.equal((await call(method, path, body)).status, status, what);
    assert.equal((await call('GET', `/v2/tasks/${open.data.taskId}`)).data.status, 'cancelled');
    assert.equal((await call('GET', '/v2/runs/run_draft')).data.run.status, 'paused');
    assert.deepEqual((await call('GET', '/v2/runs/run_facts/detail')).data.steps.map((s) => s.toolName), ['web.search', 'sheets.write']);
    assert.deepEqual((await call('GET', '/v2/spaces/sp_launch/artifact-pins')).data.map((p) => p.title), ['#press']);

    // A private answer is shared once; a cut-short one never.
    const turn = (await call('POST', '/v2/chat/turns', { spaceId: 'sp_launch', threadId: 'th_brief', text: 'What is open here?', mentions: [] })).data;
    assert.equal(turn.status, 'completed');
    assert.equal((await call('POST', '/v2/threads/th_brief/wendral/share', { turnId: turn.turnId })).status, 200);
    assert.equal((await call('POST', '/v2/threads/th_brief/wendral/share', { turnId: turn.turnId })).status, 409);
    const cut = (await call('POST', '/v2/chat/turns', { spaceId: 'sp_launch', threadId: 'th_brief', text: 'answer, then get cut short' })).data;
    assert.equal(cut.status, 'cut_short');
    assert.equal((await call('POST', '/v2/threads/th_brief/wendral/share', { turnId: cut.turnId })).status, 409);

    // The thread stream follows the thread's feed from the last event id.
    const ac = new AbortController();
    const stream = await fetch(`${base}/v2/threads/th_brief/stream`, { headers: { authorization: auth, 'last-event-id': 'th-1' }, signal: ac.signal });
    const reader = stream.body.getReader();
    let text = '';
    while (!text.includes('\n\n')) text += new TextDecoder().decode((await reader.read()).value);
    ac.abort();
    assert.match(text, /^id: th-2\nevent: entry\ndata: \{"type":"entry","data":\{"id":"te_/);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('a scheduled task: its schedule rewritten in words, its next runs, its autonomy and a run started now', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = async (method, path, body) => {
      const r = await fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await r.text();
      return { status: r.status, data: text ? JSON.parse(text).data : null };
    };
    for (const [what, method, path, body, status] of [
      ['an empty schedule', 'PATCH', '/v2/tasks/task_digest/schedule', { scheduleNl: '  ' }, 400],
      ['a schedule in words', 'PATCH', '/v2/tasks/task_digest/schedule', { scheduleNl: 'Every Friday at 16:00' }, 200],
      ['an unknown autonomy', 'PATCH', '/v2/tasks/task_digest', { selectedAutonomyLevel: 'reckless' }, 400],
      ['guarded autonomy', 'PATCH', '/v2/tasks/task_digest', { selectedAutonomyLevel: 'guarded' }, 200],
      ['running it now', 'POST', '/v2/scheduled-tasks/task_digest/run-now', {}, 200],
      ['running a task that has no schedule', 'POST', '/v2/scheduled-tasks/task_brief/run-now', {}, 404],
      ['the schedule of an unknown task', 'PATCH', '/v2/tasks/nope/schedule', { scheduleNl: 'daily' }, 404],
    ]) assert.equal((await call(method, path, body)).status, status, what);
    const t = (await call('GET', '/v2/tasks/task_digest')).data;
    assert.deepEqual([t.scheduleText, t.selectedAutonomyLevel], ['Every Friday at 16:00', 'guarded']);
    const next = (await call('GET', '/v2/tasks/task_digest/occurrences')).data;
    assert.equal(next.length, 3);
    assert.equal(Date.parse(next[1].at) - Date.parse(next[0].at), 7 * 86_400_000);
    assert.deepEqual((await call('GET', '/v2/tasks/task_brief/occurrences')).data, []);
    assert.deepEqual(cloud.state.taskCalls.map((c) => c.action), ['schedule', 'autonomy', 'run-now']);
    // A workflow that failed partway resumes at its first unfinished step, once.
    for (const [what, path, status] of [
      ['a running workflow', '/v2/tasks/task_brief/workflow/resume', 409],
      ['a task that is no workflow', '/v2/tasks/task_digest/workflow/resume', 400],
      ['an unknown task', '/v2/tasks/nope/workflow/resume', 404],
      ['the failed recap', '/v2/tasks/task_recap/workflow/resume', 200],
      ['the recap again', '/v2/tasks/task_recap/workflow/resume', 409],
    ]) assert.equal((await call('POST', path, {})).status, status, what);
    const recap = (await call('GET', '/v2/tasks/task_recap')).data;
    assert.equal(recap.status, 'active');
    assert.deepEqual((await call('GET', '/v2/tasks/task_recap/steps')).data.map((st) => st.status), ['done', 'running', 'pending']);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('automations: a condition and an event rewritten in words, paused and removed; each kind is reached only by its own id', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = async (method, path, body) => {
      const r = await fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await r.text();
      return { status: r.status, data: text ? JSON.parse(text).data : null };
    };
    for (const [what, method, path, body, status] of [
      ['an empty condition', 'PATCH', '/v2/scheduled-tasks/st_stock/condition', { conditionNl: ' ' }, 400],
      ['a condition in words', 'PATCH', '/v2/scheduled-tasks/st_stock/condition', { conditionNl: 'Fewer than 50 units of anything' }, 200],
      ['a condition for a task on a plain schedule', 'PATCH', '/v2/scheduled-tasks/task_digest/condition', { conditionNl: 'never' }, 409],
      ['pausing the check', 'PATCH', '/v2/scheduled-tasks/st_stock', { enabled: false }, 200],
      ['a change that says nothing', 'PATCH', '/v2/event-tasks/ev_signup', {}, 400],
      ['an event in words', 'PATCH', '/v2/event-tasks/ev_signup', { eventNl: 'A customer upgrades their plan' }, 200],
      ['an event task by its task id', 'PATCH', '/v2/event-tasks/task_signup', { enabled: false }, 404],
      ['a scheduled task by an event id', 'DELETE', '/v2/scheduled-tasks/ev_signup', undefined, 404],
      ['removing the event', 'DELETE', '/v2/event-tasks/ev_signup', undefined, 204],
      ['removing it again', 'DELETE', '/v2/event-tasks/ev_signup', undefined, 404],
    ]) assert.equal((await call(method, path, body)).status, status, what);
    const scheduled = (await call('GET', '/v2/spaces/sp_launch/scheduled-tasks')).data;
    assert.deepEqual(scheduled.map((x) => [x.id, x.conditionText, x.enabled]), [['task_digest', null, true], ['st_stock', 'Fewer than 50 units of anything', false]]);
    assert.deepEqual((await call('GET', '/v2/spaces/sp_launch/event-tasks')).data, []);
    assert.deepEqual((await call('GET', '/v2/spaces/sp_other/scheduled-tasks')).data, []);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});

test('a space\'s files: an artifact shared with it is listed, found by its title, and other spaces do not see it; its board lists the tasks at work', async () => {
  const cloud = await createCloud();
  const base = `http://127.0.0.1:${cloud.port}`;
  try {
    const auth = await signedIn(base);
    const call = async (method, path, body) => {
      const r = await fetch(`${base}${path}`, { method, headers: { authorization: auth }, body: body === undefined ? undefined : JSON.stringify(body) });
      const text = await r.text();
      return { status: r.status, data: text ? JSON.parse(text).data : null };
    };
    assert.deepEqual((await call('GET', '/v2/spaces/sp_launch/files')).data, []);
    assert.equal((await call('POST', '/v2/artifacts/art_notes/share', { spaceId: 'sp_launch' })).status, 200);
    const ids = async (path) => (await call('GET', path)).data.map((r) => r.file.id);
    assert.deepEqual(await ids('/v2/spaces/sp_launch/files'), ['art_notes']);
    assert.deepEqual(await ids('/v2/spaces/sp_launch/files?q=onboarding'), ['art_notes']);
    assert.deepEqual(await ids('/v2/spaces/sp_launch/files?q=pipeline'), []);
    assert.deepEqual(await ids('/v2/spaces/sp_research/files'), []);
    assert.equal((await call('GET', '/v2/spaces/nope/files')).status, 404);
    // The board: the working brief task and the venue waiting for an OK, by
    // phase, and the agent members' availability (the directory says the
    // same); stopping the brief leaves Ledger idle.
    const board = async () => {
      const { data } = await call('GET', '/v2/spaces/sp_launch/now');
      const dir = (await call('GET', '/v2/spaces/sp_launch/directory')).data;
      return {
        working: data.working.map((n) => [n.taskId, n.phase, n.agentId]),
        members: data.members.map((m) => [m.id, m.availability]),
        directory: dir.agents.map((a) => [a.id, a.availability]),
      };
    };
    assert.deepEqual(await board(), {
      working: [['task_brief', 'generating', 'ag_ledger'], ['task_venue', 'waiting_for_approval', 'ag_scout']],
      members: [['ag_ledger', 'working'], ['ag_scout', 'idle']],
      directory: [['ag_ledger', 'working'], ['ag_scout', 'idle']],
    });
    assert.equal((await call('POST', '/v2/tasks/task_brief/stop', {})).status, 200);
    assert.deepEqual(await board(), {
      working: [['task_venue', 'waiting_for_approval', 'ag_scout']],
      members: [['ag_ledger', 'idle'], ['ag_scout', 'idle']],
      directory: [['ag_ledger', 'idle'], ['ag_scout', 'idle']],
    });
    assert.equal((await call('GET', '/v2/spaces/nope/directory')).status, 404);
  } finally {
    cloud.server.closeAllConnections?.();
    cloud.server.close();
  }
});
