// A scheduled task's when: its schedule in the member's words, the next
// runs, running it now, and how much the agent may do on its own.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Button } from '../../kit/Button';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { queryClient } from '../../gateway/queryClient';
import { toast } from '../../lib/toast';
import { InlineTextForm } from './InlineTextForm';
import { AUTONOMY_LABELS, AUTONOMY_LEVELS, fetchOccurrences, isScheduled, occurrencesKey, runScheduledNow, setAutonomy, setSchedule, taskKey, untilLabel, type Task } from '../work';

const when = (iso: string) => new Date(iso).toLocaleString(undefined, { weekday: 'short', month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' });

export function TaskSchedule({ task }: { task: Task }) {
  const scheduled = isScheduled(task);
  const occurrences = useQuery({ queryKey: occurrencesKey(task.id), queryFn: () => fetchOccurrences(task.id), enabled: scheduled });
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(task.scheduleText ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: taskKey(task.id) });
  };
  const save = async () => {
    if (!text.trim()) return;
    setBusy(true);
    setError(null);
    try {
      await setSchedule(task.id, text.trim());
      setEditing(false);
      refresh();
      toast('success', 'Schedule updated');
    } catch {
      setError('Couldn’t change the schedule. Try again.');
    } finally {
      setBusy(false);
    }
  };
  const runNow = async () => {
    try {
      await runScheduledNow(task.scheduledTaskId ?? task.id);
      toast('success', 'Started a run now');
      refresh();
    } catch {
      toast('error', 'Couldn’t start a run. Try again.');
    }
  };
  const autonomy = async (level: string) => {
    try {
      await setAutonomy(task.id, level);
      refresh();
    } catch {
      toast('error', 'Couldn’t change the autonomy. Try again.');
    }
  };
  return (
    <section aria-label="Schedule and autonomy" data-slot="task-schedule" className="flex flex-col gap-2">
      <h3 className="font-medium">{scheduled ? 'Schedule' : 'Autonomy'}</h3>
      <div className="flex flex-col gap-3 rounded-xl border border-line bg-surface p-3">
        {scheduled && (editing ? (
          <InlineTextForm label="When it runs" placeholder="Every weekday at 9am" text={text} onText={setText} busy={busy} error={error}
            onSave={() => void save()} onCancel={() => setEditing(false)} />
        ) : (
          <div className="flex flex-wrap items-center gap-2">
            <span data-slot="task-schedule-text">{task.scheduleText || 'No schedule set'}</span>
            {task.nextRunAt && <span className="text-text-tertiary">· next run {untilLabel(task.nextRunAt, Date.now())}</span>}
            <div className="ml-auto flex gap-1">
              <Button size="sm" variant="secondary" onClick={() => void runNow()}>Run now</Button>
              <Button size="sm" variant="ghost" onClick={() => {
                setText(task.scheduleText ?? '');
                setEditing(true);
              }}>Change schedule</Button>
            </div>
          </div>
        ))}
        {scheduled && (occurrences.isPending ? <Skeleton className="h-8" /> : (occurrences.data ?? []).length > 0 && (
          <div>
            <p className="text-[0.75rem] font-medium text-text-tertiary">Next runs</p>
            <ul data-slot="task-occurrences" className="text-[0.8125rem]">
              {(occurrences.data ?? []).slice(0, 5).map((o) => <li key={o.at}>{when(o.at)}</li>)}
            </ul>
          </div>
        ))}
        <label className="flex items-center gap-2 text-[0.8125rem]">
          <span className="text-text-secondary">Autonomy</span>
          <Select aria-label="Autonomy" className="w-40" value={task.selectedAutonomyLevel ?? ''} onChange={(e) => e.target.value && void autonomy(e.target.value)}
            options={[...(task.selectedAutonomyLevel ? [] : [{ value: '', label: 'Space default' }]), ...AUTONOMY_LEVELS.map((l) => ({ value: l, label: AUTONOMY_LABELS[l] }))]} />
        </label>
      </div>
    </section>
  );
}
