// Raw-bytes command calls. Bodies are ArrayBuffer/Uint8Array only: a Blob,
// File or FormData body crashes WebKit's custom-scheme request path.
import { invoke } from './core';
import { GatewayError, isKindObject } from '../gateway/errors';
import { captureWarning } from '../lib/crash';

export const UPLOAD_HEADER = 'x-wendral-upload';
export const BASE64_ENVELOPE_KEY = 'base64';

export type BodyMode = 'raw' | 'fallback';
export type FallbackCause = 'probe' | 'during_raw_send' | 'response';

let mode: BodyMode = 'raw';

export function ipcBodyMode(): BodyMode {
  return mode;
}

/** For tests: a fresh page starts in raw mode. */
export function resetBodyModeForTests(): void {
  mode = 'raw';
}

function switchToFallback(cause: FallbackCause, tags: Record<string, string> = {}): void {
  if (mode === 'fallback') return;
  mode = 'fallback';
  captureWarning('ipc_custom_protocol_fallback', { ipc_fallback_seen_by: cause, ...tags });
}

const PROBE_BYTES = () => new Uint8Array([1]).buffer;

export async function rawBodyAvailable(): Promise<boolean> {
  if (mode === 'fallback') return false;
  let answer: unknown;
  try {
    answer = await invoke('ipc_raw_body_probe', PROBE_BYTES());
  } catch {
    return true; // a broken probe never forces the fallback
  }
  if (answer === false) {
    switchToFallback('probe');
    return false;
  }
  return true;
}

export function sizeBucket(bytes: number): string {
  const mib = bytes / 1_048_576;
  if (mib < 1) return '<1MB';
  if (mib < 5) return '1-5MB';
  if (mib < 20) return '5-20MB';
  if (mib < 64) return '20-64MB';
  return '>64MB';
}

export function base64Of(bytes: Uint8Array): string {
  let text = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) {
    text += String.fromCharCode(...bytes.subarray(i, i + step));
  }
  return btoa(text);
}

function asBytes(data: ArrayBuffer | Uint8Array): Uint8Array {
  return data instanceof Uint8Array ? data : new Uint8Array(data);
}

/** Metadata header for a raw call: percent-encoded JSON. */
export function uploadHeaders(meta: Record<string, unknown> | null): Record<string, string> {
  return meta ? { [UPLOAD_HEADER]: encodeURIComponent(JSON.stringify(meta)) } : {};
}

export async function invokeBinary<T = unknown>(cmd: string, data: ArrayBuffer | Uint8Array, headers: Record<string, string> = {}): Promise<T> {
  const bytes = asBytes(data);
  if (!(await rawBodyAvailable())) {
    return invoke<T>(cmd, { [BASE64_ENVELOPE_KEY]: base64Of(bytes) }, { headers });
  }
  try {
    return await invoke<T>(cmd, bytes, { headers });
  } finally {
    if (mode === 'raw') {
      try {
        if ((await invoke('ipc_raw_body_probe', PROBE_BYTES())) === false) {
          switchToFallback('during_raw_send', {
            ipc_fallback_during_command: cmd,
            ipc_fallback_during_size_bucket: sizeBucket(bytes.byteLength),
          });
        }
      } catch {
        // a rejected second probe is ignored
      }
    }
  }
}

/** Reads a picked file and sends its bytes with the metadata header. */
export async function uploadFile<T = unknown>(cmd: string, file: { arrayBuffer(): Promise<ArrayBuffer> }, meta: Record<string, unknown>): Promise<T> {
  const buffer = await file.arrayBuffer();
  return invokeBinary<T>(cmd, buffer, uploadHeaders(meta));
}

export function asArrayBuffer(value: unknown): ArrayBuffer {
  if (value instanceof ArrayBuffer) return value;
  if (ArrayBuffer.isView(value)) {
    const view = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return view.slice().buffer;
  }
  if (Array.isArray(value) && value.every((n) => typeof n === 'number')) {
    switchToFallback('response');
    return Uint8Array.from(value as number[]).buffer;
  }
  const name = value === null ? 'null' : Array.isArray(value) ? 'array' : typeof value;
  throw new Error(`expected file bytes from the shell, got ${name}`);
}

export interface UploadFailure {
  reason: 'too_large' | 'signed_out' | 'refused' | 'server' | 'network' | 'app' | 'unknown';
  kind: string;
  status?: number;
}

export function classifyUploadFailure(error: unknown): UploadFailure {
  const detail = error instanceof GatewayError ? error.detail : isKindObject(error) ? error : null;
  if (!detail) return { reason: 'unknown', kind: 'unknown' };
  if (detail.kind === 'http') {
    const status = Number((detail as { status?: number }).status);
    const reason = status === 413 ? 'too_large' : status === 401 ? 'signed_out' : [400, 415, 422].includes(status) ? 'refused' : 'server';
    return { reason, kind: 'http', status };
  }
  if (detail.kind === 'network') return { reason: 'network', kind: 'network' };
  return { reason: 'app', kind: detail.kind };
}
