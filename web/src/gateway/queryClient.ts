// The page-wide query cache and its defaults.
import { QueryClient, type QueryKey } from '@tanstack/react-query';
import { ApiServerError } from './errors';

const NEVER_RETRIED = new Set([401, 403, 404, 409, 422, 426]);

export function shouldRetry(failureCount: number, error: unknown): boolean {
  if (error instanceof ApiServerError && NEVER_RETRIED.has(error.status)) return false;
  return failureCount < 2;
}

export function retryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** attempt, 4000);
}

export const ORG_SCOPED_ROOTS: QueryKey[] = [
  ['members', 'me', 'spaces'], ['members', 'me', 'memory'], ['members', 'me', 'human-inbox'], ['members', 'me', 'stats'],
  ['conversations'], ['spaces'], ['spaces-v2'], ['agents'], ['skills'], ['integrations'], ['artifacts'],
  ['space-native-artifacts'], ['collections'], ['memory'], ['models'], ['runs'], ['tasks'], ['threads'], ['views'],
  ['run-artifact-text'], ['recalled-files'], ['orgs'], ['teams'],
];

export function createQueryClient(): QueryClient {
  const client = new QueryClient({
    defaultOptions: {
      queries: { gcTime: 300_000, refetchOnWindowFocus: false, retry: shouldRetry, retryDelay },
      mutations: { retry: false },
    },
  });
  const fresh = (key: QueryKey, staleTime: number, extra: Record<string, unknown> = {}) =>
    client.setQueryDefaults(key, { staleTime, ...extra });
  // Later defaults of a longer key win over the shorter prefix.
  fresh(['members', 'me'], 60_000);
  fresh(['members', 'me', 'orgs'], 60_000);
  fresh(['orgs'], 60_000);
  fresh(['agents'], 60_000);
  fresh(['skills'], 60_000);
  fresh(['models'], 300_000);
  fresh(['models', 'caps'], 1_800_000);
  fresh(['system', 'capabilities'], 1_800_000);
  fresh(['integrations'], 60_000, { refetchOnWindowFocus: 'always' });
  fresh(['conversations'], 30_000, { refetchOnWindowFocus: true });
  return client;
}

export const queryClient = createQueryClient();

export function removeOrgScopedQueries(client: QueryClient = queryClient): void {
  for (const queryKey of ORG_SCOPED_ROOTS) client.removeQueries({ queryKey });
}
