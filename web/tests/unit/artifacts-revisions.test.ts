import { describe, expect, it } from 'vitest';
import { artifactsOf } from '../../src/artifacts/blocks';
import { resolveRevision } from '../../src/artifacts/revisions';
import { compareVersions, revisionAuthor, DIFF_HUNK_CAP } from '../../src/artifacts/versions';

const full = (id: string, body: string) => `Here:\n\`\`\`wendral-artifact\n{"id":"${id}","type":"html","title":"Page"}\n${body}\n\`\`\``;
const patch = (id: string, search: string, replace: string) => `Fixed:\n\`\`\`wendral-artifact\n{"id":"${id}","type":"html","patch":true}\n<<<<<<< SEARCH\n${search}\n=======\n${replace}\n>>>>>>> REPLACE\n\`\`\``;
const resolveLast = (texts: string[]) => {
  const last = artifactsOf(texts[texts.length - 1]);
  return resolveRevision(texts, texts.length - 1, last[last.length - 1]);
};

describe('artifact revisions', () => {
  it.each([
    ['a full block is its own content', [full('p', '<h1>One</h1>')], { ok: true, content: '<h1>One</h1>' }],
    ['a patch applies to the latest full block of the same id', [full('p', '<h1>One</h1>\n<p>a</p>'), full('q', '<p>other</p>'), patch('p', '<p>a</p>', '<p>b</p>')], { ok: true, content: '<h1>One</h1>\n<p>b</p>', title: 'Page' }],
    ['patches apply in order', [full('p', 'x\ny'), patch('p', 'x', 'X'), patch('p', 'y', 'Y')], { ok: true, content: 'X\nY', title: 'Page' }],
    ['a later full block replaces the base', [full('p', 'old'), full('p', 'new'), patch('p', 'new', 'newer')], { ok: true, content: 'newer', title: 'Page' }],
    ['no earlier block of the id', [full('q', 'x'), patch('p', 'x', 'y')], { ok: false, error: 'no_base' }],
    ['an ambiguous search', [full('p', 'a\na'), patch('p', 'a', 'b')], { ok: false, error: 'search_ambiguous' }],
    ['a search that is not there', [full('p', 'a'), patch('p', 'zzz', 'b')], { ok: false, error: 'search_not_found' }],
  ])('%s', (_name, texts, expected) => {
    expect(resolveLast(texts)).toEqual(expected);
  });
});

describe('versions', () => {
  it.each([
    [{ version: 3, kind: 'rewrite', by: { id: 'm1', name: 'Ada' } }, 'Rewritten by you'],
    [{ version: 2, kind: 'patch', by: { id: 'm2', name: 'Grace' } }, 'Patched by Grace'],
    [{ version: 4, kind: 'restore', restoredFrom: 1, by: { id: 'm2', name: 'Grace' } }, 'Restored from v1 by Grace'],
    [{ version: 1, kind: 'upload', by: null }, 'Uploaded by someone'],
  ])('%j reads %s', (r, text) => expect(revisionAuthor(r, 'm1')).toBe(text));

  it('compares as a unified diff with hunk headers, and says when there is nothing to compare', () => {
    const c = compareVersions('a\nb\nc\n', 'a\nB\nc\nd\n');
    expect(c).toEqual({ kind: 'diff', cut: false, hunks: [{ header: '@@ -1,3 +1,4 @@', lines: [' a', '-b', '+B', ' c', '+d'] }] });
    expect(compareVersions('same', 'same')).toEqual({ kind: 'same' });
    expect(compareVersions(null, 'x')).toEqual({ kind: 'binary' });
    const many = (mark: string) => Array.from({ length: 60 * 8 }, (_, i) => (i % 8 === 0 ? `${mark}${i}` : `line ${i}`)).join('\n');
    const cut = compareVersions(many('old'), many('new'));
    expect(cut.kind === 'diff' && cut.hunks.length === DIFF_HUNK_CAP && cut.cut).toBe(true);
  });
});
