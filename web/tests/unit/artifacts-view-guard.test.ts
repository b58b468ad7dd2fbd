import { describe, expect, it } from 'vitest';
import { guardViewSource, readKey } from '../../src/artifacts/viewGuard';

const view = (body: string, before = '') => `${before}\nfunction App() {\n${body}\n  return <Card>ok</Card>;\n}\n`;
const read = (path = 'linear.issues.list', args = '{ state: "open", first: 50 }') => `  const q = useQuery(tools.${path}.queryOptions(${args}));`;

describe('live view source guard', () => {
  it('passes a typed view and lists its reads merged and ordered, its state documents and intents', () => {
    const source = `interface Issue { id: string }
const STATE = "open";
function App() {
  const a = useQuery(tools.linear.issues.list.queryOptions({ state: STATE, first: 50 } as const));
  const b = useQuery(tools.linear.issues.list.queryOptions({ first: 50, state: "open" }));
  const c = useQuery(tools.github("work").pulls.list.queryOptions());
  const votes = state.shared("votes");
  const mine = state.each('answers');
  intent.define("summarise", { prompt: "Summarise" });
  const rows: Issue[] = a.data ?? [];
  return <Card>{rows.map((r) => <p key={r.id}>{r.id}</p>)}</Card>;
}`;
    const r = guardViewSource(source);
    expect(r).toEqual({
      ok: true,
      reads: [
        { integration: 'github', role: 'work', path: ['pulls', 'list'], args: {} },
        { integration: 'linear', path: ['issues', 'list'], args: { state: 'open', first: 50 } },
      ],
      documents: [{ scope: 'shared', docKey: 'votes' }, { scope: 'each', docKey: 'answers' }],
      intents: [{ id: 'summarise', prompt: 'Summarise' }],
    });
    if (r.ok) expect(r.reads.map(readKey)).toEqual(['github(work)::pulls.list::{}', 'linear::issues.list::{"first":50,"state":"open"}']);
  });

  const many = (n: number, line: (i: number) => string) => Array.from({ length: n }, (_, i) => line(i)).join('\n');
  it.each([
    ['an import', view(read(), 'import { useState } from "react";'), /^Do not import anything in a view\. .*already in scope.*remove the import statement/],
    ['a dynamic import', view('  const m = import("lodash");'), /^Do not import anything in a view\./],
    ['a computed tool key', view('  const name = "issues";\n  const q = useQuery(tools.linear[name].list.queryOptions({}));'),
      /^A view may not reach a tool through a computed key like `tools\[name\]`\. Write the full path out — `tools\.linear\.issues\.list\(\.\.\.\)` —/],
    ['257 declarations', view(many(257, (i) => `  const v${i} = ${i};`)),
      /^This view declares more than 256 names with `const`, `let` or `var`; the limit is 256\. Simplify it, or split it into two views\.$/],
    ['a connection segment', view(read('linear.conn_linear.issues.list')),
      /^`tools\.linear\.conn_linear\.issues\.list` addresses a connection \(`\.conn_linear\.`\)\. A view addresses the INTEGRATION only — write `tools\.linear\.issues\.list\(\.\.\.\)`\. The account is resolved for whoever is viewing/],
    ['arguments that are not an object', view(read('linear.issues.list', '"open"')),
      /^Arguments to `tools\.linear\.issues\.list` must be an object literal, e\.g\. `\{ state: "open", first: 50 \}`\.$/],
    ['arguments built from a variable', view(`  let s = "open";\n${read('linear.issues.list', '{ state: s }')}`),
      /^Arguments to `tools\.linear\.issues\.list` must be written out as literal values \(`s` is a variable\)\. A view's queries are fixed when it is written — they cannot be built from variables at render time\./],
    ['a string constant declared twice', view(`  const s = "open";\n${read('linear.issues.list', '{ state: s }')}`, 'const s = "closed";'),
      /must be written out as literal values \(`s` is a variable\)/],
    ['a template with values', view(read('linear.issues.list', '{ q: `x${1}` }')), /literal values \(a template with values in it\)/],
    ['65 mentions of tools', view(many(65, () => '  tools.linear.issues.list.queryKey({});')),
      /^This view names `tools` in 65 places; the limit is 64\. Read each tool once, keep the result in a variable, and use that everywhere it is shown\.$/],
    ['13 different tools', view(many(13, (i) => `  const q${i} = useQuery(tools.linear.t${i}.list.queryOptions({}));`)),
      /^This view reads 13 different tools; the limit is 12\. Every one is a live API call each time the view renders\. Fetch less, or split this into two views\.$/],
    ['65 loops, one of them a word in JSX text', view(`${many(64, () => '  for (let i = 0; i < 1; i++) {}')}\n  const t = <p>wait for it</p>;`),
      /^This view has 65 loops .*the limit is 64\. Build lists with `\.map\(\)` and `\.filter\(\)` instead of loops\.$/],
    ['a hook inside a loop', view('  for (const x of [1, 2]) { const [v] = useState(x); }'), /^`useState` is called inside a loop\./],
    ['a redeclared scope name', view('  const Card = () => null;'),
      /^"Card" is already in scope and cannot be redeclared — a local one shadows the real binding and the view renders blank\. Remove the declaration and use "Card" directly\.$/],
    ['a redeclared hook as a function', view('', 'function useQuery() { return null; }'), /^"useQuery" is already in scope/],
  ])('refuses %s', (_name, source, message) => {
    const r = guardViewSource(source);
    expect(r.ok).toBe(false);
    if (!r.ok) {
      expect(r.code).toBe('view_guard_failed');
      expect(r.message).toMatch(message);
    }
  });

  it.each([
    ['64 loops', view(many(64, () => '  while (false) {}'))],
    ['64 mentions of one tool', view(many(64, () => '  tools.linear.issues.list.queryKey({});'))],
    ['a hook in a function defined inside a loop', view('  for (const x of [1]) { const f = () => useMemo(() => x, []); }')],
    ['its own state constant', view('  const state = 1;')],
    ['a literal computed key', view(read('linear["issues"].list'))],
    ['a source that does not parse (the shell says why)', 'function App( {'],
  ])('passes %s', (_name, source) => {
    expect(guardViewSource(source).ok).toBe(true);
  });

  it('points at the first use of tools when the refused source reads nothing', () => {
    const source = 'const x = 1;\nfunction App() {\n    const q = useQuery(tools.linear.issues.list.queryOptions(x));\n  return null;\n}';
    expect(guardViewSource(source)).toMatchObject({ ok: false, line: 3, column: 24 });
    // A refusal of a source whose reads were found carries no place.
    const found = guardViewSource(view(`${read()}\n  const Card = 1;`));
    expect(found.ok).toBe(false);
    expect(found).not.toHaveProperty('line');
  });
});
