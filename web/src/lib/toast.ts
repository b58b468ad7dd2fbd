// Toasts: a page-wide list drawn by the toast host at the bottom right.
import { createStore } from './store';

export type ToastKind = 'normal' | 'success' | 'error' | 'warning' | 'info' | 'loading';
export interface Toast {
  id: number;
  kind: ToastKind;
  title: string;
  description?: string;
}

export const toasts = createStore<{ items: Toast[] }>({ items: [] });
let next = 1;

export function toast(kind: ToastKind, title: string, description?: string, durationMs = 6000): number {
  const id = next++;
  toasts.set((s) => ({ items: [...s.items, { id, kind, title, description }] }));
  if (durationMs > 0) setTimeout(() => dismissToast(id), durationMs);
  return id;
}

export function dismissToast(id: number): void {
  toasts.set((s) => ({ items: s.items.filter((t) => t.id !== id) }));
}
