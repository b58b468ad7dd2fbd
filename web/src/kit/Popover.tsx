// Non-modal floating panels anchored to a trigger (Radix popover).
import type { ComponentProps } from 'react';
import { Popover as Primitive } from 'radix-ui';
import { cn } from './cn';

export const Popover = Primitive.Root;
export const PopoverTrigger = Primitive.Trigger;
export const PopoverAnchor = Primitive.Anchor;

export function PopoverContent({ className, sideOffset = 6, align = 'start', ...props }: ComponentProps<typeof Primitive.Content>) {
  return (
    <Primitive.Portal>
      <Primitive.Content data-slot="popover-content" sideOffset={sideOffset} align={align}
        className={cn('z-[70] rounded-[var(--wendral-radius)] border border-line bg-surface p-2 text-text shadow-lg outline-none', className)} {...props} />
    </Primitive.Portal>
  );
}
