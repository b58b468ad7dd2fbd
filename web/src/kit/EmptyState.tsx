// The centred message of an empty list or a failed load: a title, a line of
// text and an optional action; failures are announced as alerts.
import type { ReactNode } from 'react';
import { cn } from './cn';

export interface EmptyStateProps {
  title: ReactNode;
  text?: ReactNode;
  action?: ReactNode;
  alert?: boolean;
  className?: string;
}

export function EmptyState({ title, text, action, alert, className }: EmptyStateProps) {
  return (
    <div data-slot="empty-state" role={alert ? 'alert' : undefined}
      className={cn('flex flex-col items-center justify-center gap-2 rounded-[calc(var(--wendral-radius)*1.5)] border border-dashed border-line px-6 py-10 text-center', className)}>
      <p className="font-medium">{title}</p>
      {text && <p className="max-w-md text-text-secondary">{text}</p>}
      {action && <div className="mt-1 flex gap-2">{action}</div>}
    </div>
  );
}
