// Letting an agent watch a connection and bring decisions to the inbox.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link } from '@tanstack/react-router';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { toast } from '../../lib/toast';
import { agentsKey, fetchAgents } from '../../agents/data';
import { watchCandidates, type Connection } from '../catalogue';
import { putWatch, type Watch } from '../data';

export function WatchOffer({ connection, what }: { connection: Connection & { watch?: Watch | null }; what: string }) {
  const [watch, setWatch] = useState<Watch | null>(connection.watch ?? null);
  const [choosing, setChoosing] = useState(false);
  const [declined, setDeclined] = useState(false);
  const agents = useQuery({ queryKey: agentsKey(), queryFn: () => fetchAgents(), enabled: choosing });
  const send = async (agentId: string | null, enabled: boolean) => {
    try {
      const answer = await putWatch(connection.id, { agentId, enabled });
      setWatch(answer.watch);
      setChoosing(false);
      if (enabled) toast('success', `${answer.watch.agentName ?? 'Your agent'} is now watching your ${what}.`);
    } catch {
      toast('error', 'Couldn\'t update watching. Please try again.');
    }
  };
  const on = watch?.enabled === true;
  if (declined && !on) return null;
  return (
    <section data-slot="watch-offer" aria-label="Watching" className="rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3">
      <h3 className="font-medium">Watching</h3>
      <p className="text-[0.8125rem] text-text-secondary">Notices what is new in your connected accounts and brings decisions to your inbox. Actions always wait for your approval.</p>
      {on ? (
        <div className="mt-2 flex items-center gap-3">
          <p>{`${watch?.agentName ?? 'Your agent'} is watching your ${what}`}</p>
          {watch?.lastCheckedAt && <p className="text-[0.8125rem] text-text-tertiary">{`Last checked ${new Date(watch.lastCheckedAt).toLocaleString()}`}</p>}
          <Button size="sm" variant="ghost" onClick={() => void send(watch?.agentId ?? null, false)}>Stop watching</Button>
        </div>
      ) : (
        <div className="mt-2 flex items-center gap-3">
          <p>{watch ? 'Watching is off' : `Let an agent watch your ${what} and bring you decisions.`}</p>
          <Button size="sm" onClick={() => setChoosing(true)}>Start watching</Button>
          {!watch && <Button size="sm" variant="ghost" onClick={() => setDeclined(true)}>No thanks</Button>}
        </div>
      )}
      <Dialog open={choosing} onOpenChange={setChoosing}>
        <DialogContent>
          <DialogTitle>Choose an agent</DialogTitle>
          <DialogDescription>{`Let an agent watch your ${what} and bring you decisions.`}</DialogDescription>
          <ul className="mt-3 flex flex-col gap-1">
            {watchCandidates(agents.data ?? []).map((a) => (
              <li key={a.id}><Button variant="ghost" className="w-full justify-start" onClick={() => void send(a.id, true)}>{a.name}</Button></li>
            ))}
          </ul>
          {agents.data && agents.data.length === 0 && <Button asChild variant="outline"><Link to="/agents/new">Create an agent</Link></Button>}
          <DialogFooter><Button variant="ghost" onClick={() => setChoosing(false)}>Cancel</Button></DialogFooter>
        </DialogContent>
      </Dialog>
    </section>
  );
}
