// The way back from an integration's browser sign-in: the deep links
// "<scheme>://integrations/connected" and ".../reconnect".
import { api, apiPath, fetchAllPages, withQuery } from '../gateway/api';
import { queryClient } from '../gateway/queryClient';
import { log } from '../lib/log';
import { toast } from '../lib/toast';

export interface IntegrationLinkDeps {
  navigate: (next: { to: string; search?: Record<string, unknown>; replace?: boolean }) => void;
  bootFinished: Promise<void>;
}

interface Listed {
  slug: string;
  connections?: Array<{ id: string }>;
}

async function slugHolding(connectionId: string): Promise<string | null> {
  try {
    const all = await fetchAllPages((cursor) => api.api.getList<Listed>(withQuery(apiPath('integrations'), { limit: 100, cursor })), { label: 'integrations' });
    return all.find((e) => (e.connections ?? []).some((c) => c.id === connectionId))?.slug ?? null;
  } catch {
    return null;
  }
}

/** Handles an "integrations" deep link; answers false for other paths. */
export async function handleIntegrationsLink(url: URL, deps: IntegrationLinkDeps): Promise<boolean> {
  const path = url.pathname;
  if (path.includes('connected')) {
    log.info('deep-link integrations connected');
    toast('success', 'Integration connected.');
    await deps.bootFinished;
    const connectionId = url.searchParams.get('connectionId');
    const slug = connectionId ? await slugHolding(connectionId) : null;
    void queryClient.invalidateQueries({ queryKey: ['integrations'] });
    deps.navigate({ to: '/integrations', search: slug ? { app: slug, connectionId: connectionId ?? undefined } : {}, replace: true });
    return true;
  }
  if (path.includes('reconnect')) {
    log.info('deep-link integrations reconnect');
    toast('info', 'This connection needs reconnecting to restore it.');
    await deps.bootFinished;
    const slug = url.searchParams.get('slug');
    void queryClient.invalidateQueries({ queryKey: ['integrations'] });
    deps.navigate({ to: '/integrations', search: slug ? { app: slug } : {}, replace: true });
    return true;
  }
  return false;
}
