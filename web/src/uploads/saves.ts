// Saving what the page shows: the core's save dialogs, with the fallback to
// saving downloaded bytes when the core lacks a save command, and a browser
// download outside the desktop shell.
import { invoke, isDesktopShell } from '../ipc/core';
import { asArrayBuffer, invokeBinary, uploadHeaders } from '../ipc/binary';
import { clock } from '../chat/clock';

export type SaveOutcome = 'saved' | 'cancelled' | 'unavailable';

const UNAVAILABLE = /not found|not allowed|unknown command/i;

function errorText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  if (typeof e === 'object' && e !== null && 'message' in e) return String((e as { message: unknown }).message);
  return '';
}

/** Runs a save command: true saved, false cancelled, a missing or refused command "unavailable". */
export async function runSave(cmd: string, args: Record<string, unknown>): Promise<SaveOutcome> {
  try {
    return (await invoke<boolean>(cmd, args)) ? 'saved' : 'cancelled';
  } catch (e) {
    if (UNAVAILABLE.test(errorText(e))) return 'unavailable';
    throw e;
  }
}

function browserDownload(data: BlobPart, name: string, type: string): SaveOutcome {
  const url = URL.createObjectURL(new Blob([data], { type }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  a.rel = 'noopener';
  document.body.append(a);
  a.click();
  a.remove();
  clock.setTimeout(() => URL.revokeObjectURL(url), 1_000);
  return 'saved';
}

export async function saveTextFile(suggestedName: string, contents: string): Promise<SaveOutcome> {
  if (!isDesktopShell()) return browserDownload(contents, suggestedName, 'text/plain;charset=utf-8');
  return runSave('save_text_file', { suggestedName, contents });
}

export async function saveBytesFile(suggestedName: string, bytes: Uint8Array | ArrayBuffer): Promise<SaveOutcome> {
  if (!isDesktopShell()) return browserDownload(bytes instanceof Uint8Array ? new Uint8Array(bytes) : bytes, suggestedName, 'application/octet-stream');
  try {
    return (await invokeBinary<boolean>('save_bytes_file', bytes, uploadHeaders({ suggestedName }))) ? 'saved' : 'cancelled';
  } catch (e) {
    if (UNAVAILABLE.test(errorText(e))) return 'unavailable';
    throw e;
  }
}

/** A download option: the width goes as a whole number, and only when positive. */
export function widthArg(width: number | undefined): { width?: number } {
  return typeof width === 'number' && Number.isFinite(width) && width > 0 ? { width: Math.round(width) } : {};
}

/** The typed blob of downloaded bytes: a scaled image answer is a JPEG. */
export function typedBlob(bytes: ArrayBuffer, contentType: string | undefined, askedWidth: boolean): Blob {
  const head = new Uint8Array(bytes, 0, Math.min(3, bytes.byteLength));
  const jpeg = askedWidth && head.length === 3 && head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff;
  return new Blob([bytes], { type: jpeg ? 'image/jpeg' : contentType || 'application/octet-stream' });
}

export async function downloadChatFile(conversationId: string, fileId: string, width?: number): Promise<ArrayBuffer> {
  return asArrayBuffer(await invoke('chat_download_file', { conversationId, fileId, ...widthArg(width) }));
}

export async function downloadArtifact(fileId: string): Promise<ArrayBuffer> {
  return asArrayBuffer(await invoke('artifact_download_file', { fileId }));
}

/** Saves a chat file through its own dialog, else by downloading it and saving the bytes. */
export async function saveChatFile(conversationId: string, fileId: string, filename: string): Promise<SaveOutcome> {
  const outcome = await runSave('chat_save_file', { conversationId, fileId, filename });
  if (outcome !== 'unavailable') return outcome;
  return saveBytesFile(filename, await downloadChatFile(conversationId, fileId));
}

export async function saveRunArtifact(runId: string, filename: string): Promise<SaveOutcome> {
  const outcome = await runSave('chat_save_artifact', { runId, filename });
  if (outcome !== 'unavailable') return outcome;
  return saveBytesFile(filename, asArrayBuffer(await invoke('chat_download_artifact', { runId, filename })));
}
