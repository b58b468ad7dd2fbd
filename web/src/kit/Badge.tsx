// Small labels and counters ("99+" above 99).
import type { ComponentProps } from 'react';
import { cva, type VariantProps } from 'class-variance-authority';
import { cn } from './cn';

const badgeVariants = cva('inline-flex items-center justify-center rounded-full px-1.5 text-[0.6875rem] font-semibold leading-4 tabular-nums', {
  variants: {
    tone: {
      neutral: 'bg-deep text-text-secondary',
      accent: 'bg-accent text-accent-text',
      warning: 'bg-warning text-canvas',
      danger: 'bg-danger text-accent-text',
      outline: 'border border-line text-text-secondary',
    },
  },
  defaultVariants: { tone: 'neutral' },
});

export function Badge({ className, tone, ...props }: ComponentProps<'span'> & VariantProps<typeof badgeVariants>) {
  return <span data-slot="badge" className={cn(badgeVariants({ tone }), className)} {...props} />;
}

/** The text of a counter badge: none at 0, "99+" above 99. */
export function countLabel(count: number): string | null {
  if (!Number.isFinite(count) || count <= 0) return null;
  return count > 99 ? '99+' : String(Math.floor(count));
}
