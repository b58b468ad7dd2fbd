import { describe, expect, it } from 'vitest';
import { sliceLabel, usageRows } from '../../src/billing/usage';

describe('who used it and where', () => {
  it.each([
    ['humans', { id: 'mem_1', name: 'Ada' }, 'Ada'],
    ['humans', { id: null, name: 'ignored' }, 'Assistant & platform'],
    ['agents', { id: 'ag_1', name: 'Scout' }, 'Scout'],
    ['agents', { id: 'ag_2', name: 'Old', deleted: true }, 'Deleted agent'],
    ['agents', { id: 'ag_3' }, 'Deleted agent'],
    ['agents', { id: null }, 'Platform & automation'],
    ['spaces', { id: 'sp_1', name: ' Finance ' }, 'Finance'],
    ['spaces', { id: 'sp_2', name: null }, 'Unavailable space'],
    ['spaces', {}, 'Outside spaces'],
  ] as const)('%s %j reads %s', (lens, slice, label) => {
    expect(sliceLabel(lens, slice)).toBe(label);
  });

  it('orders by spend and gives calls, the average per call (to the hundredth of a cent under a cent) and the share of the total', () => {
    const rows = usageRows('agents', [
      { id: 'ag_1', name: 'Scout', calls: 300, spendUsdMicros: 3_000_000 },
      { id: null, calls: 0, spendUsdMicros: 0 },
      { id: 'ag_2', name: 'Ledger', calls: 3, spendUsdMicros: 9_000_000 },
      { id: 'ag_3', name: 'Tiny', calls: 1000, spendUsdMicros: 9_255_000 },
    ], 21_255_000);
    expect(rows.map((r) => [r.label, r.calls, r.spend, r.perCall, r.share])).toEqual([
      ['Tiny', 1000, '$9.26', '$0.0093', '44%'],
      ['Ledger', 3, '$9.00', '$3.00', '42%'],
      ['Scout', 300, '$3.00', '$0.01', '14%'],
      ['Platform & automation', 0, '$0.00', '—', '0%'],
    ]);
  });

  it('a period without spend has no shares, and no list gives no rows', () => {
    expect(usageRows('spaces', [{ id: null, calls: 4, spendUsdMicros: 0 }], 0)[0].share).toBe('—');
    expect(usageRows('humans', undefined, 100)).toEqual([]);
  });
});
