// Holds a space's or a thread's live view while the screen is open.
import { useEffect, useState } from 'react';
import { useStore, createStore } from '../../lib/store';
import { emptyLiveView, followLiveView, nativeLiveSubscribe, type LiveViewState } from '../stream';

const idle = createStore<LiveViewState>(emptyLiveView());

export function useLiveView(view: 'space' | 'thread', id: string | null, refetch: () => void): LiveViewState {
  const [store, setStore] = useState(idle);
  useEffect(() => {
    if (!id) return;
    const follow = followLiveView(view, { subscribe: nativeLiveSubscribe(view, id), refetch });
    setStore(follow.store);
    return () => {
      follow.stop();
      setStore(idle);
    };
  }, [view, id]); // eslint-disable-line react-hooks/exhaustive-deps
  return useStore(store, (s) => s);
}
