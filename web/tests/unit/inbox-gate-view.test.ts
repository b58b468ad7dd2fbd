import { describe, expect, it } from 'vitest';
import { briefOf, deciderOf, editedArgs, gateAction, gateContext, receiptText, waitedLabel, type Decider } from '../../src/inbox/gateView';

const you: Decider = { kind: 'you' };
const grace: Decider = { kind: 'person', name: 'Grace' };
const auto: Decider = { kind: 'auto' };

describe('receipts of decided gates', () => {
  it.each([
    ['pending', null, false, null],
    ['accepted', null, false, 'Approved'],
    ['accepted', you, false, 'Approved by you'],
    ['accepted', grace, false, 'Approved by Grace'],
    ['accepted', auto, false, 'Approved automatically'],
    ['edited', you, false, 'Approved with edits'],
    ['responded', grace, false, 'Approved with a note'],
    ['rejected', null, false, 'Declined'],
    ['rejected', you, false, 'Declined by you'],
    ['rejected', grace, false, 'Declined by Grace'],
    ['rejected', null, true, 'Not run — declined'],
    ['rejected', you, true, 'Not run — you declined'],
    ['rejected', grace, true, 'Not run — Grace declined'],
    ['expired', null, false, 'Not run — expired before a decision'],
    ['dangling', null, true, 'Not run — no longer available'],
  ] as const)('%s by %j (not run: %s) reads %j', (state, by, notRun, text) => {
    expect(receiptText({ state, by, notRun })).toBe(text);
  });

  it.each([
    [{ autoApproved: true }, auto],
    [{ decidedBy: { kind: 'policy' } }, auto],
    [{ decidedBy: { kind: 'human', memberId: 'mem_1', name: 'Ada' } }, you],
    [{ decidedBy: { kind: 'human', memberId: 'mem_2', name: ' Grace ' } }, grace],
    [{ decidedBy: { kind: 'human', memberId: 'mem_2', name: '' } }, null],
    [{}, null],
  ])('decider of %j', (gate, by) => {
    expect(deciderOf(gate, 'mem_1')).toEqual(by);
  });
});

describe('what the gate card shows', () => {
  it.each([
    [{ command: 'rm -rf build' }, { label: 'Shell command', text: 'rm -rf build', sandbox: false }],
    [{ code: 'print(1)', sandbox: true }, { label: 'Run code', text: 'print(1)', sandbox: true }],
    [{ sql: 'select 1' }, { label: 'Run code', text: 'select 1', sandbox: false }],
    [{ command: '  ' }, null],
    [{}, null],
  ])('action of %j', (payload, action) => {
    expect(gateAction(payload)).toEqual(action);
  });

  it.each([
    [{ lean: 'approve', history: { approved: 12, edited: 2, rejected: 1, days: 30 } }, 'Leans approve', '12 approved · 2 edited · 1 rejected · last 30 days'],
    [{ lean: 'caution', history: { approved: 0, edited: 0, rejected: 0, days: 14 } }, 'Caution', 'First time — 0 approved · 0 rejected · last 14 days'],
    [{ history: { approved: -3, rejected: 'x' } }, null, 'First time — 0 approved · 0 rejected · last 30 days'],
    [{ lean: 'maybe' }, null, null],
  ])('context of %j', (payload, lean, history) => {
    expect(gateContext(payload)).toEqual({ lean, history });
  });

  it.each([
    [0, 'Waited 1 min'], [59 * 60_000, 'Waited 59 min'], [3 * 3_600_000 + 1, 'Waited 3 h'], [50 * 3_600_000, 'Waited 2 d'],
  ])('waited %i ms reads %j', (ago, text) => {
    const now = Date.parse('2026-07-01T12:00:00Z');
    expect(waitedLabel(new Date(now - ago).toISOString(), now)).toBe(text);
  });
  it('no time, no waited line', () => expect(waitedLabel(undefined, 0)).toBeNull());
});

describe('editing the brief', () => {
  const args = { to: ['a@x.com', 'b@x.com'], subject: 'Q3', body: 'Hello all' };
  it.each([
    ['nothing changed', { proseKey: 'body', prose: 'Hello all', recipients: ['a@x.com', 'b@x.com'] }, null],
    ['the prose rewritten', { proseKey: 'body', prose: 'Hello board', recipients: ['a@x.com', 'b@x.com'] }, { ...args, body: 'Hello board' }],
    ['a recipient removed', { proseKey: 'body', prose: 'Hello all', recipients: ['b@x.com'] }, { ...args, to: ['b@x.com'] }],
    ['both', { proseKey: 'body', prose: 'Hi', recipients: ['a@x.com'] }, { ...args, body: 'Hi', to: ['a@x.com'] }],
  ] as const)('%s', (_name, draft, expected) => {
    expect(editedArgs(args, { ...draft, recipients: [...draft.recipients] })).toEqual(expected);
  });

  it('reads prose from body, else text; recipients only as a list of strings', () => {
    expect(briefOf(args)).toEqual({ proseKey: 'body', prose: 'Hello all', recipients: ['a@x.com', 'b@x.com'] });
    expect(briefOf({ text: 'Reply', to: 'a@x.com' })).toEqual({ proseKey: 'text', prose: 'Reply', recipients: null });
    expect(briefOf(undefined)).toEqual({ proseKey: null, prose: '', recipients: null });
  });
});
