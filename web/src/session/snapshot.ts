// Seeding the first screens from the snapshots stored at the last run, so
// they paint before the network answers. Seeded data is marked as fetched at
// time 0, so every view refetches at once.
import type { QueryClient } from '@tanstack/react-query';
import { getPersisted } from '../lib/appState';
import { session, type MeAnswer, type Membership } from './session';

export const CONTENT_SNAPSHOT_VERSION = 4;

/** Cache keys the content snapshot seeds; the shell's lists read the same. */
export const SNAPSHOT_KEYS = {
  spaces: ['members', 'me', 'spaces'],
  spacesUnread: ['members', 'me', 'spaces', 'unread'],
  inboxCounts: ['members', 'me', 'human-inbox', 'counts'],
  conversations: ['conversations', 'list', { limit: 3 }],
} as const;

interface ProfileSnapshot {
  me: MeAnswer;
  orgs: Membership[];
}

export function readableProfile(value: unknown): ProfileSnapshot | null {
  const v = value as Partial<ProfileSnapshot> | null;
  if (!v || typeof v !== 'object' || !v.me || typeof v.me !== 'object') return null;
  if (!v.me.member || typeof v.me.member !== 'object' || typeof v.me.member.id !== 'string') return null;
  if (!v.me.session || typeof v.me.session !== 'object' || !Array.isArray(v.orgs)) return null;
  return v as ProfileSnapshot;
}

interface ContentSnapshot {
  v: number;
  humanId: string;
  orgId: string;
  spaces: Array<{ orgId?: string }>;
  spacesUnread: unknown;
  inboxCounts: unknown;
  conversations: Array<{ orgId?: string }>;
}

const sameOrg = (items: Array<{ orgId?: string }>, orgId: string) =>
  items.every((i) => typeof i === 'object' && i !== null && (i.orgId === undefined || i.orgId === orgId));

export function usableContent(value: unknown, humanId: string, orgId: string | null): ContentSnapshot | null {
  const c = value as Partial<ContentSnapshot> | null;
  if (!c || typeof c !== 'object' || c.v !== CONTENT_SNAPSHOT_VERSION || orgId === null) return null;
  if (c.humanId !== humanId || c.orgId !== orgId) return null;
  if (!Array.isArray(c.spaces) || !Array.isArray(c.conversations) || c.spacesUnread == null || c.inboxCounts == null) return null;
  if (!sameOrg(c.spaces, orgId) || !sameOrg(c.conversations, orgId)) return null;
  return c as ContentSnapshot;
}

/** Answers whether a profile snapshot was seeded. */
export async function seedFromSnapshots(client: QueryClient): Promise<boolean> {
  const profile = readableProfile(await getPersisted('auth.profileSnapshot'));
  if (!profile) return false;
  session.set({ member: profile.me.member, memberships: profile.orgs, activeOrgId: profile.me.session.activeOrgId ?? null });
  client.setQueryData(['members', 'me'], profile.me, { updatedAt: 0 });
  client.setQueryData(['members', 'me', 'orgs'], profile.orgs, { updatedAt: 0 });
  const content = usableContent(await getPersisted('shell.contentSnapshot'), profile.me.member.id, session.get().activeOrgId);
  if (content) {
    client.setQueryData(SNAPSHOT_KEYS.spaces, content.spaces, { updatedAt: 0 });
    client.setQueryData(SNAPSHOT_KEYS.spacesUnread, content.spacesUnread, { updatedAt: 0 });
    client.setQueryData(SNAPSHOT_KEYS.inboxCounts, content.inboxCounts, { updatedAt: 0 });
    client.setQueryData(SNAPSHOT_KEYS.conversations, { items: content.conversations, pagination: { nextCursor: null, hasMore: false } }, { updatedAt: 0 });
  }
  return true;
}
