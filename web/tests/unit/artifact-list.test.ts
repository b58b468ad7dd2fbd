import { describe, expect, it } from 'vitest';
import {
  canReset, contributors, emptyState, entriesNewestFirst, exportText, resetOutcome, scheduleErrorText, scopeChip, stateSummaryText,
  startZone, stateExportName, zoneChoices, type StateDocument,
} from '../../src/artifactList/model';

describe('reset outcomes', () => {
  it.each([
    [[], 'Nothing was left to reset.'],
    [[{ ok: true }, { ok: true }], 'Shared state was reset.'],
    [[{ ok: false, status: 403 }, { ok: false, status: 403 }], 'Only the person who made this view can reset what everyone sees.'],
    [[{ ok: false, status: 500 }], "Shared state couldn't be reset. Try again."],
    [[{ ok: true }, { ok: false, status: 403 }], 'Reset 1 of 2 shared documents. The rest could not be reset — try again.'],
  ])('%j', (results, text) => expect(resetOutcome(results as never)).toBe(text));

  it.each([
    ['author', 'm1', 'm1', 3, true],
    ['someone else', 'm1', 'm2', 3, false],
    ['an empty author id', '', '', 3, false],
    ['nothing shared', 'm1', 'm1', 0, false],
  ])('reset offered to %s', (_n, author, me, entries, offered) => expect(canReset(author, me, entries)).toBe(offered));
});

describe('texts of the card', () => {
  it.each([
    [{ shared: { documents: 2, entries: 5, contributors: ['a', 'b', 'c'] }, personal: { viewers: 1 } }, '5 shared items · 3 people · Private notes from 1 person'],
    [{ shared: { documents: 1, entries: 1, contributors: ['a'] } }, '1 shared item · 1 person'],
    [{ shared: { documents: 1, entries: 0, contributors: [] } }, 'No shared items'],
    [{ personal: { viewers: 4 } }, 'Private notes from 4 people'],
    [null, ''],
  ])('state %j', (summary, text) => expect(stateSummaryText(summary as never)).toBe(text));

  it.each([
    [{ type: 'space', spaceName: 'Finance' }, {}, 'Space · Finance'],
    [{ type: 'space' }, {}, 'Space'],
    [{ type: 'human' }, { producedByTaskId: 't1' }, 'Private · task'],
    [{ type: 'org' }, {}, 'Org'],
    [{ type: 'conversation' }, { visibility: 'org' }, 'Org'],
    [{ type: 'conversation' }, {}, 'Private'],
  ])('scope of %j %j', (container, file, chip) =>
    expect(scopeChip({ container, file: { id: 'a', name: 'a', version: 1, ...file } } as never)).toBe(chip));

  it.each([
    ['all', true, 'No matches'], ['private', true, 'No matches'], ['private', false, 'Nothing private'], ['shared', false, 'Nothing shared yet'],
    ['spaces', false, 'No Space artifacts yet'], ['all', false, 'No artifacts yet'],
  ])('empty %s (search %s)', (tab, searching, title) => expect(emptyState(tab as never, searching).title).toBe(title));

  it.each([
    [422, 'view_refresh_cadence_too_frequent', 'A live view can refresh at most every 15 minutes.'],
    [422, 'view_refresh_unsupported_kind', 'Only live views can be kept fresh on a schedule.'],
    [429, 'view_refresh_run_now_too_soon', 'Refreshed less than a minute ago.'],
    [409, 'view_refresh_owned_by_other', 'Kept fresh by a colleague.'],
    [500, 'view_refresh_run_now_too_soon', 'Could not update the schedule.'],
  ])('schedule %s %s', (status, code, text) => expect(scheduleErrorText(status, code)).toBe(text));

  it('time zones: the schedule, else the profile (trimmed), else the system; the short list when the system cannot list', () => {
    expect(startZone('Asia/Tokyo', 'Europe/Paris', 'UTC')).toBe('Asia/Tokyo');
    expect(startZone(null, '  ', 'UTC')).toBe('UTC');
    expect(startZone(null, ' Europe/Paris ', 'UTC')).toBe('Europe/Paris');
    expect(zoneChoices('Europe/Istanbul', () => ['Europe/Istanbul', 'UTC'])).toEqual(['Europe/Istanbul', 'UTC']);
    expect(zoneChoices('Etc/Odd', () => ['UTC'])).toEqual(['Etc/Odd', 'UTC']);
    const short = zoneChoices('Europe/Paris', () => { throw new Error('no'); });
    expect(short[0]).toBe('Europe/Paris');
    expect(short).toHaveLength(13);
    expect(zoneChoices('Pacific/Fiji', null)).toHaveLength(14);
  });
});

describe('the shared-state panel', () => {
  const docs: StateDocument[] = [
    { scope: 'shared', docKey: 'votes', version: 3, entries: { a: { v: 'yes', by: 'p2', at: '2026-12-01T10:00:00Z' }, b: { v: { n: 1 }, by: 'p1', at: '2026-12-01T11:00:00Z' }, c: { v: 2, by: 'p2', at: '2026-12-01T10:00:00Z' } } },
    { scope: 'each', docKey: 'answers', version: 1, entries: { p1: { v: 'ok', by: 'p1', at: '2026-12-01T09:00:00Z' } } },
    { scope: 'personal', docKey: 'mine', version: 1, entries: { x: { v: 1, by: 'p9', at: '2026-12-01T09:00:00Z' } } },
  ];
  it('contributors by entries, ties by id; entries newest first, ties by key', () => {
    expect(contributors(docs)).toEqual([{ id: 'p1', count: 2 }, { id: 'p2', count: 2 }]);
    expect(entriesNewestFirst(docs[0]).map(([k]) => k)).toEqual(['b', 'a', 'c']);
  });
  it('the export: two-space JSON of shared and each-scope documents and the known names', () => {
    const text = exportText('art_1', docs, { p1: 'Ada' });
    expect(JSON.parse(text)).toEqual({
      artifact: 'art_1',
      documents: [{ docKey: 'votes', version: 3, entries: docs[0].entries }, { docKey: 'answers', version: 1, entries: docs[1].entries }],
      people: { p1: 'Ada' },
    });
    expect(text.split('\n')[1]).toBe('  "artifact": "art_1",');
  });
});

describe('the export file name', () => {
  it.each([
    ['Sales Dashboard', 'sales-dashboard-shared-state.json'],
    ['Øresund Straße — Bağcılar', 'oresund-strasse-bagcilar-shared-state.json'],
    ['x'.repeat(70), `${'x'.repeat(64)}.json`],
    ['!!!', 'shared-state.json'],
  ])('%s', (title, name) => expect(stateExportName(title)).toBe(name));
});
