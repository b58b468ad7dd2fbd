import { describe, expect, it } from 'vitest';
import {
  buildTree, compareNames, TreeBuilder, displayTitle, fileBadge, fileLabel, folderCountText, followStep, followText, formatSize, initialExpansion,
  isTextLike, offeredFilters, previousVersion, rerunBody, rerunState, rowWindow, setRights, setStatus, shareWithSpace, treeKey,
  uploadRunning, visibleRows, type DocSet, type FollowState, type SetFile, type TreeFolder,
} from '../../src/myfiles/model';
import type { DocumentSet } from '../../src/uploads/setQueue';
import { keepSameFiles } from '../../src/myfiles/data';

describe('sizes', () => {
  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1 KB'], [1535, '1 KB'], [1536, '2 KB'], [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'], [10_485_759, '10.0 MB'], [10_485_760, '10 MB'], [1_073_741_823, '1024 MB'], [1_073_741_824, '1.0 GB'], [5_905_580_032, '5.5 GB'],
  ])('%s bytes: %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});

describe('display titles and text-like files', () => {
  it.each([
    [{ title: '  Q3 board pack ', name: 'x.pdf' }, 'Q3 board pack'],
    [{ title: '', name: 'quarterly-revenue_report final.xlsx' }, 'Quarterly Revenue Report Final'],
    [{ name: 'notes' }, 'Notes'],
    [{ name: '---.md' }, '---.md'],
    [{ title: null, name: '.env' }, '.env'],
  ])('%j → %s', (file, title) => expect(displayTitle(file)).toBe(title));

  it.each([
    [{ source: 'generated', contentType: 'application/pdf', name: 'a.pdf' }, true],
    [{ source: 'agent_write', contentType: 'application/pdf', name: 'a.pdf' }, false],
    [{ source: 'agent_write', contentType: 'Application/JSON; charset=utf-8', name: 'a' }, true],
    [{ source: 'upload', contentType: 'text/csv', name: 'a.csv' }, true],
    [{ source: 'upload', contentType: null, name: 'README.MD' }, true],
    [{ source: 'export', contentType: null, name: 'deck.pptx' }, false],
    [{ source: 'export', contentType: 'application/javascript', name: 'x' }, true],
  ])('%j text-like: %s', (file, textLike) => expect(isTextLike(file)).toBe(textLike));
});

describe('status text of a set', () => {
  const counts = (over = {}) => ({ total: 12, ready: 12, extracting: 0, uploading: 0, failed: 0, unsupported: 0, duplicates: 0, ...over });
  const items = (...s: string[]) => s.map((status, i) => ({ relativePath: `f${i}`, size: 1, contentType: 'text/plain', status, code: null }));
  it.each([
    ['stopped', { items: items('done', 'queued'), stopped: { code: 'collection_full', message: 'full' } }, {}, 'Upload stopped', 'problem', false],
    ['needing files', { items: items('done', 'queued', 'queued'), needsFiles: true }, {}, '2 files didn’t finish', 'problem', true],
    ['uploading (a duplicate counts as sent)', { items: items('done', 'duplicate', 'uploading', 'queued') }, {}, 'Uploading 2 of 4', 'busy', true],
    ['finished with failures', { items: items('done', 'failed', 'failed') }, {}, '2 couldn’t be added', 'problem', false],
    ['finished cleanly, reading', { items: items('done') }, { counts: counts({ extracting: 3, uploading: 1 }), progress: 'processing' }, 'Reading 4 files', 'busy', false],
    ['no upload, one file', null, { counts: counts({ total: 1 }) }, '1 file', 'folder', false],
    ['no upload, processing with nothing left to read', null, { counts: counts(), progress: 'processing' }, '12 files', 'folder', false],
    ['no counts', null, {}, '', 'folder', false],
  ])('%s', (_name, entry, set, text, tone, running) => {
    const upload = entry ? ({ setId: 's', name: 'S', scope: { type: 'personal' }, orgId: 'o', humanId: 'h', root: null, counts: null, stopped: null, needsFiles: false, startedAt: '', ...entry } as DocumentSet) : null;
    expect(setStatus(set as DocSet, upload)).toEqual({ text, tone });
    expect(uploadRunning(upload)).toBe(running);
  });
});

describe('rights on a set', () => {
  const base = (over: Partial<DocSet>): DocSet => ({ id: 's', name: 'S', scope: { type: 'personal' }, createdBy: 'me', canWrite: true, ...over });
  const me = { memberId: 'me' };
  const rights = (r: ReturnType<typeof setRights>) => Object.entries(r).filter(([, v]) => v).map(([k]) => k).join(',');
  it.each([
    ['personal, writable', base({}), me, 'delete,removeFiles'],
    ['personal, read-only', base({ canWrite: false }), me, 'delete'],
    ['org set by someone else, member', base({ scope: { type: 'org' }, createdBy: 'x' }), { ...me, orgRole: 'member' }, ''],
    ['org set by someone else, admin', base({ scope: { type: 'org' }, createdBy: 'x' }), { ...me, orgRole: 'admin' }, 'delete,removeFiles'],
    ['space set, its maker', base({ scope: { type: 'space', spaceId: 'sp' } }), { ...me, spaceRole: 'member' }, 'delete,moveBack,removeFiles'],
    ['space set, a space owner who did not make it', base({ scope: { type: 'space', spaceId: 'sp' }, createdBy: 'x' }), { ...me, spaceRole: 'owner' }, 'delete,removeFromSpace,removeFiles'],
    ['space set, a plain member', base({ scope: { type: 'space', spaceId: 'sp' }, createdBy: 'x' }), { ...me, spaceRole: 'member' }, ''],
    ['own permissions win', base({ scope: { type: 'space', spaceId: 'sp' }, createdBy: 'x', permissions: { delete: false, unshare: true, removeFile: true } }), { ...me, spaceRole: 'viewer' }, 'removeFromSpace,removeFiles'],
    ['own permissions only when all three are booleans', base({ permissions: { delete: false, unshare: 'yes', removeFile: true } }), me, 'delete,removeFiles'],
  ])('%s', (_name, set, viewer, expected) => expect(rights(setRights(set, viewer))).toBe(expected));
});

describe('sharing and running again', () => {
  const row = { file: { id: 'f', name: 'a.md', version: 2 }, container: { type: 'human', producedInSpaceId: 'sp1' } };
  it.each([
    ['can share, space known', { canShare: true }, [{ id: 'sp1', name: 'Finance', role: 'viewer' }], { kind: 'allowed', label: 'Share with Finance' }],
    ['can share, space not among mine', { canShare: true }, [], { kind: 'allowed', label: 'Share with the Space' }],
    ['spaces not known yet', {}, null, { kind: 'hidden' }],
    ['a member', {}, [{ id: 'sp1', name: 'Finance', role: 'member' }], { kind: 'hidden' }],
    ['a viewer', {}, [{ id: 'sp1', name: 'Finance', role: 'viewer' }], { kind: 'disabled', label: 'Share with Finance', reason: 'Only Space members can share here.' }],
    ['left the space', {}, [{ id: 'other', name: 'Ops', role: 'owner' }], { kind: 'disabled', label: 'Share with the Space', reason: 'You’re no longer in the Space this was made in.' }],
  ])('%s', (_n, perms, spaces, state) => expect(shareWithSpace(row as never, perms, spaces as never)).toEqual(state));

  it.each([
    [{ canRerun: true }, { kind: 'allowed' }],
    [{ rerunBlockedReason: 'source_not_yours_confirm' }, { kind: 'allowed' }],
    [{ rerunBlockedReason: 'rerun_in_flight' }, { kind: 'in_flight' }],
    [{ rerunBlockedReason: 'agent_unavailable' }, { kind: 'disabled', reason: 'The agent that made this file is no longer available.' }],
    [{ rerunBlockedReason: 'something_new' }, { kind: 'hidden' }],
    [null, { kind: 'hidden' }],
  ])('rerun with %j', (perms, state) => expect(rerunState(perms)).toEqual(state));

  it('the rerun request: head version, note cut to 2,000 and instruction to 4,000, blanks left out', () => {
    expect(rerunBody(3, '   ', '')).toEqual({ expectedHeadVersion: 3 });
    const body = rerunBody(3, ` ${'n'.repeat(2100)} `, 'i'.repeat(4100));
    expect([(body.note as string).length, (body.instruction as string).length]).toEqual([2000, 4000]);
  });

  it.each([
    [[{ version: 1 }, { version: 2 }, { version: 3, isHead: true }], 3, 2],
    [[{ version: 1 }, { version: 4 }, { version: 2, isHead: true }], 4, 1],
    [[{ version: 1 }, { version: 3 }], 3, 1],
    [[{ version: 1, isHead: true }], 1, null],
  ])('undo from %j (file v%s) brings back v%s', (revs, v, prev) => expect(previousVersion(revs, v)).toBe(prev));

  it('following: working, settling, stalled after more than 90 s of settling; landing wins', () => {
    let s: FollowState = { phase: 'working', settlingSince: null, headVersion: 2 };
    const reads: Array<[string | null, number, number, string]> = [
      ['running', 2, 0, 'working'],
      ['completed', 2, 3_000, 'settling'],
      ['completed', 2, 93_000, 'settling'],
      ['completed', 2, 93_001, 'stalled'],
    ];
    for (const [run, head, at, phase] of reads) {
      s = followStep(s, 2, run, head, at);
      expect(s.phase).toBe(phase);
    }
    expect(followText(s, true)).toBe('The agent finished, but no new version came back. Check your chat with the agent.');
    expect(followStep({ phase: 'settling', settlingSince: 0, headVersion: 2 }, 2, 'completed', 3, 200_000)).toMatchObject({ phase: 'landed', headVersion: 3 });
    expect(followStep(s, 2, 'cancelled', 2, 1).phase).toBe('failed');
    expect(followText({ phase: 'working', settlingSince: null, headVersion: null }, false)).toBe('This file is already being made again. Its new version will appear when the agent finishes.');
  });
});

const file = (path: string, status = 'ready', id = path): SetFile => ({ fileId: id, name: path.split('/').pop()!, relativePath: path, status });

describe('the set tree', () => {
  it('sorts numerically, ignoring case and accents, ties by code units', () => {
    const names = ['file10.pdf', 'File2.pdf', 'file1.pdf', 'Élan.pdf', 'elan.pdf', 'Zeta.pdf', 'alpha.pdf'];
    expect([...names].sort(compareNames)).toEqual(['alpha.pdf', 'elan.pdf', 'Élan.pdf', 'file1.pdf', 'File2.pdf', 'file10.pdf', 'Zeta.pdf']);
  });

  it('nests by relative path (backslashes, empty and "." segments), folders before files, with counts', () => {
    const root = buildTree([
      file('b/2.pdf'), file('b\\10.pdf', 'failed'), file('./a//x.pdf', 'uploading'), file('top.pdf'), file('b/c/1.pdf', 'extracting'),
    ]);
    expect(root.folders.map((f) => f.name)).toEqual(['a', 'b']);
    expect(root.folders[1].files.map(fileLabel)).toEqual(['2.pdf', '10.pdf']);
    expect(root.files.map(fileLabel)).toEqual(['top.pdf']);
    expect(folderCountText(root.folders[1].counts)).toBe('1 couldn’t be read · 1 in progress · 3 files');
    expect(folderCountText(root.folders[0].counts)).toBe('1 in progress · 1 file');
  });

  it('built in slices, the tree is the same as built at once', async () => {
    const files = Array.from({ length: 3000 }, (_, i) => file(`${['b', 'A', 'ç'][i % 3]}/${i % 7}/file ${(i * 7919) % 3000}.pdf`, i % 11 === 0 ? 'failed' : 'ready', `id${i}`));
    let t = 0;
    let pauses = 0;
    // Every look at the fake clock finds 10 ms gone: a 50 ms slice ends at the fifth look.
    const builder = new TreeBuilder(50, async () => { pauses++; }, () => (t += 10));
    for (let i = 0; i < files.length; i += 500) await builder.add(files.slice(i, i + 500));
    const root = builder.finish();
    const expected = buildTree(files);
    const flat = (r: ReturnType<typeof buildTree>) => visibleRows(r, new Set(r.folders.flatMap((f) => [f.path, ...f.folders.map((g) => g.path)]))).map((x) => x.key);
    expect(flat(root)).toEqual(flat(expected));
    expect(root.counts).toEqual(expected.counts);
    expect(pauses).toBeGreaterThan(5);
  });

  it('built page by page as the files come, the tree is the one a sort of all of them gives (ties kept in arrival order)', async () => {
    // Folders first seen on later pages, a page that only adds to folders already there, and names equal but for case or wholly equal.
    const files = [
      ...Array.from({ length: 700 }, (_, i) => file(`z/${i % 5}/doc ${(i * 37) % 700}.pdf`, 'ready', `a${i}`)),
      file('z/0/DOC 3.pdf', 'ready', 'case'), file('z/0/doc 3.pdf', 'failed', 'same'), file('late/x.pdf'), file('top.pdf'), file('A/b.pdf'),
      ...Array.from({ length: 300 }, (_, i) => file(`${i % 2 ? 'late' : 'z/0'}/doc ${i}.pdf`, 'ready', `b${i}`)),
      file('z/0/doc 3.pdf', 'ready', 'again'),
    ];
    const builder = new TreeBuilder(50, async () => undefined);
    for (const size of [1, 333, 500, 120, 500, 500, 1]) await builder.add(files.splice(0, size));
    const all = [
      ...Array.from({ length: 700 }, (_, i) => file(`z/${i % 5}/doc ${(i * 37) % 700}.pdf`, 'ready', `a${i}`)),
      file('z/0/DOC 3.pdf', 'ready', 'case'), file('z/0/doc 3.pdf', 'failed', 'same'), file('late/x.pdf'), file('top.pdf'), file('A/b.pdf'),
      ...Array.from({ length: 300 }, (_, i) => file(`${i % 2 ? 'late' : 'z/0'}/doc ${i}.pdf`, 'ready', `b${i}`)),
      file('z/0/doc 3.pdf', 'ready', 'again'),
    ];
    const ids = (r: TreeFolder): string[] => [...r.folders.flatMap((f) => [`d:${f.path}`, ...ids(f)]), ...r.files.map((f) => f.fileId)];
    const root = builder.finish();
    const expected = buildTree(all);
    expect(ids(root)).toEqual(ids(expected));
    expect(root.counts).toEqual({ files: 1006, failed: 1, inProgress: 0 });
    expect(root.folders.find((f) => f.name === 'z')!.folders[0].counts).toEqual(expected.folders.find((f) => f.name === 'z')!.folders[0].counts);
    // Names equal but for case by code units; wholly equal ones in the order they came, the last one on the last page.
    const threes = root.folders.find((f) => f.name === 'z')!.folders[0].files.filter((f) => fileLabel(f).toLowerCase() === 'doc 3.pdf').map((f) => f.fileId);
    expect(threes).toEqual(['case', 'same', 'again']);
  });

  it.each([
    ['50 files open every folder', 50, 'all', null, ['d0', 'd0/deep', 'd1', 'd1/deep']],
    ['51 files open the top level only', 51, 'all', null, ['d0', 'd1']],
    ['the stored expansion wins under All', 51, 'all', ['d1/deep'], ['d1/deep']],
    ['a filter opens every folder', 51, 'failed', ['d1/deep'], ['d0', 'd0/deep', 'd1', 'd1/deep']],
  ])('%s', (_n, count, filter, stored, open) => {
    const files = Array.from({ length: count }, (_, i) => file(`d${i % 2}/deep/${i}.pdf`));
    expect([...initialExpansion(buildTree(files), filter, stored)].sort()).toEqual(open);
  });

  it('keys move, open, close and jump by first letter', () => {
    const root = buildTree([file('alpha/one.pdf'), file('alpha/two.pdf'), file('beta/three.pdf'), file('zed.pdf')]);
    const rows = visibleRows(root, new Set(['alpha']));
    expect(rows.map((r) => r.key)).toEqual(['d:alpha', 'f:alpha/one.pdf', 'f:alpha/two.pdf', 'd:beta', 'f:zed.pdf']);
    expect(treeKey(rows, 0, 'ArrowUp')).toEqual({ focus: 0 });
    expect(treeKey(rows, 4, 'ArrowDown')).toEqual({ focus: 4 });
    expect(treeKey(rows, 2, 'Home')).toEqual({ focus: 0 });
    expect(treeKey(rows, 0, 'End')).toEqual({ focus: 4 });
    expect(treeKey(rows, 0, 'ArrowRight')).toEqual({ focus: 1 });
    expect(treeKey(rows, 3, 'ArrowRight')).toEqual({ toggle: 'beta' });
    expect(treeKey(rows, 0, 'ArrowLeft')).toEqual({ toggle: 'alpha' });
    expect(treeKey(rows, 2, 'ArrowLeft')).toEqual({ focus: 0 });
    expect(treeKey(rows, 3, 'Enter')).toEqual({ toggle: 'beta' });
    expect(treeKey(rows, 1, ' ')).toEqual({ open: 'alpha/one.pdf' });
    expect(treeKey(rows, 1, 't')).toEqual({ focus: 2 });
    expect(treeKey(rows, 4, 'A')).toEqual({ focus: 0 });
    expect(treeKey(rows, 0, 'q')).toBeNull();
  });

  it.each([
    [200, 5000, 600, { start: 0, end: 200 }],
    [201, 0, 600, { start: 0, end: 29 }],
    [20_000, 36_000, 720, { start: 988, end: 1032 }],
    [20_000, 10_000_000, 720, { start: 19_968, end: 20_000 }],
  ])('%s rows at scroll %s in %s px draw %j', (count, top, height, win) => expect(rowWindow(count, top, height)).toEqual(win));

  it('status badges and the filters offered', () => {
    expect(fileBadge({ ...file('a.pdf', 'failed'), reason: 'encrypted' })).toEqual({ text: 'Password-protected', tone: 'warning' });
    expect(fileBadge(file('a.pdf', 'extracting'))).toEqual({ text: 'Reading', tone: 'secondary' });
    const counts = { total: 4, ready: 3, extracting: 1, uploading: 0, failed: 0, unsupported: 0, duplicates: 0 };
    expect(offeredFilters(counts, 'all').map((f) => `${f.value} ${f.count}`)).toEqual(['all 4', 'ready 3', 'extracting 1']);
    expect(offeredFilters(counts, 'failed').map((f) => f.value)).toEqual(['all', 'ready', 'extracting', 'failed']);
  });
});

describe('a poll of a set’s files', () => {
  const read = (files: SetFile[]) => ({ status: 'all', files, root: buildTree(files) });
  const before = read([file('a/1.pdf'), file('a/2.pdf', 'extracting')]);
  it.each([
    ['the same files keep the tree read before', [file('a/1.pdf'), file('a/2.pdf', 'extracting')], true],
    ['a file whose status moved gives the new read', [file('a/1.pdf'), file('a/2.pdf', 'ready')], false],
    ['a file with a field more gives the new read', [file('a/1.pdf'), { ...file('a/2.pdf', 'extracting'), pages: 3 }], false],
    ['one file more gives the new read', [file('a/1.pdf'), file('a/2.pdf', 'extracting'), file('a/3.pdf')], false],
  ])('%s', (_n, files, kept) => {
    const next = read(files);
    expect(keepSameFiles(before, next)).toBe(kept ? before : next);
  });
  it('the first read is taken as it is', () => {
    const next = read([file('x.pdf')]);
    expect(keepSameFiles(undefined, next)).toBe(next);
  });
});
