// Compiling a view's source into a component against the shell's scope.
import { transform } from 'sucrase';
import { ViewCompileError } from './errors';

/** Globals bound to undefined inside a view. A convenience, not a boundary: see README. */
export const SHADOWED = [
  'fetch', 'XMLHttpRequest', 'WebSocket', 'EventSource', 'RTCPeerConnection', 'Worker', 'SharedWorker',
  'importScripts', 'navigator', 'localStorage', 'sessionStorage', 'indexedDB', 'caches', 'window',
  'document', 'location', 'parent', 'top', 'opener', 'frames', 'self', 'globalThis', 'postMessage',
] as const;

const EPILOGUE =
  '\n;return exports.default !== undefined ? exports.default' +
  ' : exports.App !== undefined ? exports.App' +
  ' : exports.View !== undefined ? exports.View' +
  ' : typeof App !== "undefined" ? App' +
  ' : typeof View !== "undefined" ? View : undefined;';

const NO_COMPONENT =
  'This view defined no component. Declare `function App() { … }` (or export it as the default) and return JSX from it.';

/** The named values a view sees, in parameter order (shadowed names and the module trio come after). */
export type Scope = ReadonlyArray<readonly [string, unknown]>;

function messageOf(e: unknown): string {
  return e instanceof Error && typeof e.message === 'string' ? e.message : '';
}

export function transformSource(source: string): string {
  try {
    return transform(source, {
      transforms: ['jsx', 'typescript', 'imports'],
      jsxRuntime: 'classic',
      production: true,
      // Every import must reach `require`, even one the TypeScript rules would drop as unused.
      keepUnusedImports: true,
    }).code;
  } catch (e) {
    throw new ViewCompileError('compile_failed', messageOf(e) || 'The view could not be parsed.');
  }
}

function build(names: readonly string[], body: string): (...args: unknown[]) => unknown {
  // eslint-disable-next-line @typescript-eslint/no-implied-eval
  return new Function(...names, body) as (...args: unknown[]) => unknown;
}

const requireRefused = (name: unknown): never => {
  throw new ViewCompileError(
    'compile_failed',
    `This view cannot import "${String(name)}": views run without modules. ` +
      'React, the hooks, every component and tools are already in scope; use them without importing.',
  );
};

/**
 * A source that opens with this comment was compiled ahead of time to the same
 * contract (classic JSX, no types, no modules) and skips the in-frame transform.
 * It grants nothing a view's own code could not do.
 */
export const PRECOMPILED_MARK = '/*wendral-view:precompiled*/';

export function compileView(source: string, scope: Scope): (...args: unknown[]) => unknown {
  const code = source.startsWith(PRECOMPILED_MARK) ? source : transformSource(source);
  const body = code + EPILOGUE;
  const trailer = [...SHADOWED, 'exports', 'module', 'require'];
  let entries = scope;
  let fn: (...args: unknown[]) => unknown;
  try {
    fn = build([...entries.map(([n]) => n), ...trailer], body);
  } catch (first) {
    // A view that declares its own `state` must still compile.
    entries = scope.filter(([n]) => n !== 'state');
    try {
      fn = build([...entries.map(([n]) => n), ...trailer], body);
    } catch {
      throw new ViewCompileError('compile_failed', messageOf(first) || 'The view could not be compiled.');
    }
  }
  const exports: Record<string, unknown> = {};
  const module = { exports };
  let component: unknown;
  try {
    component = fn(...entries.map(([, v]) => v), ...SHADOWED.map(() => undefined), exports, module, requireRefused);
  } catch (e) {
    if (e instanceof ViewCompileError) throw e;
    throw new ViewCompileError('compile_failed', messageOf(e) || 'The view threw while being evaluated.');
  }
  if (typeof component !== 'function') throw new ViewCompileError('no_component', NO_COMPONENT);
  return component as (...args: unknown[]) => unknown;
}
