// Saved results of live views: the last answer of each view, kept in the
// app-state store across restarts, used only for the same source and for a
// week, and forgotten with the session.
import { deletePersisted, getPersisted, setPersisted } from '../lib/appState';
import type { ViewResult } from './liveView';

const utf8Length = (s: string) => new TextEncoder().encode(s).length;

export const SNAPSHOT_ENTRY_CAP = 393_216;
export const SNAPSHOT_INDEX_ENTRIES = 24;
export const SNAPSHOT_INDEX_BYTES = 8_388_608;
export const SNAPSHOT_MAX_AGE_MS = 604_800_000;
const INDEX_KEY = 'viewSnapshots.index';

/** The djb2 hash of a source as a signed 32-bit number, a colon and its length. */
export function sourceHash(source: string): string {
  let h = 5381;
  for (let i = 0; i < source.length; i++) h = ((h << 5) + h + source.charCodeAt(i)) | 0;
  return `${h}:${source.length}`;
}

export const snapshotKey = (conversationId: string, viewId: string) => `viewSnapshots.${conversationId}.${viewId}`;

interface SavedEntry {
  hash: string;
  at: number;
  results: ViewResult[];
}
interface IndexEntry {
  key: string;
  at: number;
  bytes: number;
}

export interface SnapshotStore {
  get<T>(key: string): Promise<T | null>;
  set(key: string, value: unknown): Promise<void>;
  delete(key: string): Promise<void>;
}

const persisted: SnapshotStore = { get: getPersisted, set: setPersisted, delete: deletePersisted };

export class SavedResults {
  constructor(private readonly store: SnapshotStore = persisted, private readonly now: () => number = Date.now) {}

  async read(conversationId: string, viewId: string, source: string): Promise<{ results: ViewResult[]; at: number } | null> {
    const e = await this.store.get<SavedEntry>(snapshotKey(conversationId, viewId));
    if (!e || e.hash !== sourceHash(source) || this.now() - e.at > SNAPSHOT_MAX_AGE_MS || !Array.isArray(e.results)) return null;
    return { results: e.results, at: e.at };
  }

  async write(conversationId: string, viewId: string, source: string, results: ViewResult[]): Promise<void> {
    const key = snapshotKey(conversationId, viewId);
    const entry: SavedEntry = { hash: sourceHash(source), at: this.now(), results };
    const bytes = utf8Length(JSON.stringify(entry));
    if (bytes > SNAPSHOT_ENTRY_CAP) return;
    const now = this.now();
    let index = ((await this.store.get<IndexEntry[]>(INDEX_KEY)) ?? []).filter((x) => x.key !== key);
    index.push({ key, at: now, bytes });
    // Oldest first out: anything past a week, then past the count and size caps.
    index.sort((a, b) => a.at - b.at);
    const evict: string[] = [];
    index = index.filter((x) => (now - x.at > SNAPSHOT_MAX_AGE_MS ? (evict.push(x.key), false) : true));
    while (index.length > SNAPSHOT_INDEX_ENTRIES || index.reduce((n, x) => n + x.bytes, 0) > SNAPSHOT_INDEX_BYTES) evict.push(index.shift()!.key);
    await this.store.set(key, entry);
    for (const k of evict) await this.store.delete(k);
    await this.store.set(INDEX_KEY, index);
  }

  /** Forgets every saved result (sign-out). */
  async clear(): Promise<void> {
    const index = (await this.store.get<IndexEntry[]>(INDEX_KEY)) ?? [];
    for (const x of index) await this.store.delete(x.key);
    await this.store.delete(INDEX_KEY);
  }
}

export const savedResults = new SavedResults();

/** What views read through the member's tools does not outlive the session. */
export const clearViewSnapshots = () => savedResults.clear();
