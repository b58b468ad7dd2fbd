// A thin dividing line (Radix separator).
import type { ComponentProps } from 'react';
import { Separator as Primitive } from 'radix-ui';
import { cn } from './cn';

export function Separator({ className, orientation = 'horizontal', decorative = true, ...props }: ComponentProps<typeof Primitive.Root>) {
  return <Primitive.Root data-slot="separator" decorative={decorative} orientation={orientation}
    className={cn('shrink-0 bg-line', orientation === 'horizontal' ? 'h-px w-full' : 'h-full w-px', className)} {...props} />;
}
