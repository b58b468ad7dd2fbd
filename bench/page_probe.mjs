// The longest main-thread task of a page, as page benchmarks measure it: a
// probe in the page posts itself a message again and again and keeps the
// longest gap between two of them. `reset()` starts a new span, `max()`
// answers the longest gap since.
export async function installProbe(page) {
  await page.evaluate(() => {
    const probe = { max: 0, last: performance.now(), on: true };
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      const now = performance.now();
      probe.max = Math.max(probe.max, now - probe.last);
      probe.last = now;
      if (probe.on) ch.port2.postMessage(0);
    };
    window.__probe = probe;
    window.__probeReset = () => { probe.max = 0; probe.last = performance.now(); };
    ch.port2.postMessage(0);
  });
  return {
    reset: () => page.evaluate(() => window.__probeReset()),
    max: () => page.evaluate(() => window.__probe.max),
  };
}
