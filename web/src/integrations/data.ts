// Cloud calls of the integrations screen and the connect flows.
import { api, apiPath, fetchAllPages, withQuery } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { queryClient } from '../gateway/queryClient';
import { invoke } from '../ipc/core';
import { log } from '../lib/log';
import { session } from '../session/session';
import { httpsUrl, type CatalogueEntry, type RefreshAnswer } from './catalogue';

export const catalogueKey = ['integrations', 'catalogue'] as const;
export const entryKey = (slug: string) => ['integrations', 'entry', slug] as const;

export function fetchCatalogue(): Promise<CatalogueEntry[]> {
  return fetchAllPages((cursor) => api.api.getList<CatalogueEntry>(withQuery(apiPath('integrations'), { limit: 100, cursor })), { label: 'integrations' });
}

export function fetchEntry(slug: string): Promise<CatalogueEntry> {
  return api.api.get<CatalogueEntry>(apiPath('integrations', slug));
}

let scheme: Promise<string> | null = null;
/** The deep-link scheme the core registered: asked once, "wendral" when blank or unknown. */
export function deepLinkScheme(): Promise<string> {
  scheme ??= invoke<string>('deep_link_scheme').then(
    (s) => (typeof s === 'string' && s.trim() !== '' ? s.trim() : 'wendral'),
    () => 'wendral',
  );
  return scheme;
}

function requireOrg(): string {
  const orgId = session.get().activeOrgId;
  if (!orgId) throw new Error('no active organization');
  return orgId;
}

export function refreshCatalogue(): Promise<void> {
  return queryClient.invalidateQueries({ queryKey: ['integrations'] });
}

export type ConnectOutcome = { kind: 'browser' } | { kind: 'done'; message: string } | { kind: 'failed'; message: string };

const START_FAILED = 'Couldn’t start the connection. Please try again.';

/** OAuth: the authorization page opens in the system browser, and only over https. */
export async function connectOAuth(slug: string): Promise<ConnectOutcome> {
  try {
    const redirectBackTo = `${await deepLinkScheme()}://integrations/connected`;
    const answer = await api.api.post<{ authorizationUrl?: string | null; outcome?: string }>(apiPath('members', 'me', 'integrations', 'connect'), {
      integrationSlug: slug,
      orgId: requireOrg(),
      redirectBackTo,
    });
    if (answer?.authorizationUrl) {
      const url = httpsUrl(answer.authorizationUrl);
      if (!url) {
        log.warn('[integrations] refusing an authorization address that is not https');
        return { kind: 'failed', message: START_FAILED };
      }
      await invoke('open_external', { url });
      return { kind: 'browser' };
    }
    await refreshCatalogue();
    return { kind: 'done', message: answer?.outcome === 'already_connected' ? 'Already connected — no changes needed.' : 'Integration connected.' };
  } catch (e) {
    log.warn('[integrations] connect failed', e instanceof Error ? e.message : undefined);
    return { kind: 'failed', message: START_FAILED };
  }
}

const UNREACHABLE_CODES = new Set(['INTEGRATION_PROVIDER_UNREACHABLE', 'PROVIDER_UNREACHABLE']);

export function keyErrorText(error: unknown): string {
  if (error instanceof ApiServerError) {
    if (error.code === 'INTEGRATION_CREDENTIAL_REJECTED') return 'That key was rejected by the provider. Check you copied the whole key, then try again.';
    if ((error.code && UNREACHABLE_CODES.has(error.code)) || error.status === 502 || error.status === 504)
      return 'We couldn\'t reach the provider to check that key. Try again in a moment.';
  }
  return 'Couldn\'t save that key. Please try again.';
}

export async function connectWithKey(slug: string, fields: Record<string, string>): Promise<void> {
  await api.api.post(apiPath('members', 'me', 'integrations', 'connect-key'), { integrationSlug: slug, orgId: requireOrg(), ...fields });
  await refreshCatalogue();
}

export function renameConnection(connectionId: string, patch: { displayLabel?: string; handle?: string }): Promise<unknown> {
  return api.api.patch(apiPath('members', 'me', 'integrations', connectionId), patch);
}

export function refreshCapabilities(connectionId: string): Promise<RefreshAnswer> {
  return api.api.post<RefreshAnswer>(apiPath('members', 'me', 'integrations', connectionId, 'refresh-capabilities'));
}

export interface Watch {
  agentId: string | null;
  agentName?: string | null;
  enabled: boolean;
  lastCheckedAt?: string | null;
}

export function putWatch(connectionId: string, body: { agentId: string | null; enabled: boolean }): Promise<{ watch: Watch }> {
  return api.api.put<{ watch: Watch }>(apiPath('members', 'me', 'integrations', connectionId, 'watch'), body);
}

export function disconnect(connectionId: string): Promise<void> {
  return api.api.delete(apiPath('members', 'me', 'integrations', connectionId));
}

/** After the browser flow: the slug of the entry holding the connection, read afresh (failures ignored). */
export async function slugOfConnection(connectionId: string): Promise<string | null> {
  try {
    const all = await fetchCatalogue();
    return all.find((e) => (e.connections ?? []).some((c) => c.id === connectionId))?.slug ?? null;
  } catch {
    return null;
  }
}
