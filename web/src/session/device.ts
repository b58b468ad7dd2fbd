// Device identity: one id per installation, elected per process so both
// windows use the same one.
import { invoke } from '../ipc/core';
import { getPersisted, setPersisted } from '../lib/appState';

const DEVICE_ID = /^[A-Za-z0-9._-]{1,100}$/;

export function isValidDeviceId(value: unknown): value is string {
  return typeof value === 'string' && DEVICE_ID.test(value);
}

export function newDeviceId(): string {
  return `dev_${crypto.randomUUID().replace(/-/g, '')}`;
}

export async function ensureDeviceId(): Promise<string> {
  try {
    const stored = await getPersisted<unknown>('device_id');
    const kept = isValidDeviceId(stored) ? stored : null;
    const candidate = kept ?? newDeviceId();
    let elected = candidate;
    try {
      const answer = await invoke<unknown>('device_id_elect', { candidate });
      if (isValidDeviceId(answer)) elected = answer;
    } catch {
      // keep the candidate
    }
    if (elected !== kept) await setPersisted('device_id', elected);
    return elected;
  } catch {
    return newDeviceId();
  }
}
