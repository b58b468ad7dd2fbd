// Members: the organisation's humans and agents (searched, 100 at a time),
// role changes, name, username and e-mail edits, team choices and
// suspensions, invitations by e-mail or link, and the pending invitations.
import { useEffect, useState } from 'react';
import { useInfiniteQuery, useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { MoreHorizontal } from 'lucide-react';
import { api, apiPath, fetchAllPages } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { Badge } from '../../kit/Badge';
import { Checkbox } from '../../kit/Checkbox';
import { Button } from '../../kit/Button';
import { ConfirmDialog, Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '../../kit/DropdownMenu';
import { Field } from '../../kit/Field';
import { Input } from '../../kit/Input';
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from '../../kit/Table';
import { Tabs, TabsContent, TabsList, TabsTrigger } from '../../kit/Tabs';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { session } from '../../session/session';
import { checkMaxUses, isValidEmail } from '../../settings/rules';
import { LoadFailed, RowSkeletons, SettingsGroup, SettingsPage } from '../../settings/ui/Page';
import {
  ALREADY_MEMBER, checkMemberEdit, EDITS, type Invite, inviteUses, LAST_OWNER, type MemberEdit, memberFailure, memberKeys, memberName, type OrgMember,
  readInvites, readMembers, roleLabel, ROLES, shortDate, statusLabel,
} from '../members';
import { addTeamMember, readMemberTeams, readTeams, removeTeamMember, type Team, teamKeys } from '../teams';
import { isManagerRole, type Role, useActiveOrgId, useOrgRecord } from '../org';

function useMembers(org: string, kind: 'human' | 'agent', q: string) {
  return useInfiniteQuery({
    queryKey: memberKeys.list(org, kind, q),
    queryFn: ({ pageParam }) => readMembers(org, kind, q, pageParam),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => (last.pagination.hasMore ? last.pagination.nextCursor : null),
  });
}

const refreshMembers = (org: string) => queryClient.invalidateQueries({ queryKey: memberKeys.all(org) });

/** Choosing one role of a list, each with its hint. */
function RolePicker({ value, onChange, roles = ROLES }: { value: Role; onChange: (r: Role) => void; roles?: typeof ROLES }) {
  return (
    <div role="radiogroup" aria-label="Role" className="flex flex-col gap-1.5">
      {roles.map((r) => (
        <Button key={r.role} role="radio" aria-checked={value === r.role} variant={value === r.role ? 'secondary' : 'ghost'}
          className="h-auto flex-col items-start gap-0.5 py-2 text-left whitespace-normal" onClick={() => onChange(r.role)}>
          <span className="font-medium">{r.label}</span>
          <span className="text-[0.8125rem] font-normal text-text-secondary">{r.hint}</span>
        </Button>
      ))}
    </div>
  );
}

function RoleDialog({ org, target, onClose }: { org: string; target: OrgMember | null; onClose: () => void }) {
  const [role, setRole] = useState<Role>('member');
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (target) setRole((ROLES.find((r) => r.role === target.role)?.role ?? 'member'));
  }, [target]);
  const save = async () => {
    if (!target) return;
    setBusy(true);
    try {
      await api.api.patch(apiPath('orgs', org, 'members', target.id, 'role'), { role });
      toast('success', 'Role updated.');
      onClose();
      void refreshMembers(org);
    } catch (e) {
      toast('error', memberFailure(e, LAST_OWNER));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={target !== null} onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-slot="role-dialog">
        <DialogTitle>Change role</DialogTitle>
        <DialogDescription>{target ? memberName(target) : ''}</DialogDescription>
        <div className="mt-4"><RolePicker value={role} onChange={setRole} /></div>
        <DialogFooter>
          <Button variant="ghost" onClick={onClose}>Cancel</Button>
          <Button disabled={busy || role === target?.role} onClick={() => void save()}>Change role</Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/** One field of a member (name, username or e-mail) edited by an owner or admin. */
function EditDialog({ org, edit, target, onClose }: { org: string; edit: MemberEdit; target: OrgMember | null; onClose: () => void }) {
  const [value, setValue] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (target) {
      setValue(String(target[edit.field] ?? ''));
      setError(null);
    }
  }, [target, edit.field]);
  const save = async () => {
    if (!target) return;
    const check = checkMemberEdit(edit, value);
    if (!check.ok) return setError(check.message);
    setError(null);
    setBusy(true);
    try {
      await api.api.patch(apiPath('orgs', org, 'members', target.id), { [edit.field]: check.value });
      toast('success', edit.saved);
      onClose();
      void refreshMembers(org);
    } catch (e) {
      const text = memberFailure(e, edit.taken);
      if (edit.taken && text === edit.taken) setError(text);
      else toast('error', text);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Dialog open={target !== null} onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-slot={`edit-${edit.field}`}>
        <DialogTitle>{edit.title}</DialogTitle>
        <DialogDescription>{target ? memberName(target) : ''}</DialogDescription>
        <div className="mt-4">
          <Field label={edit.label} hint={edit.hint} error={error}>
            <Input value={value} type={edit.field === 'email' ? 'email' : 'text'} maxLength={edit.max}
              onChange={(e) => setValue(e.target.value)} onKeyDown={(e) => e.key === 'Enter' && void save()} />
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

/** The teams one human is on, checked on and off one at a time; the default team stays checked. */
function TeamsDialog({ org, target, onClose }: { org: string; target: OrgMember | null; onClose: () => void }) {
  const open = target !== null;
  const teams = useQuery({
    queryKey: teamKeys.list(org),
    queryFn: () => fetchAllPages((cursor) => readTeams(org, cursor), { label: 'teams' }),
    enabled: open,
  });
  const mine = useQuery({
    queryKey: teamKeys.ofMember(org, target?.id ?? ''),
    queryFn: async () => new Set((await readMemberTeams(org, target!.id)).items.map((t) => t.id)),
    enabled: open,
  });
  const [pending, setPending] = useState<string | null>(null);
  const toggle = async (team: Team, on: boolean) => {
    if (!target || team.isDefault) return;
    setPending(team.id);
    try {
      if (on) await addTeamMember(team.id, target.id);
      else await removeTeamMember(team.id, target.id);
      toast('success', on ? 'Added to team.' : 'Removed from team.');
      queryClient.setQueryData<Set<string>>(teamKeys.ofMember(org, target.id), (was) => {
        const next = new Set(was);
        if (on) next.add(team.id);
        else next.delete(team.id);
        return next;
      });
      void queryClient.invalidateQueries({ queryKey: teamKeys.all(org) });
    } catch (e) {
      toast('error', memberFailure(e));
    } finally {
      setPending(null);
    }
  };
  let body;
  if (teams.isPending || mine.isPending) body = <RowSkeletons count={2} />;
  else if (teams.isError || mine.isError) body = <LoadFailed text="Couldn’t load teams" onRetry={() => { void teams.refetch(); void mine.refetch(); }} />;
  else if (!teams.data.length) body = <p className="py-3 text-text-secondary">This organization has no teams yet.</p>;
  else body = (
    <ul data-slot="member-teams" className="flex max-h-72 flex-col overflow-y-auto">
      {teams.data.map((t) => {
        const checked = t.isDefault === true || mine.data.has(t.id);
        return (
          <li key={t.id}>
            <label className="flex items-center gap-3 rounded-[var(--wendral-radius)] px-2 py-2 hover:bg-surface-hover">
              <Checkbox checked={checked} disabled={t.isDefault === true || pending !== null} aria-label={t.name ?? t.slug ?? t.id}
                onCheckedChange={(c) => void toggle(t, c === true)} />
              <span className="flex min-w-0 flex-col">
                <span className="font-medium">{t.name ?? t.slug}</span>
                {t.isDefault && <span className="text-[0.8125rem] text-text-secondary">Everyone is on this team.</span>}
              </span>
            </label>
          </li>
        );
      })}
    </ul>
  );
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent data-slot="member-teams-dialog">
        <DialogTitle>Manage teams</DialogTitle>
        <DialogDescription>{target ? memberName(target) : ''}</DialogDescription>
        <div className="mt-4">{body}</div>
        <DialogFooter><Button variant="ghost" onClick={onClose}>Done</Button></DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function Humans({ org, q, manager }: { org: string; q: string; manager: boolean }) {
  const me = useStore(session, (s) => s.member?.id ?? null);
  const list = useMembers(org, 'human', q);
  const [roleOf, setRoleOf] = useState<OrgMember | null>(null);
  const [editing, setEditing] = useState<{ edit: MemberEdit; target: OrgMember } | null>(null);
  const [teamsOf, setTeamsOf] = useState<OrgMember | null>(null);
  const [suspending, setSuspending] = useState<OrgMember | null>(null);
  const [busy, setBusy] = useState(false);
  const suspended = suspending?.status === 'suspended';
  const suspend = async () => {
    if (!suspending) return;
    setBusy(true);
    try {
      await api.api.post(apiPath('orgs', org, 'members', suspending.id, suspended ? 'unsuspend' : 'suspend'));
      toast('success', suspended ? 'Member reinstated.' : 'Member suspended.');
      setSuspending(null);
      void refreshMembers(org);
    } catch (e) {
      toast('error', memberFailure(e));
    } finally {
      setBusy(false);
    }
  };
  const rows = list.data?.pages.flatMap((p) => p.items) ?? [];
  let body;
  if (list.isPending) body = <RowSkeletons />;
  else if (list.isError) body = <LoadFailed text="Couldn’t load members" onRetry={() => void list.refetch()} />;
  else if (!rows.length) body = <p className="px-4 py-3 text-text-secondary">{q.trim() ? 'No one matches this search.' : 'No members yet.'}</p>;
  else body = (
    <Table data-table="humans">
      <TableHeader><tr>
        <TableHead>Name</TableHead><TableHead>Role</TableHead><TableHead>Status</TableHead><TableHead>Joined</TableHead><TableHead>Last active</TableHead>
        {manager && <TableHead><span className="sr-only">Actions</span></TableHead>}
      </tr></TableHeader>
      <TableBody>
        {rows.map((m) => (
          <TableRow key={m.id} data-member={m.id}>
            <TableCell>
              <div className="flex flex-col">
                <span className="font-medium">{memberName(m)}{m.id === me && <Badge tone="outline" className="ml-2">You</Badge>}</span>
                {m.email && <span className="text-[0.8125rem] text-text-secondary">{m.email}</span>}
              </div>
            </TableCell>
            <TableCell>{roleLabel(m.role)}</TableCell>
            <TableCell>{statusLabel(m.status)}</TableCell>
            <TableCell>{shortDate(m.joinedAt ?? m.createdAt)}</TableCell>
            <TableCell>{shortDate(m.lastActiveAt, 'Never')}</TableCell>
            {manager && (
              <TableCell className="w-10 text-right">
                <DropdownMenu>
                  <DropdownMenuTrigger asChild>
                    <Button variant="ghost" size="icon-sm" aria-label="Member actions"><MoreHorizontal aria-hidden /></Button>
                  </DropdownMenuTrigger>
                  <DropdownMenuContent align="end">
                    <DropdownMenuItem onSelect={() => setRoleOf(m)}>Change role…</DropdownMenuItem>
                    {EDITS.map((edit) => (
                      <DropdownMenuItem key={edit.field} onSelect={() => setEditing({ edit, target: m })}>{edit.action}</DropdownMenuItem>
                    ))}
                    <DropdownMenuItem onSelect={() => setTeamsOf(m)}>Manage teams…</DropdownMenuItem>
                    {m.id !== me && (
                      <DropdownMenuItem variant={m.status === 'suspended' ? undefined : 'danger'} onSelect={() => setSuspending(m)}>
                        {m.status === 'suspended' ? 'Unsuspend human…' : 'Suspend human…'}
                      </DropdownMenuItem>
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
    <SettingsGroup title="Humans" footer={list.hasNextPage ? (
      <Button variant="secondary" size="sm" disabled={list.isFetchingNextPage} onClick={() => void list.fetchNextPage()}>Load more</Button>
    ) : undefined}>
      {body}
      <RoleDialog org={org} target={roleOf} onClose={() => setRoleOf(null)} />
      <EditDialog org={org} edit={editing?.edit ?? EDITS[0]} target={editing?.target ?? null} onClose={() => setEditing(null)} />
      <TeamsDialog org={org} target={teamsOf} onClose={() => setTeamsOf(null)} />
      <ConfirmDialog open={suspending !== null} onOpenChange={(o) => !o && setSuspending(null)} busy={busy} destructive={!suspended}
        title={suspended ? 'Unsuspend member' : 'Suspend member'}
        description={suspending ? (suspended ? `${memberName(suspending)} will be able to sign in again.` : `${memberName(suspending)} will be signed out and unable to sign in until reinstated.`) : undefined}
        confirmLabel={suspended ? 'Unsuspend member' : 'Suspend member'} onConfirm={() => void suspend()} />
    </SettingsGroup>
  );
}

function Agents({ org, q }: { org: string; q: string }) {
  const list = useMembers(org, 'agent', q);
  const rows = list.data?.pages.flatMap((p) => p.items) ?? [];
  let body;
  if (list.isPending) body = <RowSkeletons count={2} />;
  else if (list.isError) body = <LoadFailed text="Couldn’t load agents" onRetry={() => void list.refetch()} />;
  else if (!rows.length) body = <p className="px-4 py-3 text-text-secondary">{q.trim() ? 'No agent matches this search.' : 'No agents yet.'}</p>;
  else body = (
    <Table data-table="agents">
      <TableHeader><tr>
        <TableHead>Name</TableHead><TableHead>Autonomy</TableHead><TableHead>Status</TableHead><TableHead>Last active</TableHead>
        <TableHead><span className="sr-only">Open</span></TableHead>
      </tr></TableHeader>
      <TableBody>
        {rows.map((a) => (
          <TableRow key={a.id} data-member={a.id}>
            <TableCell className="font-medium">{memberName(a)}</TableCell>
            <TableCell className="capitalize">{a.autonomy ?? '—'}</TableCell>
            <TableCell>{statusLabel(a.status)}</TableCell>
            <TableCell>{shortDate(a.lastActiveAt, 'Never')}</TableCell>
            <TableCell className="text-right">
              <Button asChild variant="link" size="sm"><Link to="/agents/$id" params={{ id: a.id }}>Open agent</Link></Button>
            </TableCell>
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
  return (
    <SettingsGroup title="Agents" footer={list.hasNextPage ? (
      <Button variant="secondary" size="sm" disabled={list.isFetchingNextPage} onClick={() => void list.fetchNextPage()}>Load more</Button>
    ) : undefined}>
      {body}
    </SettingsGroup>
  );
}

const INVITE_ROLES = ROLES.filter((r) => r.role !== 'owner');

function InviteDialog({ org, open, onOpenChange }: { org: string; open: boolean; onOpenChange: (o: boolean) => void }) {
  const [tab, setTab] = useState('email');
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<Role>('member');
  const [maxUses, setMaxUses] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [link, setLink] = useState<{ url: string; role: Role } | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setEmail('');
    setRole('member');
    setMaxUses('');
    setError(null);
    setLink(null);
  }, [open]);
  const send = async () => {
    const to = email.trim();
    if (!isValidEmail(to)) return setError('Enter a valid email address.');
    setError(null);
    setBusy(true);
    try {
      await api.api.post(apiPath('orgs', org, 'invites'), { kind: 'email', email: to, role });
      toast('success', `Invitation sent to ${to}.`);
      void queryClient.invalidateQueries({ queryKey: memberKeys.invites(org) });
      onOpenChange(false);
    } catch (e) {
      toast('error', memberFailure(e, ALREADY_MEMBER));
    } finally {
      setBusy(false);
    }
  };
  const create = async () => {
    const uses = checkMaxUses(maxUses);
    if (!uses.ok) return setError(uses.message);
    setError(null);
    setBusy(true);
    try {
      const answer = await api.api.post<{ invite?: Invite } & Invite>(apiPath('orgs', org, 'invites'), { kind: 'link', role, maxUses: uses.value });
      const url = answer?.invite?.url ?? answer?.url;
      if (typeof url !== 'string' || !/^https?:\/\//.test(url)) throw new Error('the invitation has no link');
      setLink({ url, role });
      void queryClient.invalidateQueries({ queryKey: memberKeys.invites(org) });
    } catch (e) {
      toast('error', memberFailure(e));
    } finally {
      setBusy(false);
    }
  };
  const copy = async () => {
    if (!link) return;
    try {
      await navigator.clipboard.writeText(link.url);
      toast('success', 'Link copied.');
    } catch {
      toast('error', 'Could not copy the link. Select it and copy it by hand.');
    }
  };
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent data-slot="invite-dialog">
        <DialogTitle>Invite humans</DialogTitle>
        <DialogDescription className="sr-only">Invite by e-mail or with a link.</DialogDescription>
        <Tabs value={tab} onValueChange={(t) => { setTab(t); setError(null); }} className="mt-3 flex flex-col gap-4">
          <TabsList><TabsTrigger value="email">Email</TabsTrigger><TabsTrigger value="link">Invite link</TabsTrigger></TabsList>
          <TabsContent value="email" className="flex flex-col gap-3">
            <label className="flex flex-col gap-1">
              <span className="text-[0.8125rem] text-text-secondary">Email address</span>
              <Input type="email" value={email} aria-invalid={error ? true : undefined} onChange={(e) => setEmail(e.target.value)}
                onKeyDown={(e) => e.key === 'Enter' && void send()} placeholder="name@example.com" />
            </label>
            <RolePicker value={role} onChange={setRole} roles={INVITE_ROLES} />
          </TabsContent>
          <TabsContent value="link" className="flex flex-col gap-3">
            {link ? (
              <div data-slot="invite-link" className="flex flex-col gap-2">
                <p className="text-text-secondary">Anyone with this link can join as {roleLabel(link.role)}. Copy it now — it won't be shown again.</p>
                <div className="flex gap-2">
                  <Input readOnly value={link.url} aria-label="Invite link" onFocus={(e) => e.currentTarget.select()} />
                  <Button variant="secondary" onClick={() => void copy()}>Copy</Button>
                </div>
              </div>
            ) : (
              <>
                <RolePicker value={role} onChange={setRole} roles={INVITE_ROLES} />
                <label className="flex flex-col gap-1">
                  <span className="text-[0.8125rem] text-text-secondary">Max uses</span>
                  <Input inputMode="numeric" value={maxUses} placeholder="Unlimited" aria-invalid={error ? true : undefined} onChange={(e) => setMaxUses(e.target.value)} />
                </label>
              </>
            )}
          </TabsContent>
        </Tabs>
        {error && <p role="alert" className="mt-2 text-[0.8125rem] text-danger">{error}</p>}
        <DialogFooter>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>{link ? 'Done' : 'Cancel'}</Button>
          {tab === 'email' && <Button disabled={busy} onClick={() => void send()}>Send invite</Button>}
          {tab === 'link' && !link && <Button disabled={busy} onClick={() => void create()}>Create link</Button>}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function PendingInvites({ org }: { org: string }) {
  const list = useQuery({ queryKey: memberKeys.invites(org), queryFn: () => readInvites(org) });
  const revoke = async (invite: Invite) => {
    try {
      await api.api.delete(apiPath('orgs', org, 'invites', invite.id));
      toast('success', 'Invitation revoked.');
      void list.refetch();
    } catch (e) {
      toast('error', memberFailure(e));
    }
  };
  const rows = list.data?.items ?? [];
  let body;
  if (list.isPending) body = <RowSkeletons count={1} />;
  else if (list.isError) body = <LoadFailed text="Couldn’t load invitations" onRetry={() => void list.refetch()} />;
  else if (!rows.length) body = <p className="px-4 py-3 text-text-secondary">No pending invitations.</p>;
  else body = (
    <Table data-table="invites">
      <TableBody>
        {rows.map((i) => (
          <TableRow key={i.id} data-invite={i.id}>
            <TableCell className="font-medium">{i.email ?? 'Invite link'}</TableCell>
            <TableCell>{roleLabel(i.role)}</TableCell>
            <TableCell>{inviteUses(i)}</TableCell>
            <TableCell>{i.expiresAt ? `Expires ${shortDate(i.expiresAt)}` : ''}</TableCell>
            <TableCell className="text-right">
              <Button variant="ghost" size="sm" onClick={() => void revoke(i)}>Revoke invitation</Button>
            </TableCell>
          </TableRow>
        ))}
      </TableBody>
    </Table>
  );
  return <SettingsGroup title="Pending invitations">{body}</SettingsGroup>;
}

export function MembersScreen() {
  const orgId = useActiveOrgId();
  const record = useOrgRecord(orgId);
  const [typed, setTyped] = useState('');
  const [q, setQ] = useState('');
  const [inviting, setInviting] = useState(false);
  useEffect(() => {
    const t = setTimeout(() => setQ(typed), 250);
    return () => clearTimeout(t);
  }, [typed]);
  const manager = isManagerRole(record.data?.callerRole);
  return (
    <SettingsPage slot="members" title="Members" description="The humans and agents in this organization.">
      <div className="flex items-center gap-2">
        <Input type="search" value={typed} onChange={(e) => setTyped(e.target.value)} placeholder="Search by name or email" aria-label="Search by name or email" />
        {manager && <Button onClick={() => setInviting(true)}>Invite</Button>}
      </div>
      {orgId && (
        <>
          <Humans org={orgId} q={q} manager={manager} />
          <Agents org={orgId} q={q} />
          {manager && <PendingInvites org={orgId} />}
          <InviteDialog org={orgId} open={inviting} onOpenChange={setInviting} />
        </>
      )}
    </SettingsPage>
  );
}
