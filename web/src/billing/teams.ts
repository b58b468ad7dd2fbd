// The organisation's teams: their reads and writes, the team form's rules and
// the texts the teams screens show for failed writes.
import { api, apiPath, withQuery, type Page } from '../gateway/api';
import { ApiServerError } from '../gateway/errors';

export const TEAMS_PAGE = 100;

export interface Team {
  id: string;
  name?: string | null;
  slug?: string | null;
  description?: string | null;
  memberCount?: number | null;
  createdAt?: string | null;
  /** The default team every member is on ("Everyone"). */
  isDefault?: boolean;
}

export type TeamRole = 'lead' | 'member';

export interface TeamMember {
  memberId: string;
  kind?: 'human' | 'agent' | string;
  displayName?: string | null;
  email?: string | null;
  role?: TeamRole | string;
}

export const teamKeys = {
  all: (org: string) => ['orgs', org, 'teams'],
  list: (org: string) => ['orgs', org, 'teams', 'list'],
  team: (org: string, id: string) => ['orgs', org, 'teams', 'one', id],
  members: (org: string, id: string) => ['orgs', org, 'teams', 'members', id],
  ofMember: (org: string, member: string) => ['orgs', org, 'teams', 'of', member],
};

export const readTeams = (org: string, cursor: string | null): Promise<Page<Team>> =>
  api.api.getList<Team>(withQuery(apiPath('orgs', org, 'teams'), { limit: TEAMS_PAGE, cursor }));

export const readTeam = (id: string): Promise<Team> => api.api.get<Team>(apiPath('teams', id));

export const readTeamMembers = (id: string, cursor: string | null): Promise<Page<TeamMember>> =>
  api.api.getList<TeamMember>(withQuery(apiPath('teams', id, 'members'), { limit: TEAMS_PAGE, cursor }));

/** The teams one member is on. */
export const readMemberTeams = (org: string, member: string): Promise<Page<Team>> =>
  api.api.getList<Team>(apiPath('orgs', org, 'members', member, 'teams'));

export const addTeamMember = (team: string, memberId: string, role: TeamRole = 'member') =>
  api.api.post(apiPath('teams', team, 'members'), { memberId, role });

export const removeTeamMember = (team: string, memberId: string) => api.api.delete(apiPath('teams', team, 'members', memberId));

export const setTeamRole = (team: string, memberId: string, role: TeamRole) =>
  api.api.patch(apiPath('teams', team, 'members', memberId), { role });

/** A team's URL slug: 2-48 lowercase letters, digits and dashes, after trimming. */
export function isValidTeamSlug(text: string): boolean {
  return /^[a-z0-9-]{2,48}$/.test(text.trim());
}

/** A slug offered from a typed name: lower-cased, runs of other characters as one dash, at most 48. */
export function slugFromName(name: string): string {
  return name.toLowerCase().normalize('NFKD').replace(/[\u0300-\u036f]/g, '').replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '').slice(0, 48).replace(/-+$/, '');
}

export interface TeamDraft {
  name: string;
  slug: string;
  description: string;
}

export type TeamErrors = Partial<Record<'name' | 'slug', string>>;

/** The form's checks before anything is sent; an empty result means it may be sent. */
export function checkTeam(draft: TeamDraft): TeamErrors {
  const errors: TeamErrors = {};
  if (!draft.name.trim()) errors.name = 'Give the team a name.';
  if (!isValidTeamSlug(draft.slug)) errors.slug = 'Use 2–48 lowercase letters, numbers, or dashes.';
  return errors;
}

/** What is sent for a draft: trimmed, an empty description as null. */
export const teamBody = (draft: TeamDraft) => ({
  name: draft.name.trim(),
  slug: draft.slug.trim(),
  description: draft.description.trim() || null,
});

export const SLUG_TAKEN = 'That slug is already taken.';

/** The toast of a failed team write; a conflict is the taken slug. */
export function teamFailure(e: unknown): string {
  const status = e instanceof ApiServerError ? e.status : 0;
  if (status === 403) return "You don't have permission to do that.";
  if (status === 409) return SLUG_TAKEN;
  if (status === 422 && e instanceof ApiServerError && e.message.trim()) return e.message.trim();
  return 'Something went wrong. Please try again.';
}

/** Team search: the typed text in the name or the slug, case ignored. */
export function matchesTeam(team: Pick<Team, 'name' | 'slug'>, typed: string): boolean {
  const needle = typed.trim().toLowerCase();
  return !needle || (team.name ?? '').toLowerCase().includes(needle) || (team.slug ?? '').toLowerCase().includes(needle);
}

export const teamRoleLabel = (role: unknown) => (role === 'lead' ? 'Lead' : 'Member');

