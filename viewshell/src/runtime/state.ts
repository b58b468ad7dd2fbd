// The state bridge: shared, personal and per-user documents kept through the page.
import type { Clock, Post } from './clock';
import type { Scope, StateDocument } from './protocol';

export const FLUSH_INTERVAL_MS = 250;
export const OPS_PER_MESSAGE = 20;

export type Status = 'loading' | 'ready' | 'saving' | 'refused';
export type Op = { op: 'set'; entryKey: string; value: unknown } | { op: 'delete'; entryKey: string };

export interface DocHandle {
  all(): Record<string, unknown>;
  get(entryKey: string): unknown;
  set(entryKey: string, value: unknown): void;
  delete(entryKey: string): void;
  who(entryKey: string): string | undefined;
  status(): Status;
}

export interface ViewState {
  shared(docKey: string): DocHandle;
  personal(docKey: string): DocHandle;
  each(docKey: string): DocHandle;
  subscribe(listener: () => void): () => void;
}

/** Plain data that survives a structured copy unchanged: no cycles, holes, accessors or class instances. */
export function isPlainData(v: unknown, stack: Set<object> = new Set()): boolean {
  switch (typeof v) {
    case 'string':
    case 'boolean':
      return true;
    case 'number':
      return Number.isFinite(v);
    case 'object':
      break;
    default:
      return false;
  }
  if (v === null) return true;
  if (stack.has(v)) return false;
  const proto: unknown = Object.getPrototypeOf(v);
  const keys = Reflect.ownKeys(v);
  stack.add(v);
  let ok: boolean;
  if (Array.isArray(v)) {
    ok = proto === Array.prototype && keys.length === v.length + 1 && keys.every((k) => {
      if (k === 'length') return true;
      const d = Object.getOwnPropertyDescriptor(v, k);
      return typeof k === 'string' && d !== undefined && 'value' in d && String(Number(k)) === k && isPlainData(d.value, stack);
    });
  } else {
    ok = (proto === Object.prototype || proto === null) && keys.every((k) => {
      const d = Object.getOwnPropertyDescriptor(v, k);
      return typeof k === 'string' && d !== undefined && 'value' in d && d.enumerable === true && isPlainData(d.value, stack);
    });
  }
  stack.delete(v);
  return ok;
}

export function copyData<T>(v: T): T {
  if (typeof v !== 'object' || v === null) return v;
  if (Array.isArray(v)) return v.map(copyData) as T;
  const out: Record<string, unknown> = {};
  for (const [k, x] of Object.entries(v)) {
    // defineProperty keeps a "__proto__" entry an ordinary key.
    Object.defineProperty(out, k, { value: copyData(x), enumerable: true, writable: true, configurable: true });
  }
  return out as T;
}

export function sameData(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  if (ka.length !== kb.length) return false;
  return ka.every(
    (k) => Object.prototype.hasOwnProperty.call(b, k) &&
      sameData((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k]),
  );
}

const sameOp = (a: Op, b: Op): boolean =>
  a.op === b.op && a.entryKey === b.entryKey && (a.op === 'delete' || sameData(a.value, (b as { value: unknown }).value));

class Doc {
  entries = new Map<string, unknown>();
  who = new Map<string, string>();
  status: Status = 'loading';
  version = -Infinity;
  loaded = false;
  sent: Op[] = [];
  refusedOps: Op[] = [];
  held = new Map<string, Op>();
  queued = new Map<string, Op>();
  eachWarned = false;
  droppedSent = false;
  private copies = new Map<string, unknown>();
  private allCopy: Record<string, unknown> | null = null;

  constructor(
    readonly scope: Scope,
    readonly docKey: string,
  ) {}

  changed(key?: string): void {
    if (key === undefined) this.copies.clear();
    else this.copies.delete(key);
    this.allCopy = null;
  }

  read(key: string): unknown {
    if (!this.entries.has(key)) return undefined;
    if (!this.copies.has(key)) this.copies.set(key, copyData(this.entries.get(key)));
    return this.copies.get(key);
  }

  readAll(): Record<string, unknown> {
    if (!this.allCopy) {
      const out: Record<string, unknown> = {};
      for (const key of this.entries.keys()) {
        Object.defineProperty(out, key, { value: this.read(key), enumerable: true, writable: true, configurable: true });
      }
      this.allCopy = out;
    }
    return this.allCopy;
  }

  apply(op: Op): void {
    if (op.op === 'set') this.entries.set(op.entryKey, copyData(op.value));
    else this.entries.delete(op.entryKey);
    if (op.op === 'delete' || this.scope === 'shared') this.who.delete(op.entryKey);
    this.changed(op.entryKey);
  }
}

export interface StateBridgeOptions {
  post: Post;
  clock: Clock;
  warn?: (message: string) => void;
}

export class StateBridge {
  private docs = new Map<string, Doc>();
  private listeners = new Set<() => void>();
  private unavailable = false;
  private muted = false;
  private lastFlush: number | null = null;
  private timer: unknown = null;
  private readonly post: Post;
  private readonly clock: Clock;
  private readonly warn: (message: string) => void;
  readonly api: ViewState;

  constructor(opts: StateBridgeOptions) {
    this.post = opts.post;
    this.clock = opts.clock;
    this.warn = opts.warn ?? ((m) => console.warn(m));
    const handle = (scope: Scope) => (docKey: string) => this.handle(scope, String(docKey));
    this.api = Object.freeze({
      shared: handle('shared'),
      personal: handle('personal'),
      each: handle('each'),
      subscribe: (listener: () => void) => {
        const l = () => listener();
        this.listeners.add(l);
        return () => void this.listeners.delete(l);
      },
    });
  }

  mute(): void {
    this.muted = true;
  }

  unmute(): void {
    this.muted = false;
  }

  /** A user gesture: refused writes may be tried again. */
  forgetRefused(): void {
    for (const d of this.docs.values()) d.refusedOps = [];
  }

  private doc(scope: Scope, docKey: string): Doc {
    const id = scope + '\u0000' + docKey;
    let d = this.docs.get(id);
    if (!d) {
      d = new Doc(scope, docKey);
      if (this.unavailable) d.status = 'refused';
      this.docs.set(id, d);
    }
    return d;
  }

  private handle(scope: Scope, docKey: string): DocHandle {
    const d = this.doc(scope, docKey);
    const key = (k: unknown) => String(k).normalize('NFC');
    return Object.freeze({
      all: () => d.readAll(),
      get: (k: string) => d.read(key(k)),
      who: (k: string) => d.who.get(key(k)),
      status: () => d.status,
      set: (k: string, value: unknown) => this.write(d, { op: 'set', entryKey: key(k), value }),
      delete: (k: string) => this.write(d, { op: 'delete', entryKey: key(k) }),
    });
  }

  private notify(): void {
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
  }

  private dropped(): void {
    this.post({ type: 'wendral-view:state/dropped' });
  }

  private write(d: Doc, op: Op): void {
    if (this.muted) return;
    if (d.scope === 'each' && op.entryKey !== 'me') {
      if (!d.eachWarned) {
        d.eachWarned = true;
        this.warn(`state.each("${d.docKey}") takes only the writer's own entry "me"; "${op.entryKey}" was not written.`);
      }
      d.status = 'refused';
      return;
    }
    if (!d.loaded && this.unavailable) {
      if (!d.droppedSent) {
        d.droppedSent = true;
        this.dropped();
      }
      return;
    }
    if (op.op === 'set' && !isPlainData(op.value)) {
      d.status = 'refused';
      return;
    }
    if (d.refusedOps.some((r) => sameOp(r, op))) return;
    const unchanged = op.op === 'set'
      ? d.entries.has(op.entryKey) && sameData(d.entries.get(op.entryKey), op.value)
      : !d.entries.has(op.entryKey);
    if (unchanged) return;
    const stored: Op = op.op === 'set' ? { ...op, value: copyData(op.value) } : op;
    d.apply(stored);
    if (!d.loaded) {
      d.held.set(op.entryKey, stored);
    } else {
      d.status = 'saving';
      d.queued.set(op.entryKey, stored);
      this.scheduleFlush();
    }
  }

  private scheduleFlush(): void {
    const now = this.clock.now();
    if (this.lastFlush === null || now - this.lastFlush >= FLUSH_INTERVAL_MS) {
      if (this.timer !== null) {
        this.clock.clearTimeout(this.timer);
        this.timer = null;
      }
      this.flush();
      return;
    }
    if (this.timer === null) {
      this.timer = this.clock.setTimeout(() => {
        this.timer = null;
        this.flush();
      }, this.lastFlush + FLUSH_INTERVAL_MS - now);
    }
  }

  private flush(): void {
    this.lastFlush = this.clock.now();
    for (const d of this.docs.values()) {
      if (d.queued.size === 0) continue;
      const ops = [...d.queued.values()];
      d.queued.clear();
      for (let i = 0; i < ops.length; i += OPS_PER_MESSAGE) {
        const chunk = ops.slice(i, i + OPS_PER_MESSAGE);
        try {
          this.post({
            type: 'wendral-view:state/write',
            jsonrpc: '2.0',
            method: 'state/write',
            params: { scope: d.scope, docKey: d.docKey, ops: chunk },
          });
          d.sent.push(...chunk);
        } catch {
          d.status = 'refused';
        }
      }
    }
  }

  /**
   * Loads pushed documents; answers whether any document loaded for the first
   * time, and tells `beforeListeners` so before any listener runs.
   */
  push(documents: readonly StateDocument[], beforeListeners?: (firstLoad: boolean) => void): boolean {
    let firstLoad = false;
    let droppedHeld = false;
    for (const p of documents) {
      const d = this.doc(p.scope, p.docKey);
      if (p.version < d.version) continue;
      d.entries = new Map(Object.entries(p.entries).map(([k, v]) => [k.normalize('NFC'), copyData(v)]));
      d.who = new Map(Object.entries(p.who ?? {}).map(([k, v]) => [k.normalize('NFC'), v]));
      d.version = p.version;
      if (!d.loaded) firstLoad = true;
      d.loaded = true;
      if (d.held.size > 0) {
        d.held.clear();
        droppedHeld = true;
      }
      d.refusedOps = p.refused ? d.sent : [];
      d.sent = [];
      d.status = p.refused ? 'refused' : 'ready';
      if (d.queued.size > 0) {
        for (const op of d.queued.values()) d.apply(op);
        d.status = 'saving';
      }
      d.changed();
    }
    if (documents.length > 0) this.unavailable = false;
    if (droppedHeld) this.dropped();
    beforeListeners?.(firstLoad);
    this.notify();
    return firstLoad;
  }

  /** The page cannot keep state for this view. */
  markUnavailable(): void {
    this.unavailable = true;
    let droppedHeld = false;
    for (const d of this.docs.values()) {
      if (d.loaded) continue;
      d.status = 'refused';
      if (d.held.size > 0) {
        d.held.clear();
        d.entries.clear();
        d.who.clear();
        d.changed();
        droppedHeld = true;
      }
    }
    if (droppedHeld) this.dropped();
    this.notify();
  }
}
