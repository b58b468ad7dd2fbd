// The members of a space and their roles ("/spaces/$id/members"): owners and
// admins change roles, remove members and add the organisation's agents; the
// others see the list.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useParams } from '@tanstack/react-router';
import { UserPlus } from 'lucide-react';
import { Avatar } from '../../kit/Avatar';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { spaceFullQuery } from '../../lib/spaces';
import { agentName, useAgentsDirectory } from '../../lib/directory';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import {
  addSpaceMember, fetchSpaceMembers, managesMembers, removeSpaceMember, ROLE_LABELS, setSpaceMemberRole, spaceMembersKey,
  type SpaceMember, type SpaceRecord,
} from '../api';

const memberName = (m: SpaceMember) => m.displayName?.trim() || m.name?.trim() || (m.kind === 'agent' ? 'Agent' : 'Member');
// Roles another member can be given here; the owner's role is not changed from this list.
const ROLE_CHOICES = ['admin', 'member', 'viewer'].map((value) => ({ value, label: ROLE_LABELS[value] }));

export function MembersScreen() {
  const { id } = useParams({ from: '/_app/spaces/$id/members/' });
  const qc = useQueryClient();
  const full = useQuery(spaceFullQuery(id));
  const space = full.data as SpaceRecord | undefined;
  useTitle(space ? `Members · ${space.name}` : 'Members');
  const members = useQuery({ queryKey: spaceMembersKey(id), queryFn: () => fetchSpaceMembers(id) });
  const manage = managesMembers(space?.role);
  const directory = useAgentsDirectory(manage);
  const [adding, setAdding] = useState('');
  const [busy, setBusy] = useState<string | null>(null);
  const [removing, setRemoving] = useState<SpaceMember | null>(null);

  const list = members.data ?? [];
  const candidates = (directory.data ?? []).filter((a) => !list.some((m) => m.id === a.id));
  const refresh = () => qc.invalidateQueries({ queryKey: spaceMembersKey(id) });
  const run = async (key: string, work: () => Promise<unknown>, failure: string, done?: string) => {
    setBusy(key);
    try {
      await work();
      if (done) toast('success', done);
    } catch {
      toast('error', failure);
    } finally {
      setBusy(null);
      await refresh();
    }
  };

  return (
    <section data-slot="space-members" className="mx-auto flex w-full max-w-3xl flex-col gap-4 overflow-y-auto px-6 py-6">
      <header className="flex flex-col gap-0.5">
        <h1 className="flex items-center gap-2 text-xl font-semibold">Members{list.length > 0 && <span className="text-base font-normal text-text-tertiary">{list.length}</span>}</h1>
        {space && <p className="text-text-secondary">{space.name}</p>}
      </header>
      {manage && (
        <div className="flex items-center gap-2">
          <Select aria-label="Agent to add" className="max-w-64" value={adding} onChange={(e) => setAdding(e.target.value)}
            options={[{ value: '', label: candidates.length ? 'Choose an agent…' : 'Every agent is a member' }, ...candidates.map((a) => ({ value: a.id, label: agentName(a) }))]} />
          <Button size="sm" disabled={!adding || busy !== null}
            onClick={() => void run('add', () => addSpaceMember(id, adding, 'agent'), 'Could not add that agent. Try again.').then(() => setAdding(''))}>
            <UserPlus className="size-3.5" aria-hidden="true" />Add to space
          </Button>
        </div>
      )}
      {members.isPending ? (
        <div className="flex flex-col gap-2">{[0, 1, 2].map((i) => <Skeleton key={i} className="h-10" />)}</div>
      ) : members.isError ? (
        <div data-slot="space-members-error" className="flex flex-col items-center gap-2 py-12 text-center">
          <p className="text-text-secondary">Could not load the members.</p>
          <Button size="sm" onClick={() => void members.refetch()}>Try again</Button>
        </div>
      ) : list.length === 0 ? (
        <p className="py-10 text-center text-text-secondary">No members yet</p>
      ) : (
        <ul className="flex flex-col divide-y divide-line rounded-xl border border-line bg-surface">
          {list.map((m) => {
            const name = memberName(m);
            const owner = m.role === 'owner';
            return (
              <li key={m.id} data-slot="space-member" data-member={m.id} className="flex items-center gap-3 px-3 py-2">
                <Avatar name={name} size={24} />
                <span className="min-w-0 flex-1 truncate">{name}</span>
                {m.kind === 'agent' && <Badge>Agent</Badge>}
                {manage && !owner ? (
                  <>
                    <Select aria-label={`Role of ${name}`} className="w-32" value={m.role ?? 'member'} disabled={busy !== null}
                      options={ROLE_CHOICES}
                      onChange={(e) => { const role = e.target.value; void run(m.id, () => setSpaceMemberRole(id, m.id, role), 'Could not change that role. Try again.'); }} />
                    <Button size="sm" variant="ghost" disabled={busy !== null} onClick={() => setRemoving(m)}>Remove</Button>
                  </>
                ) : (
                  <span className="text-text-secondary">{ROLE_LABELS[m.role ?? ''] ?? 'Member'}</span>
                )}
              </li>
            );
          })}
        </ul>
      )}
      <ConfirmDialog open={removing !== null} onOpenChange={(open) => { if (!open) setRemoving(null); }}
        title={removing ? `Remove ${memberName(removing)} from ${space?.name ?? 'this space'}?` : ''}
        description="They lose access to its channels, conversations and files." confirmLabel="Remove" destructive busy={busy !== null}
        onConfirm={() => {
          const m = removing;
          setRemoving(null);
          if (m) void run(m.id, () => removeSpaceMember(id, m.id), 'Could not remove that member. Try again.', `${memberName(m)} removed`);
        }} />
    </section>
  );
}
