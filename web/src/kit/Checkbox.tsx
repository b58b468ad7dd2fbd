// A checkbox (Radix checkbox) in the accent colour, with its tick.
import type { ComponentProps } from 'react';
import { Check } from 'lucide-react';
import { Checkbox as Primitive } from 'radix-ui';
import { cn } from './cn';

export function Checkbox({ className, ...props }: ComponentProps<typeof Primitive.Root>) {
  return (
    <Primitive.Root data-slot="checkbox"
      className={cn('inline-flex size-4 shrink-0 items-center justify-center rounded-[4px] border border-line bg-surface outline-none focus-visible:ring-2 focus-visible:ring-accent disabled:opacity-50 data-[state=checked]:border-accent data-[state=checked]:bg-accent data-[state=checked]:text-accent-text', className)}
      {...props}>
      <Primitive.Indicator><Check className="size-3" aria-hidden="true" /></Primitive.Indicator>
    </Primitive.Root>
  );
}
