import { describe, expect, it } from 'vitest';
import { attachedFiles, CHAT_PANE_DEFAULT, columnWidth, readPanePct, sharePct } from '../../src/chat/ui/docPane';

describe('the share of the page between the chat column and the document panel', () => {
  it.each([
    // pct, page width → column width
    [55, 1000, 550],
    [20, 1000, 440], // the column keeps 440 px
    [80, 1000, 620], // the panel keeps 380 px
    [50, 820, 440], // just wide enough for both minimums
    [50, 819, null], // too narrow: the panel covers the column
    [50, 0, null],
  ])('%d %% of %d px gives a column of %s px', (pct, total, column) => {
    expect(columnWidth(pct, total)).toBe(column);
  });

  it.each([
    [550, 1000, 55],
    [100, 1000, 44], // dragged past the column's minimum
    [990, 1000, 62], // dragged past the panel's
    [500, 1234, 40.5],
  ])('a column dragged to %d px of %d px stores %d %%', (px, total, pct) => {
    expect(sharePct(px, total)).toBe(pct);
    // What is stored gives back the width the drag ended at (within rounding).
    expect(Math.abs((columnWidth(pct, total) ?? 0) - Math.min(total - 380, Math.max(440, px)))).toBeLessThanOrEqual(1);
  });

  it.each([
    [null, CHAT_PANE_DEFAULT], ['62.5', 62.5], ['', CHAT_PANE_DEFAULT], ['abc', CHAT_PANE_DEFAULT], ['0', CHAT_PANE_DEFAULT], ['100', CHAT_PANE_DEFAULT], ['-3', CHAT_PANE_DEFAULT],
  ])('a stored %j reads as %d', (raw, pct) => {
    expect(readPanePct(raw)).toBe(pct);
  });
});

describe('the files a member attached to a message', () => {
  it('reads the sent and the history forms and leaves out what names no file', () => {
    expect(attachedFiles([
      { id: 'att_1', filename: 'lease.pdf', contentType: 'application/pdf', sizeBytes: 1200 },
      { attachmentId: 'att_2', name: 'fees.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', size: 300 },
      { id: 'att_3', filename: 'notes.txt', sizeBytes: -1 },
      { id: 'att_4' },
      { filename: 'orphan.pdf' },
      'att_5',
      null,
    ])).toEqual([
      { id: 'att_1', name: 'lease.pdf', mimeType: 'application/pdf', size: 1200 },
      { id: 'att_2', name: 'fees.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', size: 300 },
      { id: 'att_3', name: 'notes.txt' },
    ]);
    expect(attachedFiles(undefined)).toEqual([]);
  });
});
