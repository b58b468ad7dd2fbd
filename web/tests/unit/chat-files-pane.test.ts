import { describe, expect, it } from 'vitest';
import { clampFilesWidth, conversationArtifacts, FILES_DEFAULT, filterArtifacts, filterFiles, readFilesWidth, toConversationFile, type ConversationFile, type FilesTab } from '../../src/chat/ui/filesPane';

describe('the width of the chat files panel', () => {
  it.each([
    [300, 300], [240, 240], [420, 420],
    [100, 240], [239.4, 240], [421, 420], [5000, 420],
    [333.6, 334], [Number.NaN, FILES_DEFAULT], [Number.POSITIVE_INFINITY, FILES_DEFAULT],
  ])('a width of %d px is kept at %d px', (px, kept) => {
    expect(clampFilesWidth(px)).toBe(kept);
  });

  it.each([
    [null, FILES_DEFAULT], [undefined, FILES_DEFAULT], ['', FILES_DEFAULT], ['  ', FILES_DEFAULT], ['wide', FILES_DEFAULT],
    ['360', 360], ['100', 240], ['900', 420], ['275.5', 276],
  ])('a stored %j reads as %d px', (raw, px) => {
    expect(readFilesWidth(raw)).toBe(px);
  });
});

const FILES: ConversationFile[] = [
  { id: 'f1', name: 'Service contract.pdf', mimeType: 'application/pdf' },
  { id: 'f2', name: 'site-photo.JPG' },
  { id: 'f3', name: 'fees.xlsx', mimeType: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet' },
  { id: 'f4', name: 'scan', mimeType: 'image/png' },
  { id: 'f5', name: 'Contract notes.txt', mimeType: 'text/plain' },
  { id: 'f6', name: 'Şule Öztürk sözleşme.docx' },
];

describe('which files a tab and a search show', () => {
  it.each<[FilesTab, string, string[]]>([
    ['all', '', ['f1', 'f2', 'f3', 'f4', 'f5', 'f6']],
    ['documents', '', ['f1', 'f3', 'f5', 'f6']],
    // by extension in any case, or by type when the name has none
    ['images', '', ['f2', 'f4']],
    ['all', 'contract', ['f1', 'f5']],
    ['all', '  CONTRACT   notes ', ['f5']],
    ['documents', 'contract', ['f1', 'f5']],
    ['images', 'contract', []],
    ['all', 'öztürk', ['f6']],
    ['all', 'ŞULE', ['f6']],
    ['all', 'missing', []],
  ])('%s with %j', (tab, query, ids) => {
    expect(filterFiles(FILES, tab, query).map((f) => f.id)).toEqual(ids);
  });
});

describe('a file as the cloud lists it', () => {
  it('reads the names the list may use and leaves out what names no file', () => {
    expect([
      { id: 'f1', name: 'a.pdf', contentType: 'application/pdf', sizeBytes: 10, source: 'upload', createdAt: '2026-12-16T09:00:00Z' },
      { fileId: 'f2', filename: 'b.png', mimeType: 'image/png', size: 3 },
      { id: 'f3', name: 'c.txt', sizeBytes: -4 },
      { id: 'f4' },
      { name: 'orphan.pdf' },
      'f5',
      null,
    ].map(toConversationFile)).toEqual([
      { id: 'f1', name: 'a.pdf', mimeType: 'application/pdf', size: 10, source: 'upload', createdAt: '2026-12-16T09:00:00Z' },
      { id: 'f2', name: 'b.png', mimeType: 'image/png', size: 3 },
      { id: 'f3', name: 'c.txt' },
      null, null, null, null,
    ]);
  });
});

const block = (id: string, title: string, body: string) => `Here:\n\`\`\`wendral-artifact\n{"id":"${id}","type":"html","title":"${title}"}\n${body}\n\`\`\``;
const patchOf = (id: string, search: string, replace: string) => `Fixed:\n\`\`\`wendral-artifact\n{"id":"${id}","type":"html","patch":true}\n<<<<<<< SEARCH\n${search}\n=======\n${replace}\n>>>>>>> REPLACE\n\`\`\``;

describe('the artifacts a conversation delivered', () => {
  it.each<[string, string[], Array<[string, string, string]>]>([
    ['none in plain answers', ['Just text.', ''], []],
    ['one entry per artifact, in the order they first appeared', [block('fees', 'Fees', '<p>a</p>'), 'text', block('memo', 'Memo', '<p>m</p>')], [['fees', 'Fees', '<p>a</p>'], ['memo', 'Memo', '<p>m</p>']]],
    ['a patch brings the newest content under the first title', [block('fees', 'Fees', '<p>a</p>'), block('memo', 'Memo', 'm'), patchOf('fees', '<p>a</p>', '<p>b</p>')], [['fees', 'Fees', '<p>b</p>'], ['memo', 'Memo', 'm']]],
    ['a later full block renames it', [block('fees', 'Fees', 'one'), block('fees', 'Fees 2026', 'two')], [['fees', 'Fees 2026', 'two']]],
    ['a patch that does not apply leaves the last good revision', [block('fees', 'Fees', 'a'), patchOf('fees', 'zzz', 'b')], [['fees', 'Fees', 'a']]],
    ['a patch with nothing before it lists nothing', [patchOf('fees', 'a', 'b')], []],
  ])('%s', (_, texts, expected) => {
    expect(conversationArtifacts(texts).map((a) => [a.artifact.id, a.title, a.content])).toEqual(expected);
  });

  it('a search keeps the artifacts whose title holds every word', () => {
    const list = conversationArtifacts([block('a', 'Fee summary', 'x'), block('b', 'Board memo', 'y'), block('c', 'Summary of fees 2026', 'z')]);
    expect(filterArtifacts(list, 'FEE summary').map((a) => a.artifact.id)).toEqual(['a', 'c']);
    expect(filterArtifacts(list, '  ').map((a) => a.artifact.id)).toEqual(['a', 'b', 'c']);
    expect(filterArtifacts(list, 'minutes')).toEqual([]);
  });
});
