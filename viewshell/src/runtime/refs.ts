// Data references: where in which result an object came from, so intents can point at it.
import type { ViewResult } from './protocol';

export interface DataRef {
  resultKey: string;
  path: string[];
}

export const REF_KEY = /^[A-Za-z0-9_.-]{1,64}$/;
export const REF_MAX_DEPTH = 6;
export const REF_MAX_OBJECTS = 4000;

export class RefIndex {
  private refs = new WeakMap<object, DataRef>();

  /** Walks each ok result's data depth-first within the key, depth and count bounds. */
  index(results: readonly ViewResult[]): void {
    let budget = REF_MAX_OBJECTS;
    const seen = new Set<object>();
    const visit = (node: object, resultKey: string, path: string[]): void => {
      if (budget <= 0 || seen.has(node)) return;
      seen.add(node);
      budget -= 1;
      if (!this.refs.has(node)) this.refs.set(node, { resultKey, path });
      if (path.length >= REF_MAX_DEPTH) return;
      if (Array.isArray(node)) {
        for (let i = 0; i < node.length && budget > 0; i++) {
          const child: unknown = node[i];
          if (typeof child === 'object' && child !== null) visit(child, resultKey, [...path, String(i)]);
        }
        return;
      }
      for (const key of Object.keys(node)) {
        if (budget <= 0) return;
        if (!REF_KEY.test(key)) continue;
        const child: unknown = (node as Record<string, unknown>)[key];
        if (typeof child === 'object' && child !== null) visit(child, resultKey, [...path, key]);
      }
    };
    for (const r of results) {
      if (budget <= 0) break;
      if (r.ok && typeof r.data === 'object' && r.data !== null) visit(r.data, r.key, []);
    }
  }

  /** A fresh copy of the object's reference, if it has one. */
  get(value: unknown): DataRef | undefined {
    if (typeof value !== 'object' || value === null) return undefined;
    const ref = this.refs.get(value);
    return ref ? { resultKey: ref.resultKey, path: [...ref.path] } : undefined;
  }
}
