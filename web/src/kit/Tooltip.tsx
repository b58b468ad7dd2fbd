// Tooltips on Radix: one provider near the root, then Tooltip / TooltipTrigger
// / TooltipContent, or `Hint` for the common "label on hover" case.
import type { ComponentProps, ReactNode } from 'react';
import { Tooltip as Primitive } from 'radix-ui';
import { cn } from './cn';

export function TooltipProvider({ delayDuration = 400, ...props }: ComponentProps<typeof Primitive.Provider>) {
  return <Primitive.Provider delayDuration={delayDuration} {...props} />;
}
export const Tooltip = Primitive.Root;
export const TooltipTrigger = Primitive.Trigger;

export function TooltipContent({ className, sideOffset = 6, children, ...props }: ComponentProps<typeof Primitive.Content>) {
  return (
    <Primitive.Portal>
      <Primitive.Content data-slot="tooltip-content" sideOffset={sideOffset}
        className={cn('z-[80] max-w-xs rounded-[calc(var(--wendral-radius)*0.75)] bg-text px-2 py-1 text-[0.75rem] text-canvas shadow-md', className)} {...props}>
        {children}
      </Primitive.Content>
    </Primitive.Portal>
  );
}

/** Wraps one focusable child with a tooltip label. */
export function Hint({ label, side = 'top', children }: { label: ReactNode; side?: 'top' | 'right' | 'bottom' | 'left'; children: ReactNode }) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>{children}</TooltipTrigger>
      <TooltipContent side={side}>{label}</TooltipContent>
    </Tooltip>
  );
}
