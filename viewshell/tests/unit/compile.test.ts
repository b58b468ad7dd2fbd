import { compileView, PRECOMPILED_MARK, SHADOWED } from '../../src/runtime/compile';
import { ViewCompileError } from '../../src/runtime/errors';
import { viewScope } from '../../src/runtime/scope';

const scope = viewScope({ kind: 'tools' }, { kind: 'intent' }, { kind: 'state' });
const compile = (src: string) => compileView(src, scope);
const failure = (src: string) => {
  try {
    compile(src);
  } catch (e) {
    if (e instanceof ViewCompileError) return { code: e.code, message: e.message };
    throw e;
  }
  throw new Error('compiled');
};

describe('compiling a view', () => {
  it.each([
    ['export default', 'export default function Main() { return null; }', 'Main'],
    ['named export App', 'export function App() { return null; }', 'App'],
    ['named export View', 'export const View = () => null;', 'View'],
    ['top-level App', 'function App() { return null; }', 'App'],
    ['top-level View only', 'const View = () => null;', 'View'],
    ['default wins over App', 'function App() {} export default function Other() {}', 'Other'],
    ['exports.App wins over a top-level View', 'const View = () => 1; export const App = () => 2;', 'App'],
  ])('epilogue: %s', (_n, src, name) => {
    expect(compile(src).name).toBe(name);
  });

  it('compiles TypeScript and JSX to the classic runtime against the scope', () => {
    const App = compile(`
      interface P { n: number }
      const Row = ({ n }: P) => <li>{n}</li>;
      function App(): JSX.Element { return <><Row n={1} /><Card /></>; }`);
    const el = App() as { type: unknown; props: { children: Array<{ type: unknown }> } };
    expect(el.type).toBe(scope.find(([n]) => n === 'Fragment')![1]);
    expect(el.props.children[1].type).toBe(scope.find(([n]) => n === 'Card')![1]);
  });

  it('binds the scope in order: React first, then hooks, tools, intent, state, the components sorted', () => {
    const names = scope.map(([n]) => n);
    expect(names.slice(0, 13)).toEqual([
      'React', 'Fragment', 'useState', 'useEffect', 'useMemo', 'useCallback', 'useRef', 'useQuery',
      'useInfiniteQuery', 'useQueryClient', 'tools', 'intent', 'state',
    ]);
    const components = names.slice(13);
    expect(components).toEqual([...components].sort());
    expect(components).toEqual(expect.arrayContaining(['DataGrid', 'ZAxis', 'ArtifactQuery', 'ChartTooltipContent', 'TabsTrigger']));
    const App = compile('function App() { return [typeof tools, intent.kind, state.kind]; }');
    expect(App()).toEqual(['object', 'intent', 'state']);
  });

  it('shadows the listed globals with undefined (as a convenience only)', () => {
    const App = compile(`function App() { return [${SHADOWED.map((n) => `typeof ${n}`).join(',')}]; }`);
    expect(new Set(App() as string[])).toEqual(new Set(['undefined']));
    // Not a boundary: the real global object is one expression away.
    const Escape = compile("function App() { return Function('return this')() === globalThis; }");
    expect(Escape()).toBe(false);
    expect(compile("function App() { return Function('return this')(); }")()).toBe(globalThis);
  });

  it('a view that declares its own state still compiles (without the state parameter)', () => {
    const App = compile("const state = { mine: true }; function App() { return state.mine; }");
    expect(App()).toBe(true);
  });

  it.each([
    ['an import names the module', "import x from 'lodash'; function App() {}", 'compile_failed', /cannot import "lodash".*already in scope/],
    ['a parse failure', 'function App( { return <div> }', 'compile_failed', /Unexpected|Expected/],
    ['a duplicate of a scope name', 'const React = 1; function App() {}', 'compile_failed', /React/],
    ['a throw during evaluation', "throw new Error('boom'); function App() {}", 'compile_failed', /^boom$/],
    ['a throw without a message', 'throw 7;', 'compile_failed', /^The view threw while being evaluated\.$/],
    ['nothing callable', 'const x = 1;', 'no_component', /^This view defined no component\. Declare `function App\(\) \{ … \}` \(or export it as the default\) and return JSX from it\.$/],
    ['a default that is not a function', 'export default 42;', 'no_component', /defined no component/],
  ])('%s', (_n, src, code, message) => {
    const f = failure(src);
    expect(f.code).toBe(code);
    expect(f.message).toMatch(message);
  });

  it('a source compiled ahead of time skips the transform', () => {
    const App = compile(`${PRECOMPILED_MARK}function App() { return React.createElement(Badge, null, "x"); }`);
    expect((App() as { type: unknown }).type).toBe(scope.find(([n]) => n === 'Badge')![1]);
    expect(failure(`${PRECOMPILED_MARK}function App() { return <b/>; }`).code).toBe('compile_failed');
  });
});
