import { describe, expect, it } from 'vitest';
import { CHUNK_BYTE_CAP, manualEdit, manualText, readReviewChunk, ReviewIssue, type ReviewColumn, type ReviewDataset } from '../../src/artifacts/reviewBlock';
import { ChunkMissing, loadChunkSource, resolveChunk, resolvedId, type ResolveDeps } from '../../src/artifacts/reviewChunks';

describe('manual review answers', () => {
  it.each([
    ['an answer, trimmed', '  Needs a signature ', { op: 'set', entryKey: 'izmir.notes', value: 'Needs a signature' }],
    ['a blank answer clears the cell', '   ', { op: 'delete', entryKey: 'izmir.notes' }],
    ['NUL and a lone surrogate are dropped', 'a\u0000b\uD800', { op: 'set', entryKey: 'izmir.notes', value: 'ab' }],
    ['Turkish text at the cap of 1,024 bytes', 'ş'.repeat(512), { op: 'set', entryKey: 'izmir.notes', value: 'ş'.repeat(512) }],
  ])('%s', (_, typed, op) => {
    expect(manualEdit('izmir', 'notes', typed)).toEqual({ ok: true, op });
  });
  it.each([['1,025 characters', 'a'.repeat(1_025)], ['1,026 bytes in 513 characters', 'ş'.repeat(513)]])('refuses %s', (_, typed) => {
    expect(manualEdit('izmir', 'notes', typed)).toEqual({ ok: false, reason: 'An answer is at most 1024 characters.' });
  });
  it('reads only texts back from the state document', () => {
    const entries = { 'izmir.notes': 'Signed', 'msa.notes': { v: 'x' }, 'ankara.notes': 3 };
    expect([manualText(entries, 'izmir', 'notes'), manualText(entries, 'msa', 'notes'), manualText(entries, 'ankara', 'notes'), manualText(undefined, 'a', 'b')]).toEqual(['Signed', '', '', '']);
  });
});

describe('review parts', () => {
  const columns: ReviewColumn[] = [{ key: 'party', type: 'text' }, { key: 'renews', type: 'yes_no' }, { key: 'notes', type: 'manual' }];
  const parent: ReviewDataset = { files: ['att_a', 'att_b', 'att_c'], fileNames: ['a.pdf', 'b.pdf', 'c.pdf'], chunks: [{ ref: 'part_1', from: 'r1', to: 'r2' }] };
  const chunk = (c: object, v = 2) => JSON.stringify({ v, chunk: { rows: [{ _key: 'r1', _files: [0] }, { _key: 'r2', _files: [2], _group: 'Leases' }], cells: { 'r1.party': 'Acme', 'r2.renews': false }, ...c } });
  const expected = { from: 'r1', to: 'r2' };

  it('reads a part against the review\'s files and columns', () => {
    expect(readReviewChunk(chunk({}), columns, parent, expected)).toEqual({
      files: parent.files, fileNames: parent.fileNames,
      rows: [{ _key: 'r1', _files: [0] }, { _key: 'r2', _files: [2], _group: 'Leases' }], cells: { 'r1.party': 'Acme', 'r2.renews': false },
    });
  });
  it.each([
    ['not JSON', '{"v":2', 'chunk: the chunk is not valid JSON'],
    ['a report instead of a chunk', chunk({}, 1), 'chunk: expected {"v": 2, "chunk": {…}}'],
    ['rows of another range', chunk({ rows: [{ _key: 'r1' }, { _key: 'r3' }] }), 'chunk.rows: the chunk should run from "r1" to "r2"'],
    ['no rows', chunk({ rows: [] }), 'chunk.rows: the chunk should run from "r1" to "r2"'],
    ['a file the review does not carry', chunk({ rows: [{ _key: 'r1', _files: [3] }, { _key: 'r2' }] }), 'chunk.rows.0._files: a row names at most 8 of the dataset\'s files by index'],
    ['an answer of the wrong type', chunk({ cells: { 'r1.renews': 'yes' } }), 'chunk.cells.r1.renews: a yes_no column takes true, false or null'],
    ['an answer in a manual column', chunk({ cells: { 'r1.notes': 'x' } }), 'chunk.cells.r1.notes: a manual column is filled by people, not in the report'],
    ['a cell of a row outside the part', chunk({ cells: { 'r9.party': 'x' } }), 'chunk.cells.r9.party: a cell is keyed "<rowKey>.<columnKey>" of this chunk'],
    ['10,001 cells', chunk({ cells: Object.fromEntries(Array.from({ length: 10_001 }, (_, i) => [`r1.c${i}`, null])) }), 'chunk.cells: a chunk holds at most 10000 cells'],
    ['more than 256 KB', chunk({ pad: 'x'.repeat(CHUNK_BYTE_CAP) }), `chunk: a chunk is at most ${CHUNK_BYTE_CAP} bytes; this one is ${chunk({ pad: 'x'.repeat(CHUNK_BYTE_CAP) }).length}`],
  ])('refuses %s', (_, source, message) => {
    let thrown: unknown;
    try {
      readReviewChunk(source, columns, parent, expected);
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(ReviewIssue);
    const issue = thrown as ReviewIssue;
    expect(`${issue.path}: ${issue.message}`).toBe(message);
  });

  it.each([
    [{ id: 'fil_1' }, 'fil_1'], [{ fileId: 'fil_2' }, 'fil_2'], [{ file: { id: 'fil_3' } }, 'fil_3'], [{ artifact: { file: { id: 'fil_4' } } }, 'fil_4'],
    [{ id: '' }, null], [null, null], [{ id: 7 }, null],
  ])('takes the id of the resolve answer %o', (answer, id) => {
    expect(resolvedId(answer)).toBe(id);
  });

  /** A resolver that answers none `misses` times, and the waits it was asked to make. */
  const resolver = (misses: number) => {
    const waits: number[] = [];
    const asked: Array<[string, string | null]> = [];
    const deps: ResolveDeps = {
      resolve: async (ref, space) => (asked.push([ref, space]), asked.length > misses ? 'fil_part' : null),
      sleep: async (ms) => void waits.push(ms),
    };
    return { deps, waits, asked };
  };
  it.each([
    [0, 'fil_part', []],
    [2, 'fil_part', [300, 600]],
    [4, 'fil_part', [300, 600, 1_200, 2_400]],
    [5, null, [300, 600, 1_200, 2_400]],
  ])('after %d answers of none it finds %s, having waited %o', async (misses, id, waits) => {
    const r = resolver(misses);
    expect(await resolveChunk('part_1', 'sp_1', r.deps)).toBe(id);
    expect(r.waits).toEqual(waits);
    expect(r.asked[0]).toEqual(['part_1', 'sp_1']);
  });
  it('a part that never comes, or has no text, is missing; a failed read is not retried', async () => {
    await expect(loadChunkSource('part_1', null, resolver(9).deps)).rejects.toBeInstanceOf(ChunkMissing);
    await expect(loadChunkSource('part_1', null, resolver(0).deps, async () => ({ file: { id: 'fil_part', name: 'p.json' }, content: null }))).rejects.toBeInstanceOf(ChunkMissing);
    const failing: ResolveDeps = { resolve: async () => { throw new Error('503'); }, sleep: async () => { throw new Error('no wait expected'); } };
    await expect(loadChunkSource('part_1', null, failing)).rejects.toThrow('503');
    expect(await loadChunkSource('part_1', null, resolver(0).deps, async (id) => ({ file: { id, name: 'p.json' }, content: `{"id":"${id}"}` }))).toBe('{"id":"fil_part"}');
  });
});
