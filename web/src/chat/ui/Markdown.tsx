// The markdown body of a text part (loaded on demand): GitHub-flavoured
// markdown without raw HTML; links open outside the page. Long answers are
// split into blocks at the blank lines where parsing apart gives what parsing
// the whole would, each parsed once, so a streaming answer re-parses only
// its last block; while it streams, the
// last block shows as plain text. A block of plain prose is drawn as the
// paragraph the parser would make of it, without parsing: most blocks of a
// streamed answer are, and a parse costs a millisecond or more. Citation
// markers of the answer's sources ("[1]", "[2, 3]") become inline citations.
import { memo, type ReactNode } from 'react';
import ReactMarkdown, { type Components } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { openExternal, opensOutside } from '../../links/openExternal';
import { splitCitationMarkers } from '../../sources/citations';
import { InlineCitation } from '../../sources/InlineCitation';

// Where a blank line may end a block: the text on both sides parses the
// same apart as together. Not before an indented line (a list item's
// continuation or indented code), not between items of one list (a loose
// list), and nowhere in a text with link reference definitions or footnotes
// (they reach across blocks) or HTML blocks that run over blank lines.
const FENCE = /^ {0,3}(`{3,}|~{3,})(.*)$/;
const LIST_ITEM = /^ {0,3}([-*+]|\d{1,9}[.)])(\s|$)/;
const NO_SPLIT = /^ {0,3}(\[[^\]]+\]:|<!--|<\?|<!\[CDATA\[|<(pre|script|style|textarea)(\s|>|$))/im;

export function splitBlocks(text: string): string[] {
  if (NO_SPLIT.test(text)) return text === '' ? [] : [text];
  const blocks: string[] = [];
  let current: string[] = [];
  let inList = false;
  let blank = 0;
  let fence: string | null = null;
  for (const line of text.split('\n')) {
    if (fence === null && line.trim() === '') {
      if (current.length > 0) blank += 1;
      continue;
    }
    if (blank > 0) {
      const list = LIST_ITEM.test(line);
      if (fence === null && !/^\s/.test(line) && !(inList && list)) {
        blocks.push(current.join('\n'));
        current = [];
        inList = false;
      } else {
        for (; blank > 0; blank--) current.push('');
      }
      blank = 0;
    }
    const m = FENCE.exec(line);
    if (m) {
      if (fence === null) {
        // A backtick fence's info string holds no backtick.
        if (m[1][0] === '~' || !m[2].includes('`')) fence = m[1];
      } else if (m[1][0] === fence[0] && m[1].length >= fence.length && m[2].trim() === '') {
        fence = null;
      }
    }
    if (LIST_ITEM.test(line)) inList = true;
    current.push(line);
  }
  for (; blank > 0; blank--) current.push('');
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

type MdNode = { type: string; value?: string; children?: MdNode[]; data?: Record<string, unknown> };

// Text nodes of the tree with their markers split out as <cite> elements;
// link texts and code keep theirs (a button inside a link is not a thing to click).
function remarkCitations({ count }: { count: number }) {
  const walk = (node: MdNode) => {
    if (!node.children || node.type === 'link' || node.type === 'linkReference') return;
    node.children = node.children.flatMap((child): MdNode[] => {
      if (child.type !== 'text' || !child.value?.includes('[')) {
        walk(child);
        return [child];
      }
      return splitCitationMarkers(child.value, count).map((run) => ('text' in run ? { type: 'text', value: run.text } : {
        type: 'citation', children: [],
        data: { hName: 'cite', hProperties: { dataRefs: run.refs.join(','), dataMarker: run.marker } },
      }));
    });
  };
  return (tree: MdNode) => walk(tree);
}

function Cite({ node }: { node?: { properties?: Record<string, unknown> } }) {
  const refs = String(node?.properties?.dataRefs ?? '').split(',').map(Number).filter((n) => n > 0);
  return <InlineCitation refs={refs} marker={String(node?.properties?.dataMarker ?? '')} />;
}

const COMPONENTS: Components = { a: Link, cite: Cite };

// One line that starts with a letter and holds only letters, digits, spaces
// and punctuation no markdown or GFM construct starts with; "www." would be
// a link literal.
const PLAIN_LINE = /^\p{L}[\p{L}\p{N} ,.;:?'"()\-\u2019]*$/u;

/** The text of the one paragraph a block makes, when it is plain prose, else null. */
export function plainParagraph(text: string): string | null {
  const line = text.trimEnd();
  return PLAIN_LINE.test(line) && !/www\./i.test(line) ? line : null;
}

export const Block = memo(function Block({ text, cited }: { text: string; cited: number }) {
  const plain = plainParagraph(text);
  if (plain !== null) return <p>{plain}</p>;
  return (
    <ReactMarkdown remarkPlugins={cited > 0 ? [remarkGfm, [remarkCitations, { count: cited }]] : [remarkGfm]} skipHtml components={COMPONENTS}>
      {text}
    </ReactMarkdown>
  );
});

/** `cited` is the number of sources the answer's markers may name. */
export default function Markdown({ text, streaming = false, cited = 0 }: { text: string; streaming?: boolean; cited?: number }) {
  const blocks = splitBlocks(text);
  return (
    <div data-slot="chat-markdown" className="wendral-prose">
      {blocks.map((b, i) => (streaming && i === blocks.length - 1 ? <p key={i} className="whitespace-pre-wrap">{b}</p> : <Block key={i} text={b} cited={cited} />))}
    </div>
  );
}
