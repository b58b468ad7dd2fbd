// The app-state store: "app-state.json" of the native key-value store.
// Every write is followed by a save; failures are only logged; outside the
// desktop shell every operation does nothing.
import { useCallback, useEffect, useState } from 'react';
import { invoke, isDesktopShell } from '../ipc/core';
import { log } from './log';

const FILE = 'app-state.json';
const rids = new Map<string, Promise<number>>();

function resource(file = FILE): Promise<number> {
  let rid = rids.get(file);
  if (!rid) {
    rid = invoke<number>('plugin:store|load', { path: file });
    rids.set(file, rid);
    rid.catch(() => rids.delete(file));
  }
  return rid;
}

export async function getPersisted<T = unknown>(key: string): Promise<T | null> {
  if (!isDesktopShell()) return null;
  try {
    const answer = await invoke<T | null | undefined>('plugin:store|get', { rid: await resource(), key });
    return answer ?? null;
  } catch (e) {
    log.warn(`getPersisted(${key}) failed`, e);
    return null;
  }
}

async function save(): Promise<void> {
  await invoke('plugin:store|save', { rid: await resource() });
}

export async function setPersisted(key: string, value: unknown): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await invoke('plugin:store|set', { rid: await resource(), key, value });
    await save();
  } catch (e) {
    log.warn(`setPersisted(${key}) failed`, e);
  }
}

export async function deletePersisted(key: string): Promise<void> {
  if (!isDesktopShell()) return;
  try {
    await invoke('plugin:store|delete', { rid: await resource(), key });
    await save();
  } catch (e) {
    log.warn(`deletePersisted(${key}) failed`, e);
  }
}

export function usePersisted<T>(key: string, initial: T): [T, (next: T) => void, boolean] {
  const [value, setValue] = useState<T>(initial);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    (async () => {
      if (!isDesktopShell()) return;
      const answer = await invoke<T | null>('plugin:store|get', { rid: await resource(), key });
      if (live && answer !== null && answer !== undefined) setValue(answer);
    })()
      .catch((e) => log.warn(`usePersisted(${key}) load failed`, e))
      .finally(() => live && setLoaded(true));
    return () => {
      live = false;
    };
  }, [key]);
  const set = useCallback(
    (next: T) => {
      setValue(next);
      if (!isDesktopShell()) return;
      (async () => {
        await invoke('plugin:store|set', { rid: await resource(), key, value: next });
        await save();
      })().catch((e) => log.warn(`usePersisted(${key}) save failed`, e));
    },
    [key],
  );
  return [value, set, loaded];
}

/** Another file of the key-value store; unlike the app state, its failures reach the caller. */
export function keyValueFile(file: string) {
  return {
    async get<T = unknown>(key: string): Promise<T | null> {
      if (!isDesktopShell()) return null;
      return (await invoke<T | null | undefined>('plugin:store|get', { rid: await resource(file), key })) ?? null;
    },
    async set(key: string, value: unknown): Promise<void> {
      if (!isDesktopShell()) return;
      const rid = await resource(file);
      await invoke('plugin:store|set', { rid, key, value });
      await invoke('plugin:store|save', { rid });
    },
  };
}

export function resetAppStateForTests(): void {
  rids.clear();
}
