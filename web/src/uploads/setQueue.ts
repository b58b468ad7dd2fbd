// The queue that uploads whole document sets (dropped files or a picked
// folder) in the background: four uploads and 128 MiB in flight across all
// sets, retries on a fixed schedule, whole sets stopped on authorisation and
// capacity errors, and a manifest that brings unfinished sets back after a
// restart.
import { clock } from '../chat/clock';
import { log } from '../lib/log';
import { createStore, type Store } from '../lib/store';
import { contentTypeOf } from './contentType';
import { failureFacts } from './failures';

export type SetScope = { type: 'personal' } | { type: 'space'; spaceId: string } | { type: 'org' };
export type ItemStatus = 'queued' | 'uploading' | 'done' | 'duplicate' | 'failed';
export interface SetCounts {
  total: number;
  uploading: number;
  extracting: number;
  ready: number;
  failed: number;
  unsupported: number;
  duplicates: number;
}
export interface SetItem {
  relativePath: string;
  size: number;
  contentType: string;
  status: ItemStatus;
  code: string | null;
}
export interface DocumentSet {
  setId: string;
  name: string;
  scope: SetScope;
  orgId: string;
  humanId: string;
  root: string | null;
  items: SetItem[];
  counts: SetCounts | null;
  stopped: { code: string; message: string } | null;
  needsFiles: boolean;
  startedAt: string;
}
export interface PickedFolder {
  root: string;
  name: string;
  files: Array<{ relativePath: string; size: number }>;
}
export interface HeldFile {
  size: number;
  type?: string;
  arrayBuffer(): Promise<ArrayBuffer>;
}

export interface UploadAnswer {
  data: { fileId: string; status: string; relativePath: string; duplicateOf?: string; alreadyUploaded?: boolean; counts?: SetCounts };
}

/** What the queue needs of the rest of the page; tests pass their own. */
export interface SetQueueDeps {
  identity(): { humanId: string; orgId: string } | null;
  refreshSession(): Promise<void>;
  createSet(body: { name: string; scope: SetScope; conversationId?: string }): Promise<{ id: string; name: string; counts?: SetCounts }>;
  uploadPath(args: { collectionId: string; root: string; relativePath: string; contentType: string }): Promise<unknown>;
  uploadBytes(bytes: ArrayBuffer, meta: { collectionId: string; relativePath: string; contentType: string; sha256: string }): Promise<unknown>;
  readManifest(): Promise<unknown>;
  writeManifest(sets: DocumentSet[]): Promise<void>;
}

export const SET_UPLOADS_AT_ONCE = 4;
export const SET_BYTES_IN_FLIGHT = 134_217_728;
export const RETRY_WAITS_MS = [1_000, 3_000, 9_000];
export const MANIFEST_DELAY_MS = 400;
const RESUMABLE_CODES = new Set(['network', 'unknown', 'upload_failed', 'INTERNAL_ERROR']);
const TERMINAL: ItemStatus[] = ['done', 'duplicate', 'failed'];

type Outcome =
  | { kind: 'ok'; answer: UploadAnswer['data'] }
  | { kind: 'retry'; code: string }
  | { kind: 'stop'; code: string; message: string }
  | { kind: 'skip'; code: string; message: string };

/** The class of an upload failure, by the core's kind and the cloud's status and code. */
export function classifySetFailure(error: unknown): Exclude<Outcome, { kind: 'ok' }> {
  const f = failureFacts(error);
  if (f.kind === 'network') return { kind: 'retry', code: 'network' };
  if (f.kind === 'http') {
    const status = f.status ?? 0;
    const code = f.code ?? 'INTERNAL_ERROR';
    if (status === 429 || status >= 500 || code === 'upload_failed' || code === 'collection_changed') return { kind: 'retry', code };
    if (status === 401 || status === 403 || status === 404 || code === 'collection_full' || code === 'collection_too_large') return { kind: 'stop', code, message: f.message };
    return { kind: 'skip', code, message: f.message };
  }
  if (f.kind === 'invalid_argument') return { kind: 'skip', code: 'unreadable', message: f.message };
  return { kind: 'retry', code: 'unknown' };
}

export async function sha256Hex(bytes: ArrayBuffer): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', bytes);
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
}

function readAnswer(value: unknown): UploadAnswer['data'] {
  const data = (value as { data?: unknown } | null)?.data as UploadAnswer['data'] | undefined;
  if (!data || typeof data.fileId !== 'string') throw new Error('unexpected upload answer');
  return data;
}

export interface SetSummary {
  total: number;
  sent: number;
  failed: number;
  remaining: number;
  finished: boolean;
}

export function summarize(set: DocumentSet): SetSummary {
  const sent = set.items.filter((i) => i.status === 'done' || i.status === 'duplicate').length;
  const failed = set.items.filter((i) => i.status === 'failed').length;
  const remaining = set.items.length - sent - failed;
  return { total: set.items.length, sent, failed, remaining, finished: remaining === 0 };
}

export class SetUploadQueue {
  readonly store: Store<{ sets: DocumentSet[] }> = createStore({ sets: [] as DocumentSet[] });
  private held = new Map<string, Map<string, HeldFile>>(); // setId -> relativePath -> file
  private running = 0;
  private inFlight = 0;
  private manifestTimer: ReturnType<typeof clock.setTimeout> | null = null;
  private hydrated = new Set<string>();

  constructor(private readonly deps: SetQueueDeps) {}

  get sets(): DocumentSet[] {
    return this.store.get().sets;
  }

  set(setId: string): DocumentSet | undefined {
    return this.sets.find((s) => s.setId === setId);
  }

  private change(setId: string, fn: (s: DocumentSet) => DocumentSet): void {
    this.store.set({ sets: this.sets.map((s) => (s.setId === setId ? fn(s) : s)) });
    this.scheduleManifest();
  }

  private changeItem(setId: string, relativePath: string, patch: Partial<SetItem>): void {
    this.change(setId, (s) => ({ ...s, items: s.items.map((i) => (i.relativePath === relativePath ? { ...i, ...patch } : i)) }));
  }

  private async begin(input: { name: string; scope: SetScope; conversationId?: string }, root: string | null, items: SetItem[]): Promise<DocumentSet> {
    const who = this.deps.identity();
    if (!who) throw new Error('not signed in');
    const created = await this.deps.createSet({ name: input.name, scope: input.scope, ...(input.conversationId ? { conversationId: input.conversationId } : {}) });
    const set: DocumentSet = {
      setId: created.id, name: created.name ?? input.name, scope: input.scope, orgId: who.orgId, humanId: who.humanId, root, items,
      counts: created.counts ?? null, stopped: null, needsFiles: false, startedAt: new Date(clock.now()).toISOString(),
    };
    this.store.set({ sets: [...this.sets, set] });
    this.scheduleManifest();
    return set;
  }

  async startFromDrop(input: { name: string; scope: SetScope; conversationId?: string; files: Array<{ relativePath: string; file: HeldFile }> }): Promise<DocumentSet> {
    const items = input.files.map(({ relativePath, file }) => ({ relativePath, size: file.size, contentType: contentTypeOf(relativePath, file.type), status: 'queued' as const, code: null }));
    const set = await this.begin(input, null, items);
    this.held.set(set.setId, new Map(input.files.map(({ relativePath, file }) => [relativePath, file])));
    this.pump();
    return set;
  }

  async startFromFolder(input: { name: string; scope: SetScope; conversationId?: string; folder: PickedFolder }): Promise<DocumentSet> {
    const items = input.folder.files.map((f) => ({ relativePath: f.relativePath, size: f.size, contentType: contentTypeOf(f.relativePath), status: 'queued' as const, code: null }));
    const set = await this.begin(input, input.folder.root, items);
    this.pump();
    return set;
  }

  private available(set: DocumentSet, item: SetItem): boolean {
    return set.root !== null || this.held.get(set.setId)?.has(item.relativePath) === true;
  }

  /** Starts uploads while slots and bytes allow, in set and item order. */
  pump(): void {
    const who = this.deps.identity();
    if (!who) return;
    while (this.running < SET_UPLOADS_AT_ONCE) {
      let next: { set: DocumentSet; item: SetItem } | null = null;
      for (const set of this.sets) {
        if (set.stopped || set.orgId !== who.orgId || set.humanId !== who.humanId) continue;
        const item = set.items.find((i) => i.status === 'queued' && this.available(set, i));
        if (item) {
          next = { set, item };
          break;
        }
      }
      if (!next) return;
      if (this.running > 0 && this.inFlight + next.item.size > SET_BYTES_IN_FLIGHT) return;
      const { set, item } = next;
      this.running++;
      this.inFlight += item.size;
      this.changeItem(set.setId, item.relativePath, { status: 'uploading' });
      void this.run(set.setId, item).finally(() => {
        this.running--;
        this.inFlight -= item.size;
        this.pump();
      });
    }
  }

  private async attempt(setId: string, item: SetItem): Promise<Outcome> {
    const set = this.set(setId);
    if (!set) return { kind: 'skip', code: 'cancelled', message: '' };
    try {
      await this.deps.refreshSession();
      let answer: unknown;
      if (set.root !== null) {
        answer = await this.deps.uploadPath({ collectionId: setId, root: set.root, relativePath: item.relativePath, contentType: item.contentType });
      } else {
        const file = this.held.get(setId)?.get(item.relativePath);
        if (!file) throw { kind: 'invalid_argument', message: 'the file is no longer held' };
        const bytes = await file.arrayBuffer();
        const sha256 = await sha256Hex(bytes);
        answer = await this.deps.uploadBytes(bytes, { collectionId: setId, relativePath: item.relativePath, contentType: item.contentType, sha256 });
      }
      return { kind: 'ok', answer: readAnswer(answer) };
    } catch (e) {
      return classifySetFailure(e);
    }
  }

  private async run(setId: string, item: SetItem): Promise<void> {
    for (let attempt = 0; ; attempt++) {
      const outcome = await this.attempt(setId, item);
      if (!this.set(setId)) return; // cancelled meanwhile: nothing changes
      if (outcome.kind === 'ok') {
        this.held.get(setId)?.delete(item.relativePath);
        const counts = outcome.answer.counts;
        this.change(setId, (s) => ({
          ...s,
          counts: counts ?? s.counts,
          items: s.items.map((i) => (i.relativePath === item.relativePath ? { ...i, status: outcome.answer.duplicateOf ? 'duplicate' : 'done', code: null } : i)),
        }));
        return;
      }
      if (outcome.kind === 'stop') {
        this.change(setId, (s) => ({ ...s, stopped: { code: outcome.code, message: outcome.message }, items: s.items.map((i) => (i.relativePath === item.relativePath ? { ...i, status: 'queued' } : i)) }));
        return;
      }
      if (outcome.kind === 'skip') {
        this.held.get(setId)?.delete(item.relativePath);
        this.changeItem(setId, item.relativePath, { status: 'failed', code: outcome.code });
        return;
      }
      if (attempt >= RETRY_WAITS_MS.length) {
        this.changeItem(setId, item.relativePath, { status: 'failed', code: outcome.code });
        return;
      }
      await new Promise<void>((resolve) => clock.setTimeout(resolve, RETRY_WAITS_MS[attempt]));
      if (!this.set(setId)) return;
    }
  }

  /** Offers files again for a dropped set after a restart: those of matching path and size are held. */
  resume(setId: string, files: Array<{ relativePath: string; file: HeldFile }>): { matched: number; missing: number } {
    const set = this.set(setId);
    if (!set) return { matched: 0, missing: 0 };
    const wanted = set.items.filter((i) => i.status === 'queued' || (i.status === 'failed' && RESUMABLE_CODES.has(i.code ?? '')));
    const held = this.held.get(setId) ?? new Map<string, HeldFile>();
    this.held.set(setId, held);
    const byPath = new Map(files.map((f) => [f.relativePath, f.file]));
    let matched = 0;
    for (const item of wanted) {
      const file = byPath.get(item.relativePath);
      if (file && file.size === item.size) {
        held.set(item.relativePath, file);
        matched++;
      }
    }
    this.change(setId, (s) => ({
      ...s, needsFiles: false, stopped: null,
      items: s.items.map((i) => (i.status === 'failed' && RESUMABLE_CODES.has(i.code ?? '') && held.has(i.relativePath) ? { ...i, status: 'queued', code: null } : i)),
    }));
    this.pump();
    return { matched, missing: wanted.length - matched };
  }

  retryFailed(setId: string): void {
    this.change(setId, (s) => ({
      ...s, stopped: null,
      items: s.items.map((i) => (i.status === 'failed' && RESUMABLE_CODES.has(i.code ?? '') ? { ...i, status: 'queued', code: null } : i)),
    }));
    this.pump();
  }

  cancel(setId: string): void {
    this.held.delete(setId);
    this.store.set({ sets: this.sets.filter((s) => s.setId !== setId) });
    this.scheduleManifest();
  }

  private scheduleManifest(): void {
    clock.clearTimeout(this.manifestTimer);
    this.manifestTimer = clock.setTimeout(() => {
      this.manifestTimer = null;
      const keep = this.sets.filter((s) => !s.stopped && s.items.some((i) => !TERMINAL.includes(i.status)));
      this.deps.writeManifest(keep).catch((e) => log.warn('set-uploads manifest write failed', e));
    }, MANIFEST_DELAY_MS);
  }

  /** Brings back the unfinished sets of this member and organisation, once per pair. */
  async hydrate(): Promise<void> {
    const who = this.deps.identity();
    if (!who) return;
    const key = `${who.orgId}/${who.humanId}`;
    if (this.hydrated.has(key)) return;
    this.hydrated.add(key);
    let stored: unknown;
    try {
      stored = await this.deps.readManifest();
    } catch (e) {
      log.warn('set-uploads manifest read failed', e);
      return;
    }
    if (!Array.isArray(stored)) return;
    const present = new Set(this.sets.map((s) => s.setId));
    const restored = (stored as DocumentSet[])
      .filter((s) => s && typeof s.setId === 'string' && s.orgId === who.orgId && s.humanId === who.humanId && !present.has(s.setId) && Array.isArray(s.items))
      .map((s) => ({
        ...s,
        items: s.items.map((i) => (i.status === 'uploading' ? { ...i, status: 'queued' as const } : i)),
        needsFiles: s.root === null ? true : s.needsFiles,
      }));
    if (restored.length === 0) return;
    this.store.set({ sets: [...this.sets, ...restored] });
    this.pump();
  }
}
