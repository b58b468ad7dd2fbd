// The quick reads as a list: rows expand in place, up to 50 can be selected
// and archived together, with one "Undo" for all of them.
import { Archive } from 'lucide-react';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { dismissToast, toast } from '../../lib/toast';
import { relativeTime } from '../summary';
import { inboxStore, triage } from '../store';
import type { InboxItem } from '../types';
import { restoreCleared } from './triage';

export const SELECT_MAX = 50;

/** Archives the rows in parallel; the ones that failed stay selected. */
export async function archiveSelection(rows: InboxItem[], setSelected: (ids: Set<string>) => void, onUndone: () => void): Promise<() => void> {
  const before = rows.map((r) => inboxStore.get().items[r.id] ?? r);
  const loading = toast('loading', 'Archiving');
  const results = await Promise.allSettled(before.map((r) => triage(r, 'archive')));
  const archived = before.filter((_, n) => results[n].status === 'fulfilled');
  const failed = before.filter((_, n) => results[n].status === 'rejected');
  setSelected(new Set(failed.map((r) => r.id)));
  let undone = false;
  const undo = () => {
    if (undone || archived.length === 0) return;
    undone = true;
    void restoreCleared(archived);
    onUndone();
    toast('normal', 'Restored');
  };
  dismissToast(loading);
  toast('normal', `Archived ${archived.length}`, undefined, { action: archived.length ? { label: 'Undo', onClick: undo } : undefined });
  if (failed.length) toast('error', 'Some items could not be archived. Try again.');
  return undo;
}

export function QuickList({ rows, expandedId, selected, label, onToggleExpand, onToggleSelect, onArchiveSelected, activeId, onActivate }: {
  rows: InboxItem[];
  expandedId: string | null;
  selected: Set<string>;
  label: (item: InboxItem) => string;
  onToggleExpand: (id: string) => void;
  onToggleSelect: (id: string) => void;
  onArchiveSelected: () => void;
  activeId: string | null;
  onActivate: (id: string) => void;
}) {
  return (
    <section data-slot="inbox-quick-list" aria-label="Quick reads" className="flex flex-col gap-2">
      <div className="flex items-center gap-2">
        <h2 className="font-medium">{rows.length === 1 ? '1 quick read' : `${rows.length} quick reads`}</h2>
        {selected.size > 0 && (
          <>
            <span className="text-text-tertiary">{selected.size} selected</span>
            <Button size="sm" className="ml-auto" onClick={onArchiveSelected}><Archive className="size-3.5" aria-hidden="true" />Archive {selected.size}</Button>
          </>
        )}
      </div>
      <ul className="flex flex-col divide-y divide-line rounded-xl border border-line bg-surface">
        {rows.map((row) => {
          const open = expandedId === row.id;
          const isSelected = selected.has(row.id);
          return (
            <li key={row.id} data-slot="inbox-quick-row" data-item={row.id} data-selected={isSelected || undefined} data-active={activeId === row.id || undefined}
              className={cn('flex flex-col px-3 py-2', activeId === row.id && 'bg-surface-hover/60')}>
              <div className="flex items-center gap-2">
                <input type="checkbox" aria-label={`Select ${row.title ?? row.id}`} checked={isSelected} onChange={() => onToggleSelect(row.id)} className="accent-[var(--color-accent)]" />
                <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left" aria-expanded={open} onClick={() => { onActivate(row.id); onToggleExpand(row.id); }}>
                  {row.state === 'unread' && <span className="size-1.5 shrink-0 rounded-full bg-accent" aria-label="Unread" />}
                  <span className="shrink-0 text-text-tertiary">{label(row)}</span>
                  <span className="min-w-0 flex-1 truncate">{row.title}</span>
                  <span className="shrink-0 text-[0.75rem] text-text-tertiary">{relativeTime(row.createdAt, Date.now())}</span>
                </button>
              </div>
              {open && row.brief && <p className="whitespace-pre-wrap pl-6 pt-1 text-text-secondary">{row.brief}</p>}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
