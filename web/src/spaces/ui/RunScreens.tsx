// A run of a space: the run's screen with its job, its details, stop, pause
// and resume.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { useParams, useSearch } from '@tanstack/react-router';
import { ListTree } from 'lucide-react';
import { api, apiPath } from '../../gateway/api';
import { queryClient } from '../../gateway/queryClient';
import { directoryName } from '../../inbox/runtime';
import { readJob } from '../../inbox/jobs';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Skeleton } from '../../kit/Skeleton';
import { useAgentsDirectory } from '../../lib/directory';
import { useStore } from '../../lib/store';
import { toast } from '../../lib/toast';
import { session } from '../../session/session';
import { useTitle } from '../../views/useTitle';
import { fetchRun, runControl, runKey, runTriggerLabel, stopRunQuestion, TERMINAL_RUN } from '../work';
import { RunDrawer } from './RunDrawer';
import { JobCard } from './JobCard';
import { SpaceFrame } from './SpaceNav';

export function RunScreen() {
  const { id, runId } = useParams({ from: '/_app/spaces/$id/runs/$runId' });
  const { job: jobId } = useSearch({ from: '/_app/spaces/$id/runs/$runId' });
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const directory = useAgentsDirectory(true);
  const run = useQuery({ queryKey: runKey(runId), queryFn: () => fetchRun(runId), refetchInterval: (q) => (TERMINAL_RUN.includes(q.state.data?.status ?? '') ? false : 5_000) });
  const job = useQuery({
    queryKey: ['spaces-v2', id, 'jobs', jobId ?? ''],
    queryFn: async () => readJob(await api.api.get<unknown>(apiPath('spaces', id, 'jobs', jobId!))),
    enabled: !!jobId,
  });
  const [drawer, setDrawer] = useState(false);
  const [question, setQuestion] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const agent = (run.data?.agentName || (run.data?.agentId && directoryName(directory.data, run.data.agentId)) || 'Agent').trim();
  useTitle(`${agent} · Run`);
  const control = async (what: 'stop' | 'pause' | 'resume') => {
    setBusy(true);
    try {
      await runControl(runId, what);
      setQuestion(null);
      await queryClient.invalidateQueries({ queryKey: runKey(runId) });
    } catch {
      toast('error', what === 'stop' ? "Couldn't stop this run." : 'Could not update this run. Try again.');
    } finally {
      setBusy(false);
    }
  };
  const status = run.data?.status ?? null;
  const finished = TERMINAL_RUN.includes(status ?? '');
  return (
    <SpaceFrame spaceId={id} slot="space-run">
      <div className="flex min-w-0 flex-1 flex-col gap-3 overflow-y-auto px-6 py-4">
        {run.isPending ? <Skeleton className="h-16" /> : run.isError ? <p className="text-danger">Could not load this run.</p> : (
          <header className="flex flex-wrap items-center gap-2">
            <h2 className="text-base font-semibold">{agent}</h2>
            {status && <Badge tone={status === 'failed' ? 'warning' : finished ? 'neutral' : 'accent'}>{status}</Badge>}
            <span className="text-text-tertiary">{runTriggerLabel(run.data.trigger)}</span>
            <div className="ml-auto flex gap-1">
              <Button size="sm" variant="secondary" onClick={() => setDrawer(true)}><ListTree className="size-3.5" aria-hidden="true" />Run details</Button>
              {!finished && status === 'paused' && <Button size="sm" variant="secondary" disabled={busy} onClick={() => void control('resume')}>Resume</Button>}
              {!finished && status !== 'paused' && <Button size="sm" variant="secondary" disabled={busy} onClick={() => void control('pause')}>Pause</Button>}
              {!finished && (
                <Button size="sm" variant="destructive" disabled={busy} onClick={() => {
                  const q = stopRunQuestion(run.data, agent, memberId);
                  if (q) setQuestion(q);
                  else void control('stop');
                }}>Stop</Button>
              )}
            </div>
          </header>
        )}
        {job.data && <JobCard job={job.data} />}
        <ConfirmDialog open={question !== null} onOpenChange={(o) => !o && setQuestion(null)} title={question ?? ''} confirmLabel="Stop run" cancelLabel="Keep running" destructive busy={busy} onConfirm={() => void control('stop')} />
        <RunDrawer runId={runId} open={drawer} onOpenChange={setDrawer} />
      </div>
    </SpaceFrame>
  );
}
