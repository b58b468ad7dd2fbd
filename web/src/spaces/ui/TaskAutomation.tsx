// What starts a conditional or event task: its condition or event in the
// member's words, changed, paused and resumed, or removed (the task stays).
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Skeleton } from '../../kit/Skeleton';
import { queryClient } from '../../gateway/queryClient';
import { toast } from '../../lib/toast';
import { InlineTextForm } from './InlineTextForm';
import { automationKindOf, automationsKey, fetchAutomations, removeAutomation, setAutomationEnabled, setAutomationWords, taskKey, type Automation, type AutomationKind, type Task } from '../work';

const TEXTS = {
  'scheduled-tasks': { heading: 'Condition', label: 'When it should run', change: 'Change condition', placeholder: 'Any product has fewer than 20 units', failed: 'Couldn’t change the condition. Try again.', done: 'Condition updated' },
  'event-tasks': { heading: 'Trigger', label: 'What starts it', change: 'Change trigger', placeholder: 'A customer signs up', failed: 'Couldn’t change the trigger. Try again.', done: 'Trigger updated' },
} as const;

export function TaskAutomation({ spaceId, task }: { spaceId: string; task: Task }) {
  const kind = automationKindOf(task);
  if (!kind) return null;
  return <AutomationSection spaceId={spaceId} task={task} kind={kind} />;
}

function AutomationSection({ spaceId, task, kind }: { spaceId: string; task: Task; kind: AutomationKind }) {
  const key = automationsKey(spaceId, kind);
  const list = useQuery({ queryKey: key, queryFn: () => fetchAutomations(spaceId, kind) });
  const record = list.data?.find((a) => a.taskId === task.id) ?? null;
  const words = (kind === 'scheduled-tasks' ? record?.conditionText : record?.eventText) ?? '';
  const t = TEXTS[kind];
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [removing, setRemoving] = useState(false);
  const refresh = () => {
    void queryClient.invalidateQueries({ queryKey: key });
    void queryClient.invalidateQueries({ queryKey: taskKey(task.id) });
  };
  const put = (next: Automation) => queryClient.setQueryData<Automation[]>(key, (l) => l?.map((a) => (a.id === next.id ? { ...a, ...next } : a)));
  const save = async (a: Automation) => {
    const value = text.trim();
    if (!value) return;
    setBusy(true);
    setError(null);
    try {
      const next = await setAutomationWords(kind, a.id, value);
      put({ ...a, ...(kind === 'scheduled-tasks' ? { conditionText: value } : { eventText: value }), ...(next ?? {}) });
      setEditing(false);
      refresh();
      toast('success', t.done);
    } catch {
      setError(t.failed);
    } finally {
      setBusy(false);
    }
  };
  const toggle = async (a: Automation) => {
    const enabled = a.enabled === false;
    setBusy(true);
    try {
      const next = await setAutomationEnabled(kind, a.id, enabled);
      put({ ...a, enabled, ...(next ?? {}) });
      toast('success', enabled ? 'Resumed' : 'Paused');
    } catch {
      toast('error', enabled ? 'Couldn’t resume it. Try again.' : 'Couldn’t pause it. Try again.');
    } finally {
      setBusy(false);
    }
  };
  const remove = async (a: Automation) => {
    setBusy(true);
    try {
      await removeAutomation(kind, a.id);
      queryClient.setQueryData<Automation[]>(key, (l) => l?.filter((x) => x.id !== a.id));
      setRemoving(false);
      refresh();
      toast('success', 'Removed');
    } catch {
      toast('error', 'Couldn’t remove it. Try again.');
    } finally {
      setBusy(false);
    }
  };
  return (
    <section aria-label={t.heading} data-slot="task-automation" data-kind={kind} className="flex flex-col gap-2">
      <h3 className="flex items-center gap-2 font-medium">{t.heading}{record?.enabled === false && <Badge data-slot="task-automation-paused">Paused</Badge>}</h3>
      <div className="flex flex-col gap-2 rounded-xl border border-line bg-surface p-3">
        {list.isPending ? <Skeleton className="h-8" /> : list.isError ? (
          <div className="flex items-center gap-2 text-text-secondary">Couldn’t load what starts this task.<Button size="sm" variant="ghost" onClick={() => void list.refetch()}>Try again</Button></div>
        ) : !record ? (
          <p data-slot="task-automation-none" className="text-text-secondary">Nothing starts this task any more.</p>
        ) : editing ? (
          <InlineTextForm label={t.label} placeholder={t.placeholder} text={text} onText={setText} busy={busy} error={error}
            onSave={() => void save(record)} onCancel={() => setEditing(false)} />
        ) : (
          <div className="flex flex-wrap items-center gap-2">
            <span data-slot="task-automation-text" className="min-w-0 flex-1">{words || 'Not described'}</span>
            <div className="flex gap-1">
              <Button size="sm" variant="ghost" disabled={busy} onClick={() => {
                setText(words);
                setError(null);
                setEditing(true);
              }}>{t.change}</Button>
              <Button size="sm" variant="secondary" disabled={busy} onClick={() => void toggle(record)}>{record.enabled === false ? 'Resume' : 'Pause'}</Button>
              <Button size="sm" variant="ghost" disabled={busy} onClick={() => setRemoving(true)}>Remove</Button>
            </div>
          </div>
        )}
      </div>
      {record && (
        <ConfirmDialog open={removing} onOpenChange={setRemoving} title={kind === 'event-tasks' ? 'Remove this trigger?' : 'Remove this condition?'}
          description="The task stays, but nothing will start it again." confirmLabel="Remove" cancelLabel="Keep it" destructive busy={busy} onConfirm={() => void remove(record)} />
      )}
    </section>
  );
}
