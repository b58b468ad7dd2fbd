// A space job: its steps with their states, who asked and who planned it,
// the gate a step waits on as an approval card, and a stop for all of it.
import { useState } from 'react';
import { ChevronRight, FileText } from 'lucide-react';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from '../../kit/Collapsible';
import { ConfirmDialog } from '../../kit/Dialog';
import { toast } from '../../lib/toast';
import { useStore } from '../../lib/store';
import { session } from '../../session/session';
import { ApprovalCard } from '../../inbox/ui/ApprovalCard';
import { decideGate } from '../../inbox/api';
import { deciderOf, ownDecisionReceipt, receiptText } from '../../inbox/gateView';
import { jobFold, jobTeam, stepActivity, stepSlot, stoppableRuns, type Job, type JobStep } from '../../inbox/jobs';
import { postThreadEntry, runControl } from '../work';
import { RunDrawer } from './RunDrawer';

export const STEP_LABELS: Record<string, string> = {
  pending: 'Waiting', running: 'Working', waiting_approval: 'Needs approval', waiting_answer: 'Needs an answer', done: 'Done',
  failed: 'Couldn’t finish', cancelled: 'Stopped', stopped_early: 'Stopped early', skipped: 'Skipped', not_run: 'Not run',
};

function AskAgain({ step, threadId }: { step: JobStep; threadId: string | null | undefined }) {
  const [asked, setAsked] = useState(false);
  const agent = step.assignee?.name ?? 'the agent';
  const ask = async () => {
    if (!threadId) return toast('normal', `The run has ended — ask ${agent} in chat.`);
    try {
      await postThreadEntry(threadId, { text: `Please ask again: ${step.title}`, mentions: step.assignee?.agentId ? [step.assignee.agentId] : [] });
      setAsked(true);
      toast('success', `Asked ${agent} again`);
    } catch {
      toast('error', 'Couldn’t reach the agent. Try again.');
    }
  };
  return (
    <p data-slot="job-gate-receipt" className="flex items-center gap-2 text-[0.75rem] text-text-tertiary">
      {receiptText({ state: 'expired' })}
      {!asked && <Button size="sm" variant="link" className="h-auto px-0 text-[0.75rem]" onClick={() => void ask()}>Ask again</Button>}
    </p>
  );
}

function StepGate({ step, memberId, threadId }: { step: JobStep; memberId: string | null; threadId: string | null | undefined }) {
  const gate = step.pendingGate;
  const waitingStep = step.status === 'waiting_approval' || step.status === 'waiting_answer';
  if (gate?.gateId && waitingStep) {
    if (gate.state === 'expired') return <AskAgain step={step} threadId={threadId} />;
    return (
      <ApprovalCard variant="inline" title={step.status === 'waiting_answer' ? 'Needs your answer' : 'Needs your approval'} description={gate.summary ?? gate.question}
        command={gate.command} commandLabel="Shell command" expiresAt={gate.expiresAt}
        waiting={gate.viewerCanDecide === false ? `Waiting on ${gate.owner ?? 'the owner'} to approve` : null}
        onDecide={async (approve) => {
          await decideGate(gate.gateId, approve ? { kind: 'accept' } : { kind: 'reject' });
          return ownDecisionReceipt(approve);
        }} />
    );
  }
  const last = step.lastGate;
  if (!last?.state) return null;
  const text = receiptText({ state: last.state, by: deciderOf(last, memberId), notRun: step.status === 'not_run' || step.status === 'skipped' });
  return text ? <p data-slot="job-gate-receipt" className="text-[0.75rem] text-text-tertiary">{text}</p> : null;
}

function StepRow({ step, memberId, threadId, onRunDetails }: { step: JobStep; memberId: string | null; threadId: string | null | undefined; onRunDetails: (runId: string) => void }) {
  const activity = stepActivity(step);
  const slot = stepSlot(step);
  return (
    <li data-slot="job-step" data-status={step.status} className="flex flex-col gap-1 py-1.5">
      <div className="flex items-center gap-2">
        <span className="w-5 text-right text-text-tertiary">{step.index}.</span>
        <span className="min-w-0 flex-1 truncate">{step.title}</span>
        {step.assignee?.name && <span className="text-[0.75rem] text-text-tertiary">{step.assignee.name}</span>}
        <Badge tone={step.status === 'failed' ? 'warning' : step.status === 'done' ? 'accent' : 'neutral'}>{STEP_LABELS[step.status] ?? 'Waiting'}</Badge>
        {step.runId && <Button size="sm" variant="ghost" onClick={() => onRunDetails(step.runId!)}>Run details</Button>}
      </div>
      {(activity || slot) && <p data-slot="job-step-activity" className="pl-7 text-[0.75rem] text-text-tertiary">{activity ?? slot}</p>}
      {step.files && step.files.length > 0 && (
        <ul className="flex flex-wrap gap-1.5 pl-7" aria-label="Files">
          {step.files.map((f) => (
            <li key={f.id ?? f.name} className="inline-flex items-center gap-1 rounded-[var(--wendral-radius)] border border-line px-1.5 py-0.5 text-[0.75rem]">
              <FileText className="size-3" aria-hidden="true" />{f.name}
            </li>
          ))}
        </ul>
      )}
      <div className="pl-7"><StepGate step={step} memberId={memberId} threadId={threadId} /></div>
    </li>
  );
}

export function JobCard({ job, now = Date.now() }: { job: Job; now?: number }) {
  const done = job.steps.filter((s) => s.status === 'done').length;
  const memberId = useStore(session, (s) => s.member?.id ?? null);
  const [runId, setRunId] = useState<string | null>(null);
  const [open, setOpen] = useState(true);
  const [asking, setAsking] = useState(false);
  const [stopping, setStopping] = useState(false);
  const team = jobTeam(job);
  const runs = stoppableRuns(job);
  const stop = async () => {
    setStopping(true);
    const results = await Promise.allSettled(runs.map((r) => runControl(r, 'stop')));
    setStopping(false);
    setAsking(false);
    if (results.some((r) => r.status === 'rejected')) toast('error', 'Couldn\'t stop this run.');
  };
  return (
    <article data-slot="job-card" data-job={job.id} className="flex flex-col gap-1 rounded-xl border border-line bg-surface p-3">
      <Collapsible open={open} onOpenChange={setOpen}>
        <header className="flex items-center gap-2">
          <CollapsibleTrigger asChild>
            <Button size="sm" variant="ghost" className="size-6 p-0" aria-label={open ? 'Fold the job' : 'Unfold the job'}>
              <ChevronRight className={cn('size-4 transition-transform', open && 'rotate-90')} aria-hidden="true" />
            </Button>
          </CollapsibleTrigger>
          <h3 className="min-w-0 flex-1 truncate font-medium">Job: {job.title}</h3>
          <span data-slot="job-progress" className="text-[0.75rem] text-text-tertiary">{done} of {job.steps.length} done</span>
          {runs.length > 0 && <Button size="sm" variant="secondary" onClick={() => setAsking(true)}>Stop</Button>}
        </header>
        {!open && <p data-slot="job-fold" className="pl-8 text-[0.75rem] text-text-tertiary">{jobFold(job, now)}</p>}
        <CollapsibleContent>
          <p className="pl-8 text-[0.75rem] text-text-tertiary">
            {[job.askedBy?.name ? `Asked by ${job.askedBy.name}` : null, job.composedBy ? `Planned by ${job.composedBy.agentName ?? 'an agent'}` : null].filter(Boolean).join(' · ')}
          </p>
          {team.length > 0 && (
            <p data-slot="job-team" className="pl-8 text-[0.75rem] text-text-tertiary">The team on this job: {team.join(', ')}</p>
          )}
          <ul className="divide-y divide-line">{job.steps.map((s) => <StepRow key={s.index} step={s} memberId={memberId} threadId={job.threadId} onRunDetails={setRunId} />)}</ul>
        </CollapsibleContent>
      </Collapsible>
      <ConfirmDialog open={asking} onOpenChange={setAsking} destructive busy={stopping} title={`Stop all of “${job.title}”?`} description="Every running step stops."
        confirmLabel="Stop job" cancelLabel="Keep going" onConfirm={() => void stop()} />
      {runId && <RunDrawer runId={runId} open onOpenChange={(o) => !o && setRunId(null)} />}
    </article>
  );
}
