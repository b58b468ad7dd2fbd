// The shared state people entered into a view: totals, contributors, each
// document with its entries, the author's resets, and the export as JSON.
import { useState } from 'react';
import { useQuery } from '@tanstack/react-query';
import { X } from 'lucide-react';
import { queryClient } from '../../gateway/queryClient';
import { Button } from '../../kit/Button';
import { ConfirmDialog } from '../../kit/Dialog';
import { Spinner } from '../../kit/Spinner';
import { fetchState, resetAll, saveText } from '../data';
import {
  canReset, contributors, entriesNewestFirst, exportText, resetOutcome, resettable, stateExportName, valueText, type StateDocument,
} from '../model';

const count = (n: number, one: string, many: string) => (n === 1 ? `1 ${one}` : `${n} ${many}`);

export interface SharedStatePanelProps {
  artifactId: string;
  title: string;
  authorId: string | null;
  memberId: string | null;
  names: Record<string, string>;
  onClose: () => void;
}

export function SharedStatePanel({ artifactId, title, authorId, memberId, names, onClose }: SharedStatePanelProps) {
  const state = useQuery({ queryKey: ['artifacts', artifactId, 'state'], queryFn: () => fetchState(artifactId) });
  const [status, setStatus] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<StateDocument[] | null>(null);
  const docs = (state.data ?? []).filter((d) => d.scope === 'shared' || d.scope === 'each');
  const personal = (state.data ?? []).filter((d) => d.scope !== 'shared' && d.scope !== 'each');
  const entries = docs.reduce((n, d) => n + Object.keys(d.entries ?? {}).length, 0);
  const people = contributors(docs);
  const privatePeople = new Set(personal.flatMap((d) => Object.values(d.entries ?? {}).map((e) => e.by))).size;
  const hidden = docs.reduce((n, d) => n + (d.hidden ?? 0), 0);
  const author = canReset(authorId, memberId, entries);
  const who = (id: string) => names[id] ?? id;

  const reset = async (target: StateDocument[]) => {
    setConfirm(null);
    setStatus(resetOutcome(await resetAll(artifactId, resettable(target))));
    void queryClient.invalidateQueries({ queryKey: ['artifacts', artifactId] });
  };
  const exportJson = async () => {
    try {
      await saveText(stateExportName(title), exportText(artifactId, docs, names));
    } catch {
      setStatus('The export couldn\'t be saved. Try again.');
    }
  };
  const confirmText = (target: StateDocument[]) => {
    const n = target.reduce((k, d) => k + Object.keys(d.entries ?? {}).length, 0);
    const by = contributors(target).length;
    const each = target.length === 1 && target[0].scope === 'each';
    return {
      title: `Reset ${each ? count(n, 'answer', 'answers') : count(n, 'shared item', 'shared items')} from ${count(by, 'person', 'people')}?`,
      text: target.length === 1
        ? `Everyone who opens this view will see “${target[0].docKey}” empty. Private notes are not affected. This cannot be undone.`
        : 'Everyone who opens this view will see it empty. Private notes are not affected. This cannot be undone.',
    };
  };

  return (
    <aside aria-label="Shared state" data-slot="shared-state-panel" className="flex w-96 flex-col gap-3 overflow-auto border-l border-line bg-surface p-4">
      <div className="flex items-center justify-between">
        <h2 className="font-medium">Shared state</h2>
        <Button size="icon-sm" variant="ghost" aria-label="Close shared state" onClick={onClose}><X className="size-4" aria-hidden="true" /></Button>
      </div>
      {state.isPending && <p className="flex items-center gap-2 text-text-secondary"><Spinner />Loading</p>}
      {state.isError && <p role="alert" className="text-text-secondary">Something went wrong. Please try again. <Button variant="link" onClick={() => void state.refetch()}>Try again</Button></p>}
      {state.data && (
        <>
          <div className="flex items-center justify-between gap-2">
            <p>{docs.length === 0 || entries === 0 ? 'No shared items' : `${count(entries, 'shared item', 'shared items')} · ${count(people.length, 'person', 'people')}`}</p>
            <Button size="sm" variant="outline" disabled={docs.length === 0} onClick={() => void exportJson()}>Export as JSON</Button>
          </div>
          {privatePeople > 0 && <p className="text-[0.8125rem] text-text-secondary">{`Private notes from ${count(privatePeople, 'person', 'people')}`}</p>}
          {hidden > 0 && <p className="text-[0.8125rem] text-text-tertiary">{hidden === 1 ? '1 entry no longer fits this view and is not shown.' : `${hidden} entries no longer fit this view and are not shown.`}</p>}
          {people.length > 0 && (
            <section aria-label="Contributors">
              <h3 className="text-[0.8125rem] font-medium">Contributors</h3>
              <ul className="text-[0.8125rem] text-text-secondary">{people.map((p) => <li key={p.id}>{who(p.id)} · {count(p.count, 'item', 'items')}</li>)}</ul>
            </section>
          )}
          {docs.map((d) => {
            const list = entriesNewestFirst(d);
            const each = d.scope === 'each';
            return (
              <section key={`${d.scope}/${d.docKey}`} aria-label={d.docKey} className="flex flex-col gap-1 rounded-[var(--wendral-radius)] border border-line p-2">
                <div className="flex items-center justify-between">
                  <h3 className="font-mono text-[0.8125rem]">{d.docKey}</h3>
                  <span className="text-[0.75rem] text-text-tertiary">{each ? (list.length === 1 ? '1 person answered' : `${list.length} people answered`) : count(list.length, 'item', 'items')}</span>
                </div>
                {list.length === 0 && <p className="text-[0.8125rem] text-text-tertiary">Nothing has been filled in yet.</p>}
                <ul className="flex flex-col gap-1">
                  {list.map(([key, e]) => (
                    <li key={key} className="text-[0.8125rem]">
                      <span className="font-medium">{each ? who(key) : key}</span>: <span className="break-all">{valueText(e.v)}</span>
                      <span className="block text-[0.75rem] text-text-tertiary">{who(e.by)} · {new Date(e.at).toLocaleString()}</span>
                    </li>
                  ))}
                </ul>
                {author && list.length > 0 && <div><Button size="sm" variant="link" onClick={() => setConfirm([d])}>Reset</Button></div>}
              </section>
            );
          })}
          {status && <p role="status" className="text-[0.8125rem] text-text-secondary">{status}</p>}
        </>
      )}
      {confirm && <ConfirmDialog open onOpenChange={(o) => !o && setConfirm(null)} destructive confirmLabel="Reset" title={confirmText(confirm).title} description={confirmText(confirm).text} onConfirm={() => void reset(confirm)} />}
    </aside>
  );
}
