// The update store: the release the updater found, the install with its
// progress frames and the restart; the background checker; and the client
// floor below which the cloud refuses this build.
import { APP_VERSION } from '../config';
import { api } from '../gateway/api';
import type { ApiServerError } from '../gateway/errors';
import { createChannel, invoke } from '../ipc/core';
import { deletePersisted, getPersisted, setPersisted } from '../lib/appState';
import { log } from '../lib/log';
import { createStore } from '../lib/store';

export const CHECK_EVERY_MS = 21_600_000;
export const DEFAULT_DOWNLOAD_URL = 'https://wendral.ai/download';
export const CHANGELOG_URL = 'https://wendral.ai/changelog';
export const KEY_AVAILABLE = 'update_available';
export const KEY_AUTO_CHECK = 'auto_check_updates';

/** What `plugin:updater|check` answers when a newer release exists. */
export interface UpdateHandle {
  rid: number;
  currentVersion?: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

export type InstallPhase = 'idle' | 'downloading' | 'installed' | 'relaunching' | 'error';

export interface UpdateState {
  available: { version: string; date: string | null; body: string | null; raw: UpdateHandle | null } | null;
  installPhase: InstallPhase;
  installPercent: number;
  installError: string | null;
  installErrorStage: 'download' | 'relaunch' | null;
}

const IDLE = { installPhase: 'idle', installPercent: 0, installError: null, installErrorStage: null } as const;
export const updates = createStore<UpdateState>({ available: null, ...IDLE });

// ---- version triples -------------------------------------------------------

/** The first three parts of a version text, or null when it is unreadable. */
export function versionTriple(text: string): [number, number, number] | null {
  const parts = text.trim().replace(/^v/, '').split('.');
  if (parts.length < 3) return null;
  const nums = parts.slice(0, 3).map((p) => (/^\d+$/.test(p) ? Number(p) : NaN));
  return nums.some((n) => !Number.isFinite(n)) ? null : (nums as [number, number, number]);
}

export function isNewerVersion(a: string, b: string): boolean {
  const x = versionTriple(a);
  const y = versionTriple(b);
  if (!x || !y) return false;
  for (let i = 0; i < 3; i++) if (x[i] !== y[i]) return x[i] > y[i];
  return false;
}

/** Percent of a download: 0-100, 0 when either number is not finite and positive. */
export function downloadPercent(done: number, total: number): number {
  if (!Number.isFinite(done) || !Number.isFinite(total) || done <= 0 || total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

// ---- the store's operations ------------------------------------------------

function messageOf(e: unknown, fallback: string): string {
  if (e instanceof Error && e.message) return e.message;
  if (typeof e === 'string' && e.trim() !== '') return e;
  return fallback;
}

export function setAvailable(handle: UpdateHandle): void {
  const entry = { version: handle.version, date: handle.date ?? null, body: handle.body ?? null };
  void setPersisted(KEY_AVAILABLE, entry);
  const current = updates.get().available;
  if (current && current.version === handle.version) updates.set({ available: { ...entry, raw: handle } });
  else updates.set({ available: { ...entry, raw: handle }, ...IDLE });
}

export function clearUpdate(): void {
  void deletePersisted(KEY_AVAILABLE);
  updates.set({ available: null, ...IDLE });
}

export async function checkForUpdate(): Promise<UpdateHandle | null> {
  return (await invoke<UpdateHandle | null>('plugin:updater|check', {})) ?? null;
}

export async function updaterEnabled(): Promise<boolean> {
  try {
    return (await invoke<boolean>('updater_is_enabled')) === true;
  } catch {
    return false;
  }
}

export async function runInstall({ recheck = false }: { recheck?: boolean } = {}): Promise<void> {
  const phase = updates.get().installPhase;
  if (phase === 'downloading' || phase === 'relaunching') return;
  updates.set({ installPhase: 'downloading', installPercent: 0, installError: null, installErrorStage: null });
  let handle = updates.get().available?.raw ?? null;
  if (recheck) {
    try {
      const found = await checkForUpdate();
      if (!found) {
        clearUpdate();
        return;
      }
      setAvailable(found);
      updates.set({ installPhase: 'downloading', installPercent: 0 });
      handle = found;
    } catch (e) {
      log.warn('update: re-check failed, using stored handle', e);
    }
  }
  if (!handle) {
    if (updates.get().available) {
      updates.set({ installPhase: 'error', installError: "Couldn't reach the update server. Check your connection and try again.", installErrorStage: 'download' });
    } else updates.set({ ...IDLE });
    return;
  }
  let total = 0;
  let done = 0;
  const channel = createChannel<{ event: string; data?: { contentLength?: number | null; chunkLength?: number } }>((frame) => {
    if (frame.event === 'Started') {
      total = Number(frame.data?.contentLength ?? 0);
      done = 0;
      updates.set({ installPercent: 0 });
    } else if (frame.event === 'Progress') {
      done += Number(frame.data?.chunkLength ?? 0);
      updates.set({ installPercent: downloadPercent(done, total) });
    } else if (frame.event === 'Finished') updates.set({ installPercent: 100 });
  });
  try {
    await invoke('plugin:updater|download_and_install', { onEvent: channel, rid: handle.rid });
  } catch (e) {
    log.warn('update: download/install failed', e);
    updates.set({ installPhase: 'error', installError: messageOf(e, 'Failed to install update.'), installErrorStage: 'download' });
    return;
  }
  updates.set({ installPhase: 'installed', installPercent: 100 });
}

export async function runRelaunch(): Promise<void> {
  updates.set({ installPhase: 'relaunching', installError: null, installErrorStage: null });
  try {
    await invoke('plugin:process|restart');
  } catch (e) {
    log.warn('update: relaunch failed', e);
    updates.set({ installPhase: 'installed', installError: messageOf(e, 'Failed to restart.'), installErrorStage: 'relaunch' });
  }
}

/** One background check, as the checker runs it. */
export async function backgroundCheck(): Promise<void> {
  try {
    if ((await getPersisted<boolean>(KEY_AUTO_CHECK)) === false) return;
    const stored = await getPersisted<{ version?: unknown; date?: unknown; body?: unknown }>(KEY_AVAILABLE);
    if (stored && typeof stored.version === 'string') {
      if (!isNewerVersion(stored.version, APP_VERSION)) await deletePersisted(KEY_AVAILABLE);
      else if (!updates.get().available) {
        updates.set({
          available: { version: stored.version, date: typeof stored.date === 'string' ? stored.date : null, body: typeof stored.body === 'string' ? stored.body : null, raw: null },
          ...IDLE,
        });
      }
    }
    if (!(await updaterEnabled())) return;
    const found = await checkForUpdate();
    if (!found) clearUpdate();
    else {
      log.info('Auto-update: release available', found.version);
      setAvailable(found);
    }
  } catch (e) {
    log.debug('Auto-update check failed', e);
  }
}

/** Checks now and every six hours; answers the stopper. */
export function startUpdateChecker(timers: { setInterval: typeof setInterval; clearInterval: typeof clearInterval } = globalThis): () => void {
  void backgroundCheck();
  const id = timers.setInterval(() => void backgroundCheck(), CHECK_EVERY_MS);
  return () => timers.clearInterval(id);
}

// ---- client floor -----------------------------------------------------------

export interface Floor {
  minVersion: string | null;
  downloadUrl: string;
}
export const clientFloor = createStore<{ floor: Floor | null }>({ floor: null });

const nonEmpty = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);

export function tripFloor(minVersion: unknown, downloadUrl: unknown): void {
  clientFloor.set({ floor: { minVersion: nonEmpty(minVersion), downloadUrl: nonEmpty(downloadUrl) ?? DEFAULT_DOWNLOAD_URL } });
}

/** The upgrade-required hook: an API answer 426 "CLIENT_UPGRADE_REQUIRED" trips the floor. */
export function onUpgradeRequired(error: ApiServerError): void {
  const details = (typeof error.details === 'object' && error.details !== null ? error.details : {}) as Record<string, unknown>;
  log.warn('version floor: the api refused this build', details.minVersion ?? null);
  tripFloor(details.minVersion, details.downloadUrl);
}

export type FloorAnswer = 'ok' | 'below' | 'unknown';

export async function checkClientFloor(version: string = APP_VERSION): Promise<FloorAnswer> {
  if (!/^\d+\.\d+\.\d+/.test(version)) return 'unknown';
  let answer: { minVersion?: unknown; downloadUrl?: unknown } | null;
  try {
    answer = await api.api.get<{ minVersion?: unknown; downloadUrl?: unknown }>('/v2/system/client-floor');
  } catch (e) {
    if ((e as ApiServerError)?.isUpgradeRequired) return 'below';
    log.debug('version floor: check failed', e);
    return 'unknown';
  }
  if (typeof answer?.minVersion === 'string' && isNewerVersion(answer.minVersion, version)) {
    tripFloor(answer.minVersion, answer.downloadUrl);
    return 'below';
  }
  return 'ok';
}
