// A store slice that screens render in a transition: a busy inbox stream
// changes the items dozens of times a second, and a synchronous read would
// redraw the whole screen in one task each time. Here a change is handed to
// React as a transition (rendered in slices that yield to input), and while
// one is still being drawn newer changes wait and go in as the next one, so
// renders are never restarted by every batch of frames.
import { startTransition, useEffect, useRef, useState } from 'react';
import type { Store } from '../lib/store';

export function useStoreInTransition<S, T, I = T>(store: Store<S>, select: (s: S) => T, initial: I): T | I {
  const [value, setValue] = useState<T | I>(initial);
  const shown = useRef<T | I>(initial);
  const drawing = useRef(false);
  const waiting = useRef(false);
  const selectRef = useRef(select);
  selectRef.current = select;
  const push = useRef(() => {});
  push.current = () => {
    const next = selectRef.current(store.get());
    if (Object.is(next, shown.current)) return;
    if (drawing.current) {
      waiting.current = true;
      return;
    }
    drawing.current = true;
    shown.current = next;
    startTransition(() => setValue(next));
  };
  useEffect(() => {
    // The value on screen has committed: the next change may go in.
    drawing.current = false;
    if (waiting.current) {
      waiting.current = false;
      push.current();
    }
  }, [value]);
  useEffect(() => {
    push.current();
    return store.subscribe(() => push.current());
  }, [store]);
  return value;
}
