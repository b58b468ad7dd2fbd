// Menus opened by a right click on a row (Radix context menu), drawn as the
// dropdown menus are.
import type { ComponentProps } from 'react';
import { ContextMenu as Primitive } from 'radix-ui';
import { cn } from './cn';

export const ContextMenu = Primitive.Root;
export const ContextMenuTrigger = Primitive.Trigger;

export function ContextMenuContent({ className, ...props }: ComponentProps<typeof Primitive.Content>) {
  return (
    <Primitive.Portal>
      <Primitive.Content data-slot="context-menu-content"
        className={cn('z-[70] min-w-44 overflow-hidden rounded-[var(--wendral-radius)] border border-line bg-surface p-1 text-text shadow-lg', className)} {...props} />
    </Primitive.Portal>
  );
}

export function ContextMenuItem({ className, ...props }: ComponentProps<typeof Primitive.Item>) {
  return (
    <Primitive.Item data-slot="context-menu-item"
      className={cn('relative flex cursor-default items-center gap-2 rounded-[calc(var(--wendral-radius)*0.75)] px-2 py-1.5 outline-none select-none data-[disabled]:pointer-events-none data-[disabled]:opacity-50 data-[highlighted]:bg-surface-hover [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-text-secondary', className)}
      {...props} />
  );
}
