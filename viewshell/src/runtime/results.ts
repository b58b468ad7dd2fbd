// The results store: the tool results the page fetched, by result key, with waiters.
import type { ViewResult } from './protocol';

export class ResultsStore {
  private byKey = new Map<string, ViewResult>();
  private waiters = new Map<string, Array<(r: ViewResult) => void>>();
  generation = 0;

  /** Swaps the whole map and wakes every waiter whose key is now present. */
  replace(results: readonly ViewResult[]): void {
    this.byKey = new Map(results.map((r) => [r.key, r]));
    this.generation += 1;
    for (const [key, list] of [...this.waiters]) {
      const r = this.byKey.get(key);
      if (!r) continue;
      this.waiters.delete(key);
      for (const wake of list) wake(r);
    }
  }

  get(key: string): ViewResult | undefined {
    return this.byKey.get(key);
  }

  all(): ViewResult[] {
    return [...this.byKey.values()];
  }

  /** Resolves at once when present, else when a later replacement brings the key. Never rejects. */
  wait(key: string): Promise<ViewResult> {
    const r = this.byKey.get(key);
    if (r) return Promise.resolve(r);
    return new Promise((resolve) => {
      const list = this.waiters.get(key) ?? [];
      list.push(resolve);
      this.waiters.set(key, list);
    });
  }
}
