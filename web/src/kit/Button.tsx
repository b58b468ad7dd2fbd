// Buttons: one component with variants and sizes; `asChild` renders the
// styles onto a link or another element.
import type { ComponentProps } from 'react';
import { Slot } from 'radix-ui';
import { cva, type VariantProps } from 'class-variance-authority';
import { cn } from './cn';

export const buttonVariants = cva(
  'inline-flex shrink-0 items-center justify-center gap-1.5 whitespace-nowrap rounded-[var(--wendral-radius)] font-medium transition-colors outline-none select-none focus-visible:ring-2 focus-visible:ring-accent/60 disabled:pointer-events-none disabled:opacity-50 [&_svg]:pointer-events-none [&_svg]:shrink-0',
  {
    variants: {
      variant: {
        default: 'bg-accent text-accent-text hover:bg-accent/90',
        secondary: 'border border-line bg-surface text-text hover:bg-surface-hover',
        ghost: 'text-text-secondary hover:bg-surface-hover hover:text-text',
        outline: 'border border-line text-text hover:bg-surface-hover',
        destructive: 'bg-danger text-accent-text hover:bg-danger/90',
        link: 'text-accent underline-offset-4 hover:underline',
      },
      size: {
        sm: 'h-7 px-2.5 text-[0.8125rem]',
        default: 'h-8 px-3',
        lg: 'h-10 px-4',
        icon: 'size-8',
        'icon-sm': 'size-7',
        'icon-xs': 'size-6',
      },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
);

export type ButtonProps = ComponentProps<'button'> & VariantProps<typeof buttonVariants> & { asChild?: boolean };

export function Button({ className, variant, size, asChild = false, type, ...props }: ButtonProps) {
  const Comp = asChild ? Slot.Root : 'button';
  return (
    <Comp data-slot="button" data-variant={variant ?? 'default'} type={asChild ? undefined : (type ?? 'button')}
      className={cn(buttonVariants({ variant, size }), className)} {...props} />
  );
}
