// The frame of every settings screen: a page with a title and description,
// made of titled groups of rows (title, description, control on the right).
import type { ReactNode } from 'react';
import { cn } from '../../kit/cn';
import { Button } from '../../kit/Button';
import { Skeleton } from '../../kit/Skeleton';
import { useTitle } from '../../views/useTitle';

export function SettingsPage({ title, description, children, slot, back }: { title: string; description?: ReactNode; children: ReactNode; slot: string; back?: ReactNode }) {
  useTitle(title);
  return (
    <section data-slot="settings-page" data-screen={slot} className="mx-auto flex w-full max-w-3xl flex-col gap-6 px-6 py-6">
      <header className="flex flex-col gap-1">
        {back}
        <h1 className="text-xl font-semibold">{title}</h1>
        {description && <div className="text-text-secondary">{description}</div>}
      </header>
      {children}
    </section>
  );
}

export function SettingsGroup({ title, description, children, footer, className }: { title?: string; description?: ReactNode; children: ReactNode; footer?: ReactNode; className?: string }) {
  return (
    <section aria-label={title} className={cn('flex flex-col gap-2', className)}>
      {(title || description) && (
        <div className="flex flex-col gap-0.5 px-1">
          {title && <h2 className="text-[0.9375rem] font-semibold">{title}</h2>}
          {description && <p className="text-[0.8125rem] text-text-secondary">{description}</p>}
        </div>
      )}
      <div className="flex flex-col divide-y divide-line rounded-[calc(var(--wendral-radius)*1.25)] border border-line bg-surface">{children}</div>
      {footer && <div className="px-1 text-[0.8125rem] text-text-tertiary">{footer}</div>}
    </section>
  );
}

export function SettingsRow({ title, description, children, htmlFor, className, stacked }: { title: ReactNode; description?: ReactNode; children?: ReactNode; htmlFor?: string; className?: string; stacked?: boolean }) {
  const label = htmlFor ? <label htmlFor={htmlFor} className="font-medium">{title}</label> : <span className="font-medium">{title}</span>;
  return (
    <div data-slot="settings-row" className={cn('flex gap-4 px-4 py-3', stacked ? 'flex-col' : 'items-center justify-between', className)}>
      <div className="flex min-w-0 flex-col gap-0.5">
        {label}
        {description && <div className="text-[0.8125rem] text-text-secondary">{description}</div>}
      </div>
      {children !== undefined && <div className={cn('flex shrink-0 items-center gap-2', stacked && 'w-full')}>{children}</div>}
    </div>
  );
}

/** A group's failed read: its text and a retry. */
export function LoadFailed({ text, onRetry, retryLabel = 'Try again' }: { text: string; onRetry: () => void; retryLabel?: string }) {
  return (
    <div role="alert" className="flex items-center justify-between gap-3 px-4 py-3">
      <span className="text-text-secondary">{text}</span>
      <Button variant="secondary" size="sm" onClick={onRetry}>{retryLabel}</Button>
    </div>
  );
}

export function RowSkeletons({ count = 3 }: { count?: number }) {
  return (
    <div className="flex flex-col gap-2 px-4 py-3" aria-busy="true">
      {Array.from({ length: count }, (_, i) => <Skeleton key={i} className="h-8" />)}
    </div>
  );
}

/** The notice a member sees on a screen for owners and admins. */
export function ManagersOnly({ title, children }: { title: string; children: ReactNode }) {
  return (
    <div data-slot="managers-only" role="note" className="flex flex-col items-center gap-1 rounded-[calc(var(--wendral-radius)*1.25)] border border-line bg-surface px-6 py-10 text-center">
      <p className="font-semibold">{title}</p>
      <p className="max-w-md text-text-secondary">{children}</p>
    </div>
  );
}
