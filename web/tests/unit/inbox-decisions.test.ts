import { describe, expect, it } from 'vitest';
import { ApiServerError } from '../../src/gateway/errors';
import { collectCarried, fetchPendingSuggestions, mergeOf, mergeQuestion, mergeRefusal, suggestionEvidence, suggestionRefusal, suggestionsOutsideDeck } from '../../src/inbox/decisions';
import { httpError, installFakeIpc } from './fakeIpc';
import { jobFold, jobTeam, stepActivity, stepSlot, stoppableRuns, type Job, type JobStep } from '../../src/inbox/jobs';

const refused = (status: number, code: string) => new ApiServerError(status, code, code);

describe('trust suggestions', () => {
  it.each([
    [refused(409, 'SUGGESTION_NOT_PENDING'), 'This suggestion was already decided'],
    [refused(403, 'FORBIDDEN'), 'Only an organization owner or admin can decide this.'],
    [refused(500, 'INTERNAL'), 'Could not update that item. Try again.'],
    [new Error('offline'), 'Could not update that item. Try again.'],
  ])('refusal %#', (e, text) => expect(suggestionRefusal(e)).toBe(text));

  it.each([
    [{ failed: 4, rejected: 2, days: 14 }, '4 failed runs · 2 rejected approvals · last 14 days'],
    [{ failed: 1 }, '1 failed runs · 0 rejected approvals · last 30 days'],
  ])('evidence %j', (evidence, text) => expect(suggestionEvidence({ evidence })).toBe(text));
  it('no evidence, no line', () => expect(suggestionEvidence({})).toBeNull());

  it.each([
    ['a list: the ids read, an entry without one dropped', () => ({ data: [{ id: 'sug_1', to: 'guarded' }, { to: 'draft' }] }), ['sug_1']],
    ['a member who may not read them sees none', () => { throw httpError(403, { error: { code: 'FORBIDDEN', message: 'owners only' } }); }, []],
    ['another failure is the query\'s error', () => { throw httpError(500, { error: { code: 'INTERNAL', message: 'down' } }); }, 'error'],
  ] as Array<[string, () => unknown, string[] | 'error']>)('the organisation\'s pending list: %s', async (_name, answer, expected) => {
    const fake = installFakeIpc({ gateway_request: answer });
    try {
      const read = fetchPendingSuggestions('org:1').then((l) => l.map((x) => x.id), () => 'error' as const);
      expect(await read).toEqual(expected);
      expect(fake.named('gateway_request')[0].args).toMatchObject({ method: 'GET', path: '/v2/orgs/org%3A1/suggestions?status=pending&limit=50' });
    } finally {
      fake.uninstall();
    }
  });

  it('a suggestion a card carried stays out of the list after the card left', () => {
    const carried = collectCarried([{ payload: { suggestion: { id: 'sug_1' } } }, { payload: { gateId: 'g1' } }], new Set());
    collectCarried([], carried);
    expect(suggestionsOutsideDeck([{ id: 'sug_1' }, { id: 'sug_2' }], carried).map((x) => x.id)).toEqual(['sug_2']);
  });
});

describe('entity merges', () => {
  it.each([
    [refused(409, 'ALREADY_DECIDED'), 'Someone in this space already decided'],
    [refused(409, 'ENTITY_CHANGED'), 'This no longer applies — one of these changed'],
    [refused(404, 'NOT_FOUND'), 'This is no longer available'],
    [refused(410, 'GONE'), 'This is no longer available'],
    [refused(409, 'UNDO_EXPIRED'), 'This merge can no longer be undone'],
    [refused(409, 'MERGE_IN_PROGRESS'), 'Still finishing the merge — try Undo again in a moment.'],
    [refused(409, 'CONFLICT'), 'Someone in this space already decided'],
    [refused(403, 'ALREADY_DECIDED'), 'Only members of this space can decide this.'],
    [refused(500, 'INTERNAL'), 'Could not update that item. Try again.'],
  ])('refusal %#', (e, text) => expect(mergeRefusal(e)).toBe(text));

  it('reads a merge of two or more named candidates and asks about a person or a thing', () => {
    const person = mergeOf({ merge: { entityKind: 'person', candidates: [{ id: 'e1', name: 'Ada L.' }, { id: 'e2', name: 'Ada Lovelace' }, { id: 3, name: 'bad' }] } });
    expect(person?.candidates.map((c) => c.id)).toEqual(['e1', 'e2']);
    expect(mergeQuestion(person!)).toBe('Are these the same person?');
    expect(mergeQuestion({ entityKind: 'company', candidates: [] })).toBe('Are these the same?');
    expect(mergeOf({ merge: { candidates: [{ id: 'e1', name: 'Only one' }] } })).toBeNull();
    expect(mergeOf({})).toBeNull();
  });
});

describe('job cards', () => {
  const step = (index: number, status: JobStep['status'], extra: Partial<JobStep> = {}): JobStep => ({ index, title: `Step ${index}`, status, ...extra });
  const job: Job = {
    id: 'j1', kind: 'run', title: 'Launch', state: 'running', startedAt: '2026-07-01T10:00:00Z', steps: [
      step(1, 'done', { assignee: { name: 'Ledger' }, runId: 'r1' }),
      step(2, 'running', { assignee: { name: 'Scout' }, runId: 'r2' }),
      step(3, 'waiting_approval', { assignee: { name: 'Ledger' }, runId: 'r3' }),
      step(4, 'pending', { waitingForSlot: { ahead: 2 } }),
    ],
  };
  it('the team once each, the fold line, the runs a stop ends', () => {
    expect(jobTeam(job)).toEqual(['Ledger', 'Scout']);
    expect(jobFold(job, Date.parse('2026-07-01T11:25:00Z'))).toBe('4 steps · 2 agents · 1 h 25 min');
    expect(jobFold({ ...job, steps: [job.steps[1]], endedAt: '2026-07-01T10:00:30Z' }, 0)).toBe('1 step · 1 agent · under a minute');
    expect(stoppableRuns(job)).toEqual(['r2', 'r3']);
    expect(stoppableRuns({ ...job, state: 'done' })).toEqual([]);
  });
  it.each([
    [step(1, 'running', { lastActivity: { toolName: 'run_command', at: '', command: 'npm test' } }), 'Running npm test'],
    [step(1, 'running', { lastActivity: { toolName: 'sheets.read', at: '' } }), 'Using sheets.read'],
    [step(1, 'done', { lastActivity: { toolName: 'sheets.read', at: '' } }), null],
  ])('activity %#', (s, text) => expect(stepActivity(s)).toBe(text));
  it.each([
    [{ ahead: 3 }, 'Waiting for a free slot · 3 ahead'], [true, 'Waiting for a free slot'], [{ ahead: 0 }, 'Waiting for a free slot'], [null, null],
  ])('slot %j', (w, text) => expect(stepSlot({ waitingForSlot: w })).toBe(text));
});
