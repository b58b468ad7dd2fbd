// A determinate progress bar (Radix progress), 0-100.
import type { ComponentProps } from 'react';
import { Progress as Primitive } from 'radix-ui';
import { cn } from './cn';

export function Progress({ className, value, ...props }: ComponentProps<typeof Primitive.Root> & { value: number }) {
  return (
    <Primitive.Root data-slot="progress" value={value} className={cn('relative h-1.5 w-full overflow-hidden rounded-full bg-deep', className)} {...props}>
      <Primitive.Indicator className="h-full bg-accent transition-[width]" style={{ width: `${Math.max(0, Math.min(100, value))}%` }} />
    </Primitive.Root>
  );
}
