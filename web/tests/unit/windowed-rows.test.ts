import { describe, expect, it } from 'vitest';
import { revealDelta, rowOffsets, windowRange } from '../../src/lib/windowedRows';

const keys = (n: number) => Array.from({ length: n }, (_, i) => `r${i}`);

describe('row offsets', () => {
  it('measured rows keep their height, the others take the estimate; the last entry is the total', () => {
    const heights = new Map([['r1', 100], ['r3', 10]]);
    expect(rowOffsets(keys(4), heights, 30)).toEqual([0, 30, 130, 160, 170]);
    expect(rowOffsets([], heights, 30)).toEqual([0]);
  });
});

describe('the drawn window', () => {
  // 1,000 rows of 40 px: offsets 0, 40, 80, ...
  const even = rowOffsets(keys(1000), new Map(), 40);
  it.each([
    ['the top of the list', even, 0, 400, 0, [0, 10]],
    ['the middle, rows cut by either edge drawn', even, 1010, 400, 0, [25, 36]],
    ['overscan widens both ways', even, 4000, 400, 200, [95, 115]],
    ['past the end clamps to the last row', even, 50_000, 400, 0, [999, 1000]],
    ['above the top (elastic scroll) starts at 0', even, -300, 400, 0, [0, 3]],
    ['a zero-height view still draws its row', even, 400, 0, 0, [10, 11]],
    ['one tall row among short ones', rowOffsets(keys(5), new Map([['r2', 1000]]), 40), 500, 100, 0, [2, 3]],
    ['an empty list draws nothing', [0], 0, 400, 100, [0, 0]],
  ] as const)('%s', (_name, offsets, top, height, overscan, range) => {
    expect(windowRange(offsets, top, height, overscan)).toEqual(range);
  });

  it('every row of a view is drawn, for any scroll position', () => {
    const mixed = rowOffsets(keys(300), new Map(keys(300).filter((_, i) => i % 7 === 0).map((k) => [k, 120])), 36);
    for (let top = 0; top < mixed[300]; top += 53) {
      const [start, end] = windowRange(mixed, top, 500, 0);
      expect(mixed[start]).toBeLessThanOrEqual(top);
      expect(end === 300 || mixed[end] >= top + 500).toBe(true);
    }
  });
});

describe('revealing a row', () => {
  it.each([
    ['in view: no move', 100, 140, 0, 400, 0],
    ['above: up to its top', 100, 140, 300, 400, -200],
    ['below: down until its bottom shows', 500, 540, 0, 400, 140],
    ['taller than the view: its top comes first', 500, 1500, 0, 400, 500],
  ])('%s', (_name, rowTop, rowBottom, viewTop, viewHeight, delta) => {
    expect(revealDelta(rowTop, rowBottom, viewTop, viewHeight)).toBe(delta);
  });
});
