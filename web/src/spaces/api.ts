// The spaces' cloud calls and cache keys.
import { api, apiPath, fetchAllPages, withQuery } from '../gateway/api';
import { MEMBER_SPACES_KEY } from '../lib/directory';
import type { Entry } from './stream';

export interface SpaceSummary { id: string; name: string; slug?: string; role?: string; visibility?: string; updatedAt?: string | null; orgId?: string; unread?: number }
export interface Channel { id: string; name: string; slug?: string; archived?: boolean }
export interface SpaceRecord { id: string; name: string; slug?: string; purpose?: string; visibility?: string; role?: string; channels?: Channel[]; members?: Array<{ id: string; kind?: string; name?: string; displayName?: string }> }

export const SPACES_KEY = [...MEMBER_SPACES_KEY];
export const SPACES_UNREAD_KEY = [...MEMBER_SPACES_KEY, 'unread'];

export const fetchSpaces = (q?: string) =>
  fetchAllPages((cursor) => api.api.getList<SpaceSummary>(withQuery(apiPath('members', 'me', 'spaces'), { limit: 100, cursor, q: q || undefined })), { label: 'spaces' });

export const fetchSpaceEntries = (spaceId: string, channelId: string) =>
  api.api.getList<Entry>(withQuery(apiPath('spaces', spaceId, 'entries'), { channelId, limit: 50 }));

export const ROLE_LABELS: Record<string, string> = { owner: 'Owner', admin: 'Admin', member: 'Member', viewer: 'Viewer' };
export const visibilityLabel = (v: string | undefined) => (v === 'public' || v === 'org' ? 'Public' : 'Private');

export interface CreateSpaceInput { name: string; slug: string; purpose: string; visibility: 'private' | 'org'; channel: string; agentIds: string[] }
export interface CreateSpaceOutcome { space: SpaceRecord | null; error: string | null; warnings: string[] }

/** The space first, then its first channel, then each invited agent; the space counts as created when the later steps fail. */
export async function createSpace(orgId: string, input: CreateSpaceInput): Promise<CreateSpaceOutcome> {
  let space: SpaceRecord;
  try {
    space = await api.api.post<SpaceRecord>(apiPath('orgs', orgId, 'spaces'), { name: input.name, slug: input.slug, purpose: input.purpose || undefined, visibility: input.visibility });
  } catch (e) {
    const status = (e as { status?: number }).status;
    const code = (e as { code?: string }).code;
    if (status === 409 || code === 'SLUG_TAKEN' || code === 'CONFLICT') return { space: null, error: 'That address is already in use — try a different name.', warnings: [] };
    return { space: null, error: 'Could not create the space. Try again.', warnings: [] };
  }
  const warnings: string[] = [];
  try {
    await api.api.post(apiPath('spaces', space.id, 'channels'), { name: input.channel });
  } catch {
    warnings.push('Space created, but the first channel could not be added.');
  }
  const invites = await Promise.allSettled(input.agentIds.map((agentId) => api.api.post(apiPath('spaces', space.id, 'members'), { memberId: agentId, kind: 'agent' })));
  if (invites.some((r) => r.status === 'rejected')) warnings.push('Space created, but some agents could not be invited.');
  return { space, error: null, warnings };
}

export interface SpaceMember { id: string; kind?: string; displayName?: string | null; name?: string | null; role?: string }
export const SPACE_ROLES = ['owner', 'admin', 'member', 'viewer'] as const;
export const spaceMembersKey = (spaceId: string) => ['spaces-v2', spaceId, 'members'];
/** Owners and admins change roles and the member list; the others only read it. */
export const managesMembers = (role: string | undefined) => role === 'owner' || role === 'admin';

export const fetchSpaceMembers = (spaceId: string) =>
  fetchAllPages((cursor) => api.api.getList<SpaceMember>(withQuery(apiPath('spaces', spaceId, 'members'), { limit: 100, cursor })), { label: 'space members' });
export const addSpaceMember = (spaceId: string, memberId: string, kind: 'agent' | 'human') =>
  api.api.post(apiPath('spaces', spaceId, 'members'), { memberId, kind });
export const setSpaceMemberRole = (spaceId: string, memberId: string, role: string) =>
  api.api.patch(apiPath('spaces', spaceId, 'members', memberId), { role });
export const removeSpaceMember = (spaceId: string, memberId: string) =>
  api.api.delete(apiPath('spaces', spaceId, 'members', memberId));

// Which of the members' connections a space may use: each connection of a
// member of the space, and the grants that let the space's agents use one.
export interface MemberConnection { id: string; displayLabel?: string | null; provider?: string | null; externalAccountLabel?: string | null; memberName?: string | null; status?: string | null }
export interface IntegrationGrant { id: string; connectionId: string }
export const spaceConnectionsKey = (spaceId: string) => ['spaces-v2', spaceId, 'members-integrations'];
export const spaceGrantsKey = (spaceId: string) => ['spaces-v2', spaceId, 'integration-grants'];
export const fetchMemberConnections = async (spaceId: string) =>
  (await api.api.getList<MemberConnection>(apiPath('spaces', spaceId, 'members', 'integrations'))).items.filter((c) => typeof c?.id === 'string');
export const fetchIntegrationGrants = async (spaceId: string) =>
  (await api.api.getList<IntegrationGrant>(apiPath('spaces', spaceId, 'integration-grants'))).items.filter((g) => typeof g?.id === 'string' && typeof g?.connectionId === 'string');
export const grantConnection = (spaceId: string, connectionId: string) => api.api.post<IntegrationGrant>(apiPath('spaces', spaceId, 'integration-grants'), { connectionId });
export const revokeGrant = (spaceId: string, grantId: string) => api.api.delete(apiPath('spaces', spaceId, 'integration-grants', grantId));

export const renameChannel = (channelId: string, name: string) => api.api.patch<{ id: string; name: string }>(apiPath('channels', channelId), { name });
export const archiveChannel = (channelId: string) => api.api.delete(apiPath('channels', channelId));
