// The gateway status store: configures the gateway once per page and checks
// both origins.
import { gateway } from './client';
import { GatewayError, isKindObject } from './errors';
import { namesMissingPageApi } from '../ipc/core';
import { createStore } from '../lib/store';
import { ensureDeviceId } from '../session/device';

export type GatewayStatus = 'idle' | 'initializing' | 'ready' | 'error' | 'outside-shell';

export interface GatewayState {
  status: GatewayStatus;
  authUrl: string | null;
  apiUrl: string | null;
  error: string | null;
}

export const gatewayStatus = createStore<GatewayState>({ status: 'idle', authUrl: null, apiUrl: null, error: null });

let readyWaiters: Array<() => void> = [];

export function whenGatewayReady(): Promise<void> {
  if (gatewayStatus.get().status === 'ready') return Promise.resolve();
  return new Promise((resolve) => readyWaiters.push(resolve));
}

export async function initGateway(authUrl: string, apiUrl: string): Promise<void> {
  if (authUrl.trim() === '') {
    gatewayStatus.set({ status: 'error', error: 'missing build setting: auth base URL' });
    return;
  }
  if (apiUrl.trim() === '') {
    gatewayStatus.set({ status: 'error', error: 'missing build setting: API base URL' });
    return;
  }
  gatewayStatus.set({ status: 'initializing', error: null });
  try {
    const deviceId = await ensureDeviceId();
    await gateway.init(authUrl, apiUrl, deviceId);
    gatewayStatus.set({ status: 'ready', authUrl, apiUrl });
    const waiters = readyWaiters;
    readyWaiters = [];
    for (const w of waiters) w();
    void gateway.GET('auth', '/health').catch(() => undefined);
    void gateway.GET('api', '/health').catch(() => undefined);
  } catch (e) {
    if (e instanceof GatewayError || isKindObject(e)) {
      gatewayStatus.set({ status: 'error', error: (e instanceof GatewayError ? e : new GatewayError(e)).message });
    } else if (namesMissingPageApi(e)) {
      gatewayStatus.set({ status: 'outside-shell', error: 'the gateway is not available in a plain browser: open Wendral in the desktop app' });
    } else gatewayStatus.set({ status: 'error', error: e instanceof Error ? e.message : String(e) });
  }
}
