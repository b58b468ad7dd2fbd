// A space's settings ("/spaces/$id/settings"): its description, default agent
// and monthly budget, the outcomes of its runs over the last 30 days, and
// deletion by the owner after typing the space's address.
import { useEffect, useState } from 'react';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useNavigate, useParams } from '@tanstack/react-router';
import { Button } from '../../kit/Button';
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogTitle } from '../../kit/Dialog';
import { Field } from '../../kit/Field';
import { Input, Textarea } from '../../kit/Input';
import { Select } from '../../kit/Select';
import { Skeleton } from '../../kit/Skeleton';
import { spaceFullQuery } from '../../lib/spaces';
import { agentName, MEMBER_SPACES_KEY, useAgentsDirectory } from '../../lib/directory';
import { toast } from '../../lib/toast';
import { useTitle } from '../../views/useTitle';
import { managesMembers, type SpaceRecord } from '../api';
import { BUDGET_ERROR, budgetText, deleteSpace, durationLabel, fetchOutcomes, outcomesKey, parseBudget, saveSpaceSettings, type SpaceSettings } from '../settings';

type SpaceWithSettings = SpaceRecord & SpaceSettings;

function Outcomes({ spaceId }: { spaceId: string }) {
  const q = useQuery({ queryKey: outcomesKey(spaceId), queryFn: () => fetchOutcomes(spaceId) });
  if (q.isPending) return <Skeleton className="h-20" />;
  if (q.isError) return <p className="text-text-secondary">Could not load the outcomes.</p>;
  const o = q.data;
  if (o.total === 0) return <p data-slot="space-outcomes-empty" className="text-text-secondary">No runs yet</p>;
  const cells: Array<[string, string]> = [
    ['Completed', String(o.completed)], ['Abandoned', String(o.abandoned)], ['Gated', String(o.gated)], ['Rejected', String(o.rejected)], ['Avg duration', durationLabel(o.avgDurationMs)],
  ];
  return (
    <div data-slot="space-outcomes" className="flex flex-col gap-2">
      <dl className="grid grid-cols-5 gap-2">
        {cells.map(([k, v]) => (
          <div key={k} className="rounded-xl border border-line bg-surface p-3">
            <dt className="text-[0.75rem] text-text-tertiary">{k}</dt>
            <dd className="text-base font-semibold">{v}</dd>
          </div>
        ))}
      </dl>
      <p className="font-medium">{o.achieved} of {o.total} runs achieved their goal</p>
      <p className="text-[0.75rem] text-text-tertiary">Success means the run achieved its goal — not just that it didn’t crash.</p>
    </div>
  );
}

export function SettingsScreen() {
  const { id } = useParams({ from: '/_app/spaces/$id/settings' });
  const qc = useQueryClient();
  const navigate = useNavigate();
  const full = useQuery(spaceFullQuery(id));
  const space = full.data as SpaceWithSettings | undefined;
  useTitle(space ? `Settings · ${space.name}` : 'Settings');
  const editable = managesMembers(space?.role);
  const directory = useAgentsDirectory(true);
  const [purpose, setPurpose] = useState('');
  const [agent, setAgent] = useState('');
  const [budget, setBudget] = useState('');
  const [budgetError, setBudgetError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [typed, setTyped] = useState('');
  const [busyDelete, setBusyDelete] = useState(false);

  const loadedId = space?.id;
  useEffect(() => {
    if (!space) return;
    setPurpose(space.purpose ?? '');
    setAgent(space.defaultAgentId ?? '');
    setBudget(budgetText(space.monthlyBudgetUsd));
    // The form starts from the record each time another space's record arrives.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [loadedId]);

  if (full.isError) {
    const status = (full.error as { status?: number }).status;
    return <p className="p-8 text-center text-text-secondary">{status === 404 ? 'This space could not be found.' : status === 403 ? 'You don’t have access to this space.' : 'Could not load this space.'}</p>;
  }
  if (!space) return <div className="mx-auto flex w-full max-w-2xl flex-col gap-3 px-6 py-6"><Skeleton className="h-8 w-40" /><Skeleton className="h-40" /></div>;

  const confirmText = space.slug || space.name;
  const save = async () => {
    const monthlyBudgetUsd = parseBudget(budget);
    if (monthlyBudgetUsd === undefined) {
      setBudgetError(BUDGET_ERROR);
      return;
    }
    setBudgetError(null);
    setSaving(true);
    try {
      await saveSpaceSettings(id, { purpose: purpose.trim(), defaultAgentId: agent || null, monthlyBudgetUsd });
      toast('success', 'Settings saved');
      await qc.invalidateQueries({ queryKey: spaceFullQuery(id).queryKey });
    } catch {
      toast('error', 'Could not save the settings. Try again.');
    } finally {
      setSaving(false);
    }
  };
  const remove = async () => {
    setBusyDelete(true);
    try {
      await deleteSpace(id);
      setDeleting(false);
      qc.removeQueries({ queryKey: ['spaces-v2', id] });
      await qc.invalidateQueries({ queryKey: [...MEMBER_SPACES_KEY] });
      toast('success', `${space.name} deleted`);
      void navigate({ to: '/spaces' });
    } catch {
      toast('error', 'Could not delete the space. Try again.');
    } finally {
      setBusyDelete(false);
    }
  };

  return (
    <section data-slot="space-settings" className="mx-auto flex w-full max-w-2xl flex-col gap-6 overflow-y-auto px-6 py-6">
      <header className="flex flex-col gap-0.5">
        <h1 className="text-xl font-semibold">Settings</h1>
        <p className="text-text-secondary">{space.name}</p>
      </header>
      <form className="flex flex-col gap-4" onSubmit={(e) => { e.preventDefault(); void save(); }}>
        <Field label="Description" hint="A line is plenty — agents read it to understand what the room is for.">
          <Textarea rows={2} value={purpose} disabled={!editable} onChange={(e) => setPurpose(e.target.value)} />
        </Field>
        <Field label="Default agent" hint="Handles new tasks when no other agent is assigned.">
          <Select value={agent} disabled={!editable} onChange={(e) => setAgent(e.target.value)}
            options={[{ value: '', label: 'No default agent' }, ...(directory.data ?? []).map((a) => ({ value: a.id, label: agentName(a) }))]} />
        </Field>
        <Field label="Monthly budget (USD)" hint="Leave empty to use the organisation’s limit." error={budgetError}>
          <Input inputMode="decimal" placeholder="Organisation limit" value={budget} disabled={!editable}
            onChange={(e) => { setBudget(e.target.value); if (budgetError) setBudgetError(null); }} />
        </Field>
        {editable && <div><Button type="submit" size="sm" disabled={saving}>Save changes</Button></div>}
      </form>
      <section aria-label="Outcomes" className="flex flex-col gap-2">
        <h2 className="font-semibold">Outcomes · last 30 days</h2>
        <Outcomes spaceId={id} />
      </section>
      {space.role === 'owner' && (
        <section aria-label="Delete space" className="flex flex-col items-start gap-2 rounded-xl border border-danger/40 p-4">
          <h2 className="font-semibold">Delete this space</h2>
          <p className="text-text-secondary">Its channels, conversations, tasks and files go with it.</p>
          <Button size="sm" variant="destructive" onClick={() => { setTyped(''); setDeleting(true); }}>Delete space</Button>
        </section>
      )}
      <Dialog open={deleting} onOpenChange={setDeleting}>
        <DialogContent role="alertdialog">
          <DialogTitle>Delete this space?</DialogTitle>
          <DialogDescription>Type this to confirm: <strong>{confirmText}</strong></DialogDescription>
          <Input aria-label="Type this to confirm." value={typed} onChange={(e) => setTyped(e.target.value)} autoFocus />
          <DialogFooter>
            <Button variant="ghost" onClick={() => setDeleting(false)}>Cancel</Button>
            <Button variant="destructive" disabled={typed.trim() !== confirmText || busyDelete} onClick={() => void remove()}>Delete space</Button>
          </DialogFooter>
        </DialogContent>
      </Dialog>
    </section>
  );
}
