// The frame side of the view protocol: boot, page messages, the state hold, and reports to the page.
import { QueryClient, notifyManager } from '@tanstack/react-query';
import { createRoot, type Root } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { warmFormatters } from '../components/util';
import { ViewApp, type ModelSource, type ViewModel } from './app';
import { systemClock, type Clock, type Post } from './clock';
import { compileView } from './compile';
import { ViewCompileError } from './errors';
import { createIntent } from './intents';
import { parsePageMessage, type Appearance, type PageMessage, type ThemeName, type ViewResult } from './protocol';
import { RefIndex } from './refs';
import { ResultsStore } from './results';
import { viewScope } from './scope';
import { StateBridge } from './state';
import { discoverToken } from './token';
import { createTools } from './tools';

export const STATE_FIRST_LOAD_WAIT_MS = 800;

export const NO_TOKEN_DETAIL = 'This view was mounted without a session token, so it cannot receive data.';

export interface ShellEnv {
  win: Window;
  /** The page: the one window messages are taken from and posted to. */
  parent: { postMessage(message: unknown, targetOrigin: string): void };
  clock: Clock;
  /** Runs the callback on the next animation frame. */
  frame(cb: () => void): void;
}

export function browserEnv(win: Window = window): ShellEnv {
  return { win, parent: win.parent, clock: systemClock, frame: (cb) => void win.requestAnimationFrame(() => cb()) };
}

// Query results reach components before the next frame, so "rendered" follows data.
notifyManager.setScheduler((cb) => queueMicrotask(cb));

export class ViewShell implements ModelSource {
  readonly queryClient = new QueryClient({
    defaultOptions: {
      queries: { retry: false, networkMode: 'always', refetchOnWindowFocus: false, refetchOnReconnect: false },
    },
  });
  readonly results = new ResultsStore();
  readonly refs = new RefIndex();
  readonly bridge: StateBridge;
  private model: ViewModel = { phase: 'loading' };
  private listeners = new Set<() => void>();
  private held: { source: string; results: ViewResult[]; timer: unknown } | null = null;
  private mountKey = 0;
  private boundaryKey = 0;
  private viewFailed = false;
  private unmuteOnMount: number | null = null;
  private fill = false;
  private lastHeight = 0;
  private heightPending = false;
  private root: Root | null = null;
  private readonly post: Post;
  private readonly scope;

  constructor(
    private readonly env: ShellEnv,
    readonly token: string | null,
  ) {
    const parent = env.parent;
    this.post = (message) => {
      if (this.token === null) return;
      const { type, ...rest } = message;
      parent.postMessage({ type, token: this.token, ...rest }, '*');
    };
    this.bridge = new StateBridge({ post: this.post, clock: env.clock });
    this.scope = viewScope(
      createTools({ results: this.results }),
      createIntent(this.post, this.refs, env.clock),
      this.bridge.api,
    );
  }

  // ModelSource, read by the React tree.
  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };
  snapshot = (): ViewModel => this.model;
  mounted = (mountKey: number): void => {
    if (this.unmuteOnMount !== null && mountKey >= this.unmuteOnMount) {
      this.unmuteOnMount = null;
      this.bridge.unmute();
    }
  };
  failed = (code: string, message: string): void => {
    this.viewFailed = true;
    this.post({ type: 'wendral-view:error', code, message });
  };

  private commit(model: ViewModel): void {
    this.model = model;
    flushSync(() => {
      for (const l of [...this.listeners]) l();
    });
  }

  /** Mounts the view application into `container`; with no token, the fixed error state. */
  mount(container: Element): void {
    this.root = createRoot(container);
    if (this.token === null) this.model = { phase: 'failed', code: 'no_token', message: NO_TOKEN_DETAIL };
    flushSync(() => this.root!.render(<ViewApp source={this} />));
  }

  unmount(): void {
    this.root?.unmount();
    this.root = null;
  }

  /** Takes one window message event; ignores anything not from the parent with this token. */
  receive(event: MessageEvent): void {
    if (this.token === null || event.source !== this.env.parent) return;
    const msg = parsePageMessage(event.data, this.token);
    if (msg) this.handle(msg);
  }

  handle(msg: PageMessage): void {
    switch (msg.type) {
      case 'wendral-view:render':
        this.applyTheme(msg.theme, msg.appearance);
        this.applyFill(msg.fill);
        this.cancelHeld();
        if (msg.state === null) {
          const timer = this.env.clock.setTimeout(() => this.performHeld(), STATE_FIRST_LOAD_WAIT_MS);
          this.held = { source: msg.source, results: msg.results, timer };
          return;
        }
        if (msg.state) this.bridge.push(msg.state);
        this.perform(msg.source, msg.results);
        return;
      case 'wendral-view:results':
        if (this.held) {
          this.held.results = msg.results;
          return;
        }
        this.takeResults(msg.results);
        return;
      case 'wendral-view:theme':
        this.applyTheme(msg.theme, msg.appearance);
        return;
      case 'wendral-view:state/push': {
        // Muted before the listeners run: the component about to be replaced must not write.
        const firstLoad = this.bridge.push(msg.documents, (loaded) => {
          if (loaded && this.model.phase === 'view' && !this.viewFailed) {
            this.bridge.mute();
            this.unmuteOnMount = this.mountKey + 1;
          }
        });
        if (this.held) this.performHeld();
        else if (firstLoad && this.model.phase === 'view') {
          this.commit({ ...this.model, mountKey: ++this.mountKey });
        }
        return;
      }
      case 'wendral-view:state/unavailable':
        this.bridge.markUnavailable();
        if (this.held) this.performHeld();
        return;
    }
  }

  private cancelHeld(): void {
    if (!this.held) return;
    this.env.clock.clearTimeout(this.held.timer);
    this.held = null;
  }

  private performHeld(): void {
    const held = this.held;
    if (!held) return;
    this.cancelHeld();
    this.perform(held.source, held.results);
  }

  private indexResults(results: ViewResult[]): void {
    this.results.replace(results);
    this.refs.index(results);
  }

  private perform(source: string, results: ViewResult[]): void {
    this.indexResults(results);
    this.queryClient.clear();
    this.viewFailed = false;
    try {
      const component = compileView(source, this.scope);
      this.commit({ phase: 'view', component, mountKey: ++this.mountKey, boundaryKey: ++this.boundaryKey, results });
    } catch (e) {
      if (!(e instanceof ViewCompileError)) throw e;
      this.unmuteOnMount = null;
      this.bridge.unmute();
      this.commit({ phase: 'failed', code: e.code, message: e.message });
      this.post({ type: 'wendral-view:error', code: e.code, message: e.message });
    }
    this.env.frame(() => this.post({ type: 'wendral-view:rendered' }));
  }

  private takeResults(results: ViewResult[]): void {
    this.indexResults(results);
    const viewReads = { queryKey: ['wendral-view'] };
    if (this.model.phase !== 'view') return;
    if (this.viewFailed) {
      this.viewFailed = false;
      void this.queryClient.resetQueries(viewReads);
      this.commit({ ...this.model, boundaryKey: ++this.boundaryKey, results });
      return;
    }
    void this.queryClient.resetQueries({ ...viewReads, predicate: (q) => q.state.status === 'error' });
    void this.queryClient.invalidateQueries({ ...viewReads, refetchType: 'all' });
    this.commit({ ...this.model, results });
  }

  private applyTheme(theme: ThemeName, appearance: Appearance | undefined): void {
    const el = this.env.win.document.documentElement;
    el.setAttribute('data-theme', theme);
    el.style.setProperty('--wv-density', String(appearance?.density ?? 1));
    el.style.setProperty('--wv-radius-x', String(appearance?.radius ?? 1));
  }

  private applyFill(fill: boolean): void {
    const was = this.fill;
    this.fill = fill;
    this.env.win.document.documentElement.setAttribute('data-fill', fill ? 'true' : 'false');
    if (was && !fill) {
      this.lastHeight = 0;
      this.measureSoon();
    }
  }

  /** The document's height, posted when it changed; outside fill mode only. */
  measure = (): void => {
    if (this.fill || this.token === null) return;
    const height = Math.ceil(this.env.win.document.documentElement.getBoundingClientRect().height);
    if (height > 0 && height !== this.lastHeight) {
      this.lastHeight = height;
      this.post({ type: 'wendral-view:height', height });
    }
  };

  /** On the next animation frame (size observations already arrive at most once per frame). */
  measureSoon = (): void => {
    if (this.heightPending) return;
    this.heightPending = true;
    this.env.frame(() => {
      this.heightPending = false;
      this.measure();
    });
  };

  /** Listeners, the mounted application and "ready". */
  start(container: Element): void {
    const { win } = this.env;
    if (this.token === null) {
      this.mount(container);
      return;
    }
    const queue: MessageEvent[] = [];
    let mounted = false;
    win.addEventListener('message', (e) => (mounted ? this.receive(e) : queue.push(e)));
    for (const type of ['pointerdown', 'keydown', 'click', 'drop', 'paste']) {
      win.addEventListener(type, (e) => e.isTrusted && this.bridge.forgetRefused(), true);
    }
    this.mount(container);
    mounted = true;
    for (const e of queue.splice(0)) this.receive(e);
    const Observer = (win as Window & typeof globalThis).ResizeObserver;
    if (Observer) new Observer(() => this.measure()).observe(win.document.documentElement);
    this.post({ type: 'wendral-view:ready' });
    this.env.clock.setTimeout(warmFormatters, 0);
  }
}

/** Boots the shell in this document. */
export function boot(env: ShellEnv = browserEnv(), insertStyles?: (doc: Document) => void): ViewShell {
  const doc = env.win.document;
  insertStyles?.(doc);
  const token = discoverToken(doc, env.win.location.hash);
  const shell = new ViewShell(env, token);
  let container = doc.getElementById('root');
  if (!container) {
    container = doc.createElement('div');
    container.id = 'root';
    doc.body.appendChild(container);
  }
  shell.start(container);
  return shell;
}
