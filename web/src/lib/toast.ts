// Toasts, drawn by the toast host at the bottom right (kit/Toaster). The toast
// library loads on the first toast (or with the host, after the first paint):
// until then calls wait in order, under ids of our own.
import type { toast as SonnerToast } from 'sonner';

export type ToastKind = 'normal' | 'success' | 'error' | 'warning' | 'info' | 'loading';

export interface ToastOptions {
  durationMs?: number;
  action?: { label: string; onClick: () => void };
}

type Sonner = typeof SonnerToast;
let sonner: Sonner | null = null;
let loading: Promise<void> | null = null;
const waiting: Array<(s: Sonner) => void> = [];
let lastId = 0;

function withSonner(op: (s: Sonner) => void): void {
  if (sonner) return op(sonner);
  waiting.push(op);
  loading ??= import('sonner').then((m) => {
    sonner = m.toast;
    for (const next of waiting.splice(0)) next(sonner);
  });
}

export function toast(kind: ToastKind, title: string, description?: string, options: ToastOptions | number = {}): string | number {
  const o = typeof options === 'number' ? { durationMs: options } : options;
  const id = `toast-${++lastId}`;
  const settings = {
    id,
    description,
    duration: o.durationMs === undefined ? 6000 : o.durationMs <= 0 ? Infinity : o.durationMs,
    action: o.action,
    className: `toast-${kind}`,
  };
  withSonner((s) => {
    switch (kind) {
      case 'success': s.success(title, settings); break;
      case 'error': s.error(title, settings); break;
      case 'warning': s.warning(title, settings); break;
      case 'info': s.info(title, settings); break;
      case 'loading': s.loading(title, settings); break;
      default: s(title, settings);
    }
  });
  return id;
}

export function dismissToast(id: string | number): void {
  withSonner((s) => s.dismiss(id));
}
