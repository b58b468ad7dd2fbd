import { afterEach, describe, expect, it, vi } from 'vitest';

// The first time-of-day format loads the locale's calendar data: the chat
// screen makes it ahead of the first finished answer, on engines with idle
// callbacks and on those without.
describe('time-of-day format made ahead', () => {
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  const load = async () => {
    vi.resetModules();
    const made = vi.spyOn(Intl, 'DateTimeFormat');
    const m = await import('../../src/chat/ui/Messages');
    return { m, made };
  };

  it.each([
    ['without idle callbacks, after a short delay', false],
    ['with idle callbacks, when idle', true],
  ])('%s', async (_name, idle) => {
    vi.useFakeTimers();
    const idleCallbacks: Array<() => void> = [];
    vi.stubGlobal('requestIdleCallback', idle ? (fn: () => void) => idleCallbacks.push(fn) : undefined);
    vi.stubGlobal('cancelIdleCallback', idle ? () => undefined : undefined);
    const { m, made } = await load();
    m.warmTimeOfDay();
    expect(made).not.toHaveBeenCalled();
    if (idle) idleCallbacks.forEach((fn) => fn());
    else vi.advanceTimersByTime(m.WARM_TIME_OF_DAY_MS);
    expect(made).toHaveBeenCalledTimes(1);
    // Made once: the answer's footer and a later warm-up reuse it.
    m.timeOfDay('2026-01-02T03:04:05Z');
    m.warmTimeOfDay();
    vi.advanceTimersByTime(m.WARM_TIME_OF_DAY_MS);
    expect(made).toHaveBeenCalledTimes(1);
  });

  it('a screen that goes away first leaves it for the footer to make', async () => {
    vi.useFakeTimers();
    vi.stubGlobal('requestIdleCallback', undefined);
    const { m, made } = await load();
    const cancel = m.warmTimeOfDay();
    cancel();
    vi.advanceTimersByTime(m.WARM_TIME_OF_DAY_MS * 2);
    expect(made).not.toHaveBeenCalled();
  });
});
