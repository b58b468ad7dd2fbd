// An on/off switch (Radix switch) in the accent colour.
import type { ComponentProps } from 'react';
import { Switch as Primitive } from 'radix-ui';
import { cn } from './cn';

export function Switch({ className, ...props }: ComponentProps<typeof Primitive.Root>) {
  return (
    <Primitive.Root data-slot="switch"
      className={cn('inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-line bg-deep p-0.5 outline-none transition-colors focus-visible:ring-2 focus-visible:ring-accent disabled:opacity-50 data-[state=checked]:border-accent data-[state=checked]:bg-accent', className)}
      {...props}>
      <Primitive.Thumb className="block size-3.5 rounded-full bg-surface shadow transition-transform data-[state=checked]:translate-x-4" />
    </Primitive.Root>
  );
}
