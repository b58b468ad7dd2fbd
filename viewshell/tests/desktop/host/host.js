// The application page's side of one live-view frame, as the desktop tests and the benchmark drive it.
import { results as dashboardResults } from '/fixtures/dashboard.data.mjs';

const TOKEN = 'desktop-' + crypto.randomUUID();
const frame = document.getElementById('view');
const got = [];
let opened = 0;

window.addEventListener('message', (e) => {
  if (e.source !== frame.contentWindow || !e.data || e.data.token !== TOKEN) return;
  got.push({ ...e.data, at: performance.now() });
  if (e.data.type === 'wendral-view:height') frame.style.height = Math.min(20000, e.data.height) + 'px';
});

function waitFor(type, since = 0, limitMs = 30000) {
  const start = performance.now();
  return new Promise((resolve, reject) => {
    const look = () => {
      const found = got.slice(since).find((m) => m.type === type);
      if (found) return resolve(found);
      if (performance.now() - start > limitMs) {
        return reject(new Error(`no ${type} after ${JSON.stringify(got.slice(since).map((m) => m.type))}`));
      }
      setTimeout(look, 4);
    };
    look();
  });
}

const sources = new Map();
async function source(name) {
  if (!sources.has(name)) sources.set(name, await (await fetch('/fixtures/' + name)).text());
  return sources.get(name);
}

window.T = {
  hasApi: () => typeof window.__WENDRAL__ === 'object',
  async open() {
    got.length = 0;
    opened += 1;
    frame.src = `wendral-artifact://localhost/index.html?n=${opened}#t=${encodeURIComponent(TOKEN)}`;
    await waitFor('wendral-view:ready');
    return true;
  },
  /** Sends a render and answers the time to "rendered" (arrival times, not polling) and what came back. */
  async render(name, { rows = 30, state, theme = 'dark' } = {}) {
    const text = /^[\w.-]+$/.test(name) ? await source(name) : name;
    const since = got.length;
    const sent = performance.now();
    const msg = { type: 'wendral-view:render', token: TOKEN, source: text, results: dashboardResults(rows), theme, fill: false };
    if (state !== undefined) msg.state = state;
    frame.contentWindow.postMessage(msg, '*');
    const rendered = await waitFor('wendral-view:rendered', since);
    return { ms: rendered.at - sent, since, types: got.slice(since).map((m) => m.type), errors: got.slice(since).filter((m) => m.type === 'wendral-view:error') };
  },
  async next(type, since) {
    const { at, ...m } = await waitFor(type, since);
    return m;
  },
  count: () => got.length,
};
