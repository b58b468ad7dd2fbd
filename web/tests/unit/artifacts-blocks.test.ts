import { describe, expect, it } from 'vitest';
import { artifactsOf, scanMessage } from '../../src/artifacts/blocks';
import { applyPatch, parsePatch } from '../../src/artifacts/patch';
import { blockFilename, exportFilename, exportPdfName, fileSlug, htmlForSaving, kindOfContent, kindOfType } from '../../src/artifacts/kinds';

const block = (header: object, content: string, ticks = '```') => `${ticks}wendral-artifact\n${JSON.stringify(header)}\n${content}\n${ticks}`;

describe('artifact blocks', () => {
  it('a block holding a fenced code sample is one artifact, rewritten with a four-backtick fence', () => {
    const msg = `Here it is.\n${block({ id: 'guide', type: 'markdown', title: 'Guide' }, '# Use\n```js\nconsole.log(1)\n```\nDone.')}\nAfter.`;
    const scan = scanMessage(msg);
    expect(scan.segments.map((s) => s.kind)).toEqual(['text', 'artifact', 'text']);
    const [a] = artifactsOf(msg);
    expect(a).toMatchObject({ id: 'guide', type: 'markdown', title: 'Guide', filename: 'guide.md' });
    expect(a.body).toBe('# Use\n```js\nconsole.log(1)\n```\nDone.');
    expect(scan.rewritten).toContain('````wendral-artifact\n');
    expect(scan.rewritten.split('\n').filter((l) => l === '````')).toHaveLength(1);
  });

  it('the outer fence grows one past the longest inner fence', () => {
    const msg = block({ id: 'x', type: 'markdown' }, '`````md\ninner\n`````', '``````');
    expect(scanMessage(msg).rewritten.split('\n')[0]).toBe('``````wendral-artifact');
  });

  it('a fence at the end of a text line opens a block and moves to a line of its own', () => {
    const msg = 'Look: ```wendral-artifact\n{"id":"p","type":"html"}\n<p>hi</p>\n```';
    const scan = scanMessage(msg);
    expect(scan.segments).toMatchObject([{ kind: 'text', text: 'Look: ' }, { kind: 'artifact', artifact: { id: 'p', type: 'html', body: '<p>hi</p>' } }]);
    expect(scan.rewritten.split('\n').slice(0, 2)).toEqual(['Look: ', '````wendral-artifact']);
  });

  it.each([
    ['an unclosed block is open (the reply is still writing it)', '```wendral-artifact\n{"id":"a"}\n<p>half', ['open']],
    ['a header that does not parse leaves the block as text', '```wendral-artifact\n{id: a}\nbody\n```', ['text']],
    ['a patch without a type is not an artifact', '```wendral-artifact\n{"id":"a","patch":true}\n<<<<<<< SEARCH\na\n=======\nb\n>>>>>>> REPLACE\n```', ['text']],
    ['an artifact fence inside an ordinary code sample stays in the sample', '````md\n```wendral-artifact\n{"id":"a"}\nx\n```\n````', ['text']],
    ['indented by four spaces is not a fence', '    ```wendral-artifact\n{"id":"a"}\nx\n    ```', ['text']],
  ])('%s', (_name, msg, kinds) => {
    expect(scanMessage(msg).segments.map((s) => s.kind)).toEqual(kinds);
  });

  it.each([
    [{ type: 'text/html' }, '', 'html'],
    [{ type: 'text/jsx' }, '', 'app'],
    [{ type: 'application/vnd.wendral.report+json' }, '', 'report'],
    [{ type: 'image/png' }, '', 'code'],
    [{}, '\uFEFF <?xml version="1.0"?><!-- c --><svg/>', 'svg'],
    [{}, '  <!DOCTYPE html><html></html>', 'html'],
    [{}, 'plain words', 'code'],
  ])('header %j with content %j is %s', (header, content, kind) => {
    const [a] = artifactsOf(block({ id: 'k', ...header }, content));
    expect(a.type).toBe(kind);
  });

  it.each([
    [{ title: 'Q4 Review' }, 'q4-review', 'Q4 Review'],
    [{ id: 'quarter' }, 'quarter', 'quarter'],
    [{}, 'artifact', 'Artifact'],
  ])('header %j gives id %s and title %s', (header, id, title) => {
    const [a] = artifactsOf(block({ type: 'html', ...header }, '<p>x</p>'));
    expect(a).toMatchObject({ id, title });
  });

  it('a patch block carries its hunks', () => {
    const [a] = artifactsOf(block({ id: 'p', type: 'html', patch: true }, '<<<<<<< SEARCH\nold\n=======\nnew\n>>>>>>> REPLACE'));
    expect(a.patchHunks).toEqual([{ search: ['old'], replace: ['new'] }]);
  });
});

describe('kinds', () => {
  it.each([['md', 'markdown'], ['application/vnd.wendral.diagram', 'diagram'], ['application/vnd.wendral.view-spec+json', 'view-spec'], ['nonsense', 'code']])(
    'type %s is %s', (type, kind) => expect(kindOfType(type)).toBe(kind));
  it.each([['<html>', 'html'], ['<!-- a --> <svg>', 'svg'], ['<?xml version="1.0"?>', 'code']])('content %s is %s', (c, k) => expect(kindOfContent(c)).toBe(k));
});

describe('file names and slugs', () => {
  it.each([
    ['Café Crème Brûlée', 'cafe-creme-brulee'],
    ['Ærøskøbing Straße ŁÓDŹ', 'aeroskobing-strasse-lodz'],
    ['Þór ðá Đoàn Ħal ĸ ŋ œuvre ı ŧ', 'thor-da-doan-hal-k-n-oeuvre-i-t'],
    ['--Hello,   World!--', 'hello-world'],
    ['Şule Öztürk İçin', 'sule-ozturk-icin'],
    ['a'.repeat(63) + ' b', 'a'.repeat(63)],
  ])('%s slugs to %s', (title, slug) => {
    expect(fileSlug(title)).toBe(slug);
  });

  it.each([
    ['Report', 'x', 'report', undefined, 'report.json'],
    ['!!!', '???', 'html', undefined, 'artifact.html'],
    ['!!!', 'My Page', 'html', undefined, 'my-page.html'],
    ['Script', undefined, 'code', 'Python', 'script.py'],
    ['Script', undefined, 'code', 'typescript', 'script.ts'],
    ['Script', undefined, 'code', 'cobol', 'script.txt'],
    ['View', undefined, 'app', undefined, 'view.jsx'],
    ['Flow', undefined, 'diagram', undefined, 'flow.mmd'],
  ] as const)('block titled %s (id %s, %s, %s) is %s', (title, id, kind, lang, name) => {
    expect(blockFilename(title, id, kind, lang)).toBe(name);
  });

  it.each([
    [{ title: 'Sales Q4!', kind: 'html' }, 'sales-q4.html'],
    [{ title: '', id: 'art_9', kind: 'app' }, 'art-9.html'],
    [{ title: '***', kind: 'svg' }, 'artifact.svg'],
    [{ title: 'Build', kind: 'code', lang: 'rust' }, 'build.rs'],
    [{ title: 'Build', kind: 'code', lang: 'bash' }, 'build.sh'],
    [{ title: 'Build', kind: 'code', lang: 'dart' }, 'build.txt'],
    [{ title: 'Spec', kind: 'view-spec' }, 'spec.json'],
    [{ title: 'x'.repeat(80), kind: 'markdown' }, `${'x'.repeat(64)}.md`],
  ] as const)('export of %j is %s', (artifact, name) => {
    expect(exportFilename(artifact)).toBe(name);
  });

  it('a PDF export is the slug and .pdf', () => expect(exportPdfName({ title: 'Q4 Board Pack' })).toBe('q4-board-pack.pdf'));

  it('an HTML fragment is saved in a minimal document with an escaped title; a document as it is', () => {
    const saved = htmlForSaving('<p>hi</p>', 'A <b> & "c"');
    expect(saved).toContain('<meta charset="utf-8">');
    expect(saved).toContain('<meta name="viewport"');
    expect(saved).toContain('<title>A &lt;b&gt; &amp; &quot;c&quot;</title>');
    expect(saved).toContain('<p>hi</p>');
    expect(htmlForSaving('<p>x</p>')).toContain('<title>Artifact</title>');
    expect(htmlForSaving('<HTML lang="en"><p>x</p></HTML>')).toBe('<HTML lang="en"><p>x</p></HTML>');
  });
});

describe('patches', () => {
  const hunk = (search: string, replace: string) => `<<<<<<< SEARCH\n${search}\n=======\n${replace}\n>>>>>>> REPLACE`;
  const apply = (content: string, patch: string) => {
    const parsed = parsePatch(patch);
    if (!parsed.ok) return parsed.error;
    const r = applyPatch(content, parsed.hunks);
    return r.ok ? r.content : r.error;
  };

  it.each([
    ['exact', 'a\nb\nc', hunk('b', 'B'), 'a\nB\nc'],
    ['CRLF content is normalised', 'a\r\nb\r\nc', hunk('b', 'B'), 'a\nB\nc'],
    ['search differing only in trailing spaces', 'a  \nb\t\nc', hunk('a\nb', 'x'), 'x\nc'],
    ['re-indented when only indentation differs', 'f() {\n    if (x) {\n        go();\n    }\n}', hunk('if (x) {\n    go();\n}', 'if (y) {\n    stop();\n}'), 'f() {\n    if (y) {\n        stop();\n    }\n}'],
    ['re-indent removes indentation', 'start\nend', hunk('    start', '    begin\n      more'), 'begin\n  more\nend'],
    ['two hunks in order', 'one\ntwo', `${hunk('one', '1')}\n\n${hunk('two', '2')}`, '1\n2'],
    ['ambiguous exact', 'x\nx', hunk('x', 'y'), 'search_ambiguous'],
    ['ambiguous after trimming', 'x \ny\nx\t\ny', hunk('x\ny', 'z'), 'search_ambiguous'],
    ['ambiguous when re-indenting', '  a\n    a', hunk('a ', 'b'), 'search_ambiguous'],
    ['not found', 'abc', hunk('zzz', 'y'), 'search_not_found'],
    ['markers with trailing blanks', 'a', '<<<<<<< SEARCH  \na\n=======\t\nb\n>>>>>>> REPLACE ', 'b'],
    ['blank patch', 'a', '  \n', 'empty'],
    ['text outside a hunk', 'a', `hello\n${hunk('a', 'b')}`, 'malformed'],
    ['empty search', 'a', '<<<<<<< SEARCH\n=======\nb\n>>>>>>> REPLACE', 'malformed'],
    ['a marker inside a part', 'a', '<<<<<<< SEARCH\na\n<<<<<<< SEARCH\n=======\nb\n>>>>>>> REPLACE', 'malformed'],
    ['no replace marker', 'a', '<<<<<<< SEARCH\na\n=======\nb', 'unterminated'],
  ])('%s', (_name, content, patch, expected) => {
    expect(apply(content, patch)).toBe(expected);
  });
});
