// A list of options steered from a text field that keeps the focus (the
// composer's "@" and "/" pickers, type-ahead fields): the field owns the keys
// and passes the highlighted index; a click picks without taking the focus.
import type { ReactNode } from 'react';
import { cn } from './cn';

export interface OptionListItem {
  key: string;
  label: ReactNode;
  hint?: ReactNode;
  icon?: ReactNode;
  /** Options with a group start a labelled section when the group changes. */
  group?: string;
}

export const optionId = (listId: string, key: string) => `${listId}-${key.replace(/[^A-Za-z0-9_-]/g, '_')}`;

export function OptionList({ id, label, items, highlight, onPick, status, className }: {
  id: string; label: string; items: OptionListItem[]; highlight: number; onPick: (index: number) => void;
  /** Shown instead of the options while loading, on failure or with no match. */
  status?: ReactNode; className?: string;
}) {
  return (
    <div id={id} role="listbox" aria-label={label} data-slot="option-list"
      className={cn('max-h-64 overflow-y-auto rounded-[var(--wendral-radius)] border border-line bg-surface p-1 text-text shadow-lg', className)}>
      {status !== undefined && <p data-slot="option-list-status" className="px-2 py-1.5 text-text-tertiary">{status}</p>}
      {items.map((o, i) => (
        <div key={o.key} className="contents">
          {o.group && o.group !== items[i - 1]?.group && (
            <p role="presentation" className="px-2 pt-2 pb-1 text-[0.75rem] font-medium text-text-tertiary">{o.group}</p>
          )}
          <div id={optionId(id, o.key)} role="option" aria-selected={i === highlight} data-slot="option-list-item"
            onMouseDown={(e) => e.preventDefault()} onClick={() => onPick(i)}
            className="flex cursor-default items-center gap-2 rounded-[calc(var(--wendral-radius)*0.75)] px-2 py-1.5 select-none aria-selected:bg-surface-hover [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-text-secondary">
            {o.icon}
            <span className="min-w-0 flex-1 truncate">{o.label}</span>
            {o.hint && <span className="shrink-0 text-[0.75rem] text-text-tertiary">{o.hint}</span>}
          </div>
        </div>
      ))}
    </div>
  );
}
