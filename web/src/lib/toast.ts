// Toasts, drawn by the toast host at the bottom right (kit/Toaster).
import { toast as sonner } from 'sonner';

export type ToastKind = 'normal' | 'success' | 'error' | 'warning' | 'info' | 'loading';

export interface ToastOptions {
  durationMs?: number;
  action?: { label: string; onClick: () => void };
}

export function toast(kind: ToastKind, title: string, description?: string, options: ToastOptions | number = {}): string | number {
  const o = typeof options === 'number' ? { durationMs: options } : options;
  const settings = {
    description,
    duration: o.durationMs === undefined ? 6000 : o.durationMs <= 0 ? Infinity : o.durationMs,
    action: o.action,
    className: `toast-${kind}`,
  };
  switch (kind) {
    case 'success': return sonner.success(title, settings);
    case 'error': return sonner.error(title, settings);
    case 'warning': return sonner.warning(title, settings);
    case 'info': return sonner.info(title, settings);
    case 'loading': return sonner.loading(title, settings);
    default: return sonner(title, settings);
  }
}

export function dismissToast(id: string | number): void {
  sonner.dismiss(id);
}
