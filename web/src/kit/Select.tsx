// A choice from a short fixed list: the platform's own select, in the
// theme's field style (keyboard and screen readers work as everywhere).
import type { ComponentProps } from 'react';
import { ChevronDown } from 'lucide-react';
import { cn } from './cn';

export interface SelectOption {
  value: string;
  label: string;
}

export function Select({ className, options, ...props }: Omit<ComponentProps<'select'>, 'children'> & { options: SelectOption[] }) {
  return (
    <span data-slot="select" className={cn('relative inline-flex w-full', className)}>
      <select className="h-8 w-full appearance-none rounded-[var(--wendral-radius)] border border-line bg-canvas pl-3 pr-8 text-text outline-none focus:border-accent disabled:opacity-50 aria-invalid:border-danger" {...props}>
        {options.map((o) => <option key={o.value} value={o.value}>{o.label}</option>)}
      </select>
      <ChevronDown className="pointer-events-none absolute right-2 top-1/2 size-4 -translate-y-1/2 text-text-tertiary" aria-hidden="true" />
    </span>
  );
}
