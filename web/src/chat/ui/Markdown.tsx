// The markdown body of a text part (loaded on demand): GitHub-flavoured
// markdown without raw HTML; links open outside the page. Long answers are
// split into blocks at blank lines outside code fences, each parsed once, so
// a streaming answer re-parses only its last block; while it streams, the
// last block shows as plain text. A block of plain prose is drawn as the
// paragraph the parser would make of it, without parsing: most blocks of a
// streamed answer are, and a parse costs a millisecond or more.
import { memo, type ReactNode } from 'react';
import ReactMarkdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openExternal, opensOutside } from '../../links/openExternal';

export function splitBlocks(text: string): string[] {
  const blocks: string[] = [];
  let current: string[] = [];
  let fence: string | null = null;
  for (const line of text.split('\n')) {
    const m = /^\s{0,3}(`{3,}|~{3,})/.exec(line);
    if (m) {
      if (fence === null) fence = m[1][0].repeat(m[1].length);
      else if (m[1][0] === fence[0] && m[1].length >= fence.length) fence = null;
    }
    if (fence === null && line.trim() === '' && current.length > 0 && !/^\s*([-*+]|\d+[.)])\s/.test(current[current.length - 1])) {
      blocks.push(current.join('\n'));
      current = [];
      continue;
    }
    current.push(line);
  }
  if (current.length) blocks.push(current.join('\n'));
  return blocks;
}

// Web links go through the system browser hand-off (which offers the link to
// copy when it fails); the web view would otherwise decide on its own.
function Link({ href, children }: { href?: string; children?: ReactNode }) {
  return (
    <a href={href} target="_blank" rel="noreferrer noopener" onClick={(e) => {
      if (!opensOutside(href)) return;
      e.preventDefault();
      void openExternal(href);
    }}>{children}</a>
  );
}

// One line that starts with a letter and holds only letters, digits, spaces
// and punctuation no markdown or GFM construct starts with; "www." would be
// a link literal.
const PLAIN_LINE = /^\p{L}[\p{L}\p{N} ,.;:?'"()\-\u2019]*$/u;

/** The text of the one paragraph a block makes, when it is plain prose, else null. */
export function plainParagraph(text: string): string | null {
  const line = text.trimEnd();
  return PLAIN_LINE.test(line) && !/www\./i.test(line) ? line : null;
}

const Block = memo(function Block({ text }: { text: string }) {
  const plain = plainParagraph(text);
  if (plain !== null) return <p>{plain}</p>;
  return (
    <ReactMarkdown remarkPlugins={[remarkGfm]} skipHtml components={{ a: Link }}>
      {text}
    </ReactMarkdown>
  );
});

export default function Markdown({ text, streaming = false }: { text: string; streaming?: boolean }) {
  const blocks = splitBlocks(text);
  return (
    <div data-slot="chat-markdown" className="wendral-prose">
      {blocks.map((b, i) => (streaming && i === blocks.length - 1 ? <p key={i} className="whitespace-pre-wrap">{b}</p> : <Block key={i} text={b} />))}
    </div>
  );
}
