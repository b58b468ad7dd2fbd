// A horizontal slider (Radix slider) with one thumb.
import type { ComponentProps } from 'react';
import { Slider as Primitive } from 'radix-ui';
import { cn } from './cn';

export function Slider({ className, 'aria-label': label, ...props }: ComponentProps<typeof Primitive.Root>) {
  return (
    <Primitive.Root data-slot="slider" className={cn('relative flex h-5 w-40 touch-none select-none items-center data-[disabled]:opacity-50', className)} {...props}>
      <Primitive.Track className="relative h-1 grow rounded-full bg-deep">
        <Primitive.Range className="absolute h-full rounded-full bg-accent" />
      </Primitive.Track>
      <Primitive.Thumb aria-label={label} className="block size-4 rounded-full border border-line bg-surface shadow outline-none focus-visible:ring-2 focus-visible:ring-accent/60" />
    </Primitive.Root>
  );
}
