import { act } from 'react';
import { ViewShell, boot, NO_TOKEN_DETAIL, STATE_FIRST_LOAD_WAIT_MS, type ShellEnv } from '../../src/runtime/shell';
import { manualClock } from './clock';

type Msg = Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const TOKEN = 'tok';
const page = { postMessage: (m: unknown) => posted.push(m as Msg) };
let posted: Msg[] = [];

function start(token: string | null = TOKEN) {
  posted = [];
  document.documentElement.removeAttribute('data-theme');
  document.documentElement.removeAttribute('style');
  document.body.innerHTML = '<div id="root"></div>';
  const { clock, advance } = manualClock();
  const frames: Array<() => void> = [];
  const env: ShellEnv = { win: window, parent: page, clock, frame: (cb) => frames.push(cb) };
  const shell = new ViewShell(env, token);
  act(() => shell.start(document.getElementById('root')!));
  const send = (m: Msg) =>
    act(() => {
      shell.receive(new MessageEvent('message', { data: { token: TOKEN, ...m }, source: page as unknown as Window }));
    });
  const flushFrames = () => act(() => frames.splice(0).forEach((f) => f()));
  const types = () => posted.map((m) => m.type);
  return { shell, send, advance: (ms: number) => act(() => advance(ms)), flushFrames, types };
}

const render = (source: string, extra: Msg = {}) => ({
  type: 'wendral-view:render',
  source,
  results: [],
  theme: 'dark',
  fill: false,
  ...extra,
});
const text = () => document.getElementById('root')!.textContent;

afterEach(() => {
  document.body.innerHTML = '';
});

describe('boot', () => {
  it('with a token: "Preparing view" and ready; without: the no-token state and silence', () => {
    const t = start();
    expect(text()).toContain('Preparing view');
    expect(posted).toEqual([{ type: 'wendral-view:ready', token: TOKEN }]);
    const n = start(null);
    expect(text()).toContain(NO_TOKEN_DETAIL);
    expect(text()).toContain('no_token');
    n.send(render('function App(){ return "x"; }'));
    expect(posted).toEqual([]);
    t.shell.unmount();
    n.shell.unmount();
  });

  it('boot reads the token from the fragment and exposes the wait', () => {
    posted = [];
    document.body.innerHTML = '<div id="root"></div>';
    window.location.hash = '#t=from-hash';
    const shell = boot({ win: window, parent: page, clock: manualClock().clock, frame: () => {} });
    expect(shell.token).toBe('from-hash');
    expect(posted).toEqual([{ type: 'wendral-view:ready', token: 'from-hash' }]);
    expect(STATE_FIRST_LOAD_WAIT_MS).toBe(800);
    shell.unmount();
  });

  it('ignores messages from any window but the page, and with another token', () => {
    const t = start();
    act(() => t.shell.receive(new MessageEvent('message', { data: { token: TOKEN, ...render('function App(){return "a"}') }, source: window })));
    t.send({ ...render('function App(){return "b"}'), token: 'other' });
    expect(text()).toContain('Preparing view');
    t.shell.unmount();
  });
});

describe('render messages', () => {
  it('render mounts the view, applies theme, appearance and fill, and reports rendered on the next frame', () => {
    const t = start();
    t.send(render('function App(){ return <p>hello</p>; }', { theme: 'light-neutral', appearance: { density: 0.85, radius: 1.6 }, fill: true }));
    expect(text()).toBe('hello');
    const html = document.documentElement;
    expect(html.getAttribute('data-theme')).toBe('light-neutral');
    expect(html.getAttribute('data-fill')).toBe('true');
    expect(html.style.getPropertyValue('--wv-density')).toBe('0.85');
    expect(html.style.getPropertyValue('--wv-radius-x')).toBe('1.6');
    expect(t.types()).toEqual(['wendral-view:ready']);
    t.flushFrames();
    expect(t.types()).toEqual(['wendral-view:ready', 'wendral-view:rendered']);
    t.send({ type: 'wendral-view:theme', theme: 'dark-pure' });
    expect(html.getAttribute('data-theme')).toBe('dark-pure');
    expect(html.style.getPropertyValue('--wv-density')).toBe('1');
    t.shell.unmount();
  });

  it.each([
    ['a compile failure', 'function App( {', 'compile_failed', /Unexpected|Expected/],
    ['no component', 'const x = 1;', 'no_component', /defined no component/],
    ['a render throw with a message', 'function App(){ throw new Error("bad row"); }', 'render_failed', /^bad row$/],
    ['a render throw without one', 'function App(){ throw null; }', 'render_failed', /^The view threw while rendering\.$/],
    ['a tools misuse', 'function App(){ tools.crm.x(); }', 'render_failed', /cannot be called directly/],
    ['a failed read', 'function App(){ useQuery(tools.crm.x.queryOptions()); return null; }', 'query_failed', /^No such tool on that integration\.$/],
  ])('%s shows the error state and reports it', async (_n, source, code, message) => {
    const t = start();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    t.send(render(source, { results: [{ key: 'crm::x::{}', ok: false, error: 'tool_not_found' }] }));
    await act(async () => {
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    });
    spy.mockRestore();
    t.flushFrames();
    const err = posted.find((m) => m.type === 'wendral-view:error')!;
    expect(err).toMatchObject({ token: TOKEN, code });
    expect(err.message).toMatch(message);
    expect(document.querySelector('[data-slot="artifact-error"]')!.textContent).toContain(code);
    expect(t.types()).toContain('wendral-view:rendered');
    t.shell.unmount();
  });

  it('a render with state null waits for a push; 100 ms later it renders with the pushed state', () => {
    const t = start();
    t.send(render('function App(){ return <p>{String(state.shared("d").get("n"))}</p>; }', { state: null }));
    t.advance(100);
    expect(text()).toContain('Preparing view');
    t.send({ type: 'wendral-view:results', results: [{ key: 'a::b::{}', ok: true, data: 1 }] });
    expect(text()).toContain('Preparing view');
    t.send({ type: 'wendral-view:state/push', documents: [{ scope: 'shared', docKey: 'd', version: 1, entries: { n: 4 } }] });
    expect(text()).toBe('4');
    t.flushFrames();
    expect(t.types()).toEqual(['wendral-view:ready', 'wendral-view:rendered']);
    expect(t.shell.results.get('a::b::{}')).toBeDefined();
    t.advance(1000);
    t.flushFrames();
    expect(t.types().filter((x) => x === 'wendral-view:rendered')).toHaveLength(1);
    t.shell.unmount();
  });

  it('without a push the held render happens after 800 ms; a new render cancels the held one', () => {
    const t = start();
    t.send(render('function App(){ return "first"; }', { state: null }));
    t.advance(500);
    t.send(render('function App(){ return "second"; }', { state: null }));
    t.advance(799);
    expect(text()).toContain('Preparing view');
    t.advance(1);
    expect(text()).toBe('second');
    t.advance(2000);
    expect(text()).toBe('second');
    t.shell.unmount();
  });

  it('state unavailable performs the held render at once with refused documents', () => {
    const t = start();
    t.send(render('function App(){ return state.shared("d").status(); }', { state: null }));
    t.send({ type: 'wendral-view:state/unavailable' });
    expect(text()).toBe('refused');
    t.shell.unmount();
  });

  it('results re-read without remounting; a first state load remounts with writes muted until then', async () => {
    const t = start();
    const source = `
      let mounts = 0;
      function App() {
        const [id] = useState(() => ++mounts);
        const q = useQuery(tools.crm.n.queryOptions());
        const doc = state.shared('d');
        useEffect(() => state.subscribe(() => doc.set('echo', doc.get('v'))), []);
        return <p>{id}:{q.data ?? '-'}:{String(doc.get('v'))}</p>;
      }`;
    t.send(render(source, { results: [{ key: 'crm::n::{}', ok: true, data: 1 }] }));
    await act(async () => {});
    expect(text()).toBe('1:1:undefined');
    t.send({ type: 'wendral-view:results', results: [{ key: 'crm::n::{}', ok: true, data: 2 }] });
    await act(async () => {});
    expect(text()).toBe('1:2:undefined');
    // The old component's listener tries to write during the load; it is muted.
    t.send({ type: 'wendral-view:state/push', documents: [{ scope: 'shared', docKey: 'd', version: 1, entries: { v: 'x' } }] });
    await act(async () => {});
    expect(text()).toBe('2:2:x');
    t.advance(1000);
    expect(posted.filter((m) => m.type === 'wendral-view:state/write')).toEqual([]);
    t.shell.unmount();
  });
});

describe('height reports', () => {
  it('posts a changed height outside fill mode only, and the current height on leaving fill', () => {
    const t = start();
    let h = 120.2;
    vi.spyOn(document.documentElement, 'getBoundingClientRect').mockImplementation(() => ({ height: h }) as DOMRect);
    const heights = () => posted.filter((m) => m.type === 'wendral-view:height').map((m) => m.height);
    t.send(render('function App(){ return null; }'));
    t.shell.measure();
    t.shell.measure();
    expect(heights()).toEqual([121]);
    t.send(render('function App(){ return null; }', { fill: true }));
    h = 300;
    t.shell.measure();
    expect(heights()).toEqual([121]);
    h = 121;
    t.send(render('function App(){ return null; }', { fill: false }));
    t.flushFrames();
    expect(heights()).toEqual([121, 121]);
    h = 0;
    t.shell.measure();
    expect(heights()).toEqual([121, 121]);
    t.shell.unmount();
  });
});
