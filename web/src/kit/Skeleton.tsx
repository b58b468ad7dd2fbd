// Placeholder blocks while content loads.
import type { ComponentProps } from 'react';
import { cn } from './cn';

export function Skeleton({ className, ...props }: ComponentProps<'div'>) {
  return <div data-slot="skeleton" aria-hidden="true" className={cn('animate-pulse rounded-[var(--wendral-radius)] bg-deep', className)} {...props} />;
}
