import { describe, expect, it } from 'vitest';
import { attachedFiles, CHAT_PANE_DEFAULT, closePanel, columnWidth, docPane, openInPanel, panelReady, readPanePct, runArtifactsOf, sharePct, type OpenDoc } from '../../src/chat/ui/docPane';
import { messagesFromEntries } from '../../src/chat/history';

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

describe('the files an answer\'s runs delivered', () => {
  const key = (run: string, name: string) => `artifacts/org_1/${run}/${name}`;
  it.each([
    ['the message\'s run and the attachment\'s name, type and size',
      { runId: 'run_m', artifacts: [{ kind: 'artifact', name: 'q4.pdf', size: 2048, r2Key: key('run_k', 'q4.pdf'), mimeType: 'application/pdf' }] },
      [{ runId: 'run_m', name: 'q4.pdf', mimeType: 'application/pdf', size: 2048 }]],
    ['without a run of its own, the run the key names',
      { artifacts: [{ kind: 'artifact', name: 'q4.xlsx', size: 0, r2Key: key('run_k', 'q4.xlsx'), mimeType: 'application/octet-stream' }] },
      [{ runId: 'run_k', name: 'q4.xlsx' }]],
    ['without a name, the key\'s last parts',
      { runId: 'run_m', artifacts: [{ kind: 'artifact', name: '', size: 5, r2Key: key('run_k', 'out/chart.png'), mimeType: 'image/png' }] },
      [{ runId: 'run_m', name: 'out/chart.png', mimeType: 'image/png', size: 5 }]],
    ['the same file twice once, and entries that are not files dropped',
      { runId: 'run_m', artifacts: [{ name: 'a.csv', r2Key: key('run_m', 'a.csv') }, { name: 'a.csv', r2Key: key('run_m', 'a.csv') }, null, 'x', { name: '', r2Key: 'nope' }] },
      [{ runId: 'run_m', name: 'a.csv' }]],
    ['no artifacts', { runId: 'run_m' }, []],
  ])('%s', (_, m, files) => {
    expect(runArtifactsOf(m as { runId?: string; artifacts?: unknown[] })).toEqual(files);
  });

  it('an answer read from history brings its run\'s files, and a key outside the artifacts store brings none', () => {
    const [answer, other] = messagesFromEntries([
      { id: 'en_1', type: 'message', authorKind: 'agent', authorId: 'wendral', channel: 'wendral_reply', runId: 'run_7', createdAt: '2026-12-16T09:00:00Z',
        payload: { text: 'Exported.', attachments: [{ kind: 'artifact', name: 'summary.pdf', size: 900, r2Key: key('run_7', 'summary.pdf'), mimeType: 'application/pdf' }] } },
      { id: 'en_2', type: 'message', authorKind: 'agent', authorId: 'wendral', channel: 'wendral_reply', runId: 'run_8', createdAt: '2026-12-16T09:00:09Z',
        payload: { text: 'Attached.', attachments: [{ name: 'x.pdf', r2Key: 'attachments/conv_1/att_1', mimeType: 'application/pdf' }] } },
    ]);
    expect(runArtifactsOf(answer)).toEqual([{ runId: 'run_7', name: 'summary.pdf', mimeType: 'application/pdf', size: 900 }]);
    expect(runArtifactsOf(other)).toEqual([]);
  });
});

describe('an artifact being prepared for the panel', () => {
  const artifact = (id: string, content: string): OpenDoc => ({ kind: 'artifact', artifact: { id, type: 'html', title: id, body: content, filename: `${id}.html` }, content });
  const file: OpenDoc = { kind: 'file', doc: { source: 'chat-file', conversationId: 'c1', id: 'f1', name: 'a.pdf' } };
  const state = () => ({ open: docPane.get().openDoc, preparing: docPane.get().preparing });

  it('is prepared from its opening until the panel drew that opening, and not when the same one opens again', () => {
    closePanel();
    const memo = artifact('memo', '<p>memo</p>');
    openInPanel('c1', memo);
    expect(state()).toEqual({ open: memo, preparing: memo });
    // A stale report of another opening changes nothing.
    panelReady(artifact('memo', '<p>memo</p>'));
    expect(state().preparing).toBe(memo);
    panelReady(memo);
    expect(state()).toEqual({ open: memo, preparing: null });
    // The same artifact with the same content is what the panel shows already.
    openInPanel('c1', artifact('memo', '<p>memo</p>'));
    expect(state()).toEqual({ open: memo, preparing: null });
    // A revision is a new opening; so is the same one in another conversation.
    const revised = artifact('memo', '<p>memo v2</p>');
    openInPanel('c1', revised);
    expect(state()).toEqual({ open: revised, preparing: revised });
    const elsewhere = artifact('memo', '<p>memo v2</p>');
    openInPanel('c2', elsewhere);
    expect(state().preparing).toBe(elsewhere);
  });

  it.each([
    ['a file opened in its place', () => openInPanel('c1', file)],
    ['the panel closed', () => closePanel()],
  ])('stops with %s', (_, then) => {
    closePanel();
    openInPanel('c1', artifact('memo', '<p>memo</p>'));
    then();
    expect(state().preparing).toBeNull();
  });
});
