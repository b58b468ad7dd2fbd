// One task of a space: what it is and who owns it, its steps with their
// runs, its pending gates, its conversation, resuming a workflow that
// stopped partway, and stopping or deleting it.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Link, useNavigate, useParams } from '@tanstack/react-router';
import { api, apiPath, withQuery } from '../../gateway/api';
import { ApiServerError } from '../../gateway/errors';
import { queryClient } from '../../gateway/queryClient';
import { decideGate } from '../../inbox/api';
import { directoryName } from '../../inbox/runtime';
import { relativeTime } from '../../inbox/summary';
import { ApprovalCard } from '../../inbox/ui/ApprovalCard';
import { ownDecisionReceipt } from '../../inbox/gateView';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { useAgentsDirectory } from '../../lib/directory';
import { spaceFullQuery } from '../../lib/spaces';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import type { SpaceRecord } from '../api';
import { readEntry, type Entry } from '../stream';
import { assignTask, deleteTask, entryText, resumePoint, resumeWorkflow, stopTask, taskKey, type Task, type TaskStep } from '../work';
import { STEP_LABELS } from './JobCard';
import { RunDrawer } from './RunDrawer';
import { SpaceFrame } from './SpaceNav';
import { TaskAutomation } from './TaskAutomation';
import { TaskSchedule } from './TaskSchedule';

const ACTIVE = ['active', 'running', 'queued', 'waiting_on_human'];

export function TaskScreen() {
  const { id, taskId } = useParams({ from: '/_app/spaces/$id/tasks/$taskId' });
  const navigate = useNavigate();
  const directory = useAgentsDirectory(true);
  const full = useQuery(spaceFullQuery(id));
  const space = full.data as SpaceRecord | undefined;
  const task = useQuery({ queryKey: taskKey(taskId), queryFn: () => api.api.get<Task>(apiPath('tasks', taskId)), retry: (n, e) => !(e instanceof ApiServerError && e.status === 404) && n < 2 });
  const steps = useQuery({ queryKey: [...taskKey(taskId), 'steps'], queryFn: async () => (await api.api.getList<TaskStep>(apiPath('tasks', taskId, 'steps'))).items });
  const entries = useQuery({
    queryKey: [...taskKey(taskId), 'entries'],
    queryFn: async () => (await api.api.getList<Record<string, unknown>>(apiPath('tasks', taskId, 'entries'))).items.map(readEntry).filter((e): e is Entry => e !== null),
  });
  const gates = useQuery({
    queryKey: [...taskKey(taskId), 'gates'],
    queryFn: async () => (await api.api.getList<{ id: string; kind?: string; summary?: string; question?: string }>(withQuery(apiPath('tasks', taskId, 'gates'), { state: 'pending' }))).items,
  });
  const [drawerRun, setDrawerRun] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<'stop' | 'delete' | null>(null);
  const [busy, setBusy] = useState(false);
  const t = task.data;
  useTitle(t?.title ? `${t.title} · Task` : 'Task');
  const agentName = (agentId: string | undefined | null) => (agentId && directoryName(directory.data, agentId)) || 'Agent';
  const agents = (space?.members ?? []).filter((m) => m.kind === 'agent');
  const refresh = () => void queryClient.invalidateQueries({ queryKey: taskKey(taskId) });

  const act = async (what: 'stop' | 'delete') => {
    setBusy(true);
    try {
      if (what === 'stop') await stopTask(taskId);
      else await deleteTask(taskId);
      setConfirm(null);
      if (what === 'delete') void navigate({ to: '/spaces/$id', params: { id } });
      else refresh();
    } catch {
      toast('error', 'Could not stop that task. Try again.');
    } finally {
      setBusy(false);
    }
  };
  const [resuming, setResuming] = useState(false);
  const resumeAt = t ? resumePoint(t, steps.data ?? []) : null;
  const resume = async () => {
    setResuming(true);
    try {
      await resumeWorkflow(taskId);
      toast('success', 'Workflow resumed');
    } catch (e) {
      toast('error', e instanceof ApiServerError && e.status === 409 ? 'This workflow can’t be resumed — it is running or has finished.' : 'Could not resume this workflow. Try again.');
    } finally {
      setResuming(false);
      refresh();
    }
  };
  const assign = async (agentId: string) => {
    try {
      await assignTask(taskId, agentId);
      refresh();
    } catch {
      toast('error', 'Could not assign that agent. Try again.');
    }
  };

  if (task.error instanceof ApiServerError && task.error.status === 404) {
    return <SpaceFrame spaceId={id} slot="space-task"><p className="flex-1 p-8 text-center text-text-secondary">This task could not be found.</p></SpaceFrame>;
  }
  return (
    <SpaceFrame spaceId={id} channelId={t?.channelId ?? undefined} slot="space-task">
      <div className="flex min-w-0 flex-1 flex-col gap-4 overflow-y-auto px-6 py-4">
        {task.isPending ? <Skeleton className="h-16" /> : t && (
          <header className="flex flex-col gap-1">
            <div className="flex flex-wrap items-center gap-2">
              <h2 className="text-base font-semibold">{t.title || 'Untitled task'}</h2>
              {t.status && <Badge tone={t.status === 'waiting_on_human' ? 'warning' : ACTIVE.includes(t.status) ? 'accent' : 'neutral'}>{t.status.replace(/_/g, ' ')}</Badge>}
              <div className="ml-auto flex gap-1">
                {resumeAt && <Button size="sm" disabled={resuming} onClick={() => void resume()}>{resuming ? 'Resuming…' : 'Resume workflow'}</Button>}
                {ACTIVE.includes(t.status ?? '') && <Button size="sm" variant="secondary" onClick={() => setConfirm('stop')}>Stop</Button>}
                <Button size="sm" variant="ghost" onClick={() => setConfirm('delete')}>Delete</Button>
              </div>
            </div>
            {resumeAt && <p data-slot="task-resume-point" className="text-[0.8125rem] text-text-secondary">Stopped before it finished. Resuming picks up at step {resumeAt.index}: {resumeAt.title}.</p>}
            <div className="flex flex-wrap items-center gap-2 text-[0.8125rem] text-text-secondary">
              <Select aria-label="Assign to…" className="w-48" value={t.assignee?.agentId ?? ''} onChange={(e) => e.target.value && void assign(e.target.value)}
                options={[{ value: '', label: 'unassigned' }, ...agents.map((a) => ({ value: a.id, label: a.displayName ?? a.name ?? agentName(a.id) }))]} />
              {t.threadId && <Link to="/spaces/$id/threads/$threadId" params={{ id, threadId: t.threadId }} className="text-accent hover:underline">Open the conversation</Link>}
            </div>
          </header>
        )}
        {(gates.data ?? []).map((g) => (
          <ApprovalCard key={g.id} variant="inline" title={g.kind === 'elicitation' ? 'Needs your answer' : 'Needs your approval'} description={g.summary ?? g.question}
            onDecide={async (approve) => {
              await decideGate(g.id, approve ? { kind: 'accept' } : { kind: 'reject' });
              refresh();
              return ownDecisionReceipt(approve);
            }} />
        ))}
        {t && <TaskAutomation spaceId={id} task={t} />}
        {t && <TaskSchedule task={t} />}
        <section aria-label="Steps" className="flex flex-col gap-1">
          <h3 className="font-medium">Steps</h3>
          {steps.isPending ? <Skeleton className="h-10" /> : (steps.data ?? []).length === 0 ? <p className="text-text-tertiary">One run, no separate steps.</p> : (
            <ol className="divide-y divide-line rounded-xl border border-line bg-surface">
              {(steps.data ?? []).map((s) => (
                <li key={s.index} data-slot="task-step" className="flex items-center gap-2 px-3 py-2">
                  <span className="w-5 text-right text-text-tertiary">{s.index}.</span>
                  <span className="min-w-0 flex-1 truncate">{s.title}</span>
                  <span className="text-[0.75rem] text-text-tertiary">{s.assignee?.name ?? (s.assignee?.agentId ? agentName(s.assignee.agentId) : '')}</span>
                  <Badge tone={s.status === 'failed' ? 'warning' : s.status === 'done' ? 'accent' : 'neutral'}>{STEP_LABELS[s.status] ?? 'Waiting'}</Badge>
                  {s.runId && <Button size="sm" variant="ghost" onClick={() => setDrawerRun(s.runId!)}>Run details</Button>}
                </li>
              ))}
            </ol>
          )}
        </section>
        <section aria-label="Activity" className="flex flex-col gap-2">
          <h3 className="font-medium">Activity</h3>
          {entries.isPending ? <Skeleton className="h-10" /> : (entries.data ?? []).length === 0 ? <p className="text-text-tertiary">Nothing here yet</p> : (
            <ol className="flex flex-col gap-2">
              {(entries.data ?? []).map((e) => (
                <li key={e.id} data-slot="task-entry" className="text-[0.8125rem]">
                  <span className="font-medium">{e.authorKind === 'agent' ? agentName(e.authorId) : e.authorKind === 'human' ? 'You' : 'System'}</span>{' '}
                  <span className="text-text-tertiary">{relativeTime(e.createdAt, Date.now())}</span>
                  <p className="whitespace-pre-wrap">{entryText(e)}</p>
                </li>
              ))}
            </ol>
          )}
        </section>
        {drawerRun && <RunDrawer runId={drawerRun} open onOpenChange={(o) => !o && setDrawerRun(null)} />}
        <ConfirmDialog open={confirm !== null} onOpenChange={(o) => !o && setConfirm(null)} destructive busy={busy}
          title={confirm === 'delete' ? 'Delete this task?' : 'Cancel this task?'} confirmLabel={confirm === 'delete' ? 'Delete task' : 'Stop task'} cancelLabel="Keep it"
          onConfirm={() => confirm && void act(confirm)} />
      </div>
    </SpaceFrame>
  );
}
