// A space job: its steps with their states, who planned it, and the gate a
// step waits on as an approval card.
import { useState } from 'react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ApprovalCard } from '../../inbox/ui/ApprovalCard';
import { decideGate } from '../../inbox/api';
import type { Job, JobStep } from '../../inbox/jobs';
import { RunDrawer } from './RunDrawer';

export const STEP_LABELS: Record<string, string> = {
  pending: 'Waiting', running: 'Working', waiting_approval: 'Needs approval', waiting_answer: 'Needs an answer', done: 'Done',
  failed: 'Couldn’t finish', cancelled: 'Stopped', stopped_early: 'Stopped early', skipped: 'Skipped', not_run: 'Not run',
};

function StepRow({ step, onRunDetails }: { step: JobStep; onRunDetails: (runId: string) => void }) {
  const gate = step.pendingGate;
  return (
    <li data-slot="job-step" data-status={step.status} className="flex flex-col gap-1 py-1.5">
      <div className="flex items-center gap-2">
        <span className="w-5 text-right text-text-tertiary">{step.index}.</span>
        <span className="min-w-0 flex-1 truncate">{step.title}</span>
        <Badge tone={step.status === 'failed' ? 'warning' : step.status === 'done' ? 'accent' : 'neutral'}>{STEP_LABELS[step.status] ?? 'Waiting'}</Badge>
        {step.runId && <Button size="sm" variant="ghost" onClick={() => onRunDetails(step.runId!)}>Run details</Button>}
      </div>
      {step.lastActivity && step.status === 'running' && <p className="pl-7 text-[0.75rem] text-text-tertiary">Using {step.lastActivity.toolName}</p>}
      {gate?.gateId && (step.status === 'waiting_approval' || step.status === 'waiting_answer') && (
        <div className="pl-7">
          <ApprovalCard variant="inline" title={step.status === 'waiting_answer' ? 'Needs your answer' : 'Needs your approval'} description={gate.summary ?? gate.question}
            waiting={gate.viewerCanDecide === false ? `Waiting on ${gate.owner ?? 'the owner'} to approve` : null}
            onDecide={async (approve) => {
              await decideGate(gate.gateId, approve ? { kind: 'accept' } : { kind: 'reject' });
              return true;
            }} />
        </div>
      )}
    </li>
  );
}

export function JobCard({ job }: { job: Job }) {
  const done = job.steps.filter((s) => s.status === 'done').length;
  const [runId, setRunId] = useState<string | null>(null);
  return (
    <article data-slot="job-card" data-job={job.id} className="flex flex-col gap-1 rounded-xl border border-line bg-surface p-3">
      <header className="flex items-center gap-2">
        <h3 className="font-medium">Job: {job.title}</h3>
        <span className="ml-auto text-[0.75rem] text-text-tertiary">{done} of {job.steps.length} done</span>
      </header>
      <p className="text-[0.75rem] text-text-tertiary">
        {job.askedBy?.name ? `Asked by ${job.askedBy.name}` : ''}{job.askedBy?.name && job.composedBy ? ' · ' : ''}{job.composedBy ? `Planned by ${job.composedBy.agentName ?? 'an agent'}` : ''}
      </p>
      <ul className="divide-y divide-line">{job.steps.map((s) => <StepRow key={s.index} step={s} onRunDetails={setRunId} />)}</ul>
      {runId && <RunDrawer runId={runId} open onOpenChange={(o) => !o && setRunId(null)} />}
    </article>
  );
}
