// Deep links of the feature hosts: artifacts, billing returns, the Slack
// account link and notification links. The session's own hosts (hand-off,
// invitations, password reset, onboarding) are handled with the session, the
// integrations' returns with the integrations.
import { api, apiPath } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { log } from '../lib/log';
import { createStore } from '../lib/store';
import type { Next } from '../session/auth';

export type HostAction =
  | { kind: 'artifact'; fileId: string }
  | { kind: 'billing-credits'; status: string | null }
  | { kind: 'slack-link'; nonce: string }
  | { kind: 'inbox' }
  | { kind: 'task' | 'thread'; spaceId: string; id: string | null }
  | { kind: 'ignored'; reason: string | null };

const IDENTIFIER = /^[A-Za-z0-9_-]{1,64}$/;

function segments(url: URL): string[] {
  return url.pathname.replace(/^\/+/, '').split('/').filter((s) => s !== '');
}
function decoded(segment: string | undefined): string | null {
  if (segment === undefined) return null;
  try {
    return decodeURIComponent(segment);
  } catch {
    return null;
  }
}

/** What a link of one of the feature hosts asks for; the first matching row wins. */
export function parseHostLink(url: URL): HostAction {
  const host = url.hostname;
  const path = url.pathname;
  const q = url.searchParams;
  const nonBlank = (v: string | null) => (v !== null && v.trim() !== '' ? v : null);
  if (host === 'artifact') {
    const fileId = decoded(segments(url)[0]);
    return fileId ? { kind: 'artifact', fileId } : { kind: 'ignored', reason: null };
  }
  if (host === 'billing' && path.includes('credits')) return { kind: 'billing-credits', status: nonBlank(q.get('status')) };
  if (host === 'slack' && path === '/link') {
    const nonce = nonBlank(q.get('nonce'));
    return nonce ? { kind: 'slack-link', nonce } : { kind: 'ignored', reason: 'deep-link slack/link missing nonce' };
  }
  if (host === 'inbox') return { kind: 'inbox' };
  if (host === 'task' || host === 'thread') {
    const [space, id] = segments(url).map(decoded);
    if (!space || !IDENTIFIER.test(space)) return { kind: 'ignored', reason: null };
    return { kind: host, spaceId: space, id: id && IDENTIFIER.test(id) ? id : null };
  }
  return { kind: 'ignored', reason: null };
}

/** The pending Slack-link nonce; its confirmation dialog is open while it is set. */
export const slackLink = createStore<{ nonce: string | null }>({ nonce: null });

export interface HostDeps {
  navigate: (next: Next & { replace?: boolean }) => void;
  bootFinished: Promise<void>;
  signedIn: () => boolean;
  activeOrgId: () => string | null;
  toast: (kind: 'success' | 'error' | 'info', title: string, description?: string) => void;
  invalidate: (key: unknown[]) => Promise<void> | void;
}

const seg = encodeURIComponent;

export async function handleHostLink(action: HostAction, deps: HostDeps): Promise<void> {
  switch (action.kind) {
    case 'ignored':
      if (action.reason) log.warn(action.reason);
      return;
    case 'artifact':
      log.info('deep-link artifact');
      await deps.bootFinished;
      deps.navigate({ to: `/artifact/${seg(action.fileId)}` });
      return;
    case 'billing-credits': {
      log.info('deep-link billing credits');
      const org = deps.activeOrgId();
      if (org) for (const part of ['billing', 'wallet', 'billing-info', 'invoices']) await deps.invalidate(['orgs', org, part]);
      if (action.status === 'cancel') deps.toast('info', 'Checkout canceled.');
      else deps.toast('success', 'Credits added.');
      deps.navigate({ to: '/settings/workspace/credits', replace: true });
      return;
    }
    case 'slack-link':
      await deps.bootFinished;
      if (!deps.signedIn()) deps.toast('error', 'Sign in to link Slack', 'Sign in to Wendral, then tap the button in Slack again.');
      else slackLink.set({ nonce: action.nonce });
      return;
    case 'inbox':
      log.info('deep-link notification');
      await deps.bootFinished;
      deps.navigate({ to: '/inbox' });
      return;
    case 'task':
    case 'thread': {
      log.info('deep-link notification');
      await deps.bootFinished;
      const base = `/spaces/${seg(action.spaceId)}`;
      if (!action.id) deps.navigate({ to: base });
      else deps.navigate({ to: `${base}/${action.kind === 'task' ? 'tasks' : 'threads'}/${seg(action.id)}` });
      return;
    }
  }
}

/** The toast for a failed Slack link, by the answer's HTTP status. */
export function slackFailureToast(status: number | null): { title: string; description: string } {
  if (status === 401) return { title: 'Sign in to link Slack', description: 'Sign in to Wendral, then tap the button in Slack again.' };
  if (status !== null && status >= 400 && status < 500) return { title: 'Link expired', description: 'Tap the button in Slack again to get a fresh link.' };
  return { title: "Couldn't link Slack", description: 'Something went wrong — tap the button in Slack to try again.' };
}

export type SlackOutcome = { ok: true; title: string; description: string } | { ok: false; title: string; description: string };

export async function linkSlack(nonce: string): Promise<SlackOutcome> {
  try {
    const answer = await api.api.post<{ teamId?: string; teamName?: string }>(apiPath('slack', 'identity', 'link'), { nonce });
    log.info('deep-link slack identity linked', answer?.teamId ?? null);
    const team = typeof answer?.teamName === 'string' && answer.teamName.trim() !== '' ? answer.teamName : null;
    return { ok: true, title: 'Slack linked', description: team ? `You're linked to ${team} — head back to Slack.` : 'Head back to Slack to continue.' };
  } catch (e) {
    log.warn('slack identity link failed', e);
    return { ok: false, ...slackFailureToast(e instanceof ApiServerError ? e.status : null) };
  }
}
