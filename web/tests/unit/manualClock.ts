// Installs a fresh manual clock for each test of a file and puts the
// previous one back afterwards.
import { afterEach, beforeEach } from 'vitest';
import { installClock, ManualClock, type Clock } from '../../src/chat/clock';

export function withManualClock(): { readonly now: ManualClock } {
  const holder = { now: new ManualClock() };
  let previous: Clock;
  beforeEach(() => {
    holder.now = new ManualClock();
    previous = installClock(holder.now);
  });
  afterEach(() => {
    installClock(previous);
  });
  return holder;
}
