import { describe, expect, it } from 'vitest';
import { durationLabel, parseBudget, readOutcomes } from '../../src/spaces/settings';

describe('the monthly budget', () => {
  it.each([
    ['', null], ['   ', null], ['0', 0], ['12', 12], ['12.5', 12.5], ['12.50', 12.5], ['$40', 40], ['$ 1,250.75', 1250.75], ['.5', 0.5], ['7.', 7],
    ['-1', undefined], ['12.345', undefined], ['ten', undefined], ['1e3', undefined], ['$', undefined], ['12,5', undefined], ['1.2.3', undefined],
  ])('%j reads as %j', (text, value) => {
    expect(parseBudget(text)).toBe(value);
  });
});

describe('task outcomes', () => {
  it('missing, negative or non-numeric counts read as 0; a missing average as none', () => {
    expect(readOutcomes({ completed: 4, abandoned: -2, gated: '3', rejected: 1.7, achieved: 3, total: 6 })).toEqual({
      completed: 4, abandoned: 0, gated: 0, rejected: 1, achieved: 3, total: 6, avgDurationMs: null,
    });
    expect(readOutcomes(null).total).toBe(0);
  });
  it.each([[null, '—'], [44_600, '45 s'], [12 * 60_000, '12 min'], [125 * 60_000, '2 h 5 min'], [120 * 60_000, '2 h']])('%j ms reads %s', (ms, label) => {
    expect(durationLabel(ms)).toBe(label);
  });
});
