// Page-wide request hook slots, installed by the root view and emptied when
// it goes away.
import type { ApiServerError } from './errors';

export interface RequestHooks {
  beforeRequest: (() => Promise<unknown>) | null;
  refreshOn401: (() => Promise<boolean>) | null;
  unauthorized: (() => void | Promise<void>) | null;
  upgradeRequired: ((error: ApiServerError) => void) | null;
  /** Changes when a signed-in identity ends or begins. */
  sessionGeneration: (() => number) | null;
}

export const hooks: RequestHooks = { beforeRequest: null, refreshOn401: null, unauthorized: null, upgradeRequired: null, sessionGeneration: null };

export function installHooks(next: Partial<RequestHooks>): void {
  Object.assign(hooks, next);
}

export function clearHooks(): void {
  hooks.beforeRequest = null;
  hooks.refreshOn401 = null;
  hooks.unauthorized = null;
  hooks.upgradeRequired = null;
  hooks.sessionGeneration = null;
}
