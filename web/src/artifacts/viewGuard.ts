// The source guard of live views: before an "app" source reaches a frame it
// is parsed here (types stripped first, lines kept) and refused when it
// imports, hides what it reads, or is too large or too loopy to be a view.
// What it reads, the state documents and the intents it declares come out
// of the same walk, for the card and for the state bridge.
import { Parser, type Node } from 'acorn';
import jsx from 'acorn-jsx';
import { transform } from 'sucrase';

export interface ToolRead {
  integration: string;
  role?: string;
  path: string[];
  args: Record<string, unknown>;
}

export interface StateDocDecl {
  scope: 'shared' | 'personal' | 'each';
  docKey: string;
}

export interface IntentDecl {
  id: string;
  prompt?: string;
}

export type GuardResult =
  | { ok: true; reads: ToolRead[]; documents: StateDocDecl[]; intents: IntentDecl[] }
  | { ok: false; code: 'view_guard_failed'; message: string; line?: number; column?: number };

/** Names the view's scope provides; declaring one again shadows it. */
export const SCOPE_NAMES = [
  'React', 'Fragment', 'useState', 'useEffect', 'useMemo', 'useCallback', 'useRef', 'useQuery', 'useInfiniteQuery', 'useQueryClient',
  'tools', 'intent',
  'ArtifactLoading', 'ArtifactError', 'ArtifactEmpty', 'ArtifactQuery',
  'Card', 'CardHeader', 'CardTitle', 'CardDescription', 'CardContent', 'CardFooter', 'Separator', 'Tabs', 'TabsList', 'TabsTrigger', 'TabsContent',
  'Table', 'TableHeader', 'TableBody', 'TableFooter', 'TableRow', 'TableHead', 'TableCell', 'TableCaption', 'DataGrid', 'StatTile', 'Sparkline', 'Badge', 'Button',
  'ChartContainer', 'ChartTooltip', 'ChartTooltipContent', 'ChartLegend',
  'Area', 'AreaChart', 'Bar', 'BarChart', 'CartesianGrid', 'Cell', 'ComposedChart', 'Legend', 'Line', 'LineChart', 'Pie', 'PieChart', 'ReferenceLine',
  'ResponsiveContainer', 'Scatter', 'ScatterChart', 'Tooltip', 'XAxis', 'YAxis', 'ZAxis',
];
// `state` is in scope too, but the shell compiles a view that declares its
// own (it builds once more without it), so declaring it is not refused.
const SCOPE = new Set(SCOPE_NAMES);

export const DECLARATION_CAP = 256;
export const TOOL_MENTION_CAP = 64;
export const DISTINCT_TOOL_CAP = 12;
export const LOOP_CAP = 64;
const STATE_DOC_CAP = 8;
const STATE_SCAN_CAP = 64;
const INTENT_CAP = 6;

// Terminal members of a read path: they turn the path into query options or keys.
const READ_METHODS = new Set(['queryOptions', 'infiniteQueryOptions', 'queryKey', 'infiniteQueryKey', 'queryFilter', 'infiniteQueryFilter', 'pathKey', 'pathFilter']);
// A path segment that names one connection rather than the integration.
const CONNECTION_SEGMENT = /^(conn|connection)_[A-Za-z0-9_-]+$|^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const IMPORT_MESSAGE = 'Do not import anything in a view. React, its hooks, every UI component and `tools` are already in scope — remove the import statement and use them directly.';
const EXAMPLE_ARGS = '`{ state: "open", first: 50 }`';

const JsxParser = Parser.extend(jsx());

type AnyNode = Node & Record<string, unknown>;

class Refusal extends Error {}

function stripTypes(source: string): string {
  // Type syntax goes; JSX, imports and every line stay where they were.
  return transform(source, { transforms: ['typescript', 'jsx'], jsxRuntime: 'preserve', keepUnusedImports: true, disableESTransforms: true }).code;
}

function children(node: AnyNode): AnyNode[] {
  const out: AnyNode[] = [];
  for (const key of Object.keys(node)) {
    if (key === 'loc' || key === 'start' || key === 'end' || key === 'type') continue;
    const v = node[key];
    if (Array.isArray(v)) {
      for (const x of v) if (x && typeof x === 'object' && typeof (x as AnyNode).type === 'string') out.push(x as AnyNode);
    } else if (v && typeof v === 'object' && typeof (v as AnyNode).type === 'string') out.push(v as AnyNode);
  }
  return out;
}

const LOOPS = new Set(['ForStatement', 'ForInStatement', 'ForOfStatement', 'WhileStatement', 'DoWhileStatement']);

function bindingNames(pattern: AnyNode | null | undefined, out: string[] = []): string[] {
  if (!pattern) return out;
  switch (pattern.type) {
    case 'Identifier': out.push(pattern.name as string); break;
    case 'ObjectPattern': for (const p of pattern.properties as AnyNode[]) bindingNames(p.type === 'RestElement' ? (p.argument as AnyNode) : (p.value as AnyNode), out); break;
    case 'ArrayPattern': for (const e of pattern.elements as Array<AnyNode | null>) bindingNames(e, out); break;
    case 'RestElement': bindingNames(pattern.argument as AnyNode, out); break;
    case 'AssignmentPattern': bindingNames(pattern.left as AnyNode, out); break;
  }
  return out;
}

/** A chain rooted at `tools`: its integration, account, path segments and the node of each step. */
interface ToolChain {
  root: AnyNode;
  integration: string | null;
  role?: string;
  segments: string[];
  computed: boolean;
  /** The outermost member expression of the chain. */
  top: AnyNode;
}

function canonical(v: unknown): string {
  if (v === null || typeof v !== 'object') return JSON.stringify(v);
  if (Array.isArray(v)) return `[${v.map(canonical).join(',')}]`;
  const o = v as Record<string, unknown>;
  return `{${Object.keys(o).sort().map((k) => `${JSON.stringify(k)}:${canonical(o[k])}`).join(',')}}`;
}

/** The key of a read's result, as the shell computes it. */
export function readKey(r: ToolRead): string {
  return `${r.integration}${r.role ? `(${r.role})` : ''}::${r.path.join('.')}::${canonical(r.args)}`;
}

export function guardViewSource(source: string): GuardResult {
  let ast: AnyNode;
  try {
    ast = JsxParser.parse(stripTypes(source), { ecmaVersion: 'latest', sourceType: 'module', locations: true, allowHashBang: true }) as unknown as AnyNode;
  } catch {
    // What does not parse is not the guard's to judge: the shell reports it as a compile failure.
    return { ok: true, reads: [], documents: [], intents: [] as IntentDecl[] };
  }
  return walkSource(ast);
}

function walkSource(ast: AnyNode): GuardResult {
  const parents = new Map<AnyNode, AnyNode>();
  const all: AnyNode[] = [];
  let declarations = 0;
  let loops = 0;
  // The first rule broken, in source order; the walk goes on so that what
  // the view reads is known either way.
  let refusal: string | null = null;
  const refuse = (message: string) => {
    refusal ??= message;
  };
  const stringConsts = new Map<string, { value: string | null; count: number }>();
  const declared = (name: string) => {
    if (SCOPE.has(name)) {
      refuse(`"${name}" is already in scope and cannot be redeclared — a local one shadows the real binding and the view renders blank. Remove the declaration and use "${name}" directly.`);
    }
  };

  const visit = (node: AnyNode, parent: AnyNode | null, inLoop: boolean) => {
    if (parent) parents.set(node, parent);
    all.push(node);
    switch (node.type) {
      case 'ImportDeclaration':
      case 'ImportExpression':
        refuse(IMPORT_MESSAGE);
        break;
      case 'VariableDeclaration':
        for (const d of node.declarations as AnyNode[]) {
          const names = bindingNames(d.id as AnyNode);
          declarations += names.length;
          names.forEach(declared);
          if ((d.id as AnyNode).type === 'Identifier') {
            const name = (d.id as AnyNode).name as string;
            const prev = stringConsts.get(name);
            const value = node.kind === 'const' ? literalString(d.init as AnyNode | null) : null;
            stringConsts.set(name, { value: prev ? null : value, count: (prev?.count ?? 0) + 1 });
          }
        }
        if (declarations > DECLARATION_CAP) {
          refuse(`This view declares more than ${DECLARATION_CAP} names with \`const\`, \`let\` or \`var\`; the limit is ${DECLARATION_CAP}. Simplify it, or split it into two views.`);
        }
        break;
      case 'FunctionDeclaration':
      case 'ClassDeclaration':
        if (node.id) declared((node.id as AnyNode).name as string);
        break;
      case 'JSXText': {
        const words = String(node.value).match(/\b(for|while|do)\b/g);
        loops += words ? words.length : 0;
        break;
      }
      case 'CallExpression': {
        const callee = node.callee as AnyNode;
        if (inLoop && callee.type === 'Identifier' && /^use[A-Z]/.test(callee.name as string)) {
          refuse(`\`${callee.name as string}\` is called inside a loop. Hooks must run in the same order on every render — call them at the top of the component and build lists with \`.map()\`.`);
        }
        break;
      }
    }
    if (LOOPS.has(node.type)) loops++;
    // A function written inside a loop runs when it is called, not per turn of the loop.
    const nested = inLoop || LOOPS.has(node.type);
    for (const c of children(node)) visit(c, node, nested && !isFunction(c));
  };
  visit(ast, null, false);
  if (loops > LOOP_CAP) {
    refuse(`This view has ${loops} loops (\`for\`, \`while\`, \`do\`); the limit is ${LOOP_CAP}. Build lists with \`.map()\` and \`.filter()\` instead of loops.`);
  }

  // Tool chains: every chain rooted at the identifier `tools`.
  const chains: ToolChain[] = [];
  for (const node of all) {
    if (node.type !== 'Identifier' || node.name !== 'tools') continue;
    const parent = parents.get(node);
    if (parent && parent.type === 'MemberExpression' && parent.object === node) chains.push(chainOf(node, parents));
  }
  if (chains.length > TOOL_MENTION_CAP) {
    refuse(`This view names \`tools\` in ${chains.length} places; the limit is ${TOOL_MENTION_CAP}. Read each tool once, keep the result in a variable, and use that everywhere it is shown.`);
  }
  const reads = new Map<string, ToolRead>();
  const tools = new Set<string>();
  for (const c of chains) {
    if (c.computed) {
      refuse('A view may not reach a tool through a computed key like `tools[name]`. Write the full path out — `tools.linear.issues.list(...)` — so the card can honestly say what this view reads.');
      continue;
    }
    if (!c.integration) continue;
    const last = c.segments[c.segments.length - 1];
    const method = last !== undefined && READ_METHODS.has(last) ? last : null;
    const path = method ? c.segments.slice(0, -1) : c.segments;
    const written = [c.integration, ...path].join('.');
    const connection = path.find((s) => CONNECTION_SEGMENT.test(s));
    if (connection) {
      const rest = path.filter((s) => !CONNECTION_SEGMENT.test(s)).join('.');
      refuse(`\`tools.${written}\` addresses a connection (\`.${connection}.\`). A view addresses the INTEGRATION only — write \`tools.${c.integration}.${rest}(...)\`. The account is resolved for whoever is viewing, which is what keeps the view working when the connection changes.`);
      continue;
    }
    if (!method || path.length === 0) continue;
    tools.add(`${c.integration}${c.role ? `(${c.role})` : ''}::${path.join('.')}`);
    const call = parents.get(c.top);
    const args = call && call.type === 'CallExpression' && call.callee === c.top ? (call.arguments as AnyNode[]) : [];
    try {
      const read: ToolRead = { integration: c.integration, ...(c.role ? { role: c.role } : {}), path, args: readArgs(args, written, stringConsts) };
      reads.set(readKey(read), read);
    } catch (e) {
      if (!(e instanceof Refusal)) throw e;
      refuse(e.message);
    }
  }
  if (tools.size > DISTINCT_TOOL_CAP) {
    refuse(`This view reads ${tools.size} different tools; the limit is ${DISTINCT_TOOL_CAP}. Every one is a live API call each time the view renders. Fetch less, or split this into two views.`);
  }
  if (refusal !== null) {
    // Without a read to point at, the member is told where `tools.` first appears.
    const loc = reads.size === 0 && chains.length > 0 ? (chains[0].root.loc as { start: { line: number; column: number } } | undefined) : undefined;
    return { ok: false, code: 'view_guard_failed', message: refusal, ...(loc ? { line: loc.start.line, column: loc.start.column + 1 } : {}) };
  }

  const documents: StateDocDecl[] = [];
  const intents: IntentDecl[] = [];
  let scanned = 0;
  for (const node of all) {
    if (node.type !== 'CallExpression') continue;
    const callee = node.callee as AnyNode;
    if (callee.type !== 'MemberExpression' || callee.computed || (callee.object as AnyNode).type !== 'Identifier') continue;
    const owner = (callee.object as AnyNode).name;
    const member = (callee.property as AnyNode).name as string;
    const first = literalString((node.arguments as AnyNode[])[0] ?? null);
    if (owner === 'state' && (member === 'shared' || member === 'personal' || member === 'each')) {
      if (++scanned > STATE_SCAN_CAP || documents.length >= STATE_DOC_CAP || first === null) continue;
      if (!documents.some((d) => d.scope === member && d.docKey === first)) documents.push({ scope: member, docKey: first });
    } else if (owner === 'intent' && member === 'define' && first !== null && intents.length < INTENT_CAP && !intents.some((i) => i.id === first)) {
      const options = (node.arguments as AnyNode[])[1];
      const prompt = options?.type === 'ObjectExpression'
        ? literalString(((options.properties as AnyNode[]).find((p) => p.type === 'Property' && !p.computed && ((p.key as AnyNode).name === 'prompt' || (p.key as AnyNode).value === 'prompt'))?.value as AnyNode | undefined) ?? null)
        : literalString(options ?? null);
      intents.push(prompt !== null ? { id: first, prompt } : { id: first });
    }
  }
  const ordered = [...reads.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)).map(([, r]) => r);
  return { ok: true, reads: ordered, documents, intents };
}

function isFunction(n: AnyNode): boolean {
  return n.type === 'FunctionDeclaration' || n.type === 'FunctionExpression' || n.type === 'ArrowFunctionExpression';
}

function literalString(n: AnyNode | null | undefined): string | null {
  if (!n) return null;
  if (n.type === 'Literal' && typeof n.value === 'string') return n.value;
  if (n.type === 'TemplateLiteral' && (n.expressions as unknown[]).length === 0) return ((n.quasis as AnyNode[])[0].value as { cooked: string }).cooked;
  return null;
}

function chainOf(root: AnyNode, parents: Map<AnyNode, AnyNode>): ToolChain {
  const chain: ToolChain = { root, integration: null, segments: [], computed: false, top: root };
  let node = root;
  for (;;) {
    const parent = parents.get(node);
    if (!parent) break;
    if (parent.type === 'MemberExpression' && parent.object === node) {
      if (parent.computed) {
        const key = parent.property as AnyNode;
        // A literal key is still a written-out path; anything else hides what is read.
        const name = literalString(key);
        if (name === null) {
          chain.computed = true;
          return chain;
        }
        if (chain.integration === null) chain.integration = name;
        else chain.segments.push(name);
      } else {
        const name = (parent.property as AnyNode).name as string;
        if (chain.integration === null) chain.integration = name;
        else chain.segments.push(name);
      }
      chain.top = parent;
      node = parent;
      continue;
    }
    // tools.<integration>("<account>") names the account and the chain goes on.
    if (parent.type === 'CallExpression' && parent.callee === node && chain.integration !== null && chain.segments.length === 0 && chain.role === undefined) {
      const account = literalString((parent.arguments as AnyNode[])[0] ?? null);
      const next = parents.get(parent);
      if (account !== null && next && next.type === 'MemberExpression' && next.object === parent) {
        chain.role = account;
        node = parent;
        continue;
      }
    }
    break;
  }
  return chain;
}

function describe(n: AnyNode): string {
  switch (n.type) {
    case 'Identifier': return `\`${n.name as string}\` is a variable`;
    case 'TemplateLiteral': return 'a template with values in it';
    case 'CallExpression': return 'a function call';
    case 'MemberExpression': return 'a property read';
    case 'BinaryExpression':
    case 'LogicalExpression':
    case 'ConditionalExpression': return 'a computed expression';
    case 'SpreadElement': return 'a spread';
    default: return 'not a literal value';
  }
}

function readArgs(args: AnyNode[], written: string, consts: Map<string, { value: string | null; count: number }>): Record<string, unknown> {
  if (args.length === 0) return {};
  const first = args[0];
  if (first.type !== 'ObjectExpression') {
    throw new Refusal(`Arguments to \`tools.${written}\` must be an object literal, e.g. ${EXAMPLE_ARGS}.`);
  }
  const refuse = (n: AnyNode): never => {
    throw new Refusal(`Arguments to \`tools.${written}\` must be written out as literal values (${describe(n)}). A view's queries are fixed when it is written — they cannot be built from variables at render time. Write each value out in the call, or declare it once as a string constant.`);
  };
  const value = (n: AnyNode): unknown => {
    switch (n.type) {
      case 'Literal':
        if ('regex' in n || typeof n.value === 'bigint') return refuse(n);
        return n.value;
      case 'TemplateLiteral': {
        const s = literalString(n);
        return s === null ? refuse(n) : s;
      }
      case 'UnaryExpression': {
        const arg = n.argument as AnyNode;
        if (n.operator === '-' && arg.type === 'Literal' && typeof arg.value === 'number') return -arg.value;
        return refuse(n);
      }
      case 'Identifier': {
        const c = consts.get(n.name as string);
        if (c && c.count === 1 && c.value !== null) return c.value;
        return refuse(n);
      }
      case 'ArrayExpression':
        return (n.elements as Array<AnyNode | null>).map((e) => (e && e.type !== 'SpreadElement' ? value(e) : refuse(e ?? n)));
      case 'ObjectExpression': {
        const out: Record<string, unknown> = {};
        for (const p of n.properties as AnyNode[]) {
          if (p.type !== 'Property' || p.computed || p.kind !== 'init' || p.method) return refuse(p);
          const k = p.key as AnyNode;
          const key = k.type === 'Identifier' ? (k.name as string) : literalString(k) ?? (typeof k.value === 'number' ? String(k.value) : null);
          if (key === null) return refuse(k);
          out[key] = value(p.value as AnyNode);
        }
        return out;
      }
      default:
        return refuse(n);
    }
  };
  return value(first) as Record<string, unknown>;
}
