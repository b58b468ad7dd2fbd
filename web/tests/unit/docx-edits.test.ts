import { describe, expect, it } from 'vitest';
import { ApiServerError } from '../../src/gateway/errors';
import {
  applyDecisions, applyingLabel, applyLabel, decideAll, decisionGroups, docxEditRefs, documentTitle, loadChanges, outcomeNotice, parseChanges, reasonLabel,
  saveViewerDecisions, shownText, SHOWN_CHARS, statusLabel, toggle, type Decision, type ReviewCalls, type SuggestedEdit,
} from '../../src/docxEdits/edits';
import { answer, DocxEditStore } from '../../../cloud/routes/docxEdits.mjs';
import { decideChanges } from '../../src/viewers/docxReview';

const REF = { fileId: 'f1', name: 'letter.docx', version: 1 };

/** Review calls answered by the stand-in's store, failures raised as the gateway raises them. */
function storeCalls(store: DocxEditStore, log: string[] = []): ReviewCalls {
  const unwrap = (a: ReturnType<typeof answer>) => {
    if (a.status !== 200) throw new ApiServerError(a.status, a.body.error!.code, a.body.error!.message);
    return a.body.data;
  };
  return {
    getChanges: async (c, f) => unwrap(answer(() => store.changes(c, f))),
    resolve: async (c, f, body) => {
      log.push(`${body.baseFileId}:${body.decisions.map((d) => `${d.changeId}=${d.decision}`).join(',')}`);
      return unwrap(answer(() => store.resolve(c, f, body)));
    },
    putReviewed: async (bytes, meta) => unwrap(answer(() => store.reviewed(meta.conversationId, meta.fileId, meta.baseFileId, bytes))),
  };
}

function letterStore() {
  const store = new DocxEditStore();
  store.add('c1', 'f1', 'letter.docx', [
    ['Fee ', { text: '100', del: true, edit: 'e1' }, { text: '120', ins: true, edit: 'e1' }],
    ['Notice ', { text: '30', del: true, edit: 'e2' }, { text: '60', ins: true, edit: 'e2' }],
    ['Signed by ', { text: 'Grace', ins: true, edit: 'e3' }],
  ], { groups: { e3: 'g2' }, notApplied: [{ id: 'e4', removed: 'Old clause', reason: 'pre_existing_revisions' }] });
  return store;
}

const edit = (over: Partial<SuggestedEdit>): SuggestedEdit => ({ id: 'e', revisionId: null, group: 'g1', removed: '', added: '', status: 'pending', reason: null, truncated: false, ...over });

describe('edited documents of a message', () => {
  it.each([
    [[{ fileId: 'f1', name: 'a.docx', version: 2 }], [{ fileId: 'f1', name: 'a.docx', version: 2 }]],
    [{ fileId: 'f1', filename: 'b.docx' }, [{ fileId: 'f1', name: 'b.docx', version: null }]],
    [[{ fileId: 'f1' }, { fileId: 'f1', name: 'again' }, { name: 'no id' }, 'junk', null], [{ fileId: 'f1', name: '', version: null }]],
    [[{ fileId: 'f2', version: 0 }, { fileId: 'f3', version: 1.5 }], [{ fileId: 'f2', name: '', version: null }, { fileId: 'f3', name: '', version: null }]],
    ['text', []], [null, []],
  ])('%j', (raw, expected) => expect(docxEditRefs(raw)).toEqual(expected));

  it('titles fall back to document.docx', () => {
    expect(documentTitle('letter.docx')).toBe('Suggested edits to letter.docx');
    expect(documentTitle('')).toBe('Suggested edits to document.docx');
  });

  it('changes: unknown statuses and edits without an id are left out, the base defaults to the file', () => {
    const c = parseChanges({ changes: [{ id: 'a', status: 'accepted', removed: 'x' }, { id: 'b', status: 'weird' }, { status: 'pending' }, { id: 'c' }] }, REF);
    expect(c).toMatchObject({ fileId: 'f1', name: 'letter.docx', version: 1, baseFileId: 'f1' });
    expect(c.edits.map((e) => [e.id, e.status])).toEqual([['a', 'accepted'], ['c', 'pending']]);
  });
});

describe('what an edit shows', () => {
  it.each([
    ['pending', undefined, 'Pending'], ['pending', 'accept', 'Will accept'], ['pending', 'reject', 'Will reject'],
    ['accepted', undefined, 'Accepted'], ['rejected', 'accept', 'Rejected'], ['reviewed', undefined, 'Reviewed'], ['not_applied', undefined, 'Not applied'],
  ] as const)('%s with %s is %s', (status, decision, label) => expect(statusLabel(edit({ status }), decision)).toBe(label));

  it.each([
    ['not_found', 'not found'], ['ambiguous', 'ambiguous'], ['pre_existing_revisions', 'pre-existing revisions'], ['too_long', 'too long'],
    ['invalid', 'invalid'], ['conflict', 'conflict'], ['unsupported', 'unsupported'], ['major_deletion', 'major deletion'], ['error', 'error'],
    ['something_new', 'other'], [null, 'other'],
  ])('reason %s', (reason, label) => expect(reasonLabel(reason)).toBe(label));

  it('long texts are cut on whole code points and say so', () => {
    expect(shownText('short', false)).toEqual({ text: 'short', shortened: false });
    expect(shownText('cut by the server', true)).toEqual({ text: 'cut by the server', shortened: true });
    const long = `${'a'.repeat(SHOWN_CHARS - 1)}😀😀`;
    const shown = shownText(long, false);
    expect(shown.shortened).toBe(true);
    expect(shown.text).toBe(`${'a'.repeat(SHOWN_CHARS - 1)}😀…`);
  });

  it.each([[1, 'Apply 1 decision'], [2, 'Apply 2 decisions'], [0, 'Apply 0 decisions']])('%i decisions', (n, label) => expect(applyLabel(n)).toBe(label));
  it('progress', () => expect(applyingLabel(1, 3)).toBe('Applying 3 decisions… 1/3'));
});

describe('decisions', () => {
  const edits = [edit({ id: 'a', group: 'g2' }), edit({ id: 'b', status: 'accepted' }), edit({ id: 'c', group: 'g1' }), edit({ id: 'd', group: 'g2' })];

  it('the same choice twice takes it back; the other choice replaces it', () => {
    let m = toggle(new Map(), 'a', 'accept');
    expect([...m]).toEqual([['a', 'accept']]);
    m = toggle(m, 'a', 'reject');
    expect([...m]).toEqual([['a', 'reject']]);
    expect([...toggle(m, 'a', 'reject')]).toEqual([]);
  });

  it('accept all and reject all reach pending edits only', () => {
    expect([...decideAll(edits, 'reject')]).toEqual([['a', 'reject'], ['c', 'reject'], ['d', 'reject']]);
  });

  it('groups keep the order of their first edit and leave out decided edits', () => {
    const m = new Map<string, Decision>([['d', 'accept'], ['b', 'accept'], ['c', 'reject'], ['a', 'reject']]);
    expect(decisionGroups(edits, m)).toEqual([[{ changeId: 'a', decision: 'reject' }, { changeId: 'd', decision: 'accept' }], [{ changeId: 'c', decision: 'reject' }]]);
  });
});

describe('loading the changes', () => {
  const failing = (errors: unknown[]) => {
    let calls = 0;
    const c: ReviewCalls = {
      getChanges: async () => {
        calls++;
        const e = errors.shift();
        if (e) throw e;
        return { fileId: 'f1', baseFileId: 'f1', changes: [{ id: 'x' }] };
      },
      resolve: async () => null,
      putReviewed: async () => null,
    };
    return { c, count: () => calls };
  };

  it.each([
    ['a failure is tried once more', [new ApiServerError(503, 'UNAVAILABLE', 'busy')], 2, true],
    ['a network failure too', [new Error('offline')], 2, true],
    ['a 404 is not', [new ApiServerError(404, 'NOT_FOUND', 'gone')], 1, false],
    ['two failures give up', [new ApiServerError(503, 'UNAVAILABLE', ''), new ApiServerError(503, 'UNAVAILABLE', '')], 2, false],
  ])('%s', async (_, errors, calls, ok) => {
    const { c, count } = failing(errors);
    const result = loadChanges(c, 'c1', REF);
    if (ok) expect((await result).edits.map((e) => e.id)).toEqual(['x']);
    else await expect(result).rejects.toBeInstanceOf(Error);
    expect(count()).toBe(calls);
  });
});

describe('applying decisions against the stand-in', () => {
  it('group by group, each on the newest version, with progress; then nothing left to change', async () => {
    const store = letterStore();
    const log: string[] = [];
    const calls = storeCalls(store, log);
    const changes = await loadChanges(calls, 'c1', REF);
    expect(changes.edits.map((e) => [e.id, e.revisionId, e.group, e.status])).toEqual([
      ['e1', '1', 'g1', 'pending'], ['e2', '3', 'g1', 'pending'], ['e3', '5', 'g2', 'pending'], ['e4', null, 'g1', 'not_applied'],
    ]);
    const steps: string[] = [];
    const decisions = new Map<string, Decision>([['e3', 'accept'], ['e1', 'accept'], ['e2', 'reject']]);
    const outcome = await applyDecisions(calls, 'c1', changes, decisions, (done, total) => steps.push(`${done}/${total}`));
    expect(outcome).toEqual({ kind: 'saved', version: 3 });
    expect(outcomeNotice(outcome).text).toBe('Saved as version 3.');
    expect(log).toEqual(['f1:e1=accept,e2=reject', 'f1_v2:e3=accept']);
    expect(steps).toEqual(['0/3', '2/3', '3/3']);
    const after = await loadChanges(calls, 'c1', REF);
    expect(after.edits.map((e) => e.status)).toEqual(['accepted', 'rejected', 'accepted', 'not_applied']);
    expect(await applyDecisions(calls, 'c1', after, new Map())).toEqual({ kind: 'unchanged' });
    expect(outcomeNotice({ kind: 'unchanged' }).text).toBe('Nothing changed in the document.');
  });

  it('a stale review and edits that are gone say so; other failures ask to try again', async () => {
    const store = letterStore();
    const calls = storeCalls(store);
    const old = await loadChanges(calls, 'c1', REF);
    await applyDecisions(calls, 'c1', old, new Map([['e1', 'accept']]));
    const stale = await applyDecisions(calls, 'c1', old, new Map([['e2', 'accept']]));
    expect(stale).toEqual({ kind: 'stale' });
    expect(outcomeNotice(stale).text).toBe('A newer version of this document exists. The review now shows what it still has to decide.');
    const fresh = await loadChanges(calls, 'c1', REF);
    const gone = await applyDecisions(calls, 'c1', { ...fresh, edits: fresh.edits.map((e) => ({ ...e, status: 'pending' as const })) }, new Map([['e1', 'reject']]));
    expect(gone).toEqual({ kind: 'gone' });
    expect(outcomeNotice(gone).text).toBe('Some of these edits are no longer in the document. The review has been refreshed.');
  });

  it.each([
    [new ApiServerError(422, 'unsupported_change', ''), 'gone'],
    [new ApiServerError(409, 'conflict', ''), 'failed'],
    [new ApiServerError(422, 'invalid', ''), 'failed'],
    [new ApiServerError(500, 'INTERNAL', ''), 'failed'],
    [new Error('offline'), 'failed'],
  ])('%s is %s', async (error, kind) => {
    const calls: ReviewCalls = { getChanges: async () => null, resolve: async () => { throw error; }, putReviewed: async () => null };
    const changes = parseChanges({ changes: [{ id: 'e1' }] }, REF);
    const outcome = await applyDecisions(calls, 'c1', changes, new Map([['e1', 'accept']]));
    expect(outcome.kind).toBe(kind);
    if (kind === 'failed') expect(outcomeNotice(outcome).text).toBe('Couldn’t save your decisions. Try again.');
  });

  it('decisions made in the viewer are saved on the version it opened', async () => {
    const store = letterStore();
    const seen: unknown[] = [];
    const calls = storeCalls(store);
    const spy: ReviewCalls = { ...calls, putReviewed: async (bytes, meta) => { seen.push(meta); return calls.putReviewed(bytes, meta); } };
    const changes = await loadChanges(spy, 'c1', REF);
    // The viewer accepts the last insertion (revision 5) in the file as the stand-in wrote it.
    const file = store.file('c1', changes.baseFileId)!.data;
    const reviewed = await decideChanges(file.buffer.slice(file.byteOffset, file.byteOffset + file.byteLength) as ArrayBuffer, ['5'], 'accept');
    await saveViewerDecisions(spy, 'c1', changes, reviewed);
    expect(seen).toEqual([{ conversationId: 'c1', fileId: 'f1', baseFileId: 'f1' }]);
    const after = await loadChanges(spy, 'c1', REF);
    expect(after.edits.map((e) => e.status)).toEqual(['pending', 'pending', 'reviewed', 'not_applied']);
    expect(after.baseFileId).toBe('f1_v2');
  });
});
