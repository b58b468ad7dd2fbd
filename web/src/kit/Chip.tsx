// A removable token inside a field: the addressed agent, the target space, a
// chosen filter. The remove button is labelled "Remove {label}".
import type { ComponentProps, ReactNode } from 'react';
import { X } from 'lucide-react';
import { cn } from './cn';

export function Chip({ label, icon, onRemove, className, ...props }: ComponentProps<'span'> & { label: string; icon?: ReactNode; onRemove?: () => void }) {
  return (
    <span data-slot="chip" className={cn('inline-flex h-6 max-w-56 items-center gap-1 rounded-full border border-line bg-deep pl-2 text-[0.8125rem] text-text', !onRemove && 'pr-2', className)} {...props}>
      {icon}
      <span className="truncate">{label}</span>
      {onRemove && (
        <button type="button" aria-label={`Remove ${label}`} onClick={onRemove}
          className="grid size-5 place-items-center rounded-full text-text-tertiary outline-none hover:bg-surface-hover hover:text-text focus-visible:ring-2 focus-visible:ring-accent/60">
          <X className="size-3" aria-hidden="true" />
        </button>
      )}
    </span>
  );
}
