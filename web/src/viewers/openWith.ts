// Opening a document in another application: a private copy made by the
// core in its open-in folder (named by the file and the first bytes of its
// hash, so an unchanged file is copied once), then opened or shown in the
// file manager. The list of applications is asked once per extension.
import { invoke, isDesktopShell } from '../ipc/core';
import { invokeBinary, uploadHeaders } from '../ipc/binary';
import { extensionOf } from './kind';

export const OPENABLE = new Set(['xlsx', 'xlsm', 'xls', 'csv', 'tsv', 'docx', 'doc', 'pptx', 'ppt', 'pdf', 'txt', 'md', 'png', 'jpg', 'jpeg', 'gif']);

export interface AppChoice {
  name: string;
  bundlePath: string;
  icon?: string | null;
  isDefault?: boolean;
}

export const canOpenElsewhere = (name: string, desktop = isDesktopShell()) => desktop && OPENABLE.has(extensionOf(name));

const apps = new Map<string, Promise<AppChoice[]>>();

/** The applications for a file type; a failure is not remembered. */
export function appsFor(name: string): Promise<AppChoice[]> {
  const ext = extensionOf(name);
  let p = apps.get(ext);
  if (!p) {
    p = invoke<AppChoice[]>('apps_for_file', { extension: ext }).then((list) => (Array.isArray(list) ? list : []));
    apps.set(ext, p);
    p.catch(() => apps.delete(ext));
  }
  return p;
}

/** The copy's version: the first 8 bytes of the SHA-256 of the bytes, in hex. */
export async function copyVersion(bytes: ArrayBuffer): Promise<string> {
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
  return Array.from(digest.slice(0, 8), (b) => b.toString(16).padStart(2, '0')).join('');
}

export async function copyForOpening(fileId: string, name: string, bytes: ArrayBuffer): Promise<string> {
  return invokeBinary<string>('cache_file_for_open', bytes, uploadHeaders({ artifactId: fileId, version: await copyVersion(bytes), name }));
}

const told = new Set<string>();

export const OPEN_FAILED = 'Couldn\'t open this file.';
export const CHANGES_STAY = 'Changes there stay there — use Request edits, or drop the file back into the chat.';

/** Opens a copy with `app` (the default one when null); answers the notice to show the first time for this file. */
export async function openElsewhere(fileId: string, name: string, bytes: ArrayBuffer, app: AppChoice | null): Promise<{ title: string; detail: string } | null> {
  const path = await copyForOpening(fileId, name, bytes);
  await invoke('open_file_with', { path, appPath: app?.bundlePath ?? null });
  if (told.has(fileId)) return null;
  told.add(fileId);
  return { title: `Opened a copy in ${app?.name ?? 'Default app'}`, detail: CHANGES_STAY };
}

export async function showInFolder(fileId: string, name: string, bytes: ArrayBuffer): Promise<void> {
  await invoke('reveal_in_finder', { path: await copyForOpening(fileId, name, bytes) });
}
