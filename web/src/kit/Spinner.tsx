// A small spinning ring, labelled for assistive technology when `label` is given.
import { LoaderCircle } from 'lucide-react';
import { cn } from './cn';

export function Spinner({ size = 14, label, className }: { size?: number; label?: string; className?: string }) {
  return (
    <span data-slot="spinner" role={label ? 'status' : undefined} aria-label={label} className={cn('inline-flex', className)}>
      <LoaderCircle aria-hidden="true" className="wendral-spinner" style={{ width: size, height: size }} />
    </span>
  );
}
