import { act, useEffect } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, describe, expect, it } from 'vitest';
import { createStore } from '../../src/lib/store';
import { useStoreInTransition } from '../../src/inbox/transitionStore';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root | null = null;
afterEach(() => {
  act(() => root?.unmount());
  root = null;
});

describe('a store slice drawn in transitions', () => {
  it('starts from its initial value, takes the store\'s, and draws a burst of changes as the first and the latest only', () => {
    const store = createStore({ n: 0, other: 'a' });
    const committed: Array<number | string> = [];
    let renders = 0;
    function View() {
      const n = useStoreInTransition(store, (s) => s.n, 'none');
      renders += 1;
      useEffect(() => {
        committed.push(n);
      }, [n]);
      return <p>{n}</p>;
    }
    const host = document.createElement('div');
    root = createRoot(host);
    act(() => root!.render(<View />));
    expect(committed).toEqual(['none', 0]);
    expect(host.textContent).toBe('0');
    // Five changes while the first is still being drawn: the ones between wait and go in as one.
    act(() => {
      for (let n = 1; n <= 5; n++) store.set({ n });
    });
    expect(committed).toEqual(['none', 0, 1, 5]);
    expect(host.textContent).toBe('5');
    // A change elsewhere in the store draws nothing.
    const before = renders;
    act(() => store.set({ other: 'b' }));
    expect(renders).toBe(before);
    act(() => root!.unmount());
    root = null;
    // Once unmounted it no longer listens.
    expect(() => store.set({ n: 6 })).not.toThrow();
    expect(committed.at(-1)).toBe(5);
  });
});
