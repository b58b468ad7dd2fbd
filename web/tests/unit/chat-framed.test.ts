import { afterEach, describe, expect, it } from 'vitest';
import { ManualClock, clock as pageClock, installClock } from '../../src/chat/clock';
import { chatStore, resetChat } from '../../src/chat/store';
import { framedChatState, subscribeFramedChat } from '../../src/chat/ui/framed';

describe('chat state read once per frame', () => {
  let previous: ReturnType<typeof installClock> | null = null;
  const detach: Array<() => void> = [];
  afterEach(() => {
    for (const d of detach.splice(0)) d();
    if (previous) installClock(previous);
    previous = null;
    resetChat();
  });
  const setup = () => {
    const clock = new ManualClock();
    previous = installClock(clock);
    resetChat();
    const calls: number[] = [];
    detach.push(subscribeFramedChat(() => calls.push(chatStore.get().userSendSeq)));
    return { clock, calls };
  };

  it('changes between two frames reach listeners once, at the frame, as the latest state', () => {
    const { clock, calls } = setup();
    const before = framedChatState();
    for (let i = 1; i <= 3; i++) chatStore.set({ userSendSeq: i });
    expect(calls).toEqual([]);
    expect(framedChatState()).toBe(before);
    clock.flushFrames();
    expect(calls).toEqual([3]);
    expect(framedChatState()).toBe(chatStore.get());
    clock.flushFrames();
    expect(calls).toEqual([3]);
  });

  it('a change made inside a frame callback is published in that frame', () => {
    const { clock, calls } = setup();
    pageClock.nextFrame(() => chatStore.set({ userSendSeq: 7 }));
    clock.flushFrames();
    expect(calls).toEqual([7]);
    expect(framedChatState().userSendSeq).toBe(7);
  });

  it('with no listener left it reads the live state and stops following', () => {
    const { clock, calls } = setup();
    detach.pop()!();
    chatStore.set({ userSendSeq: 4 });
    expect(framedChatState().userSendSeq).toBe(4);
    clock.flushFrames();
    expect(calls).toEqual([]);
  });
});
