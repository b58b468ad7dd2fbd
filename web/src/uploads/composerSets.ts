// Document sets a message being written refers to, and the composer's offer
// to make a set when a drop is too big to attach: which dropped files the set
// takes, what is left out, and the set references kept per composer.
import { createStore, type Store } from '../lib/store';
import type { SetScope } from './setQueue';
import { MAX_FILES } from './composer';

export const MAX_SETS_PER_MESSAGE = 5;
export const SET_NAME_MAX = 160;
export const SET_DEFAULT_NAME = 'Documents';
export const SET_MAX_FILE_BYTES = 67_108_864;
export const SET_MAX_FILES = 1_000;
export const SET_MAX_TOTAL_BYTES = 5_368_709_120;

export interface SetRef {
  collectionId: string;
  name: string;
  scope: SetScope;
}

export interface DroppedFile {
  relativePath: string;
  file: File;
}

/** The files a new set takes from a drop and, as one sentence, what it leaves out. */
export function planSet(dropped: DroppedFile[]): { files: DroppedFile[]; leftOut: string | null } {
  const files: DroppedFile[] = [];
  let tooLarge = 0;
  let overCount = 0;
  let overTotal = 0;
  let bytes = 0;
  for (const d of dropped) {
    if (d.file.size > SET_MAX_FILE_BYTES) tooLarge++;
    else if (files.length >= SET_MAX_FILES) overCount++;
    else if (bytes + d.file.size > SET_MAX_TOTAL_BYTES) overTotal++;
    else {
      files.push(d);
      bytes += d.file.size;
    }
  }
  const files1 = (n: number) => (n === 1 ? '1 file' : `${n} files`);
  const reasons: string[] = [];
  if (tooLarge) reasons.push(`${files1(tooLarge)} over 64 MB`);
  if (overCount) reasons.push(`${files1(overCount)} past the first ${SET_MAX_FILES.toLocaleString('en-US')}`);
  if (overTotal) reasons.push(`${files1(overTotal)} past 5 GB in all`);
  return { files, leftOut: reasons.length ? `Left out: ${reasons.join(', ')}.` : null };
}

/** Whether a drop goes to the set offer rather than the tray: a folder, or more files than the tray takes. */
export function offersSet(attached: number, dropped: number, folder: boolean): boolean {
  return folder || attached + dropped > MAX_FILES;
}

/** The set name as typed, trimmed and cut to its limit; blank gives the default. */
export function setName(typed: string): string {
  const name = typed.trim().slice(0, SET_NAME_MAX).trim();
  return name === '' ? SET_DEFAULT_NAME : name;
}

export const TOO_MANY_SETS = `A message can refer to up to ${MAX_SETS_PER_MESSAGE} sets.`;

const stores = new Map<string, Store<{ sets: SetRef[] }>>();

/** The sets attached to one composer (by its key), kept while the page lives so a draft keeps them. */
export function composerSets(key: string): Store<{ sets: SetRef[] }> {
  let s = stores.get(key);
  if (!s) {
    s = createStore({ sets: [] as SetRef[] });
    stores.set(key, s);
  }
  return s;
}

/** Attaches a set; one already attached changes nothing; a sixth is refused. */
export function attachSet(key: string, ref: SetRef): { ok: true } | { ok: false; reason: string } {
  const store = composerSets(key);
  const { sets } = store.get();
  if (sets.some((s) => s.collectionId === ref.collectionId)) return { ok: true };
  if (sets.length >= MAX_SETS_PER_MESSAGE) return { ok: false, reason: TOO_MANY_SETS };
  store.set({ sets: [...sets, ref] });
  return { ok: true };
}

export function detachSet(key: string, collectionId: string): void {
  const store = composerSets(key);
  store.set({ sets: store.get().sets.filter((s) => s.collectionId !== collectionId) });
}

export function clearSets(key: string): void {
  composerSets(key).set({ sets: [] });
}

/** Why a message naming these sets cannot go yet, or null. */
export function setSendRefusal(sets: SetRef[], uploading: (collectionId: string) => boolean, toSpace: boolean): string | null {
  for (const s of sets) if (uploading(s.collectionId)) return `Wait until ${s.name} has finished uploading.`;
  if (toSpace) for (const s of sets) if (s.scope.type === 'personal') return `${s.name} is in your files, so this Space can’t see it. Remove it, or share it to the Space from its page.`;
  return null;
}

/** The sets as a turn carries them. */
export const setsForTurn = (sets: SetRef[]) => sets.map((s) => ({ kind: 'collection', collectionId: s.collectionId }));

interface EntryLike {
  isFile: boolean;
  isDirectory: boolean;
  name: string;
  file?(ok: (f: File) => void, fail: (e: unknown) => void): void;
  createReader?(): { readEntries(ok: (entries: EntryLike[]) => void, fail: (e: unknown) => void): void };
}

/** Walks dropped entries (files and folders) into files with their paths under the drop; answers whether a folder was among them. */
export async function readDropped(entries: EntryLike[]): Promise<{ files: DroppedFile[]; folder: boolean }> {
  const files: DroppedFile[] = [];
  let folder = false;
  const walk = async (entry: EntryLike, prefix: string): Promise<void> => {
    const path = prefix ? `${prefix}/${entry.name}` : entry.name;
    if (entry.isFile && entry.file) {
      const file = await new Promise<File>((ok, fail) => entry.file!(ok, fail));
      files.push({ relativePath: path, file });
    } else if (entry.isDirectory && entry.createReader) {
      folder = true;
      const reader = entry.createReader();
      // A reader answers in batches until it answers none.
      for (;;) {
        const batch = await new Promise<EntryLike[]>((ok, fail) => reader.readEntries(ok, fail));
        if (batch.length === 0) break;
        for (const child of batch) await walk(child, path);
      }
    }
  };
  for (const e of entries) await walk(e, '');
  return { files, folder };
}
