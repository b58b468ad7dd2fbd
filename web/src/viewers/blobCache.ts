// The document panel's byte cache: least recently used entries keyed by
// scope and file id, never evicting one still in use, with an object URL
// that lives only while someone holds the entry.

export interface BlobLease {
  readonly bytes: ArrayBuffer;
  /** An object URL of the bytes, made on first ask and revoked when the last holder lets go. */
  url(): string;
  /** Lets go of the entry; a second call does nothing. */
  release(): void;
}

interface Entry {
  key: string;
  type: string;
  loading: Promise<ArrayBuffer>;
  bytes: ArrayBuffer | null;
  url: string | null;
  users: number;
}

export interface UrlMaker {
  create(blob: Blob): string;
  revoke(url: string): void;
}

const browserUrls: UrlMaker = {
  create: (blob) => URL.createObjectURL(blob),
  revoke: (url) => URL.revokeObjectURL(url),
};

export const cacheKey = (scope: string, fileId: string) => `${scope}/${fileId}`;

export class BlobCache {
  // A Map keeps insertion order: re-inserting on use makes the first key the least recently used.
  private readonly entries = new Map<string, Entry>();

  constructor(readonly capacity: number, private readonly urls: UrlMaker = browserUrls) {}

  get size(): number {
    return this.entries.size;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  /** Holds the entry of `key`, loading it once; a failed load leaves no entry behind. */
  async acquire(key: string, load: () => Promise<ArrayBuffer>, type = 'application/octet-stream'): Promise<BlobLease> {
    let entry = this.entries.get(key);
    if (entry) {
      this.entries.delete(key);
      this.entries.set(key, entry);
    } else {
      const made: Entry = { key, type, loading: Promise.resolve().then(load), bytes: null, url: null, users: 0 };
      entry = made;
      this.entries.set(key, made);
      made.loading.then(
        (bytes) => { made.bytes = bytes; },
        () => { if (this.entries.get(key) === made) this.entries.delete(key); },
      );
    }
    entry.users += 1;
    this.evict();
    let bytes: ArrayBuffer;
    try {
      bytes = await entry.loading;
    } catch (e) {
      entry.users -= 1;
      throw e;
    }
    return this.lease(entry, bytes);
  }

  /** Drops the entry (a retry loads afresh); holders keep their bytes, the URL goes once they let go. */
  invalidate(key: string): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    this.entries.delete(key);
    if (entry.users === 0) this.revoke(entry);
  }

  private lease(entry: Entry, bytes: ArrayBuffer): BlobLease {
    let held = true;
    return {
      bytes,
      url: () => {
        if (!held) throw new Error('the document was let go');
        if (!entry.url) entry.url = this.urls.create(new Blob([bytes], { type: entry.type }));
        return entry.url;
      },
      release: () => {
        if (!held) return;
        held = false;
        entry.users -= 1;
        if (entry.users === 0) {
          this.revoke(entry);
          this.evict();
        }
      },
    };
  }

  private revoke(entry: Entry): void {
    if (entry.url) this.urls.revoke(entry.url);
    entry.url = null;
  }

  private evict(): void {
    if (this.entries.size <= this.capacity) return;
    for (const entry of [...this.entries.values()]) {
      if (this.entries.size <= this.capacity) return;
      if (entry.users > 0) continue;
      this.entries.delete(entry.key);
      this.revoke(entry);
    }
  }
}

/** Conversation files keep 64 entries, run artifacts 3 (they are often large). */
export const conversationFiles = new BlobCache(64);
export const runArtifacts = new BlobCache(3);
