// The application page's side of the view frames the desktop tests open:
// it frames views, collects what their scripts post, and calls commands of
// its own as the control that the command path works.
(function () {
  'use strict';
  const frames = new Map();
  const got = [];

  window.addEventListener('message', (e) => {
    for (const [name, f] of frames) {
      if (f.contentWindow === e.source) got.push({ from: name, data: e.data });
    }
  });

  function waitFor(test, limitMs) {
    const start = performance.now();
    return new Promise((resolve, reject) => {
      const look = () => {
        const found = got.find(test);
        if (found) return resolve(found.data);
        if (performance.now() - start > limitMs) return reject(new Error('nothing came: ' + JSON.stringify(got)));
        setTimeout(look, 5);
      };
      look();
    });
  }

  window.T = {
    // Frames `src` (or `srcdoc` when opts.srcdoc) under `name`; resolves at
    // the frame's load event.
    frame(name, src, opts = {}) {
      const old = frames.get(name);
      if (old) old.remove();
      const f = document.createElement('iframe');
      if (opts.sandbox !== null) f.setAttribute('sandbox', opts.sandbox || 'allow-scripts');
      frames.set(name, f);
      const loaded = new Promise((resolve) => f.addEventListener('load', () => resolve(true), { once: true }));
      if (opts.srcdoc) f.srcdoc = src;
      else f.src = src;
      document.body.appendChild(f);
      return loaded;
    },
    // The first message of `type` from frame `name`.
    next(name, type, limitMs = 20000) {
      return waitFor((m) => m.from === name && m.data && m.data.type === type, limitMs);
    },
    // Every message type frame `name` posted so far.
    types(name) {
      return got.filter((m) => m.from === name).map((m) => (m.data && m.data.type) || String(m.data));
    },
    post(name, message) {
      frames.get(name).contentWindow.postMessage(message, '*');
      return true;
    },
    hasApi: () => typeof window.__WENDRAL__ === 'object' && typeof window.__WENDRAL__.invoke === 'function',
    async invoke(cmd) {
      try {
        return { ok: await window.__WENDRAL__.invoke(cmd, {}) };
      } catch (e) {
        return { error: String(e) };
      }
    },
  };
})();
