// A boxed note inside a form or screen: information, warning or error, with
// an optional title and actions.
import type { ComponentProps, ReactNode } from 'react';
import { AlertTriangle, Info, XCircle } from 'lucide-react';
import { cn } from './cn';

const TONES = {
  info: { icon: Info, className: 'border-line bg-deep/60 text-text', iconClass: 'text-accent' },
  warning: { icon: AlertTriangle, className: 'border-warning/50 bg-warning/10 text-text', iconClass: 'text-warning' },
  error: { icon: XCircle, className: 'border-danger/50 bg-danger/10 text-text', iconClass: 'text-danger' },
} as const;

export function Notice({ tone = 'info', title, children, actions, className, ...props }: Omit<ComponentProps<'div'>, 'title'> & { tone?: keyof typeof TONES; title?: ReactNode; actions?: ReactNode }) {
  const t = TONES[tone];
  return (
    <div data-slot="notice" data-tone={tone} role={tone === 'info' ? 'note' : 'alert'} className={cn('flex gap-2.5 rounded-[var(--wendral-radius)] border px-3 py-2.5', t.className, className)} {...props}>
      <t.icon className={cn('mt-0.5 size-4 shrink-0', t.iconClass)} aria-hidden="true" />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        {title && <p className="font-medium">{title}</p>}
        {children && <div className="text-text-secondary">{children}</div>}
        {actions && <div className="mt-1 flex gap-2">{actions}</div>}
      </div>
    </div>
  );
}
