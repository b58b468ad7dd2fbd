// Teams: the organisation's list with search and the new-team form, a team's
// page, its general settings (name, slug, description, deletion) and its
// members with their lead or member roles.
import { useEffect, useMemo, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate } from '@tanstack/react-router';
import { ArrowLeft, ChevronRight, MoreHorizontal } from 'lucide-react';
import { api, apiPath, fetchAllPages } from '../../gateway/api';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { Field } from '../../kit/Field';
import { Input, Textarea } from '../../kit/Input';
import { Notice } from '../../kit/Notice';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../kit/Table';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../kit/Tabs';
import { toast } from '../../lib/toast';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsPage, SettingsRow } from '../../settings/ui/Page';
import { memberName, readMembers, shortDate } from '../members';
import { isManagerRole, useActiveOrgId, useOrgRecord } from '../org';
import {
  addTeamMember, checkTeam, matchesTeam, readTeam, readTeamMembers, readTeams, removeTeamMember, setTeamRole, slugFromName, type Team, teamBody,
  type TeamDraft, type TeamErrors, teamFailure, teamKeys, type TeamMember, teamRoleLabel,
} from '../teams';

const EDIT_FORBIDDEN = 'Only organization owners and admins can edit this team.';

const refreshTeams = (org: string) => queryClient.invalidateQueries({ queryKey: teamKeys.all(org) });

function useManager(org: string | null) {
  return isManagerRole(useOrgRecord(org).data?.callerRole);
}

function useTeam(org: string, id: string) {
  return useQuery({
    queryKey: teamKeys.team(org, id),
    queryFn: () => readTeam(id),
    retry: (n, e) => !(e instanceof ApiServerError && e.status === 404) && n < 2,
  });
}

const isNotFound = (e: unknown) => e instanceof ApiServerError && e.status === 404;

const teamName = (t: Pick<Team, 'name' | 'slug'>) => t.name?.trim() || t.slug || 'Unnamed team';

function BackLink({ to, params, label }: { to: string; params?: Record<string, string>; label: string }) {
  return (
    <Button asChild variant="ghost" size="sm" className="self-start">
      <Link to={to} params={params}><ArrowLeft className="size-4" aria-hidden="true" />{label}</Link>
    </Button>
  );
}

function NotFound() {
  return (
    <SettingsPage slot="team" title="Team not found" back={<BackLink to="/settings/workspace/teams" label="Teams" />}>
      <p className="text-text-secondary">This team may have been deleted, or the link is wrong.</p>
    </SettingsPage>
  );
}

/** The name, slug and description fields, shared by the new-team dialog and the general page. */
function TeamFields({ draft, errors, onChange, slugLocked }: { draft: TeamDraft; errors: TeamErrors; onChange: (d: TeamDraft) => void; slugLocked?: boolean }) {
  return (
    <div className="flex flex-col gap-3">
      <Field label="Name" error={errors.name}>
        <Input value={draft.name} maxLength={120} onChange={(e) => onChange({ ...draft, name: e.target.value })} />
      </Field>
      <Field label="URL slug" error={errors.slug} hint={slugLocked ? "The Everyone team's slug can't be changed." : undefined}>
        <Input value={draft.slug} maxLength={48} readOnly={slugLocked} onChange={(e) => onChange({ ...draft, slug: e.target.value.toLowerCase() })} />
      </Field>
      <Field label="Description" hint="Optional">
        <Textarea value={draft.description} rows={3} maxLength={500} onChange={(e) => onChange({ ...draft, description: e.target.value })} />
      </Field>
    </div>
  );
}

function NewTeamDialog({ org, open, onOpenChange }: { org: string; open: boolean; onOpenChange: (o: boolean) => void }) {
  const [draft, setDraft] = useState<TeamDraft>({ name: '', slug: '', description: '' });
  const [slugTouched, setSlugTouched] = useState(false);
  const [errors, setErrors] = useState<TeamErrors>({});
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setDraft({ name: '', slug: '', description: '' });
    setSlugTouched(false);
    setErrors({});
  }, [open]);
  const change = (d: TeamDraft) => {
    // The slug follows the name until it is typed itself.
    const touched = slugTouched || d.slug !== draft.slug;
    setSlugTouched(touched);
    setDraft(touched ? d : { ...d, slug: slugFromName(d.name) });
  };
  const create = async () => {
    const found = checkTeam(draft);
    setErrors(found);
    if (Object.keys(found).length) return;
    setBusy(true);
    try {
      await api.api.post(apiPath('orgs', org, 'teams'), teamBody(draft));
      toast('success', 'Team created.');
      onOpenChange(false);
      void refreshTeams(org);
    } catch (e) {
      if (e instanceof ApiServerError && e.status === 409) setErrors({ slug: teamFailure(e) });
      else toast('error', teamFailure(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="new-team">
        <DialogTitle>New team</DialogTitle>
        <DialogDescription>Group humans and agents who work together.</DialogDescription>
        <div className="mt-4"><TeamFields draft={draft} errors={errors} onChange={change} /></div>
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>Cancel</Button>
          <Button disabled={busy} onClick={() => void create()}>{busy ? 'Creating' : 'Create team'}</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function RenameDialog({ org, team, onClose }: { org: string; team: Team | null; onClose: () => void }) {
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (team) {
      setName(team.name ?? '');
      setError(null);
    }
  }, [team]);
  const save = async () => {
    if (!team) return;
    if (!name.trim()) return setError('Give the team a name.');
    setBusy(true);
    try {
      await api.api.patch(apiPath('teams', team.id), { name: name.trim() });
      toast('success', 'Team updated.');
      onClose();
      void refreshTeams(org);
    } catch (e) {
      toast('error', teamFailure(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={team !== null} onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-slot="rename-team">
        <DialogTitle>Rename team</DialogTitle>
        <DialogDescription>{team ? teamName(team) : ''}</DialogDescription>
        <div className="mt-4">
          <Field label="Name" error={error}>
            <Input value={name} maxLength={120} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void save()} />
          </Field>
        </div>
        <DialogFooter>
          <Button variant="ghost" onClick={onClose}>Cancel</Button>
          <Button disabled={busy} onClick={() => void save()}>Save</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function useDeleteTeam(org: string, onDone: () => void) {
  const [busy, setBusy] = useState(false);
  const run = async (team: Team) => {
    setBusy(true);
    try {
      await api.api.delete(apiPath('teams', team.id));
      toast('success', 'Team deleted.');
      queryClient.removeQueries({ queryKey: teamKeys.team(org, team.id) });
      void refreshTeams(org);
      onDone();
    } catch (e) {
      toast('error', teamFailure(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, run };
}

function DeleteTeamDialog({ team, busy, onClose, onConfirm }: { team: Team | null; busy: boolean; onClose: () => void; onConfirm: () => void }) {
  return (
    <ConfirmDialog open={team !== null} onOpenChange={(o) => !o && onClose()} busy={busy} destructive title="Delete team"
      description={team ? `${teamName(team)} will be deleted. Its members stay in the organization.` : undefined}
      confirmLabel="Delete team" onConfirm={onConfirm} />
  );
}

export function TeamsScreen() {
  const org = useActiveOrgId();
  const manager = useManager(org);
  const navigate = useNavigate();
  const [typed, setTyped] = useState('');
  const [creating, setCreating] = useState(false);
  const [renaming, setRenaming] = useState<Team | null>(null);
  const [deleting, setDeleting] = useState<Team | null>(null);
  const list = useQuery({
    queryKey: teamKeys.list(org ?? ''),
    queryFn: () => fetchAllPages((cursor) => readTeams(org!, cursor), { label: 'teams' }),
    enabled: org !== null,
  });
  const remove = useDeleteTeam(org ?? '', () => setDeleting(null));
  const rows = useMemo(() => (list.data ?? []).filter((t) => matchesTeam(t, typed)), [list.data, typed]);
  let body;
  if (list.isPending) body = <RowSkeletons />;
  else if (list.isError) body = <LoadFailed text="Couldn’t load teams" onRetry={() => void list.refetch()} />;
  else if (!rows.length) body = <p className="px-4 py-3 text-text-secondary">{typed.trim() ? 'No team matches this search.' : 'No teams yet.'}</p>;
  else body = (
    <Table data-table="teams">
      <TableHeader><tr>
        <TableHead>Name</TableHead><TableHead>Members</TableHead><TableHead>Created</TableHead>
        {manager && <TableHead><span className="sr-only">Actions</span></TableHead>}
      </tr></TableHeader>
      <TableBody>
        {rows.map((t) => (
          <TableRow key={t.id} data-team={t.id}>
            <TableCell>
              <Link to="/settings/workspace/teams/$teamId" params={{ teamId: t.id }} className="flex flex-col outline-none focus-visible:underline">
                <span className="font-medium">{teamName(t)}{t.isDefault && <Badge tone="outline" className="ml-2">Everyone</Badge>}</span>
                {t.slug && <span className="text-[0.8125rem] text-text-secondary">{t.slug}</span>}
              </Link>
            </TableCell>
            <TableCell>{typeof t.memberCount === 'number' ? t.memberCount : '—'}</TableCell>
            <TableCell>{shortDate(t.createdAt)}</TableCell>
            {manager && (
              <TableCell className="w-10 text-right">
                <DropdownMenu>
                  <DropdownMenuTrigger asChild>
                    <Button variant="ghost" size="icon-sm" aria-label="Team actions"><MoreHorizontal aria-hidden /></Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent align="end">
                    <DropdownMenuItem onSelect={() => setRenaming(t)}>Rename…</DropdownMenuItem>
                    <DropdownMenuItem onSelect={() => void navigate({ to: '/settings/workspace/teams/$teamId/members', params: { teamId: t.id } })}>Manage members</DropdownMenuItem>
                    {!t.isDefault && (
                      <>
                        <DropdownMenuSeparator />
                        <DropdownMenuItem variant="danger" onSelect={() => setDeleting(t)}>Delete…</DropdownMenuItem>
                      </>
                    )}
                  </DropdownMenuContent>
                </DropdownMenu>
              </TableCell>
            )}
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
  return (
    <SettingsPage slot="teams" title="Teams" description="Group the humans and agents in this organization into teams.">
      <div className="flex items-center gap-2">
        <Input type="search" value={typed} onChange={(e) => setTyped(e.target.value)} placeholder="Search by name or slug" aria-label="Search by name or slug" />
        {manager && <Button onClick={() => setCreating(true)}>New team</Button>}
      </div>
      <SettingsGroup>{body}</SettingsGroup>
      {org && (
        <>
          <NewTeamDialog org={org} open={creating} onOpenChange={setCreating} />
          <RenameDialog org={org} team={renaming} onClose={() => setRenaming(null)} />
          <DeleteTeamDialog team={deleting} busy={remove.busy} onClose={() => setDeleting(null)} onConfirm={() => deleting && void remove.run(deleting)} />
        </>
      )}
    </SettingsPage>
  );
}

function TeamHeading({ team }: { team: Team }) {
  return team.isDefault ? (
    <span className="flex items-center gap-2">
      <Badge tone="outline">Everyone</Badge>
      <span className="text-[0.8125rem] text-text-secondary">Visible to all organization members</span>
    </span>
  ) : team.description ? <span>{team.description}</span> : null;
}

export function TeamScreen({ teamId }: { teamId: string }) {
  const org = useActiveOrgId() ?? '';
  const team = useTeam(org, teamId);
  if (team.isError && isNotFound(team.error)) return <NotFound />;
  const rows: Array<{ title: string; description: string; to: string }> = [
    { title: 'General', description: 'Name, URL slug, and description', to: '/settings/workspace/teams/$teamId/general' },
    { title: 'Members', description: 'Manage the humans and agents on this team', to: '/settings/workspace/teams/$teamId/members' },
  ];
  return (
    <SettingsPage slot="team" title={team.data ? teamName(team.data) : 'Team'} description={team.data ? <TeamHeading team={team.data} /> : undefined}
      back={<BackLink to="/settings/workspace/teams" label="Teams" />}>
      {team.isError ? <SettingsGroup><LoadFailed text="Couldn’t load this team" onRetry={() => void team.refetch()} /></SettingsGroup> : (
        <SettingsGroup>
          {rows.map((r) => (
            <Link key={r.title} to={r.to} params={{ teamId }} className="outline-none hover:bg-surface-hover focus-visible:bg-surface-hover">
              <SettingsRow title={r.title} description={r.description}><ChevronRight className="size-4 text-text-tertiary" aria-hidden="true" /></SettingsRow>
            </Link>
          ))}
        </SettingsGroup>
      )}
    </SettingsPage>
  );
}

export function TeamGeneralScreen({ teamId }: { teamId: string }) {
  const org = useActiveOrgId() ?? '';
  const manager = useManager(org || null);
  const navigate = useNavigate();
  const team = useTeam(org, teamId);
  const [draft, setDraft] = useState<TeamDraft | null>(null);
  const [errors, setErrors] = useState<TeamErrors>({});
  const [busy, setBusy] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const remove = useDeleteTeam(org, () => {
    setDeleting(false);
    void navigate({ to: '/settings/workspace/teams', replace: true });
  });
  const t = team.data;
  useEffect(() => {
    if (t) setDraft({ name: t.name ?? '', slug: t.slug ?? '', description: t.description ?? '' });
  }, [t]);
  if (team.isError && isNotFound(team.error)) return <NotFound />;
  const back = <BackLink to="/settings/workspace/teams/$teamId" params={{ teamId }} label={t ? teamName(t) : 'Team'} />;
  const dirty = t && draft && (draft.name !== (t.name ?? '') || draft.slug !== (t.slug ?? '') || draft.description !== (t.description ?? ''));
  const save = async () => {
    if (!t || !draft) return;
    const found = checkTeam(draft);
    setErrors(found);
    if (Object.keys(found).length) return;
    setBusy(true);
    try {
      const body = teamBody(draft);
      const sent = t.isDefault ? { name: body.name, description: body.description } : body;
      const saved = await api.api.patch<Team>(apiPath('teams', t.id), sent);
      queryClient.setQueryData(teamKeys.team(org, t.id), { ...t, ...sent, ...(saved ?? {}) });
      toast('success', 'Team updated.');
      void refreshTeams(org);
    } catch (e) {
      if (e instanceof ApiServerError && e.status === 409) setErrors({ slug: teamFailure(e) });
      else toast('error', teamFailure(e));
    } finally {
      setBusy(false);
    }
  };
  let body;
  if (team.isPending || !draft) body = <SettingsGroup><RowSkeletons /></SettingsGroup>;
  else if (team.isError || !t) body = <SettingsGroup><LoadFailed text="Couldn’t load this team" onRetry={() => void team.refetch()} /></SettingsGroup>;
  else body = (
    <>
      {!manager && <Notice>{EDIT_FORBIDDEN}</Notice>}
      <SettingsGroup title="General">
        <fieldset disabled={!manager} className="flex flex-col gap-3 px-4 py-4">
          <TeamFields draft={draft} errors={errors} onChange={setDraft} slugLocked={t.isDefault} />
          <div className="flex justify-end">
            <Button disabled={!manager || !dirty || busy} onClick={() => void save()}>{busy ? 'Saving' : 'Save'}</Button>
          </div>
        </fieldset>
      </SettingsGroup>
      {manager && !t.isDefault && (
        <SettingsGroup title="Danger zone">
          <SettingsRow title="Delete team" description="Remove this team. Its members stay in the organization.">
            <Button variant="destructive" size="sm" onClick={() => setDeleting(true)}>Delete team</Button>
          </SettingsRow>
        </SettingsGroup>
      )}
      <DeleteTeamDialog team={deleting ? t : null} busy={remove.busy} onClose={() => setDeleting(false)} onConfirm={() => void remove.run(t)} />
    </>
  );
  return (
    <SettingsPage slot="team-general" title="General" description="Name, URL slug, and description" back={back}>
      {body}
    </SettingsPage>
  );
}

function AddMemberDialog({ org, team, onTeam, open, onOpenChange }: { org: string; team: Team; onTeam: Set<string>; open: boolean; onOpenChange: (o: boolean) => void }) {
  const [kind, setKind] = useState<'human' | 'agent'>('human');
  const [typed, setTyped] = useState('');
  const [q, setQ] = useState('');
  const [adding, setAdding] = useState<string | null>(null);
  useEffect(() => {
    if (open) {
      setTyped('');
      setQ('');
      setKind('human');
    }
  }, [open]);
  useEffect(() => {
    const t = setTimeout(() => setQ(typed), 250);
    return () => clearTimeout(t);
  }, [typed]);
  const candidates = useQuery({
    queryKey: ['orgs', org, 'members', kind, q, 'first'],
    queryFn: async () => (await readMembers(org, kind, q, null)).items,
    enabled: open,
  });
  const rows = (candidates.data ?? []).filter((m) => !onTeam.has(m.id));
  const add = async (id: string) => {
    setAdding(id);
    try {
      await addTeamMember(team.id, id);
      toast('success', 'Added to team.');
      void queryClient.invalidateQueries({ queryKey: teamKeys.members(org, team.id) });
      void refreshTeams(org);
    } catch (e) {
      toast('error', teamFailure(e));
    } finally {
      setAdding(null);
    }
  };
  const none = kind === 'human' ? 'Everyone is already on this team.' : 'Every agent is already on this team.';
  let list;
  if (candidates.isPending) list = <RowSkeletons count={2} />;
  else if (candidates.isError) list = <LoadFailed text="Couldn’t load members" onRetry={() => void candidates.refetch()} />;
  else if (!rows.length) list = <p className="px-1 py-3 text-text-secondary">{q.trim() ? 'No one matches this search.' : none}</p>;
  else list = (
    <ul data-slot="add-candidates" className="flex max-h-72 flex-col divide-y divide-line overflow-y-auto">
      {rows.map((m) => (
        <li key={m.id} data-candidate={m.id} className="flex items-center justify-between gap-3 py-2">
          <span className="flex min-w-0 flex-col">
            <span className="truncate font-medium">{memberName(m)}</span>
            {m.email && <span className="truncate text-[0.8125rem] text-text-secondary">{m.email}</span>}
          </span>
          <Button size="sm" variant="secondary" disabled={adding !== null} onClick={() => void add(m.id)}>Add</Button>
        </li>
      ))}
    </ul>
  );
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="add-team-member">
        <DialogTitle>Add member</DialogTitle>
        <DialogDescription>Add humans or agents to {teamName(team)}.</DialogDescription>
        <Tabs value={kind} onValueChange={(k) => setKind(k as 'human' | 'agent')} className="mt-3 flex flex-col gap-3">
          <TabsList><TabsTrigger value="human">Humans</TabsTrigger><TabsTrigger value="agent">Agents</TabsTrigger></TabsList>
          <Input type="search" value={typed} onChange={(e) => setTyped(e.target.value)} placeholder="Search" aria-label="Search members" />
          <TabsContent value="human">{list}</TabsContent>
          <TabsContent value="agent">{list}</TabsContent>
        </Tabs>
        <DialogFooter><Button variant="ghost" onClick={() => onOpenChange(false)}>Done</Button></DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function TeamMembersScreen({ teamId }: { teamId: string }) {
  const org = useActiveOrgId() ?? '';
  const manager = useManager(org || null);
  const team = useTeam(org, teamId);
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<TeamMember | null>(null);
  const [busy, setBusy] = useState(false);
  const members = useQuery({
    queryKey: teamKeys.members(org, teamId),
    queryFn: () => fetchAllPages((cursor) => readTeamMembers(teamId, cursor), { label: 'team members' }),
    enabled: org !== '',
  });
  if (team.isError && isNotFound(team.error)) return <NotFound />;
  const t = team.data;
  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: teamKeys.members(org, teamId) });
    void refreshTeams(org);
  };
  const write = async (what: () => Promise<unknown>, done: string) => {
    setBusy(true);
    try {
      await what();
      toast('success', done);
      refresh();
      return true;
    } catch (e) {
      toast('error', teamFailure(e));
      return false;
    } finally {
      setBusy(false);
    }
  };
  const onTeam = new Set((members.data ?? []).map((m) => m.memberId));
  const section = (kind: 'human' | 'agent') => {
    const rows = (members.data ?? []).filter((m) => (kind === 'agent' ? m.kind === 'agent' : m.kind !== 'agent'));
    let body;
    if (members.isPending) body = <RowSkeletons count={2} />;
    else if (members.isError) body = <LoadFailed text="Couldn’t load this team’s members" onRetry={() => void members.refetch()} />;
    else if (!rows.length) body = <p className="px-4 py-3 text-text-secondary">{kind === 'human' ? 'No humans on this team yet.' : 'No agents on this team yet.'}</p>;
    else body = (
      <Table data-table={`team-${kind}s`}>
        <TableHeader><tr>
          <TableHead>Name</TableHead><TableHead>Role</TableHead>
          {manager && <TableHead><span className="sr-only">Actions</span></TableHead>}
        </tr></TableHeader>
        <TableBody>
          {rows.map((m) => (
            <TableRow key={m.memberId} data-member={m.memberId}>
              <TableCell>
                <div className="flex flex-col">
                  <span className="font-medium">{m.displayName?.trim() || m.email || 'Unnamed'}</span>
                  {m.email && <span className="text-[0.8125rem] text-text-secondary">{m.email}</span>}
                </div>
              </TableCell>
              <TableCell>{teamRoleLabel(m.role)}</TableCell>
              {manager && (
                <TableCell className="w-10 text-right">
                  <DropdownMenu>
                    <DropdownMenuTrigger asChild>
                      <Button variant="ghost" size="icon-sm" aria-label="Team member actions" disabled={busy}><MoreHorizontal aria-hidden /></Button>
                    </DropdownMenuTrigger>
                    <DropdownMenuContent align="end">
                      {m.role === 'lead'
                        ? <DropdownMenuItem onSelect={() => void write(() => setTeamRole(teamId, m.memberId, 'member'), 'Role updated.')}>Make member</DropdownMenuItem>
                        : <DropdownMenuItem onSelect={() => void write(() => setTeamRole(teamId, m.memberId, 'lead'), 'Role updated.')}>Make lead</DropdownMenuItem>}
                      {!t?.isDefault && (
                        <>
                          <DropdownMenuSeparator />
                          <DropdownMenuItem variant="danger" onSelect={() => setRemoving(m)}>Remove from team</DropdownMenuItem>
                        </>
                      )}
                    </DropdownMenuContent>
                  </DropdownMenu>
                </TableCell>
              )}
            </TableRow>
          ))}
        </TableBody>
      </Table>
    );
    return <SettingsGroup title={kind === 'human' ? 'Humans' : 'Agents'}>{body}</SettingsGroup>;
  };
  return (
    <SettingsPage slot="team-members" title="Members" description="Manage the humans and agents on this team"
      back={<BackLink to="/settings/workspace/teams/$teamId" params={{ teamId }} label={t ? teamName(t) : 'Team'} />}>
      {!manager && <Notice>{EDIT_FORBIDDEN}</Notice>}
      {manager && t && (
        <div className="flex justify-end"><Button onClick={() => setAdding(true)}>Add member</Button></div>
      )}
      {section('human')}
      {section('agent')}
      {t && <AddMemberDialog org={org} team={t} onTeam={onTeam} open={adding} onOpenChange={setAdding} />}
      <ConfirmDialog open={removing !== null} onOpenChange={(o) => !o && setRemoving(null)} busy={busy} destructive title="Remove from team"
        description={removing ? `${removing.displayName?.trim() || 'This member'} will no longer be on ${t ? teamName(t) : 'this team'}.` : undefined}
        confirmLabel="Remove from team"
        onConfirm={() => removing && void write(() => removeTeamMember(teamId, removing.memberId), 'Removed from team.').then((ok) => ok && setRemoving(null))} />
    </SettingsPage>
  );
}
