// Build settings of the front end: the cloud origins (the same as the
// client's build configuration) and the crash-report endpoint. The development build's native side injects the loopback
// stand-in cloud as `window.__WENDRAL_DEV_CLOUD__`; it then serves as both the
// auth and the API origin.

export const APP_VERSION = '0.1.375';
export const PRODUCTION_AUTH_ORIGIN = 'https://auth.wendral.ai';
export const PRODUCTION_API_ORIGIN = 'https://api.wendral.ai';
// The same ingestion endpoint as the native crash reporter; the page policy
// admits its origin in connect-src.
export const CRASH_REPORT_DSN = 'https://3f6a1c2e9b7d4e58a0c4b2d6e8f01a3c@o4508211342213120.ingest.us.sentry.io/4508211344506880';

export interface CloudOrigins {
  authUrl: string;
  apiUrl: string;
}

function devCloud(): string | null {
  const value = (globalThis as unknown as { __WENDRAL_DEV_CLOUD__?: unknown }).__WENDRAL_DEV_CLOUD__;
  return typeof value === 'string' && value.trim() !== '' ? value.trim().replace(/\/+$/, '') : null;
}

/** Whether this page talks to a development build's loopback stand-in cloud. */
export const devCloudSession = (): boolean => devCloud() !== null;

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
