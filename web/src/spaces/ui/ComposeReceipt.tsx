// The receipt of a task composed in a thread: its kind, state, next run and
// owner, and what it still needs (an owner, an agent added to the space, an
// answer, a first agent), with "Undo" to cancel it.
import { useState } from 'react';
import { Link } from '@tanstack/react-router';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Input } from '../../kit/Input';
import { Select } from '../../kit/Select';
import { answerClarification, assignTask, receiptStatus, resolveMembership, stopTask, taskKindLabel, untilLabel, type ComposeReceipt as Receipt } from '../work';

export interface AgentChoice { id: string; name: string }

export function ComposeReceipt({ spaceId, receipt, agents, onChanged }: { spaceId: string; receipt: Receipt; agents: AgentChoice[]; onChanged: (r: Receipt) => void }) {
  const [cancelled, setCancelled] = useState(false);
  const [asking, setAsking] = useState(false);
  const [answer, setAnswer] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const status = receiptStatus(receipt, cancelled);
  const needs = cancelled ? null : receipt.needsSetupReason;
  const run = async (work: () => Promise<unknown>, failure: string, next: Partial<Receipt>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      onChanged({ ...receipt, ...next });
    } catch {
      setError(failure);
    } finally {
      setBusy(false);
    }
  };
  const assign = (agentId: string) => {
    const agent = agents.find((a) => a.id === agentId);
    if (!agent) return;
    void run(() => assignTask(receipt.taskId, agentId), 'Could not assign that agent. Try again.', { assignee: { agentId, name: agent.name }, needsSetupReason: null, dispatched: true });
  };
  const cancel = async () => {
    setBusy(true);
    setError(null);
    try {
      await stopTask(receipt.taskId);
      setCancelled(true);
    } catch {
      setError('Could not stop that task. Try again.');
    } finally {
      setBusy(false);
      setAsking(false);
    }
  };
  const when = untilLabel(receipt.nextRunAt, Date.now());
  return (
    <div data-slot="compose-receipt" data-status={status} className="flex flex-col gap-2 rounded-xl border border-line bg-surface p-3">
      <div className="flex flex-wrap items-center gap-2 text-[0.8125rem]">
        <Badge>{taskKindLabel(receipt)}</Badge>
        <Badge tone={status === 'Needs you' ? 'warning' : status === 'Working' ? 'accent' : 'neutral'}>{status}</Badge>
        {receipt.nextRunAt && receipt.tag === 'scheduled' && <span className="text-text-tertiary">next run {when}</span>}
        <span className="text-text-secondary">{receipt.assignee ? receipt.assignee.name : 'unassigned'}</span>
        <Link to="/spaces/$id/tasks/$taskId" params={{ id: spaceId, taskId: receipt.taskId }} className="text-accent hover:underline">Open task</Link>
        {!cancelled && <Button size="sm" variant="ghost" className="ml-auto" onClick={() => setAsking(true)}>Undo</Button>}
      </div>
      {needs?.kind === 'null_assignee' && (
        <div className="flex items-center gap-2">
          <span>Who should own this task?</span>
          <Select aria-label="Assign to…" className="w-48" disabled={busy} value="" onChange={(e) => assign(e.target.value)}
            options={[{ value: '', label: 'Assign to…' }, ...agents.map((a) => ({ value: a.id, label: a.name }))]} />
        </div>
      )}
      {needs?.kind === 'membership' && (
        <div className="flex items-center gap-2">
          <span>Add {needs.agentName} to this space to continue.</span>
          <Button size="sm" disabled={busy} onClick={() => void run(() => resolveMembership(receipt.taskId, needs.agentId), 'Could not assign that agent. Try again.', { needsSetupReason: null, dispatched: true })}>
            Add {needs.agentName}
          </Button>
        </div>
      )}
      {needs?.kind === 'clarification' && (
        <form className="flex flex-col gap-1.5" onSubmit={(e) => {
          e.preventDefault();
          if (answer.trim()) void run(() => answerClarification(receipt.taskId, answer.trim()), 'Could not send that answer. Try again.', { needsSetupReason: null, dispatched: true });
        }}>
          <p>{needs.question || receipt.spec.clarifyingQuestion}</p>
          <div className="flex gap-2">
            <Input aria-label="Answer" placeholder="Answer to continue…" value={answer} onChange={(e) => setAnswer(e.target.value)} />
            <Button size="sm" type="submit" disabled={busy || !answer.trim()}>Answer</Button>
          </div>
        </form>
      )}
      {needs?.kind === 'no_agents' && <Button asChild size="sm" className="self-start"><Link to="/agents/new">Create your first agent</Link></Button>}
      {error && <p role="alert" className="text-danger">{error}</p>}
      <ConfirmDialog open={asking} onOpenChange={setAsking} title="Cancel this task?" confirmLabel="Cancel task" cancelLabel="Keep it" destructive busy={busy}
        onConfirm={() => void cancel()} />
    </div>
  );
}
