// The masking mode of an organisation, and the last known mode kept per
// organisation so a page that has not loaded it yet errs on masking.
import { isDesktopShell } from '../ipc/core';

export type MaskingMode = 'off' | 'required';

const LAST_KNOWN_PREFIX = 'wendral.desktopMaskingMode.lastKnown.';
// What this page last wrote to each storage, so a mode asked for on every
// render is written once.
const written = new WeakMap<object, Map<string, MaskingMode>>();

/** The mode an organisation's settings give, or null when they give none. */
export function maskingModeOf(org: { settings?: unknown } | null | undefined): MaskingMode | null {
  const settings = org?.settings;
  if (typeof settings !== 'object' || settings === null) return null;
  const v = (settings as { desktopMaskingMode?: unknown }).desktopMaskingMode;
  if (v === 'off' || v === 'optional') return 'off';
  if (v === 'required' || v === 'local_only') return 'required';
  return null;
}

export function lastKnownMode(orgId: string, storage: Pick<Storage, 'getItem'> | null = safeStorage()): MaskingMode | null {
  try {
    const v = storage?.getItem(LAST_KNOWN_PREFIX + orgId);
    return v === 'off' || v === 'required' ? v : null;
  } catch {
    return null;
  }
}

export function rememberMode(orgId: string, mode: MaskingMode, storage: Pick<Storage, 'setItem'> | null = safeStorage()): void {
  try {
    storage?.setItem(LAST_KNOWN_PREFIX + orgId, mode);
    if (storage) written.set(storage, (written.get(storage) ?? new Map<string, MaskingMode>()).set(orgId, mode));
  } catch {
    // not remembered: the next page start treats the organisation as unknown
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export interface OrgForMasking {
  id: string;
  settings?: unknown;
}

/**
 * The effective mode: a loaded organisation's own (absent counts as "off",
 * and is remembered); an organisation not loaded yet takes its last known
 * mode, else "required".
 */
export function effectiveMode(orgId: string, loaded: OrgForMasking | null, storage: Pick<Storage, 'getItem' | 'setItem'> | null = safeStorage()): MaskingMode {
  if (loaded && loaded.id === orgId) {
    const mode = maskingModeOf(loaded) ?? 'off';
    // Screens ask on every render: write only what changed.
    if (!storage || written.get(storage)?.get(orgId) !== mode) rememberMode(orgId, mode, storage);
    return mode;
  }
  return lastKnownMode(orgId, storage) ?? 'required';
}

/** Whether a send from this page masks: the effective mode is "required" and the page runs in the desktop shell. */
export function maskingRequired(mode: MaskingMode, desktop = isDesktopShell()): boolean {
  return mode === 'required' && desktop;
}
