// Menus opened from a button (Radix dropdown menu).
import type { ComponentProps } from 'react';
import { DropdownMenu as Primitive } from 'radix-ui';
import { Check } from 'lucide-react';
import { cn } from './cn';

export const DropdownMenu = Primitive.Root;
export const DropdownMenuTrigger = Primitive.Trigger;
export const DropdownMenuGroup = Primitive.Group;

export function DropdownMenuContent({ className, sideOffset = 6, ...props }: ComponentProps<typeof Primitive.Content>) {
  return (
    <Primitive.Portal>
      <Primitive.Content data-slot="dropdown-menu-content" sideOffset={sideOffset}
        className={cn('z-[70] min-w-48 overflow-hidden rounded-[var(--wendral-radius)] border border-line bg-surface p-1 text-text shadow-lg', className)} {...props} />
    </Primitive.Portal>
  );
}

const item = 'relative flex cursor-default items-center gap-2 rounded-[calc(var(--wendral-radius)*0.75)] px-2 py-1.5 outline-none select-none data-[disabled]:pointer-events-none data-[disabled]:opacity-50 data-[highlighted]:bg-surface-hover [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-text-secondary';

export function DropdownMenuItem({ className, variant, ...props }: ComponentProps<typeof Primitive.Item> & { variant?: 'danger' }) {
  return <Primitive.Item data-slot="dropdown-menu-item" className={cn(item, variant === 'danger' && 'text-danger [&_svg]:text-danger', className)} {...props} />;
}

export function DropdownMenuCheckItem({ className, checked, children, ...props }: ComponentProps<typeof Primitive.Item> & { checked: boolean }) {
  return (
    <Primitive.Item data-slot="dropdown-menu-check-item" aria-checked={checked} role="menuitemcheckbox" className={cn(item, 'pr-7', className)} {...props}>
      {children}
      {checked && <Check className="absolute right-2" aria-hidden="true" />}
    </Primitive.Item>
  );
}

export function DropdownMenuLabel({ className, ...props }: ComponentProps<typeof Primitive.Label>) {
  return <Primitive.Label data-slot="dropdown-menu-label" className={cn('px-2 py-1.5 text-[0.75rem] font-medium text-text-tertiary', className)} {...props} />;
}

export function DropdownMenuSeparator({ className, ...props }: ComponentProps<typeof Primitive.Separator>) {
  return <Primitive.Separator data-slot="dropdown-menu-separator" className={cn('-mx-1 my-1 h-px bg-line', className)} {...props} />;
}
