// The markdown renderer of answers, loaded on demand and, once in, drawn
// synchronously. A lazy component suspends on its first draw even when its
// module is already loaded, and React retries a suspended boundary at its
// lowest priority, behind every frame of a streaming answer: the answer's
// text would stay unformatted until the stream settled.
import { useEffect, useSyncExternalStore } from 'react';
import type MarkdownView from './Markdown';

type Renderer = typeof MarkdownView;

let renderer: Renderer | null = null;
let failure: unknown = null;
let loading: Promise<Renderer> | null = null;
const listeners = new Set<() => void>();
const changed = () => { for (const l of [...listeners]) l(); };

/** Loads the renderer (once; again after a failed load). */
export function loadMarkdown(): Promise<Renderer> {
  loading ??= import('./Markdown').then((m) => {
    renderer = m.default;
    failure = null;
    changed();
    return m.default;
  }, (e: unknown) => {
    loading = null;
    failure = e;
    changed();
    throw e;
  });
  return loading;
}

let idleQueued = false;
/** Loads the renderer when the page is next idle: its module's evaluation is a long task on a slow machine. */
export function loadMarkdownWhenIdle(): void {
  if (renderer || loading || idleQueued) return;
  if (typeof requestIdleCallback !== 'function') {
    void loadMarkdown().catch(() => undefined);
    return;
  }
  idleQueued = true;
  requestIdleCallback(() => {
    idleQueued = false;
    void loadMarkdown().catch(() => undefined);
  }, { timeout: 1_000 });
}

const subscribe = (l: () => void) => {
  listeners.add(l);
  return () => void listeners.delete(l);
};
const current = () => renderer;
const currentFailure = () => failure;

/** The renderer once loaded (asking for it if not), else null; a failed load is thrown to the view's error boundary. */
export function useMarkdownRenderer(): Renderer | null {
  const r = useSyncExternalStore(subscribe, current, current);
  const e = useSyncExternalStore(subscribe, currentFailure, currentFailure);
  useEffect(() => {
    if (!r && !e) void loadMarkdown().catch(() => undefined);
  }, [r, e]);
  if (!r && e) throw e;
  return r;
}
