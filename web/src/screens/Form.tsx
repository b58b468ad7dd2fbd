// Small form pieces shared by the sign-in screens.
import type { InputHTMLAttributes, ReactNode } from 'react';

export function Field({ label, error, ...input }: { label: string; error?: string | null } & InputHTMLAttributes<HTMLInputElement>) {
  const id = `field-${input.name}`;
  return (
    <div className="flex flex-col gap-1">
      <label htmlFor={id} className="text-text-secondary">{label}</label>
      <input id={id} {...input} aria-invalid={error ? true : undefined} aria-describedby={error ? `${id}-error` : undefined}
        className="rounded-[var(--wendral-radius)] border border-line bg-canvas px-3 py-2 text-text outline-none focus:border-accent" />
      {error && <p id={`${id}-error`} role="alert" className="text-danger">{error}</p>}
    </div>
  );
}

export function Notice({ kind, children }: { kind: 'error' | 'warning' | 'success' | 'info'; children: ReactNode }) {
  const tone = { error: 'border-danger text-danger', warning: 'border-warning text-warning', success: 'border-positive text-positive', info: 'border-accent text-text' }[kind];
  return (
    <p role={kind === 'error' ? 'alert' : 'status'} data-notice={kind} className={`rounded-[var(--wendral-radius)] border-l-4 bg-canvas px-3 py-2 ${tone}`}>
      {children}
    </p>
  );
}

export function Submit({ busy, children }: { busy?: boolean; children: ReactNode }) {
  return (
    <button type="submit" disabled={busy} className="rounded-[var(--wendral-radius)] bg-accent px-3 py-2 font-medium text-accent-text disabled:opacity-60">
      {children}
    </button>
  );
}
