// State of a live view at the cloud: the documents it declares, read and
// pushed to the frame, and its writes sent one request at a time per
// document, paced by a token bucket, retried or refused by the answer.
import type { Scope, StateOp, StateWrite } from './liveView';

export interface ServerEntry {
  v?: unknown;
  by?: string;
  name?: string;
}
export interface ServerDocument {
  scope: Scope;
  docKey: string;
  version: number;
  entries: Record<string, unknown>;
}
export interface ShellDocument {
  scope: Scope;
  docKey: string;
  version: number;
  entries: Record<string, unknown>;
  who?: Record<string, string>;
  refused?: true;
}

/** An answer that was not a success: its status (0 for no answer) and code. */
export interface StateFailure {
  status: number;
  code?: string | null;
  retryAfterSeconds?: number;
}

export interface StateApi {
  read(): Promise<ServerDocument[]>;
  write(scope: Scope, docKey: string, ops: StateOp[], ifVersion?: number): Promise<{ version?: number } | null>;
}

export interface StateClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export const realClock: StateClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'not_saved';

const isEntry = (v: unknown): v is ServerEntry => typeof v === 'object' && v !== null && !Array.isArray(v) && 'v' in v;

/**
 * The documents as the frame sees them: values without the cloud's wrapping,
 * and in "each" documents the viewer's own entry as "me" and everyone
 * else's as "p1", "p2", … with their names in `who`.
 */
export function toShellDocuments(docs: ServerDocument[], memberId: string | null, nameOf: (id: string) => string | undefined): ShellDocument[] {
  return docs.map((d) => {
    const entries: Record<string, unknown> = {};
    const who: Record<string, string> = {};
    let n = 0;
    for (const [key, raw] of Object.entries(d.entries)) {
      const value = isEntry(raw) ? raw.v : raw;
      const by = isEntry(raw) ? raw.by : undefined;
      const name = (isEntry(raw) && raw.name) || (by ? nameOf(by) : undefined);
      let k = key;
      if (d.scope === 'each') k = key === memberId || key === 'me' ? 'me' : `p${++n}`;
      entries[k] = value;
      if (name) who[k] = name;
    }
    return { scope: d.scope, docKey: d.docKey, version: d.version, entries, ...(Object.keys(who).length ? { who } : {}) };
  });
}

const QUEUE_CAP = 1_000;
const BATCH = 20;
const BUCKET = 5;
const REFILL_MS = 1_000;
const NOT_SAVED_MS = 30_000;

interface DocQueue {
  scope: Scope;
  docKey: string;
  version?: number;
  pending: Map<string, { op: StateOp; since: number }>;
  inFlight: boolean;
  timer: unknown;
}

export interface StateSyncEvents {
  /** Documents to push to the frame. */
  push(documents: ShellDocument[]): void;
  /** A write refused for good, with why. */
  refused(write: StateWrite, reason: string): void;
  status(status: SaveStatus): void;
  log(message: string, detail?: unknown): void;
}

export class ViewStateSync {
  private readonly queues = new Map<string, DocQueue>();
  // The version each document was last read at, for writes made on it.
  private readonly versions = new Map<string, number>();
  private tokens = BUCKET;
  private refilledAt: number;
  private loaded = false;
  private detached = false;
  private notSavedTimer: unknown = null;
  private notSaved = false;

  constructor(
    private readonly api: StateApi,
    private readonly events: StateSyncEvents,
    private readonly toShell: (docs: ServerDocument[]) => ShellDocument[],
    private readonly clock: StateClock = realClock,
  ) {
    this.refilledAt = clock.now();
  }

  get hasLoaded(): boolean {
    return this.loaded;
  }

  /** Reads every document and pushes them; 404 "view_not_ready", 408 and 5xx are tried again up to 4 times. */
  async read(attempt = 0): Promise<boolean> {
    try {
      const docs = await this.api.read();
      if (this.detached) return false;
      for (const d of docs) {
        this.versions.set(`${d.scope}/${d.docKey}`, d.version);
        const q = this.queues.get(`${d.scope}/${d.docKey}`);
        if (q) q.version = d.version;
      }
      this.loaded = true;
      this.events.push(this.toShell(docs));
      return true;
    } catch (e) {
      const f = e as StateFailure;
      const retryable = (f.status === 404 && f.code === 'view_not_ready') || f.status === 408 || f.status >= 500;
      if (this.detached || !retryable || attempt >= 4) return false;
      await new Promise<void>((resolve) => this.clock.setTimeout(resolve, 300 * 2 ** attempt));
      return this.read(attempt + 1);
    }
  }

  /** Takes a checked write from the frame. */
  write(w: StateWrite): void {
    if (this.detached) return;
    if (!this.loaded) {
      this.events.log('[view] state writes made before the first read dropped');
      return;
    }
    const key = `${w.scope}/${w.docKey}`;
    let q = this.queues.get(key);
    if (!q) {
      q = { scope: w.scope, docKey: w.docKey, version: this.versions.get(key), pending: new Map(), inFlight: false, timer: null };
      this.queues.set(key, q);
    }
    const now = this.clock.now();
    const next = new Map(q.pending);
    for (const op of w.ops) next.set(op.entryKey, { op, since: next.get(op.entryKey)?.since ?? now });
    if (next.size > QUEUE_CAP) {
      this.events.refused(w, 'more queued entries than a document holds');
      return;
    }
    q.pending = next;
    this.status();
    this.pump(q);
  }

  /** The frame went away: nothing more is sent. */
  detach(): void {
    this.detached = true;
    for (const q of this.queues.values()) if (q.timer) this.clock.clearTimeout(q.timer);
    if (this.notSavedTimer) this.clock.clearTimeout(this.notSavedTimer);
  }

  private take(): number {
    const now = this.clock.now();
    const gained = Math.floor((now - this.refilledAt) / REFILL_MS);
    if (gained > 0) {
      this.tokens = Math.min(BUCKET, this.tokens + gained);
      this.refilledAt += gained * REFILL_MS;
    }
    if (this.tokens > 0) {
      if (this.tokens === BUCKET) this.refilledAt = now;
      this.tokens--;
      return 0;
    }
    return this.refilledAt + REFILL_MS - now;
  }

  private later(q: DocQueue, ms: number): void {
    if (q.timer) return;
    q.timer = this.clock.setTimeout(() => {
      q.timer = null;
      this.pump(q);
    }, ms);
  }

  private pump(q: DocQueue): void {
    if (this.detached || q.inFlight || q.timer || q.pending.size === 0) return;
    const wait = this.take();
    if (wait > 0) return this.later(q, wait);
    const batch = [...q.pending.entries()].slice(0, BATCH);
    for (const [k] of batch) q.pending.delete(k);
    q.inFlight = true;
    const ops = batch.map(([, p]) => p.op);
    void this.api.write(q.scope, q.docKey, ops, q.version).then(
      (answer) => {
        q.inFlight = false;
        if (typeof answer?.version === 'number') q.version = answer.version;
        this.status();
        this.pump(q);
      },
      (e) => {
        q.inFlight = false;
        const f = e as StateFailure;
        const requeue = () => {
          // Newer writes of the same entries win over the ones that failed.
          for (const [k, p] of batch) if (!q.pending.has(k)) q.pending.set(k, p);
        };
        if (this.detached) return;
        if (f.status === 429) {
          requeue();
          this.later(q, f.retryAfterSeconds !== undefined && f.retryAfterSeconds > 0 ? f.retryAfterSeconds * 1_000 : 1_000);
        } else if (f.status === 409 && f.code === 'version_conflict') {
          requeue();
          void this.read().then(() => this.pump(q));
        } else if (f.status === 0 || f.status === 408 || f.status >= 500 || (f.status === 404 && f.code === 'view_not_ready')) {
          requeue();
          this.later(q, 2_000);
        } else {
          this.events.log('[view] state write refused', f);
          this.events.refused({ scope: q.scope, docKey: q.docKey, ops }, 'the message was refused');
          this.pump(q);
        }
        this.status();
      },
    );
  }

  private oldestPending(): number | null {
    let oldest: number | null = null;
    for (const q of this.queues.values()) for (const p of q.pending.values()) oldest = oldest === null ? p.since : Math.min(oldest, p.since);
    return oldest;
  }

  private status(): void {
    const busy = [...this.queues.values()].some((q) => q.inFlight || q.pending.size > 0);
    if (!busy) {
      this.notSaved = false;
      if (this.notSavedTimer) this.clock.clearTimeout(this.notSavedTimer);
      this.notSavedTimer = null;
      this.events.status('saved');
      return;
    }
    const oldest = this.oldestPending();
    if (oldest !== null && this.clock.now() - oldest >= NOT_SAVED_MS) {
      if (!this.notSaved) this.events.log(`not saved after ${NOT_SAVED_MS / 1_000} s`);
      this.notSaved = true;
      this.events.status('not_saved');
      return;
    }
    this.events.status(this.notSaved ? 'not_saved' : 'saving');
    if (oldest !== null && !this.notSavedTimer) {
      this.notSavedTimer = this.clock.setTimeout(() => {
        this.notSavedTimer = null;
        this.status();
      }, Math.max(0, oldest + NOT_SAVED_MS - this.clock.now()));
    }
  }
}
