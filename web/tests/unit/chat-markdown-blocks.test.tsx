import type { ReactElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import Markdown, { Block, splitBlocks } from '../../src/chat/ui/Markdown';

// An answer drawn block by block must come out as the whole text parsed at
// once, but for the line breaks the parser puts between block elements
// (nothing a reader sees).
const html = (el: ReactElement) => renderToStaticMarkup(el).replace(/>\n+</g, '><');
const whole = (t: string, cited = 0) => html(<div data-slot="chat-markdown" className="wendral-prose"><Block text={t} cited={cited} /></div>);
const drawn = (t: string, cited = 0, streaming = false) => html(<Markdown text={t} cited={cited} streaming={streaming} />);

const TRICKY: Array<[string, string]> = [
  ['paragraphs', 'First paragraph.\n\nSecond one, with *emphasis*.\n\n\n\nThird after extra blank lines.'],
  ['a fence holding blank lines', 'Before:\n\n```js\nconst a = 1;\n\n\nconst b = 2;\n```\n\nAfter.'],
  ['a fence opened with an info string and a longer closing fence', '````md\n```\nnot closed here\n\n```js\nstill code\n````\n\nDone.'],
  ['a tilde fence', '~~~\nline\n\n~~~\n\ntext'],
  ['a fence left open at the end', 'Intro\n\n```\ncode\n\nmore code'],
  ['a line of backticks inside a fence with an info string', '```\nx\n\n```python\ny\n```\n\nz'],
  ['a loose list', '- one\n\n- two\n\n- three\n\nAfter the list.'],
  ['a list item with a continuation paragraph', '1. first\n\n   more of the first\n\n2. second\n\nEnd.'],
  ['a list item holding a fence with blank lines', '- item\n\n  ```\n  a\n\n  b\n  ```\n\n- next'],
  ['indented code with blank lines', 'Para:\n\n    code one\n\n    code two\n\nBack.'],
  ['a tight list then a paragraph', '- a\n- b\n\nParagraph.'],
  ['a table between paragraphs', 'Numbers:\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\nThat is all.'],
  ['reference links defined later', 'See [the docs][d] and [that][].\n\nMore text.\n\n[d]: https://example.com/docs\n[that]: https://example.com/that'],
  ['a footnote', 'A claim.[^1]\n\nMore.\n\n[^1]: The source.'],
  ['citation markers', 'Revenue grew [1].\n\nCosts held [2, 3].\n\n- listed [1]\n\n`code [2]`'],
  ['HTML-ish text', 'Use <b>bold</b> & <i>x</i>.\n\n<div>\nblock\n\n</div>\n\na < b > c'],
  ['an HTML comment over blank lines', 'Text\n\n<!-- a\n\nb -->\n\nAfter'],
  ['block quotes', '> one\n\n> two\n\nplain'],
  ['a heading underline after a blank line', 'Title\n\n---\n\nBody'],
  ['a blank line holding spaces', 'one\n   \ntwo'],
];

describe('an answer drawn block by block', () => {
  it.each(TRICKY)('is the whole text parsed at once: %s', (_, t) => {
    expect(drawn(t)).toBe(whole(t));
    expect(drawn(t, 3)).toBe(whole(t, 3));
  });

  it.each(TRICKY)('streamed in chunks, keeps every settled block and ends as the whole: %s', (_, t) => {
    const final = splitBlocks(t);
    // Definitions and comments reach back over the text: such answers are one block.
    const settles = !/^\s{0,3}(\[[^\]]+\]:|<!--)/m.test(t);
    for (let end = 1; end <= t.length; end += 3) {
      const blocks = splitBlocks(t.slice(0, end));
      if (settles) expect(blocks.slice(0, -1)).toEqual(final.slice(0, blocks.length - 1));
      expect(() => drawn(t.slice(0, end), 2, true)).not.toThrow();
    }
    expect(drawn(t)).toBe(whole(t));
  });

  it('splits prose at blank lines and keeps fences, lists and definitions whole', () => {
    expect(splitBlocks('a\n\nb\n\n\nc')).toEqual(['a', 'b', 'c']);
    expect(splitBlocks('```\na\n\nb\n```\n\nc')).toEqual(['```\na\n\nb\n```', 'c']);
    expect(splitBlocks('- a\n\n- b\n\nc')).toEqual(['- a\n\n- b', 'c']);
    expect(splitBlocks('x [y][]\n\n[y]: /z')).toHaveLength(1);
    expect(splitBlocks('')).toEqual([]);
  });

  it('shows the open tail as plain text while streaming and the settled blocks formatted', () => {
    const shown = drawn('Done *here*.\n\nStill **typing', 0, true);
    expect(shown).toContain('<em>here</em>');
    expect(shown).toContain('<p class="whitespace-pre-wrap">Still **typing</p>');
  });
});
