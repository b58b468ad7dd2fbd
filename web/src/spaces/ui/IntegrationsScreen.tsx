// Which of its members' connections a space may use ("/spaces/$id/integrations"):
// owners and admins allow or stop each one; the others see what is allowed.
import { useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useParams } from '@tanstack/react-router';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { Skeleton } from '../../kit/Skeleton';
import { Switch } from '../../kit/Switch';
import { spaceFullQuery } from '../../lib/spaces';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import {
  fetchIntegrationGrants, fetchMemberConnections, grantConnection, managesMembers, revokeGrant, spaceConnectionsKey, spaceGrantsKey,
  type MemberConnection, type SpaceRecord,
} from '../api';

const connectionName = (c: MemberConnection) => c.displayLabel?.trim() || c.provider?.trim() || 'Integration';

export function IntegrationsScreen() {
  const { id } = useParams({ from: '/_app/spaces/$id/integrations' });
  const qc = useQueryClient();
  const full = useQuery(spaceFullQuery(id));
  const space = full.data as SpaceRecord | undefined;
  useTitle(space ? `Integrations · ${space.name}` : 'Integrations');
  const connections = useQuery({ queryKey: spaceConnectionsKey(id), queryFn: () => fetchMemberConnections(id) });
  const grants = useQuery({ queryKey: spaceGrantsKey(id), queryFn: () => fetchIntegrationGrants(id) });
  const manage = managesMembers(space?.role);
  const [busy, setBusy] = useState<string | null>(null);

  const grantOf = (connectionId: string) => (grants.data ?? []).find((g) => g.connectionId === connectionId) ?? null;
  const toggle = async (c: MemberConnection) => {
    const grant = grantOf(c.id);
    setBusy(c.id);
    try {
      if (grant) await revokeGrant(id, grant.id);
      else await grantConnection(id, c.id);
      toast('success', grant ? `${connectionName(c)} is no longer used here` : `${connectionName(c)} can be used here`);
    } catch {
      toast('error', 'Couldn’t change that. Try again.');
    } finally {
      setBusy(null);
      await qc.invalidateQueries({ queryKey: spaceGrantsKey(id) });
    }
  };
  const failed = connections.isError || grants.isError;
  const list = connections.data ?? [];

  return (
    <section data-slot="space-integrations" className="mx-auto flex w-full max-w-3xl flex-col gap-4 overflow-y-auto px-6 py-6">
      <header className="flex flex-col gap-0.5">
        <h1 className="text-xl font-semibold">Integrations</h1>
        <p className="text-text-secondary">{space ? `Which of its members’ connections the agents of ${space.name} may use.` : 'Which of its members’ connections the agents of this space may use.'}</p>
      </header>
      {connections.isPending || grants.isPending ? (
        <div className="flex flex-col gap-2">{[0, 1].map((i) => <Skeleton key={i} className="h-12" />)}</div>
      ) : failed ? (
        <div data-slot="space-integrations-error" className="flex flex-col items-center gap-2 py-12 text-center">
          <p className="text-text-secondary">Couldn’t load the integrations.</p>
          <Button size="sm" onClick={() => { void connections.refetch(); void grants.refetch(); }}>Try again</Button>
        </div>
      ) : list.length === 0 ? (
        <div className="py-10 text-center">
          <p className="font-medium">No connections to share yet</p>
          <p className="text-text-secondary">Members connect integrations in their own settings; then they can be allowed here.</p>
        </div>
      ) : (
        <ul className="flex flex-col divide-y divide-line rounded-xl border border-line bg-surface">
          {list.map((c) => {
            const name = connectionName(c);
            const granted = grantOf(c.id) !== null;
            return (
              <li key={c.id} data-slot="space-connection" data-connection={c.id} data-granted={granted || undefined} className="flex items-center gap-3 px-3 py-2.5">
                <div className="min-w-0 flex-1">
                  <p className="flex items-center gap-2 font-medium">{name}{c.status === 'needs_reauth' && <Badge tone="warning">Sign-in expired</Badge>}</p>
                  <p className="truncate text-[0.8125rem] text-text-tertiary">{[c.externalAccountLabel, c.memberName && `connected by ${c.memberName}`].filter(Boolean).join(' · ')}</p>
                </div>
                {manage ? (
                  <Switch checked={granted} disabled={busy !== null} aria-label={`Allow ${name} in this space`} onCheckedChange={() => void toggle(c)} />
                ) : (
                  <span className="text-text-secondary">{granted ? 'Allowed' : 'Not allowed'}</span>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
