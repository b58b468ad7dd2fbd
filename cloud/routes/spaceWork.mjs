// A space's work in the stand-in: its conversations (threads) with entries
// and a feed the thread stream replays and follows, composing tasks from a
// message (the receipt says what a task still needs), tasks with steps and
// gates, runs with their tool steps and stop, pause and resume, the private
// assistant's turns and sharing them, the read marker and pinned windows.
// Tests push live thread activity with state.pushThread(threadId, type, data).
import { EventEmitter } from 'node:events';
import { readJson, sendError, sendJson, sendPage } from '../lib.mjs';

const minutesAgo = (n) => new Date(Date.now() - n * 60_000).toISOString();
let seq = 0;
const newId = (p) => `${p}_${Date.now().toString(36)}${(seq++).toString(36)}`;

function seed() {
  const threads = [
    { id: 'th_brief', spaceId: 'sp_launch', channelId: 'ch_general', title: 'Press brief for the launch', updatedAt: minutesAgo(4), taskId: 'task_brief' },
    { id: 'th_pricing', spaceId: 'sp_launch', channelId: 'ch_general', title: 'Pricing page copy', updatedAt: minutesAgo(90), taskId: null },
  ];
  const entries = {
    th_brief: [
      { id: 'te_1', threadSeq: 1, threadId: 'th_brief', authorKind: 'human', authorId: 'm_ada', entryType: 'message', payload: { text: 'Ledger, draft the press brief from the launch facts.' }, createdAt: minutesAgo(22) },
      { id: 'te_2', threadSeq: 2, threadId: 'th_brief', taskId: 'task_brief', authorKind: 'agent', authorId: 'ag_ledger', entryType: 'message', payload: { text: 'On it — Scout collected the facts, I am writing the draft now.' }, createdAt: minutesAgo(20) },
    ],
    th_pricing: [
      { id: 'te_3', threadSeq: 1, threadId: 'th_pricing', authorKind: 'agent', authorId: 'ag_scout', entryType: 'message', payload: { text: 'Three competitors moved to per-seat pricing this quarter.' }, createdAt: minutesAgo(95) },
    ],
  };
  const tasks = [
    { id: 'task_brief', spaceId: 'sp_launch', channelId: 'ch_general', threadId: 'th_brief', title: 'Draft the press brief', kind: 'workflow', status: 'active', phase: 'generating', assignee: { agentId: 'ag_ledger', name: 'Ledger' }, currentRunId: 'run_draft', updatedAt: minutesAgo(4),
      steps: [
        { index: 1, title: 'Collect the launch facts', status: 'done', runId: 'run_facts', assignee: { agentId: 'ag_scout', name: 'Scout' } },
        { index: 2, title: 'Draft the press brief', status: 'running', runId: 'run_draft', assignee: { agentId: 'ag_ledger', name: 'Ledger' } },
      ] },
    { id: 'task_venue', spaceId: 'sp_launch', channelId: 'ch_general', threadId: null, title: 'Confirm the launch venue', kind: 'one_shot', status: 'waiting_on_human', phase: 'waiting_for_approval', assignee: { agentId: 'ag_scout', name: 'Scout' }, updatedAt: minutesAgo(9), steps: [] },
    { id: 'task_recap', spaceId: 'sp_launch', channelId: 'ch_press', threadId: null, title: 'Press coverage recap', kind: 'workflow', status: 'failed', assignee: { agentId: 'ag_scout', name: 'Scout' }, updatedAt: minutesAgo(140),
      steps: [
        { index: 1, title: 'Collect the coverage', status: 'done', runId: 'run_cover', assignee: { agentId: 'ag_scout', name: 'Scout' } },
        { index: 2, title: 'Summarise the coverage', status: 'failed', runId: 'run_sum', stoppedReason: 'The news search timed out', assignee: { agentId: 'ag_scout', name: 'Scout' } },
        { index: 3, title: 'Send the recap', status: 'not_run', assignee: { agentId: 'ag_ledger', name: 'Ledger' } },
      ] },
    { id: 'task_digest', spaceId: 'sp_launch', channelId: 'ch_general', threadId: null, title: 'Monday launch digest', kind: 'scheduled', status: 'scheduled', scheduleText: 'Every Monday at 09:00', nextRunAt: new Date(Date.now() + 3 * 86_400_000).toISOString(), assignee: { agentId: 'ag_scout', name: 'Scout' }, steps: [] },
    { id: 'task_stock', spaceId: 'sp_launch', channelId: 'ch_general', threadId: null, title: 'Reorder when stock runs low', kind: 'conditional', status: 'scheduled', scheduledTaskId: 'st_stock', scheduleText: 'Every hour', conditionText: 'Any launch product has fewer than 20 units in stock',
      automationEnabled: true, nextRunAt: new Date(Date.now() + 3_600_000).toISOString(), assignee: { agentId: 'ag_ledger', name: 'Ledger' }, steps: [] },
    { id: 'task_signup', spaceId: 'sp_launch', channelId: 'ch_general', threadId: null, title: 'Welcome new sign-ups', kind: 'webhook', status: 'scheduled', eventTaskId: 'ev_signup', eventText: 'A customer signs up on the website',
      automationEnabled: true, assignee: { agentId: 'ag_scout', name: 'Scout' }, steps: [] },
  ];
  const runs = [
    { id: 'run_facts', status: 'completed', agentId: 'ag_scout', agentName: 'Scout', trigger: 'delegation', taskId: 'task_brief', startedBy: { memberId: 'm_ada', name: 'Ada Lovelace' }, startedAt: minutesAgo(21), endedAt: minutesAgo(12),
      steps: [
        { id: 'st_1', toolName: 'web.search', status: 'ok', durationMs: 1_840, summary: 'launch date, pricing, partners', leg: 0 },
        { id: 'st_2', toolName: 'sheets.write', status: 'ok', durationMs: 640, summary: 'Launch facts sheet', leg: 0 },
      ] },
    { id: 'run_draft', status: 'running', agentId: 'ag_ledger', agentName: 'Ledger', trigger: 'delegation', taskId: 'task_brief', startedBy: { memberId: 'm_grace', name: 'Grace Hopper' }, startedAt: minutesAgo(5),
      steps: [
        { id: 'st_3', toolName: 'sheets.read', status: 'ok', durationMs: 310, leg: 0 },
        { id: 'st_4', toolName: 'docs.write', status: 'running', leg: 1 },
      ] },
  ];
  return { threads, entries, tasks, runs };
}

export function register(router, state) {
  const seeded = seed();
  state.threads = new Map(seeded.threads.map((t) => [t.id, t]));
  state.threadEntries = new Map(Object.entries(seeded.entries));
  state.tasks = new Map(seeded.tasks.map((t) => [t.id, t]));
  state.spaceRuns = new Map(seeded.runs.map((r) => [r.id, r]));
  state.threadGates = new Map([['th_brief', [{ id: 'gate_press', kind: 'approval', summary: 'Send the press brief to 14 journalists', command: 'mail send --list press --draft brief-v3' }]]]);
  state.spacePins = new Map([['sp_launch', [{ id: 'pin_sheet', kind: 'artifact', fileId: 'art_facts', title: 'Launch facts sheet' }]]]);
  state.spaceArtifacts = new Map([['sp_launch', [{ id: 'art_facts', title: 'Launch facts sheet' }, { id: 'art_brief', title: 'Press brief (draft)' }, { id: 'art_pricing', title: 'Competitor pricing' }]]]);
  state.spaceReads = [];
  state.assistantTurns = new Map();
  state.shared = new Set();
  state.runControls = [];
  state.taskCalls = [];
  state.composeNext = null; // a test's receipt fields for the next compose
  state.threadFeeds = new Map();
  state.threadFeedOf = (threadId) => {
    if (!state.threadFeeds.has(threadId)) state.threadFeeds.set(threadId, { events: [], bus: new EventEmitter() });
    return state.threadFeeds.get(threadId);
  };
  state.pushThread = (threadId, type, data) => {
    const feed = state.threadFeedOf(threadId);
    const e = { id: `th-${feed.events.length + 1}`, data: { type, data } };
    feed.events.push(e);
    feed.bus.emit('event', e);
    if (type === 'entry') (state.threadEntries.get(threadId) ?? state.threadEntries.set(threadId, []).get(threadId)).push(data);
  };
  // A live conversation for a newcomer: Ledger writing the brief.
  state.pushThread('th_brief', 'stream_delta', { runId: 'run_draft', taskId: 'task_brief', agentId: 'ag_ledger', seq: 1, text: 'Draft: Wendral opens its doors on the 14th…', frame: { kind: 'text' } });

  const member = (req, res) => state.requireMember(req, res);
  const found = (res, v, what) => {
    if (!v) sendError(res, 404, 'NOT_FOUND', `no such ${what}`);
    return v || null;
  };
  const spaceOf = (req, res, id) => member(req, res) && found(res, state.spaces?.get(id), 'space');

  // Conversations.
  router.on('GET', '/v2/spaces/:id/threads', (req, res, { params, query }) => {
    if (spaceOf(req, res, params.id)) sendPage(res, [...state.threads.values()].filter((t) => t.spaceId === params.id), query);
  });
  router.on('GET', '/v2/threads/:id', (req, res, { params }) => {
    if (!member(req, res)) return;
    const t = found(res, state.threads.get(params.id), 'thread');
    if (t) sendJson(res, 200, { data: t });
  });
  // Entries of a space's thread after a sequence number (chat.mjs hands
  // over the threads that are not a conversation's).
  state.spaceThreadEntries = (req, res, params, query) => {
    const t = found(res, state.threads.get(params.id), 'thread');
    if (!t) return;
    const after = Number(query.get('afterSeq'));
    const rows = (state.threadEntries.get(t.id) ?? []).filter((e) => !Number.isFinite(after) || query.get('afterSeq') === null || (e.threadSeq ?? 0) > after);
    sendPage(res, rows, query);
  };
  router.on('POST', '/v2/threads/:id/entries', async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const t = found(res, state.threads.get(params.id), 'thread');
    if (!t) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (typeof body.text !== 'string' || body.text.trim() === '') return sendError(res, 400, 'BAD_REQUEST', 'text is needed');
    const list = state.threadEntries.get(t.id) ?? [];
    const entry = { id: newId('te'), threadSeq: list.length + 1, threadId: t.id, authorKind: 'human', authorId: m.id, entryType: 'message', payload: { text: body.text }, createdAt: new Date().toISOString() };
    state.pushThread(t.id, 'entry', entry);
    sendJson(res, 201, { data: entry });
  });
  router.on('GET', '/v2/threads/:id/gates', (req, res, { params, query }) => {
    if (member(req, res)) sendPage(res, state.threadGates.get(params.id) ?? [], query);
  });

  // Composing a task from a message: the receipt names the task and what it needs.
  router.on('POST', '/v2/spaces/:id/compose', async (req, res, { params }) => {
    const s = spaceOf(req, res, params.id);
    if (!s) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (typeof body.text !== 'string' || body.text.trim() === '') return sendError(res, 400, 'BAD_REQUEST', 'text is needed');
    const task = { id: newId('task'), spaceId: s.id, channelId: body.channelId ?? null, threadId: body.threadId ?? null, title: body.text.slice(0, 80), kind: 'one_shot', status: 'active', assignee: null, steps: [] };
    const next = state.composeNext ?? {};
    state.composeNext = null;
    const mentioned = /@ledger/i.test(body.text) ? { agentId: 'ag_ledger', name: 'Ledger', source: 'mention' } : null;
    task.assignee = next.assignee !== undefined ? next.assignee : mentioned;
    task.status = task.assignee ? 'active' : 'waiting_on_human';
    state.tasks.set(task.id, task);
    sendJson(res, 200, { data: {
      threadId: task.threadId, entryId: newId('te'), taskId: task.id, taskKind: next.taskKind ?? 'one_shot', dispatched: !!task.assignee, actionKind: 'single_run',
      spec: { triggerKind: 'now', actionKind: 'single_run', confidence: 0.9, ...(next.spec ?? {}) },
      assignee: task.assignee, nextRunAt: next.nextRunAt ?? null,
      needsSetupReason: next.needsSetupReason !== undefined ? next.needsSetupReason : (task.assignee ? null : { kind: 'null_assignee' }),
    } });
  });

  // Tasks.
  router.on('GET', '/v2/spaces/:id/tasks', (req, res, { params, query }) => {
    if (spaceOf(req, res, params.id)) sendPage(res, [...state.tasks.values()].filter((t) => t.spaceId === params.id).map(({ steps, ...t }) => t), query);
  });
  const taskOf = (req, res, id) => member(req, res) && found(res, state.tasks.get(id), 'task');
  router.on('GET', '/v2/tasks/:id', (req, res, { params }) => {
    const t = taskOf(req, res, params.id);
    if (t) sendJson(res, 200, { data: (({ steps, ...rest }) => rest)(t) });
  });
  router.on('GET', '/v2/tasks/:id/steps', (req, res, { params, query }) => {
    const t = taskOf(req, res, params.id);
    if (t) sendPage(res, t.steps, query);
  });
  router.on('GET', '/v2/tasks/:id/entries', (req, res, { params, query }) => {
    const t = taskOf(req, res, params.id);
    if (t) sendPage(res, t.threadId ? (state.threadEntries.get(t.threadId) ?? []).filter((e) => e.taskId === t.id) : [], query);
  });
  router.on('GET', '/v2/tasks/:id/gates', (req, res, { params, query }) => {
    const t = taskOf(req, res, params.id);
    if (t) sendPage(res, t.threadId ? state.threadGates.get(t.threadId) ?? [] : [], query);
  });
  // A task's schedule (in the member's words), its next occurrences, its
  // autonomy, and running a scheduled one now.
  const AUTONOMY = ['observe', 'draft', 'guarded', 'autonomous'];
  router.on('PATCH', '/v2/tasks/:id/schedule', async (req, res, { params }) => {
    const t = taskOf(req, res, params.id);
    if (!t) return;
    const body = await readJson(req, res);
    if (!body) return;
    const text = typeof body.scheduleNl === 'string' ? body.scheduleNl.trim() : '';
    if (!text) return sendError(res, 400, 'BAD_REQUEST', 'scheduleNl is required');
    state.taskCalls.push({ taskId: t.id, action: 'schedule', body });
    t.scheduleText = text;
    t.nextRunAt = new Date(Date.now() + 86_400_000).toISOString();
    sendJson(res, 200, { data: (({ steps, ...rest }) => rest)(t) });
  });
  router.on('PATCH', '/v2/tasks/:id', async (req, res, { params }) => {
    const t = taskOf(req, res, params.id);
    if (!t) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (!AUTONOMY.includes(body.selectedAutonomyLevel)) return sendError(res, 400, 'BAD_REQUEST', 'unknown autonomy level');
    state.taskCalls.push({ taskId: t.id, action: 'autonomy', body });
    t.selectedAutonomyLevel = body.selectedAutonomyLevel;
    sendJson(res, 200, { data: (({ steps, ...rest }) => rest)(t) });
  });
  router.on('GET', '/v2/tasks/:id/occurrences', (req, res, { params, query }) => {
    const t = taskOf(req, res, params.id);
    if (!t) return;
    const first = Date.parse(t.nextRunAt ?? '');
    const list = Number.isNaN(first) ? [] : [0, 1, 2].map((n) => ({ at: new Date(first + n * 7 * 86_400_000).toISOString(), status: 'planned' }));
    sendPage(res, list, query);
  });
  router.on('POST', '/v2/scheduled-tasks/:id/run-now', (req, res, { params }) => {
    if (!member(req, res)) return;
    const t = [...state.tasks.values()].find((x) => (x.scheduledTaskId ?? x.id) === params.id && x.kind === 'scheduled');
    if (!found(res, t, 'scheduled task')) return;
    state.taskCalls.push({ taskId: t.id, action: 'run-now', body: {} });
    t.lastRunNowAt = new Date().toISOString();
    sendJson(res, 200, { data: { taskId: t.id, started: true } });
  });

  // The automations behind scheduled, conditional and event tasks: listed by
  // space, paused or resumed, their condition or event rewritten in words,
  // and removed (the task stays, with nothing to start it).
  const scheduledRecord = (t) => ({ id: t.scheduledTaskId ?? t.id, taskId: t.id, title: t.title, scheduleText: t.scheduleText ?? null, conditionText: t.conditionText ?? null, enabled: t.automationEnabled !== false, nextRunAt: t.nextRunAt ?? null });
  const eventRecord = (t) => ({ id: t.eventTaskId, taskId: t.id, title: t.title, eventText: t.eventText ?? null, enabled: t.automationEnabled !== false });
  const automations = {
    'scheduled-tasks': { of: (t) => (t.kind === 'scheduled' || t.kind === 'conditional') && !t.automationRemoved, id: (t) => t.scheduledTaskId ?? t.id, record: scheduledRecord },
    'event-tasks': { of: (t) => t.kind === 'webhook' && !!t.eventTaskId && !t.automationRemoved, id: (t) => t.eventTaskId, record: eventRecord },
  };
  const automationTask = (req, res, kind, id) => member(req, res) && found(res, [...state.tasks.values()].find((t) => automations[kind].of(t) && automations[kind].id(t) === id), kind === 'event-tasks' ? 'event task' : 'scheduled task');
  for (const kind of Object.keys(automations)) {
    router.on('GET', `/v2/spaces/:id/${kind}`, (req, res, { params, query }) => {
      if (!member(req, res)) return;
      sendPage(res, [...state.tasks.values()].filter((t) => t.spaceId === params.id && automations[kind].of(t)).map(automations[kind].record), query);
    });
    router.on('PATCH', `/v2/${kind}/:id`, async (req, res, { params }) => {
      const t = automationTask(req, res, kind, params.id);
      if (!t) return;
      const body = await readJson(req, res);
      if (!body) return;
      const words = kind === 'event-tasks' && typeof body.eventNl === 'string' ? body.eventNl.trim() : null;
      if (typeof body.enabled !== 'boolean' && words === null) return sendError(res, 400, 'BAD_REQUEST', kind === 'event-tasks' ? 'enabled or eventNl is required' : 'enabled is required');
      if (words === '') return sendError(res, 400, 'BAD_REQUEST', 'eventNl is empty');
      state.taskCalls.push({ taskId: t.id, action: kind === 'event-tasks' ? 'event' : 'scheduled', body });
      if (typeof body.enabled === 'boolean') t.automationEnabled = body.enabled;
      if (words) t.eventText = words;
      sendJson(res, 200, { data: automations[kind].record(t) });
    });
    router.on('DELETE', `/v2/${kind}/:id`, (req, res, { params }) => {
      const t = automationTask(req, res, kind, params.id);
      if (!t) return;
      state.taskCalls.push({ taskId: t.id, action: 'remove-automation', body: {} });
      t.automationRemoved = true;
      t.nextRunAt = null;
      res.writeHead(204).end();
    });
  }
  router.on('PATCH', '/v2/scheduled-tasks/:id/condition', async (req, res, { params }) => {
    const t = automationTask(req, res, 'scheduled-tasks', params.id);
    if (!t) return;
    if (t.kind !== 'conditional') return sendError(res, 409, 'NOT_CONDITIONAL', 'this task runs on a schedule, not a condition');
    const body = await readJson(req, res);
    if (!body) return;
    const text = typeof body.conditionNl === 'string' ? body.conditionNl.trim() : '';
    if (!text) return sendError(res, 400, 'BAD_REQUEST', 'conditionNl is required');
    state.taskCalls.push({ taskId: t.id, action: 'condition', body });
    t.conditionText = text;
    sendJson(res, 200, { data: scheduledRecord(t) });
  });

  router.on('POST', '/v2/tasks/:id/:action', async (req, res, { params }) => {
    const t = taskOf(req, res, params.id);
    if (!t) return;
    const body = await readJson(req, res);
    if (!body) return;
    state.taskCalls.push({ taskId: t.id, action: params.action, body });
    if (state.refuseTaskCalls) return sendError(res, 500, 'INTERNAL', 'tasks are resting');
    if (params.action === 'assign' || params.action === 'resolve-membership') {
      const agent = (state.agents ?? []).find((a) => a.id === body.agentId);
      if (!agent) return sendError(res, 404, 'NOT_FOUND', 'no such agent');
      t.assignee = { agentId: agent.id, name: agent.displayName ?? agent.name };
      t.status = 'active';
    } else if (params.action === 'answer-clarification') {
      if (typeof body.answer !== 'string' || !body.answer.trim()) return sendError(res, 400, 'BAD_REQUEST', 'an answer is needed');
      t.status = 'active';
    } else if (params.action === 'stop') t.status = 'cancelled';
    else return sendError(res, 400, 'BAD_REQUEST', 'unknown task action');
    sendJson(res, 200, { data: t });
  });
  // A workflow that stopped before its last step picks up at its first
  // unfinished step; a running, cancelled or finished one answers 409.
  router.on('POST', '/v2/tasks/:id/workflow/resume', async (req, res, { params }) => {
    const t = taskOf(req, res, params.id);
    if (!t) return;
    const body = await readJson(req, res);
    if (!body) return;
    state.taskCalls.push({ taskId: t.id, action: 'workflow/resume', body });
    if (t.kind !== 'workflow') return sendError(res, 400, 'NOT_A_WORKFLOW', 'only workflows resume');
    const next = (t.steps ?? []).find((s) => s.status !== 'done' && s.status !== 'skipped');
    if (!['failed', 'paused', 'stopped', 'stopped_early', 'interrupted'].includes(t.status) || !next) return sendError(res, 409, 'WORKFLOW_NOT_RESUMABLE', 'this workflow is running or has finished');
    next.status = 'running';
    next.runId = newId('run');
    for (const s of t.steps) if (s !== next && s.status !== 'done' && s.status !== 'skipped') s.status = 'pending';
    t.status = 'active';
    t.currentRunId = next.runId;
    t.updatedAt = new Date().toISOString();
    sendJson(res, 200, { data: t });
  });
  router.on('DELETE', '/v2/tasks/:id', (req, res, { params }) => {
    const t = taskOf(req, res, params.id);
    if (!t) return;
    state.tasks.delete(t.id);
    res.writeHead(204).end();
  });

  // Runs (chat.mjs hands over GET /v2/runs/:id for the runs kept here).
  router.on('GET', '/v2/runs/:id/detail', (req, res, { params }) => {
    if (!member(req, res)) return;
    const r = found(res, state.spaceRuns.get(params.id), 'run');
    if (r) sendJson(res, 200, { data: { steps: r.steps, legs: new Set(r.steps.map((s) => s.leg ?? 0)).size } });
  });
  router.on('POST', '/v2/runs/:id/:action', async (req, res, { params }) => {
    if (!member(req, res)) return;
    const r = found(res, state.spaceRuns.get(params.id), 'run');
    if (!r) return;
    const next = { stop: 'cancelled', pause: 'paused', resume: 'running' }[params.action];
    if (!next) return sendError(res, 400, 'BAD_REQUEST', 'unknown run action');
    if (['completed', 'failed', 'cancelled'].includes(r.status)) return sendError(res, 409, 'RUN_ENDED', 'this run has ended');
    state.runControls.push({ runId: r.id, action: params.action });
    r.status = next;
    sendJson(res, 200, { data: { id: r.id, status: r.status } });
  });
  router.on('GET', '/v2/spaces/:id/jobs/:jobId', (req, res, { params }) => {
    const s = spaceOf(req, res, params.id);
    if (!s) return;
    const j = found(res, (s.jobs ?? []).find((x) => x.id === params.jobId), 'job');
    if (j) sendJson(res, 200, { data: j });
  });

  // The private assistant: a turn about a thread answers at once; "share"
  // posts it into the thread once.
  router.on('POST', '/v2/chat/turns', async (req, res) => {
    if (!member(req, res)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (typeof body.text !== 'string' || !body.text.trim() || typeof body.threadId !== 'string') return sendError(res, 400, 'BAD_REQUEST', 'text and threadId are needed');
    const thread = state.threads.get(body.threadId);
    const cut = /cut short/i.test(body.text);
    const turn = { turnId: newId('turn'), threadId: body.threadId, status: cut ? 'cut_short' : 'completed',
      text: thread ? `This thread is about “${thread.title}”. ${(state.threadEntries.get(thread.id) ?? []).length} messages so far; the latest asks for a draft.` : 'I could not find that thread.' };
    state.assistantTurns.set(turn.turnId, turn);
    sendJson(res, 200, { data: turn });
  });
  router.on('POST', '/v2/threads/:id/wendral/share', async (req, res, { params }) => {
    const m = member(req, res);
    if (!m) return;
    const body = await readJson(req, res);
    if (!body) return;
    const turn = state.assistantTurns.get(body.turnId);
    if (!turn || turn.threadId !== params.id) return sendError(res, 404, 'NOT_FOUND', 'no such answer');
    if (turn.status === 'cut_short') return sendError(res, 409, 'TURN_CUT_SHORT', 'the answer was cut short');
    if (state.shared.has(turn.turnId)) return sendError(res, 409, 'ALREADY_SHARED', 'already shared');
    state.shared.add(turn.turnId);
    const list = state.threadEntries.get(params.id) ?? [];
    state.pushThread(params.id, 'entry', { id: newId('te'), threadSeq: list.length + 1, threadId: params.id, authorKind: 'agent', authorId: 'wendral', entryType: 'message', payload: { text: turn.text, sharedBy: m.id }, createdAt: new Date().toISOString() });
    sendJson(res, 200, { data: { shared: true } });
  });

  // The read marker and the unread count of one space.
  router.on('POST', '/v2/spaces/:id/read', async (req, res, { params }) => {
    if (!spaceOf(req, res, params.id)) return;
    const body = await readJson(req, res);
    if (!body) return;
    if (typeof body.lastReadAtMs !== 'number') return sendError(res, 400, 'BAD_REQUEST', 'lastReadAtMs is needed');
    state.spaceReads.push({ spaceId: params.id, lastReadAtMs: body.lastReadAtMs });
    res.writeHead(204).end();
  });
  router.on('GET', '/v2/spaces/:id/unread', (req, res, { params }) => {
    if (!spaceOf(req, res, params.id)) return;
    const last = state.spaceReads.filter((r) => r.spaceId === params.id).at(-1)?.lastReadAtMs ?? 0;
    const s = state.spaces.get(params.id);
    sendJson(res, 200, { data: { count: (s.entries ?? []).filter((e) => Date.parse(e.createdAt ?? '') > last).length } });
  });

  // Pinned windows.
  router.on('GET', '/v2/spaces/:id/artifacts', (req, res, { params, query }) => {
    if (!spaceOf(req, res, params.id)) return;
    const q = (query.get('q') ?? '').toLowerCase();
    sendPage(res, (state.spaceArtifacts.get(params.id) ?? []).filter((a) => !q || a.title.toLowerCase().includes(q)), query);
  });
  // What is going on in a space now: its tasks at work or waiting on someone,
  // newest first, each with the phase its agent is in, and the agent
  // members' availability; the space's directory gives the same
  // availability. An agent is "working" while a task of the space is active
  // under it; state.agentAvailability[agentId] overrides that.
  const phaseOf = (t) => t.phase ?? (t.status === 'waiting_on_human' ? 'waiting_on_human' : 'working');
  const liveTasks = (spaceId) => [...state.tasks.values()].filter((t) => t.spaceId === spaceId && (t.status === 'active' || t.status === 'waiting_on_human'));
  const availability = (spaceId, agentId) => state.agentAvailability?.[agentId]
    ?? (liveTasks(spaceId).some((t) => t.assignee?.agentId === agentId && t.status === 'active' && !['idle', 'waiting_for_slot'].includes(phaseOf(t))) ? 'working' : 'idle');
  const agentMembers = (s) => (s.members ?? []).filter((m) => m.kind === 'agent')
    .map((m) => ({ id: m.id, kind: 'agent', displayName: m.displayName ?? null, availability: availability(s.id, m.id) }));
  router.on('GET', '/v2/spaces/:id/now', (req, res, { params }) => {
    const s = spaceOf(req, res, params.id);
    if (!s) return;
    const working = liveTasks(params.id)
      .sort((a, b) => Date.parse(b.updatedAt ?? 0) - Date.parse(a.updatedAt ?? 0))
      .map((t) => ({ id: `now_${t.id}`, title: t.title, status: t.status, phase: phaseOf(t), agentId: t.assignee?.agentId ?? null, taskId: t.id, runId: t.currentRunId ?? null, at: t.updatedAt ?? null }));
    sendJson(res, 200, { data: { working, members: agentMembers(s) } });
  });
  router.on('GET', '/v2/spaces/:id/directory', (req, res, { params }) => {
    const s = spaceOf(req, res, params.id);
    if (!s) return;
    const humans = (s.members ?? []).filter((m) => m.kind !== 'agent').map((m) => ({ id: m.id, kind: 'human', displayName: m.displayName ?? null, role: m.role ?? null }));
    sendJson(res, 200, { data: { agents: agentMembers(s), humans } });
  });
  // The space's files: artifacts shared with it and files made in it, as file rows.
  router.on('GET', '/v2/spaces/:id/files', (req, res, { params, query }) => {
    if (!spaceOf(req, res, params.id)) return;
    const q = (query.get('q') ?? '').toLowerCase();
    const shared = [...(state.artifacts?.values() ?? [])].filter((a) => a.container?.type === 'space' && a.container.spaceId === params.id)
      .map((a) => ({ file: { id: a.id, rootFileId: a.id, name: a.name, title: a.title ?? null, contentType: a.contentType ?? null, version: a.version ?? 1, createdAt: a.createdAt ?? null, source: a.source ?? 'export' }, container: a.container }));
    const made = (state.library?.files ?? []).filter((f) => f.container?.producedInSpaceId === params.id);
    const rows = [...shared, ...made].filter((r) => !q || r.file.name.toLowerCase().includes(q) || (r.file.title ?? '').toLowerCase().includes(q));
    sendPage(res, rows, query);
  });
  router.on('GET', '/v2/spaces/:id/artifact-pins', (req, res, { params, query }) => {
    if (spaceOf(req, res, params.id)) sendPage(res, state.spacePins.get(params.id) ?? [], query);
  });
  router.on('POST', '/v2/spaces/:id/artifact-pins', async (req, res, { params }) => {
    const s = spaceOf(req, res, params.id);
    if (!s) return;
    const body = await readJson(req, res);
    if (!body) return;
    const pins = state.spacePins.get(s.id) ?? state.spacePins.set(s.id, []).get(s.id);
    let pin;
    if (typeof body.fileId === 'string') {
      const a = (state.spaceArtifacts.get(s.id) ?? []).find((x) => x.id === body.fileId);
      if (!a) return sendError(res, 404, 'NOT_FOUND', 'no such artifact in this space');
      pin = { id: newId('pin'), kind: 'artifact', fileId: a.id, title: a.title };
    } else if (typeof body.channelId === 'string') {
      const c = s.channels.find((x) => x.id === body.channelId);
      if (!c) return sendError(res, 404, 'NOT_FOUND', 'no such channel');
      pin = { id: newId('pin'), kind: 'channel', channelId: c.id, title: `#${c.name}` };
    } else return sendError(res, 400, 'BAD_REQUEST', 'fileId or channelId is needed');
    if (pins.some((p) => p.kind === pin.kind && (p.fileId ?? p.channelId) === (pin.fileId ?? pin.channelId))) return sendError(res, 409, 'CONFLICT', 'already pinned');
    pins.push(pin);
    sendJson(res, 201, { data: pin });
  });
  router.on('DELETE', '/v2/spaces/:id/artifact-pins/:pinId', (req, res, { params }) => {
    const s = spaceOf(req, res, params.id);
    if (!s) return;
    const pins = state.spacePins.get(s.id) ?? [];
    if (!pins.some((p) => p.id === params.pinId)) return sendError(res, 404, 'NOT_FOUND', 'no such pin');
    state.spacePins.set(s.id, pins.filter((p) => p.id !== params.pinId));
    res.writeHead(204).end();
  });
}
