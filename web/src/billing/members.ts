// The organisation's members and invitations: their list reads, and the
// texts the members screen shows for statuses, uses and failed writes.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';
import { isValidEmail, isValidMemberUsername } from '../settings/rules';
import type { Role } from './org';

export const MEMBERS_PAGE = 100;

export interface OrgMember {
  id: string;
  kind?: 'human' | 'agent' | string;
  name?: string | null;
  displayName?: string | null;
  email?: string | null;
  username?: string | null;
  role?: Role | string;
  status?: string;
  autonomy?: string | null;
  joinedAt?: string | null;
  createdAt?: string | null;
  lastActiveAt?: string | null;
}

export interface Invite {
  id: string;
  kind?: 'email' | 'link' | string;
  email?: string | null;
  role?: Role | string;
  uses?: number;
  maxUses?: number | null;
  expiresAt?: string | null;
  url?: string | null;
}

export const memberKeys = {
  list: (org: string, kind: 'human' | 'agent', q: string) => ['orgs', org, 'members', kind, q],
  all: (org: string) => ['orgs', org, 'members'],
  invites: (org: string) => ['orgs', org, 'invites'],
};

export function readMembers(org: string, kind: 'human' | 'agent', q: string, cursor: string | null): Promise<Page<OrgMember>> {
  return api.api.getList<OrgMember>(withQuery(apiPath('orgs', org, 'members'), { kind, q: q.trim() || null, limit: MEMBERS_PAGE, cursor }));
}

export function readInvites(org: string): Promise<Page<Invite>> {
  return api.api.getList<Invite>(withQuery(apiPath('orgs', org, 'invites'), { limit: MEMBERS_PAGE }));
}

const STATUS: Record<string, string> = {
  active: 'Active', archived: 'Archived', draft: 'Draft', invited: 'Invited',
  paused: 'Paused', pending: 'Pending', suspended: 'Suspended',
};

export const statusLabel = (status: unknown): string => {
  const key = typeof status === 'string' ? status.toLowerCase() : '';
  return Object.hasOwn(STATUS, key) ? STATUS[key] : 'Unknown';
};

export const memberName = (m: Pick<OrgMember, 'displayName' | 'name' | 'email'>): string =>
  m.displayName?.trim() || m.name?.trim() || m.email?.trim() || 'Unnamed';

export const ROLES: Array<{ role: Role; label: string; hint: string }> = [
  { role: 'owner', label: 'Owner', hint: 'Full control, including billing and deleting the organization.' },
  { role: 'admin', label: 'Admin', hint: 'Manage people, teams, agents, and billing. Only an owner can rename or delete the organization.' },
  { role: 'member', label: 'Member', hint: 'Standard access. Cannot manage members or settings.' },
];

export const roleLabel = (role: unknown): string => ROLES.find((r) => r.role === role)?.label ?? 'Member';

/** "{used}/{max} uses", or "{used} uses" for an unlimited invitation. */
export function inviteUses(invite: Pick<Invite, 'uses' | 'maxUses'>): string {
  const used = Number.isSafeInteger(invite.uses) && (invite.uses as number) >= 0 ? (invite.uses as number) : 0;
  return typeof invite.maxUses === 'number' && invite.maxUses > 0 ? `${used}/${invite.maxUses} uses` : `${used} uses`;
}

/** A date as the tables show it, or `none` when there is none. */
export function shortDate(iso: string | null | undefined, none = '—'): string {
  const at = typeof iso === 'string' ? Date.parse(iso) : NaN;
  return Number.isNaN(at) ? none : new Date(at).toLocaleDateString(undefined, { dateStyle: 'medium' });
}

const statusOf = (e: unknown) => (e instanceof ApiServerError ? e.status : 0);

/** The toast of a failed member write; `conflict` is the screen's text for a 409. */
export function memberFailure(e: unknown, conflict?: string): string {
  const status = statusOf(e);
  if (status === 403) return "You don't have permission to do that.";
  if (status === 409 && conflict) return conflict;
  return 'Something went wrong. Please try again.';
}

export const LAST_OWNER = 'There must be at least one owner. Promote someone else first.';
export const ALREADY_MEMBER = 'That email is already a member of this organization.';

/** A member's field an owner or admin can change, with its texts and rule. */
export interface MemberEdit {
  field: 'displayName' | 'username' | 'email';
  action: string;
  title: string;
  label: string;
  hint?: string;
  max: number;
  saved: string;
  /** The text of a 409: the value belongs to someone else. */
  taken?: string;
  rule: (text: string) => string | null;
}

export const EDITS: MemberEdit[] = [
  {
    field: 'displayName', action: 'Update name…', title: 'Update name', label: 'Name', max: 120, saved: 'Name updated.',
    rule: (t) => (t.trim() ? null : 'Enter a name.'),
  },
  {
    field: 'username', action: 'Update username…', title: 'Update username', label: 'Username', max: 30, saved: 'Username updated.',
    hint: 'Letters, numbers, dots, dashes or underscores.', taken: 'That username is already taken.',
    rule: (t) => (isValidMemberUsername(t) ? null : 'Use up to 30 letters, numbers, dots, dashes or underscores (start and end alphanumeric).'),
  },
  {
    field: 'email', action: 'Update email…', title: 'Update email', label: 'Email', max: 254, saved: 'Email updated.',
    taken: 'That email is already in use.',
    rule: (t) => (isValidEmail(t) ? null : 'Enter a valid email address.'),
  },
];

/** A typed value checked by its field's rule, trimmed for sending. */
export function checkMemberEdit(edit: MemberEdit, text: string): { ok: true; value: string } | { ok: false; message: string } {
  const message = edit.rule(text);
  return message === null ? { ok: true, value: text.trim() } : { ok: false, message };
}
