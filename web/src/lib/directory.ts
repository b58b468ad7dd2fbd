// The organisation's agents directory and the member's spaces: the two lists
// pickers, sidebars and the palette draw names from. Both are read whole
// (every page) under the query keys the cache clears on an organisation change.
import { useQuery } from '@tanstack/react-query';
import { api, apiPath, fetchAllPages, withQuery } from '../gateway/api';
import { session } from '../session/session';
import { useStore } from './store';

export interface DirectoryAgent {
  id: string;
  displayName?: string | null;
  name?: string | null;
  avatarUrl?: string | null;
  slug?: string | null;
}

export interface MemberSpace {
  id: string;
  name?: string | null;
  label?: string | null;
  [key: string]: unknown;
}

export const AGENTS_DIRECTORY_KEY = ['agents', 'directory'] as const;
export const MEMBER_SPACES_KEY = ['members', 'me', 'spaces'] as const;
const PAGE = 100;

/** The agent's name as lists show it: display name, else name, else "Agent". */
export const agentName = (a: Pick<DirectoryAgent, 'displayName' | 'name'> | null | undefined): string =>
  a?.displayName?.trim() || a?.name?.trim() || 'Agent';

/** The space's name as lists show it. */
export const spaceLabel = (s: Pick<MemberSpace, 'label' | 'name'> | null | undefined): string =>
  (typeof s?.label === 'string' && s.label.trim()) || (typeof s?.name === 'string' && s.name.trim()) || 'Space';

export async function readAgentsDirectory(orgId: string | null): Promise<DirectoryAgent[]> {
  if (!orgId) throw new Error('no active org');
  const path = apiPath('orgs', orgId, 'members');
  const rows = await fetchAllPages<DirectoryAgent>((cursor) => api.api.getList(withQuery(path, { kind: 'agent', limit: PAGE, cursor })), { label: 'agents directory' });
  return rows.filter((a) => typeof a?.id === 'string' && a.id !== '');
}

export async function readMemberSpaces(): Promise<MemberSpace[]> {
  const path = apiPath('members', 'me', 'spaces');
  const rows = await fetchAllPages<MemberSpace>((cursor) => api.api.getList(withQuery(path, { limit: PAGE, cursor })), { label: 'member spaces' });
  return rows.filter((s) => typeof s?.id === 'string' && s.id !== '');
}

/** The agents directory of the active organisation; `enabled` lets a screen read it only while it is needed. */
export function useAgentsDirectory(enabled = true) {
  const orgId = useStore(session, (s) => s.activeOrgId);
  return useQuery({ queryKey: AGENTS_DIRECTORY_KEY, queryFn: () => readAgentsDirectory(orgId), enabled: enabled && orgId !== null, staleTime: 60_000 });
}

export function useMemberSpaces(enabled = true) {
  const orgId = useStore(session, (s) => s.activeOrgId);
  return useQuery({ queryKey: MEMBER_SPACES_KEY, queryFn: readMemberSpaces, enabled: enabled && orgId !== null, staleTime: 60_000 });
}
