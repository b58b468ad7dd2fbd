// The attachment upload session of one composer: files are held as picked,
// uploaded early (2 s after attaching) only when the organisation is known
// not to mask, else at send after masking; at most 8 uploads and 96 MiB in
// flight; a file discarded while it uploads is deleted once the upload ends.
import { clock, type TimerHandle } from '../chat/clock';
import { createStore, type Store } from '../lib/store';
import { classifyUploadFailure, ipcBodyMode, sizeBucket } from '../ipc/binary';
import { contentTypeOf } from './contentType';

export type FileStatus = 'held' | 'uploading' | 'uploaded' | 'error';
export interface AttachmentEntry {
  id: string;
  url: string | null;
  mediaType: string;
  filename: string;
  sizeBytes: number;
  status: FileStatus;
  errorReason?: string;
}
export interface ServerAttachment {
  id: string;
  filename: string;
  contentType: string;
  sizeBytes: number;
  r2Key?: string;
}
export interface Owner {
  humanId: string;
  orgId: string;
}
export interface PendingDelete {
  attachmentId: string;
  conversationId: string;
  humanId: string;
  orgId: string;
  queuedAt: number;
}

export interface AttachmentDeps {
  upload(bytes: ArrayBuffer, meta: { conversationId: string; filename: string; contentType: string }): Promise<ServerAttachment>;
  remove(attachmentId: string, conversationId: string): Promise<void>;
  readPending(): Promise<unknown>;
  writePending(list: PendingDelete[]): Promise<void>;
  /** The effective masking mode, or null while it is not known. */
  maskingMode(): 'off' | 'required' | null;
  report(message: string, tags: Record<string, string>, extra: Record<string, unknown>): void;
  refetchFiles?(conversationId: string): void;
  previewUrl?(file: Blob): string | null;
}

export const EARLY_UPLOAD_DELAY_MS = 2_000;
export const UPLOADS_AT_ONCE = 8;
export const UPLOAD_BYTES_IN_FLIGHT = 100_663_296;
export const UPLOAD_RETRY_WAITS_MS = [500, 2_000];
export const DELETE_RETRY_MS = 2_000;
export const PENDING_MAX_AGE_MS = 2_592_000_000;
export const PENDING_KEEP = 500;

const wait = (ms: number) => new Promise<void>((resolve) => clock.setTimeout(resolve, ms));

/** Reads the stored list of pending deletions: old or incomplete entries are dropped. */
export function cleanPending(value: unknown, now: number): PendingDelete[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((e): e is PendingDelete => typeof e === 'object' && e !== null
      && ['attachmentId', 'conversationId', 'humanId', 'orgId'].every((k) => typeof (e as Record<string, unknown>)[k] === 'string' && (e as Record<string, string>)[k] !== '')
      && typeof (e as PendingDelete).queuedAt === 'number' && now - (e as PendingDelete).queuedAt <= PENDING_MAX_AGE_MS)
    .slice(-PENDING_KEEP);
}

/** The one serial queue through which the pending list changes, and the deletions themselves. */
export class AttachmentDeletes {
  private chain: Promise<unknown> = Promise.resolve();
  constructor(private readonly deps: Pick<AttachmentDeps, 'remove' | 'readPending' | 'writePending' | 'refetchFiles'>) {}

  private edit(fn: (list: PendingDelete[]) => PendingDelete[]): Promise<void> {
    const next = this.chain.then(async () => {
      const list = cleanPending(await this.deps.readPending().catch(() => []), clock.now());
      await this.deps.writePending(fn(list).slice(-PENDING_KEEP));
    });
    this.chain = next.catch(() => undefined);
    return next;
  }

  async delete(attachmentId: string, conversationId: string, owner: Owner | null): Promise<boolean> {
    if (owner) await this.edit((l) => [...l.filter((e) => e.attachmentId !== attachmentId), { attachmentId, conversationId, ...owner, queuedAt: clock.now() }]).catch(() => undefined);
    for (let attempt = 0; attempt < 2; attempt++) {
      try {
        await this.deps.remove(attachmentId, conversationId);
        await this.edit((l) => l.filter((e) => e.attachmentId !== attachmentId)).catch(() => undefined);
        this.deps.refetchFiles?.(conversationId);
        return true;
      } catch (e) {
        if (classifyUploadFailure(e).status === 404 || (e as { status?: number })?.status === 404) {
          await this.edit((l) => l.filter((x) => x.attachmentId !== attachmentId)).catch(() => undefined);
          return true;
        }
        if (attempt === 0) await wait(DELETE_RETRY_MS);
      }
    }
    return false;
  }

  /** Queues a deletion for later without trying it now. */
  queue(attachmentId: string, conversationId: string, owner: Owner): Promise<void> {
    return this.edit((l) => [...l.filter((e) => e.attachmentId !== attachmentId), { attachmentId, conversationId, ...owner, queuedAt: clock.now() }]);
  }

  /** Retries, in order, every pending deletion of this member and organisation. */
  async flush(owner: Owner): Promise<void> {
    const list = cleanPending(await this.deps.readPending().catch(() => []), clock.now());
    for (const e of list) if (e.humanId === owner.humanId && e.orgId === owner.orgId) await this.delete(e.attachmentId, e.conversationId, owner);
  }
}

export interface UploadHeldResult {
  metadata: ServerAttachment[];
  failed: number;
  fileIds: string[];
  reason?: string;
}

let seq = 0;

export class AttachmentSession {
  readonly store: Store<{ files: AttachmentEntry[] }> = createStore({ files: [] as AttachmentEntry[] });
  conversationId: string | null = null;
  owner: Owner | null = null;
  private held = new Map<string, File>();
  private originals = new Map<string, { file: File; entry: AttachmentEntry }>();
  private metadata = new Map<string, ServerAttachment>();
  private owned = new Map<string, { attachmentId: string; conversationId: string; owner: Owner | null }>();
  private sent = new Set<string>();
  private early = new Set<string>();
  private discarded = new Set<string>();
  private inProgress = new Map<string, Promise<void>>();
  private scheduled = new Set<string>();
  private timer: TimerHandle | null = null;
  private running = 0;
  private bytesInFlight = 0;
  private waiting: Array<() => void> = [];

  constructor(private readonly deps: AttachmentDeps, private readonly deletes: AttachmentDeletes) {}

  get files(): AttachmentEntry[] {
    return this.store.get().files;
  }
  entry(id: string): AttachmentEntry | undefined {
    return this.files.find((f) => f.id === id);
  }
  heldFile(id: string): File | undefined {
    return this.held.get(id);
  }
  isEarly(id: string): boolean {
    return this.early.has(id);
  }
  setConversationId(id: string): void {
    this.conversationId = id;
  }
  setOwner(owner: Owner | null): void {
    this.owner = owner;
  }

  private patch(id: string, patch: Partial<AttachmentEntry>): void {
    this.store.set({ files: this.files.map((f) => (f.id === id ? { ...f, ...patch } : f)) });
  }

  /** Adds picked files as held entries; answers their ids. */
  addPlanned(files: File[]): string[] {
    const added = files.map((file) => {
      const id = `att_local_${++seq}`;
      this.held.set(id, file);
      const mediaType = contentTypeOf(file.name, file.type);
      return { id, url: mediaType.startsWith('image/') ? (this.deps.previewUrl?.(file) ?? null) : null, mediaType, filename: file.name, sizeBytes: file.size, status: 'held' as const };
    });
    this.store.set({ files: [...this.files, ...added] });
    return added.map((a) => a.id);
  }

  /** Starts the held files 2 s from now, when masking is known to be off. */
  scheduleUploads(): void {
    for (const f of this.files) if (f.status === 'held') this.scheduled.add(f.id);
    clock.clearTimeout(this.timer);
    this.timer = clock.setTimeout(() => {
      this.timer = null;
      const ids = [...this.scheduled];
      this.scheduled.clear();
      this.startUploads(ids);
    }, EARLY_UPLOAD_DELAY_MS);
  }

  /** Early uploads: they need a conversation and a masking mode known to be "off". */
  startUploads(ids: string[]): void {
    if (!this.conversationId || this.deps.maskingMode() !== 'off') return;
    for (const id of ids) {
      const f = this.entry(id);
      if (!f || f.status !== 'held' || this.inProgress.has(id)) continue;
      this.early.add(id);
      this.begin(id);
    }
  }

  private begin(id: string): Promise<void> {
    const run = this.uploadOne(id).finally(() => this.inProgress.delete(id));
    this.inProgress.set(id, run);
    return run;
  }

  private async gate(bytes: number): Promise<() => void> {
    // One file larger than the byte budget runs alone.
    const fits = () => this.running < UPLOADS_AT_ONCE && (this.running === 0 || this.bytesInFlight + bytes <= UPLOAD_BYTES_IN_FLIGHT);
    while (!fits()) await new Promise<void>((resolve) => this.waiting.push(resolve));
    this.running++;
    this.bytesInFlight += bytes;
    return () => {
      this.running--;
      this.bytesInFlight -= bytes;
      const woken = this.waiting;
      this.waiting = [];
      for (const wake of woken) wake();
    };
  }

  private async uploadOne(id: string): Promise<void> {
    const file = this.held.get(id);
    const conversationId = this.conversationId;
    if (!file || !conversationId) return;
    this.patch(id, { status: 'uploading', errorReason: undefined });
    const release = await this.gate(file.size);
    try {
      for (let attempt = 0; ; attempt++) {
        if (this.held.get(id) !== file) return; // replaced by its masked text meanwhile
        try {
          const bytes = await file.arrayBuffer();
          const server = await this.deps.upload(bytes, { conversationId, filename: file.name, contentType: contentTypeOf(file.name, file.type) });
          if (this.discarded.has(id)) {
            void this.deletes.delete(server.id, conversationId, this.owner);
            return;
          }
          this.metadata.set(id, server);
          this.held.delete(id);
          this.owned.set(id, { attachmentId: server.id, conversationId, owner: this.owner });
          this.patch(id, { status: 'uploaded' });
          // The conversation now holds the file; its files list shows it.
          this.deps.refetchFiles?.(conversationId);
          return;
        } catch (e) {
          const failure = classifyUploadFailure(e);
          const retryable = failure.reason === 'network' || failure.reason === 'server';
          if (retryable && attempt < UPLOAD_RETRY_WAITS_MS.length && this.held.get(id) === file && !this.discarded.has(id)) {
            await wait(UPLOAD_RETRY_WAITS_MS[attempt]);
            continue;
          }
          if (this.discarded.has(id)) return;
          this.deps.report('chat_upload_failed', {
            upload_reason: failure.reason, upload_error_kind: failure.kind, ...(failure.status !== undefined ? { upload_status: String(failure.status) } : {}), ipc_mode: ipcBodyMode(),
          }, { sizeBucket: sizeBucket(file.size), mediaType: file.type || 'unknown' });
          this.patch(id, { status: 'error', ...(failure.reason !== 'unknown' ? { errorReason: failure.reason } : {}) });
          return;
        }
      }
    } finally {
      release();
    }
  }

  /** At send: uploads every held and failed file and waits for those in flight. */
  async uploadHeld(): Promise<UploadHeldResult> {
    clock.clearTimeout(this.timer);
    this.timer = null;
    this.scheduled.clear();
    const order = this.files.map((f) => f.id);
    const wasRunning = new Set(this.inProgress.keys());
    const runs: Promise<void>[] = [];
    for (const f of this.files) {
      if (this.inProgress.has(f.id)) runs.push(this.inProgress.get(f.id)!);
      else if (f.status === 'held' || f.status === 'error') runs.push(this.begin(f.id));
    }
    await Promise.all(runs);
    // Those already running that ended in error get one more try.
    const again = [...wasRunning].filter((id) => this.entry(id)?.status === 'error');
    await Promise.all(again.map((id) => this.begin(id)));
    const metadata: ServerAttachment[] = [];
    let failed = 0;
    let reason: string | undefined;
    for (const id of order) {
      const m = this.metadata.get(id);
      if (m) metadata.push(m);
      else {
        failed++;
        reason ??= this.entry(id)?.errorReason;
      }
    }
    if (failed === 0) for (const id of order) this.sent.add(id);
    return { metadata, failed, fileIds: order, ...(reason ? { reason } : {}) };
  }

  /** Swaps a held file's bytes for its masked text (never while it uploads), keeping the original once. */
  replaceHeld(id: string, file: File): boolean {
    const entry = this.entry(id);
    if (!entry || this.inProgress.has(id) || entry.status === 'uploaded') return false;
    if (!this.originals.has(id)) this.originals.set(id, { file: this.held.get(id)!, entry });
    this.held.set(id, file);
    this.patch(id, { filename: file.name, mediaType: file.type || 'text/plain', sizeBytes: file.size, status: 'held', errorReason: undefined });
    return true;
  }

  /** Puts the originals back as held files and forgets the masked uploads. */
  restoreMaskedFiles(): void {
    for (const [id, { file, entry }] of this.originals) {
      const masked = this.owned.get(id);
      if (masked && !this.sent.has(id)) void this.deletes.delete(masked.attachmentId, masked.conversationId, masked.owner);
      this.owned.delete(id);
      this.metadata.delete(id);
      this.held.set(id, file);
      this.patch(id, { ...entry, status: 'held', errorReason: undefined });
    }
    this.originals.clear();
  }

  discardFile(id: string): void {
    const entry = this.entry(id);
    if (!entry) return;
    this.store.set({ files: this.files.filter((f) => f.id !== id) });
    if (entry.url) URL.revokeObjectURL(entry.url);
    this.held.delete(id);
    this.scheduled.delete(id);
    if (this.sent.has(id)) return;
    if (this.inProgress.has(id)) {
      this.discarded.add(id);
      return;
    }
    const owned = this.owned.get(id);
    if (owned) void this.deletes.delete(owned.attachmentId, owned.conversationId, owned.owner);
    this.owned.delete(id);
    this.metadata.delete(id);
  }

  discardFiles(ids: string[]): void {
    for (const id of ids) this.discardFile(id);
  }

  /** After a send: the sent files leave the composer. */
  releaseSent(): void {
    const ids = this.files.map((f) => f.id).filter((id) => this.sent.has(id));
    this.store.set({ files: this.files.filter((f) => !this.sent.has(f.id)) });
    for (const id of ids) {
      this.held.delete(id);
      this.metadata.delete(id);
      this.owned.delete(id);
      this.originals.delete(id);
    }
  }

  /** The composer goes away for a while: uploaded, unsent files are queued for deletion. */
  retireSession(): void {
    clock.clearTimeout(this.timer);
    for (const [id, o] of this.owned) if (!this.sent.has(id) && o.owner) void this.deletes.queue(o.attachmentId, o.conversationId, o.owner).catch(() => undefined);
  }

  /** The composer is dropped: uploaded, unsent files are deleted now. */
  discardSession(): void {
    clock.clearTimeout(this.timer);
    for (const id of [...this.inProgress.keys()]) this.discarded.add(id);
    for (const [id, o] of this.owned) if (!this.sent.has(id)) void this.deletes.delete(o.attachmentId, o.conversationId, o.owner);
    this.owned.clear();
    this.store.set({ files: [] });
  }
}
