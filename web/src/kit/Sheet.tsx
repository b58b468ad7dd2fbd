// A panel that slides over the page from one edge (the sidebar on narrow
// windows), built on the Radix dialog.
import type { ComponentProps } from 'react';
import { Dialog as Primitive } from 'radix-ui';
import { cn } from './cn';

export const Sheet = Primitive.Root;

export function SheetContent({ className, side = 'left', title, children, ...props }: ComponentProps<typeof Primitive.Content> & { side?: 'left' | 'right'; title: string }) {
  return (
    <Primitive.Portal>
      <Primitive.Overlay data-slot="sheet-overlay" className="fixed inset-0 z-[60] bg-black/30" />
      <Primitive.Content data-slot="sheet-content" data-side={side}
        className={cn('fixed inset-y-0 z-[61] flex w-72 max-w-[85vw] flex-col border-line bg-surface shadow-xl outline-none', side === 'left' ? 'left-0 border-r' : 'right-0 border-l', className)} {...props}>
        <Primitive.Title className="sr-only">{title}</Primitive.Title>
        <Primitive.Description className="sr-only">{title}</Primitive.Description>
        {children}
      </Primitive.Content>
    </Primitive.Portal>
  );
}
