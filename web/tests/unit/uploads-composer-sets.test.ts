import { describe, expect, it } from 'vitest';
import {
  attachSet, composerSets, detachSet, offersSet, planSet, readDropped, setName, setSendRefusal, setsForTurn, TOO_MANY_SETS, type SetRef,
} from '../../src/uploads/composerSets';

const MB = 1_048_576;
// A file whose size is claimed without holding the bytes.
const sized = (name: string, size: number) => ({ relativePath: name, file: { name, size } as File });

describe('the set a drop makes', () => {
  it.each([
    { name: 'everything fits', drop: [sized('a.pdf', MB), sized('b.pdf', MB)], kept: 2, leftOut: null },
    { name: 'one file over 64 MB', drop: [sized('big.mov', 65 * MB), sized('a.pdf', MB)], kept: 1, leftOut: 'Left out: 1 file over 64 MB.' },
    { name: 'a file of exactly 64 MB is kept', drop: [sized('edge.bin', 64 * MB)], kept: 1, leftOut: null },
    { name: 'past the first thousand', drop: Array.from({ length: 1003 }, (_, i) => sized(`f${i}.txt`, 10)), kept: 1000, leftOut: 'Left out: 3 files past the first 1,000.' },
    {
      name: 'past 5 GB, and too large, named in that order',
      drop: [...Array.from({ length: 81 }, (_, i) => sized(`v${i}.mp4`, 64 * MB)), sized('huge.iso', 700 * MB)],
      kept: 80, leftOut: 'Left out: 1 file over 64 MB, 1 file past 5 GB in all.',
    },
  ])('$name', ({ drop, kept, leftOut }) => {
    const plan = planSet(drop);
    expect(plan.files).toHaveLength(kept);
    expect(plan.leftOut).toBe(leftOut);
  });

  it.each([
    [48, 2, false, false],
    [48, 3, false, true],
    [0, 51, false, true],
    [0, 1, true, true],
  ])('with %i attached and %i dropped (folder %s) the offer is %s', (attached, dropped, folder, offered) => {
    expect(offersSet(attached, dropped, folder)).toBe(offered);
  });

  it.each([
    ['  Contracts 2024  ', 'Contracts 2024'],
    ['   ', 'Documents'],
    ['x'.repeat(170), 'x'.repeat(160)],
  ])('name %j becomes %j', (typed, name) => expect(setName(typed)).toBe(name));
});

describe('sets on a composer', () => {
  const ref = (n: number, scope: SetRef['scope'] = { type: 'personal' }): SetRef => ({ collectionId: `col_${n}`, name: `Set ${n}`, scope });

  it('keeps one chip per set, refuses a sixth, and forgets a removed one', () => {
    const key = 'conv_sets_a';
    expect(attachSet(key, ref(1))).toEqual({ ok: true });
    expect(attachSet(key, ref(1))).toEqual({ ok: true });
    for (const n of [2, 3, 4, 5]) attachSet(key, ref(n));
    expect(composerSets(key).get().sets.map((s) => s.collectionId)).toEqual(['col_1', 'col_2', 'col_3', 'col_4', 'col_5']);
    expect(attachSet(key, ref(6))).toEqual({ ok: false, reason: TOO_MANY_SETS });
    expect(TOO_MANY_SETS).toBe('A message can refer to up to 5 sets.');
    detachSet(key, 'col_3');
    expect(attachSet(key, ref(6))).toEqual({ ok: true });
    expect(composerSets('conv_sets_b').get().sets).toEqual([]);
    expect(setsForTurn(composerSets(key).get().sets.slice(0, 1))).toEqual([{ kind: 'collection', collectionId: 'col_1' }]);
  });

  it.each([
    { name: 'nothing uploading, to a chat', uploading: [] as string[], toSpace: false, refusal: null },
    { name: 'a set still uploading', uploading: ['col_2'], toSpace: false, refusal: 'Wait until Set 2 has finished uploading.' },
    { name: 'a personal set sent to a space', uploading: [] as string[], toSpace: true, refusal: 'Set 1 is in your files, so this Space can’t see it. Remove it, or share it to the Space from its page.' },
  ])('$name', ({ uploading, toSpace, refusal }) => {
    const sets = [ref(1), ref(2, { type: 'space', spaceId: 'sp_1' })];
    expect(setSendRefusal(sets, (id) => uploading.includes(id), toSpace)).toBe(refusal);
  });
});

describe('reading a drop', () => {
  type Entry = Parameters<typeof readDropped>[0][number];
  const file = (name: string): Entry => ({ isFile: true, isDirectory: false, name, file: (ok) => ok({ name, size: name.length } as File) });
  // A folder whose reader answers in batches of two, as large folders do.
  const dir = (name: string, children: Entry[]): Entry => ({
    isFile: false, isDirectory: true, name,
    createReader: () => {
      let at = 0;
      return { readEntries: (ok) => { ok(children.slice(at, at + 2)); at += 2; } };
    },
  });

  it('walks folders in every batch with paths under the drop', async () => {
    const read = await readDropped([dir('case', [file('a.pdf'), file('b.pdf'), dir('annex', [file('c.docx')]), file('d.txt')]), file('loose.md')]);
    expect(read.folder).toBe(true);
    expect(read.files.map((f) => f.relativePath)).toEqual(['case/a.pdf', 'case/b.pdf', 'case/annex/c.docx', 'case/d.txt', 'loose.md']);
  });

  it('a drop of files only is no folder', async () => {
    const read = await readDropped([file('a.pdf'), file('b.pdf')]);
    expect(read).toMatchObject({ folder: false });
    expect(read.files).toHaveLength(2);
  });
});
