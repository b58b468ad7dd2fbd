// Single-line text input and multi-line text area.
import type { ComponentProps } from 'react';
import { cn } from './cn';

const field = 'w-full rounded-[var(--wendral-radius)] border border-line bg-canvas px-3 text-text outline-none placeholder:text-text-tertiary focus:border-accent disabled:opacity-50 aria-invalid:border-danger';

export function Input({ className, type = 'text', ...props }: ComponentProps<'input'>) {
  return <input data-slot="input" type={type} className={cn(field, 'h-8', className)} {...props} />;
}

export function Textarea({ className, ...props }: ComponentProps<'textarea'>) {
  return <textarea data-slot="textarea" className={cn(field, 'min-h-16 py-2', className)} {...props} />;
}
