// The space's full record, read by the space routes before they render.
import type { QueryClient } from '@tanstack/react-query';
import { redirect } from '@tanstack/react-router';
import { api, apiPath } from '../gateway/api';
import { gatewayStatus } from '../gateway/status';
import { isSignedIn } from '../session/session';

export const SPACE_FULL_FRESH_MS = 30_000;

export interface SpaceFull {
  channels?: Array<{ id?: unknown }>;
  [key: string]: unknown;
}

export function spaceFullQuery(id: string) {
  return {
    queryKey: ['spaces-v2', id, 'full'],
    queryFn: () => api.api.get<SpaceFull>(apiPath('spaces', id, 'full')),
    staleTime: SPACE_FULL_FRESH_MS,
  };
}

/**
 * Whether a route may read the cloud while it loads. The first address is
 * matched before the boot has set up the gateway and restored the tokens; a
 * read then fails, is retried for seconds and holds the window's first paint,
 * so routes leave it to their screens (or to a redirect after the boot).
 */
export const routeCanRead = (): boolean => gatewayStatus.get().status === 'ready' && isSignedIn();

/** The first channel of the space, or "general" when it has none or cannot be read. */
export async function firstChannelId(client: QueryClient, id: string): Promise<string> {
  try {
    const full = await client.ensureQueryData(spaceFullQuery(id));
    const first = full?.channels?.[0]?.id;
    return typeof first === 'string' && first !== '' ? first : 'general';
  } catch {
    return 'general';
  }
}

export async function redirectToChannelView(client: QueryClient, id: string, view: 'tasks' | 'threads'): Promise<never> {
  const channelId = await firstChannelId(client, id);
  throw redirect({ to: '/spaces/$id/channels/$channelId', params: { id, channelId }, search: { view }, replace: true });
}

export function homeViewTarget(): '/inbox' | '/spaces' | '/chat' {
  let stored: string | null;
  try {
    stored = localStorage.getItem('wendral.homeView');
  } catch {
    stored = null;
  }
  return stored === 'inbox' ? '/inbox' : stored === 'spaces' ? '/spaces' : '/chat';
}
