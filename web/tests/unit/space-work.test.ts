import { describe, expect, it } from 'vitest';
import {
  CUT_SHORT, latestActivity, threadFiles, untilLabel, mergeFeed, NOT_FINISHED, pinCandidates, pinTarget, readReceipt, receiptStatus, resumePoint, runTriggerLabel, shareToThread, stopRunQuestion, taskKindLabel,
  type Pin, type TaskStep,
} from '../../src/spaces/work';
import type { Entry } from '../../src/spaces/stream';

const entry = (id: string, createdAt?: string): Entry => ({ id, authorKind: 'human', createdAt });

describe('compose receipts', () => {
  it('reads a bare answer with the defaults: one-shot, triggered now, confidence 0, nobody assigned', () => {
    expect(readReceipt({ taskId: 't1', taskKind: 'daily' })).toMatchObject({
      taskId: 't1', tag: 'one_shot', dispatched: false, actionKind: 'single_run', spec: { triggerKind: 'now', confidence: 0 }, assignee: null, nextRunAt: null, needsSetupReason: null,
    });
    expect(readReceipt({ entryId: 'e1' })).toBeNull();
  });

  it.each([
    [{ kind: 'null_assignee' }, { kind: 'null_assignee' }],
    [{ kind: 'no_agents' }, { kind: 'no_agents' }],
    [{ kind: 'membership', agentId: 'ag1', agentName: 'Ledger' }, { kind: 'membership', agentId: 'ag1', agentName: 'Ledger' }],
    [{ kind: 'membership' }, null],
    [{ kind: 'clarification', question: 'Which list?' }, { kind: 'clarification', question: 'Which list?' }],
    [{ kind: 'something_new' }, null],
  ])('needs %j read as %j', (raw, expected) => {
    expect(readReceipt({ taskId: 't', needsSetupReason: raw })?.needsSetupReason).toEqual(expected);
  });

  it.each([
    ['one_shot', undefined, 'One-shot'],
    ['scheduled', undefined, 'Scheduled'],
    ['conditional', undefined, 'Conditional'],
    ['webhook', undefined, 'On event'],
    ['workflow', undefined, 'Workflow'],
    ['workflow', 4, 'Workflow · 4 steps'],
  ] as const)('a %s task of %s steps reads "%s"', (taskKind, stepCount, label) => {
    expect(taskKindLabel(readReceipt({ taskId: 't', taskKind, spec: { stepCount } })!)).toBe(label);
  });

  it.each([
    [{ dispatched: true }, false, 'Working'],
    [{ dispatched: false }, false, 'Standing by'],
    [{ dispatched: false, needsSetupReason: { kind: 'no_agents' } }, false, 'Needs you'],
    [{ dispatched: true }, true, 'Cancelled'],
  ])('%j (cancelled %s) is "%s"', (raw, cancelled, status) => {
    expect(receiptStatus(readReceipt({ taskId: 't', ...raw })!, cancelled)).toBe(status);
  });
});

describe('runs', () => {
  it.each([
    [null, null],
    [{ memberId: 'me', name: 'Ada' }, null],
    [{ memberId: 'm2', name: 'Grace' }, 'Stop Ledger’s run started by Grace?'],
    [{ memberId: 'm2' }, 'Stop Ledger’s run? Someone else started it.'],
  ])('started by %j asks %j', (startedBy, question) => {
    expect(stopRunQuestion({ startedBy }, 'Ledger', 'me')).toBe(question);
  });

  it('labels triggers, unknown ones as Unknown', () => {
    expect(['wendral_box', 'email', 'schedule', 'mystery', null].map(runTriggerLabel)).toEqual(['@Wendral box', 'Email (webhook)', 'Schedule', 'Unknown', 'Unknown']);
  });
});

describe('the private assistant', () => {
  it('refuses to share an answer that was cut short or is unfinished, without asking the cloud', async () => {
    expect(await shareToThread('th1', { turnId: 't', text: 'half', status: 'cut_short' })).toEqual({ ok: false, message: CUT_SHORT });
    expect(await shareToThread('th1', { turnId: 't', text: '', status: 'running' })).toEqual({ ok: false, message: NOT_FINISHED });
  });
});

describe('feeds and pins', () => {
  it('merges history and live entries by id, history first', () => {
    expect(mergeFeed([entry('a'), entry('b')], [entry('b'), entry('c'), entry('c')]).map((e) => e.id)).toEqual(['a', 'b', 'c']);
  });

  it('finds the newest dated activity', () => {
    expect(latestActivity([entry('a', '2026-07-01T10:00:00Z'), entry('b', 'never'), entry('c', '2026-07-01T11:00:00Z'), entry('d')])).toBe(Date.parse('2026-07-01T11:00:00Z'));
    expect(latestActivity([entry('a')])).toBe(0);
  });

  const pins: Pin[] = [{ id: 'p1', kind: 'artifact', fileId: 'f1', title: 'Facts' }, { id: 'p2', kind: 'channel', channelId: 'c2', title: '#press' }];
  const channels = [{ id: 'c1', name: 'general' }, { id: 'c2', name: 'press' }];

  it('offers what is not pinned yet, matching the query in any case, at most 20', () => {
    const artifacts = [{ id: 'f1', title: 'Facts' }, { id: 'f2', title: 'Press brief' }, { id: 'f3', name: 'Pricing' }];
    expect(pinCandidates(artifacts, channels, pins, '').rows.map((r) => r.title)).toEqual(['#general', 'Press brief', 'Pricing']);
    expect(pinCandidates(artifacts, channels, pins, '  PRESS ').rows.map((r) => r.id)).toEqual(['f2']);
    const many = Array.from({ length: 21 }, (_, n) => ({ id: `a${n}`, title: `Sheet ${n}` }));
    const cut = pinCandidates(many, [], [], 'sheet');
    expect([cut.rows.length, cut.more]).toEqual([20, true]);
    expect(pinCandidates(artifacts, channels, pins, '').more).toBe(false);
  });

  it('opens an artifact pin in the space and copies its deep link; a channel copies only an https address', () => {
    expect(pinTarget('sp 1', pins[0], 'wendral')).toEqual({ to: '/spaces/$id/artifact/$fileId', params: { id: 'sp 1', fileId: 'f1' }, url: 'wendral://artifact/f1' });
    expect(pinTarget('sp1', pins[1], 'wendral').url).toBeNull();
    expect(pinTarget('sp1', { ...pins[1], url: 'https://app.wendral.test/s/sp1/press' }, 'wendral').url).toBe('https://app.wendral.test/s/sp1/press');
    expect(pinTarget('sp1', { ...pins[1], url: 'javascript:alert(1)' }, 'wendral').url).toBeNull();
  });
});

describe('when a future run is due', () => {
  const now = Date.parse('2026-07-01T10:00:00Z');
  it.each([
    [30_000, 'now'], [-5_000, 'now'], [5 * 60_000, 'in 5 min'], [60 * 60_000, 'in 1 hour'], [5 * 3_600_000, 'in 5 hours'],
    [26 * 3_600_000, 'in 1 day'], [2 * 86_400_000, 'in 2 days'], [10 * 86_400_000, 'on Jul 11'],
  ])('%i ms ahead reads %j', (ahead, text) => expect(untilLabel(new Date(now + ahead).toISOString(), now)).toBe(text));
  it('no time, no label', () => expect(untilLabel(null, now)).toBeNull());
});

describe('a conversation\'s files', () => {
  it('gathers attached and delivered files once each, the latest first, leaving out entries without an id or a name', () => {
    const entries = [
      { createdAt: '2026-07-01T10:00:00Z', payload: { text: 'here', attachments: [{ fileId: 'f1', name: 'brief.docx' }, { name: 'no id' }] } },
      { createdAt: '2026-07-01T11:00:00Z', payload: { files: [{ id: 'f2', title: 'Facts' }, null] } },
      { createdAt: '2026-07-01T12:00:00Z', payload: { attachments: [{ fileId: 'f1', name: 'brief.docx' }] } },
      { createdAt: '2026-07-01T09:00:00Z', payload: null },
    ];
    expect(threadFiles(entries)).toEqual([
      { id: 'f1', name: 'brief.docx', at: '2026-07-01T12:00:00Z' },
      { id: 'f2', name: 'Facts', at: '2026-07-01T11:00:00Z' },
    ]);
    expect(threadFiles([])).toEqual([]);
  });
});

describe('resuming a workflow', () => {
  const steps = (...statuses: string[]): TaskStep[] => statuses.map((status, n) => ({ index: n + 1, title: `Step ${n + 1}`, status }));
  it.each([
    ['failed at its second step', 'workflow', 'failed', steps('done', 'failed', 'not_run'), 2],
    ['paused, picking up at the first unfinished step', 'workflow', 'paused', steps('done', 'skipped', 'pending'), 3],
    ['stopped early', 'workflow', 'stopped_early', steps('done', 'stopped_early'), 2],
    ['steps listed out of order', 'workflow', 'interrupted', [{ index: 3, title: 'c', status: 'pending' }, { index: 1, title: 'a', status: 'done' }, { index: 2, title: 'b', status: 'failed' }], 2],
    ['still running', 'workflow', 'active', steps('done', 'running'), null],
    ['waiting on someone', 'workflow', 'waiting_on_human', steps('waiting_approval'), null],
    ['cancelled by a member', 'workflow', 'cancelled', steps('done', 'cancelled'), null],
    ['failed with every step finished', 'workflow', 'failed', steps('done', 'skipped'), null],
    ['not a workflow', 'one_shot', 'failed', steps('failed'), null],
    ['an unknown status', 'workflow', 'archived', steps('pending'), null],
  ] as Array<[string, string, string, TaskStep[], number | null]>)('%s', (_what, kind, status, list, at) => {
    expect(resumePoint({ kind, status }, list)?.index ?? null).toBe(at);
  });
});
