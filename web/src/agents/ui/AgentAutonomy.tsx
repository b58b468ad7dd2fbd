// The agent's autonomy: its level and the per-capability overrides.
import { useEffect, useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { EmptyState } from '../../kit/EmptyState';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { cn } from '../../kit/cn';
import { toast } from '../../lib/toast';
import { AUTONOMY_LEVELS, capabilityLabel, fetchAutonomy, OVERRIDE_VALUES, saveAutonomy, type AutonomySettings } from '../data';
import { useAgentId } from './AgentLayout';

const KNOWN_CAPABILITIES = ['mention', 'notify_human', 'send_direct_message', 'send_email'];

export function AgentAutonomy() {
  const id = useAgentId();
  const settings = useQuery({ queryKey: ['agents', id, 'autonomy'], queryFn: () => fetchAutonomy(id) });
  const [draft, setDraft] = useState<AutonomySettings | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    if (settings.data && draft === null) setDraft({ level: settings.data.level, overrides: { ...(settings.data.overrides ?? {}) } });
  }, [settings.data, draft]);
  if (settings.isError) return <EmptyState alert title="Couldn’t load autonomy" text="Check your connection and try again." action={<Button onClick={() => void settings.refetch()}>Try again</Button>} />;
  if (!draft) return <Skeleton className="h-48" />;
  const capabilities = [...new Set([...KNOWN_CAPABILITIES, ...Object.keys(draft.overrides)])];
  const save = async () => {
    setSaving(true);
    try {
      const saved = await saveAutonomy(id, draft);
      queryClient.setQueryData(['agents', id, 'autonomy'], saved ?? draft);
      void queryClient.invalidateQueries({ queryKey: ['agents', id] });
      toast('success', 'Autonomy updated.');
    } catch {
      toast('error', 'Couldn\'t update autonomy. Please try again.');
    } finally {
      setSaving(false);
    }
  };
  return (
    <div data-slot="agent-autonomy" className="flex flex-col gap-5">
      <fieldset className="flex flex-col gap-2">
        <legend className="mb-2 font-medium">Autonomy level</legend>
        <div role="radiogroup" aria-label="Autonomy level" className="grid grid-cols-2 gap-2">
          {AUTONOMY_LEVELS.map((l) => (
            <button key={l.value} type="button" role="radio" aria-checked={draft.level === l.value} onClick={() => setDraft({ ...draft, level: l.value })}
              className={cn('rounded-[calc(var(--wendral-radius)*1.5)] border border-line bg-surface p-3 text-left outline-none hover:bg-surface-hover focus-visible:ring-2 focus-visible:ring-accent',
                draft.level === l.value && 'border-accent')}>
              <span className="block font-medium">{l.label}</span>
              <span className="block text-[0.8125rem] text-text-secondary">{l.text}</span>
            </button>
          ))}
        </div>
      </fieldset>
      <section className="flex flex-col gap-2" aria-label="Capability overrides">
        <h2 className="font-medium">Capability overrides</h2>
        <p className="text-[0.8125rem] text-text-secondary">Pin a specific action regardless of the band above. Default follows the band.</p>
        <ul className="flex flex-col gap-2">
          {capabilities.map((key) => (
            <li key={key} className="flex items-center justify-between gap-4">
              <label htmlFor={`cap-${key}`}>{capabilityLabel(key)}</label>
              <Select id={`cap-${key}`} className="w-40" value={draft.overrides[key] ?? 'default'} options={OVERRIDE_VALUES}
                onChange={(e) => setDraft({ ...draft, overrides: { ...draft.overrides, [key]: e.target.value as never } })} />
            </li>
          ))}
        </ul>
      </section>
      <div><Button disabled={saving} onClick={() => void save()}>{saving ? 'Saving…' : 'Save autonomy'}</Button></div>
    </div>
  );
}
