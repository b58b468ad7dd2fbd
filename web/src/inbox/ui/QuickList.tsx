// The quick reads as a list: rows expand in place, up to 50 can be selected
// and archived together, with one "Undo" for all of them. Only the rows near
// the view are drawn.
import { memo, useEffect, useMemo, useRef } from 'react';
import { Archive } from 'lucide-react';
import { Button } from '../../kit/Button';
import { cn } from '../../kit/cn';
import { dismissToast, toast } from '../../lib/toast';
import { useWindowedRows } from '../../lib/windowedRows';
import { relativeTime } from '../summary';
import { inboxStore, triage } from '../store';
import type { InboxItem } from '../types';
import { restoreCleared } from './triage';

export const SELECT_MAX = 50;

/** Archives the rows in parallel; the ones that failed stay selected. */
export async function archiveSelection(rows: InboxItem[], setSelected: (ids: Set<string>) => void, onUndone: () => void): Promise<() => void> {
  const before = rows.map((r) => inboxStore.get().items.get(r.id) ?? r);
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

// One row; drawn again only when its own props change, so paging in more rows costs only the new ones.
const QuickRow = memo(function QuickRow({ row, open, selected, active, who, onToggleExpand, onToggleSelect, onActivate }: {
  row: InboxItem;
  open: boolean;
  selected: boolean;
  active: boolean;
  who: string;
  onToggleExpand: (id: string) => void;
  onToggleSelect: (id: string) => void;
  onActivate: (id: string) => void;
}) {
  return (
    <li data-slot="inbox-quick-row" data-key={row.id} data-item={row.id} data-selected={selected || undefined} data-active={active || undefined}
      className={cn('flex flex-col px-3 py-2 [contain:layout_style]', active && 'bg-surface-hover/60')}>
      <div className="flex items-center gap-2">
        <input type="checkbox" aria-label={`Select ${row.title ?? row.id}`} checked={selected} onChange={() => onToggleSelect(row.id)} className="accent-[var(--color-accent)]" />
        <button type="button" className="flex min-w-0 flex-1 items-center gap-2 text-left" aria-expanded={open} onClick={() => { onActivate(row.id); onToggleExpand(row.id); }}>
          {row.state === 'unread' && <span className="size-1.5 shrink-0 rounded-full bg-accent" aria-label="Unread" />}
          <span className="shrink-0 text-text-tertiary">{who}</span>
          <span className="min-w-0 flex-1 truncate">{row.title}</span>
          <span className="shrink-0 text-[0.75rem] text-text-tertiary">{relativeTime(row.createdAt, Date.now())}</span>
        </button>
      </div>
      {open && row.brief && <p className="whitespace-pre-wrap pl-6 pt-1 text-text-secondary">{row.brief}</p>}
    </li>
  );
});

export function QuickList({ rows, expandedId, selected, label, onToggleExpand, onToggleSelect, onArchiveSelected, activeId, onActivate, scrollerOf }: {
  rows: InboxItem[];
  expandedId: string | null;
  selected: Set<string>;
  label: (item: InboxItem) => string;
  onToggleExpand: (id: string) => void;
  onToggleSelect: (id: string) => void;
  onArchiveSelected: () => void;
  activeId: string | null;
  onActivate: (id: string) => void;
  /** The element the list scrolls in. */
  scrollerOf: () => HTMLElement | null;
}) {
  const list = useRef<HTMLUListElement>(null);
  const keys = useMemo(() => rows.map((r) => r.id), [rows]);
  const win = useWindowedRows(keys, scrollerOf, list);
  const drawn = rows.slice(win.start, win.end);
  // The row the keyboard moves to comes into view.
  const activeAt = activeId ? keys.indexOf(activeId) : -1;
  const { reveal } = win;
  useEffect(() => reveal(activeAt), [activeAt, reveal]);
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
      <ul ref={list} style={{ paddingTop: win.padTop, paddingBottom: win.padBottom }} className="flex flex-col divide-y divide-line rounded-xl border border-line bg-surface">
        {drawn.map((row) => (
          <QuickRow key={row.id} row={row} open={expandedId === row.id} selected={selected.has(row.id)} active={activeId === row.id}
            who={label(row)} onToggleExpand={onToggleExpand} onToggleSelect={onToggleSelect} onActivate={onActivate} />
        ))}
      </ul>
    </section>
  );
}
