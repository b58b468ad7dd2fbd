// Build settings of the front end: the cloud origins and the crash-report
// endpoint. The development build's native side injects the loopback
// stand-in cloud as `window.__WENDRAL_DEV_CLOUD__`; it then serves as both the
// auth and the API origin.

export const APP_VERSION = '0.1.375';
export const PRODUCTION_AUTH_ORIGIN = 'https://auth.wendral.app';
export const PRODUCTION_API_ORIGIN = 'https://api.wendral.app';
export const CRASH_REPORT_DSN = 'https://7c1e2f9a4b6d4e0f8a3b5c7d9e1f2a4b@crash.wendral.app/3';

export interface CloudOrigins {
  authUrl: string;
  apiUrl: string;
}

function devCloud(): string | null {
  const value = (globalThis as unknown as { __WENDRAL_DEV_CLOUD__?: unknown }).__WENDRAL_DEV_CLOUD__;
  return typeof value === 'string' && value.trim() !== '' ? value.trim().replace(/\/+$/, '') : null;
}

export function cloudOrigins(): CloudOrigins {
  const dev = devCloud();
  if (dev) return { authUrl: dev, apiUrl: dev };
  return { authUrl: PRODUCTION_AUTH_ORIGIN, apiUrl: PRODUCTION_API_ORIGIN };
}

/** Environment badge of the sign-in frame: null for the production origin. */
export function environmentBadge(authUrl: string): { label: 'Local' | 'Dev'; host: string } | null {
  if (authUrl === PRODUCTION_AUTH_ORIGIN) return null;
  let host: string;
  try {
    host = new URL(authUrl).host;
  } catch {
    host = authUrl;
  }
  const local = host.startsWith('localhost') || host.startsWith('127.0.0.1');
  return { label: local ? 'Local' : 'Dev', host };
}
