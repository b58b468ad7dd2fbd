// Tabs (Radix tabs): a row of triggers under a line, the chosen one marked
// in the accent colour; arrow keys move between them.
import type { ComponentProps } from 'react';
import { Tabs as Primitive } from 'radix-ui';
import { cn } from './cn';

export const Tabs = Primitive.Root;

export function TabsList({ className, ...props }: ComponentProps<typeof Primitive.List>) {
  return <Primitive.List data-slot="tabs-list" className={cn('flex gap-1 border-b border-line', className)} {...props} />;
}

export function TabsTrigger({ className, ...props }: ComponentProps<typeof Primitive.Trigger>) {
  return (
    <Primitive.Trigger data-slot="tabs-trigger"
      className={cn('-mb-px border-b-2 border-transparent px-3 py-1.5 text-[0.8125rem] font-medium text-text-secondary outline-none hover:text-text focus-visible:ring-2 focus-visible:ring-accent data-[state=active]:border-accent data-[state=active]:text-text', className)}
      {...props} />
  );
}

export function TabsContent({ className, ...props }: ComponentProps<typeof Primitive.Content>) {
  return <Primitive.Content data-slot="tabs-content" className={cn('pt-4 outline-none', className)} {...props} />;
}
