import { describe, expect, it } from 'vitest';
import { parseSnooze } from '../../src/inbox/snooze';

// Local times, as the member types them.
const d = (y: number, mo: number, day: number, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, day, h, mi, s);
const FRIDAY = d(2026, 7, 17, 14, 30, 15); // Friday 17 July 2026
const MONDAY = d(2026, 7, 20, 14, 30, 15); // Monday 20 July 2026

describe('snooze parser', () => {
  it.each([
    ['"friday" on a Friday gives next Friday 09:00', 'friday', FRIDAY, d(2026, 7, 24, 9)],
    ['"next friday" adds a week', 'next friday', FRIDAY, d(2026, 7, 31, 9)],
    ['"jul 14" on 20 July gives next year', 'jul 14', MONDAY, d(2027, 7, 14, 9)],
    ['"jul 21" on 20 July stays this year', 'Jul 21', MONDAY, d(2026, 7, 21, 9)],
    ['day first with an ordinal and a year', '14th july, 2027', MONDAY, d(2027, 7, 14, 9)],
    ['tomorrow at 09:00', '  Tomorrow ', FRIDAY, d(2026, 7, 18, 9)],
    ['tomorrow with a time', 'tomorrow at 3pm', FRIDAY, d(2026, 7, 18, 15)],
    ['tonight at 18:00', 'tonight', FRIDAY, d(2026, 7, 17, 18)],
    ['next week from a Friday is Monday', 'next week', FRIDAY, d(2026, 7, 20, 9)],
    ['next week from a Monday is the following Monday', 'next   week', MONDAY, d(2026, 7, 27, 9)],
    ['next month keeps the day', 'next month', FRIDAY, d(2026, 8, 17, 9)],
    ['next month from 31 January is the last of February', 'next month', d(2026, 1, 31, 10), d(2026, 2, 28, 9)],
    ['next month from December is January', 'next month', d(2026, 12, 5, 10), d(2027, 1, 5, 9)],
    ['in 90 minutes clears the seconds', 'in 90 mins', FRIDAY, d(2026, 7, 17, 16, 0, 0)],
    ['in 2 hours', 'in 2 hrs', FRIDAY, d(2026, 7, 17, 16, 30, 0)],
    ['in 3 days keeps the time of day', 'in 3 days', FRIDAY, d(2026, 7, 20, 14, 30, 15)],
    ['in 1 week with a time', 'in 1 wk 08:15', FRIDAY, d(2026, 7, 24, 8, 15)],
    ['an ISO date', '2026-09-01', FRIDAY, d(2026, 9, 1, 9)],
  ] as Array<[string, string, Date, Date]>)('%s', (_name, text, now, expected) => {
    expect(parseSnooze(text, now)?.getTime()).toBe(expected.getTime());
  });

  it.each([
    ['tonight after 18:00 is past', 'tonight', d(2026, 7, 17, 19)],
    ['an ISO date in the past', '2026-01-01', FRIDAY],
    ['an impossible date', 'feb 30', FRIDAY],
    ['minutes with a time of day', 'in 5 minutes at 3pm', FRIDAY],
    ['an unknown unit', 'in 3 fortnights', FRIDAY],
    ['words it does not know', 'whenever', FRIDAY],
    ['an empty text', '   ', FRIDAY],
    ['a time that does not exist', 'tomorrow at 25:00', FRIDAY],
  ] as Array<[string, string, Date]>)('none: %s', (_name, text, now) => {
    expect(parseSnooze(text, now)).toBeNull();
  });
});
