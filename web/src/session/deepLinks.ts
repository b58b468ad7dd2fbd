// Deep links that touch the session: e-mail verification hand-off,
// invitations, password reset, onboarding. Other hosts belong to the feature
// screens that handle them.
import { invoke, listen } from '../ipc/core';
import { log } from '../lib/log';
import { toast } from '../lib/toast';
import { handleIntegrationsLink } from '../integrations/deepLink';
import { handleInviteLink, redeemHandoff, type Confirm, type LinkOutcome, type Next } from './auth';
import { isSignedIn } from './session';

export const DEEP_LINK_SCHEMES = ['wendral:', 'wendral-dev:'];
export const REPEAT_WINDOW_MS = 4_000;

export type DeepLinkAction =
  | { kind: 'handoff'; token: string }
  | { kind: 'invite'; token: string }
  | { kind: 'reset-password'; token: string }
  | { kind: 'onboarding' }
  | { kind: 'other'; host: string }
  | { kind: 'ignored'; reason: string };

export function parseDeepLink(text: string): DeepLinkAction {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return { kind: 'ignored', reason: 'unparseable' };
  }
  if (!DEEP_LINK_SCHEMES.includes(url.protocol)) return { kind: 'ignored', reason: 'scheme' };
  const host = url.hostname;
  const path = url.pathname;
  const q = url.searchParams;
  if (host === 'verified' || path.includes('verified')) {
    const token = q.get('handoff');
    return token ? { kind: 'handoff', token } : { kind: 'ignored', reason: 'deep-link verified missing handoff' };
  }
  if (host === 'reset-password' || path.includes('reset-password')) {
    const token = q.get('token');
    return token ? { kind: 'reset-password', token } : { kind: 'ignored', reason: 'deep-link reset-password missing token' };
  }
  if (host === 'invite') {
    const token = q.get('token');
    return token ? { kind: 'invite', token } : { kind: 'ignored', reason: 'deep-link invite missing token' };
  }
  if (host === 'onboarding') return { kind: 'onboarding' };
  return { kind: 'other', host };
}

export interface DeepLinkDeps {
  navigate: (next: Next) => void;
  confirm: Confirm;
  gatewayReady: Promise<void>;
  bootFinished: Promise<void>;
  now?: () => number;
  /** Links of the feature hosts (artifact, billing, slack, ...). */
  otherHost?: (url: URL) => Promise<void>;
}

function finish(outcome: LinkOutcome, deps: DeepLinkDeps): void {
  if ('cancelled' in outcome) return;
  if (outcome.message) toast(outcome.message.kind, outcome.message.title, outcome.message.description);
  deps.navigate(outcome.next);
}

export function createDeepLinkHandler(deps: DeepLinkDeps) {
  const now = deps.now ?? (() => Date.now());
  const recent = new Map<string, number>();
  return async (text: string): Promise<void> => {
    const at = now();
    const last = recent.get(text);
    if (last !== undefined && at - last < REPEAT_WINDOW_MS) return;
    recent.set(text, at);
    const action = parseDeepLink(text);
    // A link of an accepted scheme brings the window forward first.
    if (action.kind !== 'ignored' || (action.reason !== 'unparseable' && action.reason !== 'scheme')) {
      await invoke('present_main_window').catch(() => undefined);
    }
    switch (action.kind) {
      case 'ignored':
        if (action.reason === 'unparseable') log.warn('deep-link unparseable', text.slice(0, 200));
        else if (action.reason !== 'scheme') log.warn(action.reason);
        return;
      case 'other':
        if (action.host === 'integrations' && (await handleIntegrationsLink(new URL(text), deps))) return;
        if (deps.otherHost) await deps.otherHost(new URL(text));
        else log.debug(`deep-link host not handled in this build: ${action.host}`);
        return;
      case 'handoff':
        await deps.gatewayReady;
        // Sent as soon as the gateway can, judged once the boot has restored
        // the stored session (it may belong to another member).
        finish(await redeemHandoff(action.token, deps.confirm, deps.bootFinished), deps);
        return;
      case 'invite':
        await deps.bootFinished;
        finish(await handleInviteLink(action.token, deps.confirm), deps);
        return;
      case 'reset-password':
        deps.navigate({ to: `/forgot-password/${encodeURIComponent(action.token)}` });
        return;
      case 'onboarding':
        await deps.bootFinished;
        if (isSignedIn()) deps.navigate({ to: '/onboarding' });
        return;
    }
  };
}

/** Reads the launch link, then listens for new ones; answers the remover. */
export function installDeepLinkIntake(handle: (text: string) => Promise<void>): () => void {
  const feed = (urls: unknown) => {
    const list = Array.isArray(urls) ? urls : typeof urls === 'string' ? [urls] : [];
    for (const u of list) if (typeof u === 'string') void handle(u).catch((e) => log.warn('deep-link handling failed', e));
  };
  invoke<unknown>('plugin:deep-link|get_current').then(feed, () => log.debug('deep-link plugin not available'));
  const off = listen('deep-link://new-url', feed);
  off.catch(() => log.debug('deep-link plugin not available'));
  return () => void off.then((f) => f()).catch(() => undefined);
}
