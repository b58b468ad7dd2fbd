// The page side of the IPC layer, injected at document start into the top
// frame of every window. LABEL and KEY are filled in natively with JSON
// string literals. See docs/ipc.md for the contract.
(() => {
  "use strict";
  // Only the application's own page gets the API and the key, whatever a
  // window may end up showing.
  if (window.__WENDRAL__ || location.protocol + "//" + location.host !== __ORIGIN__) return;
  const LABEL = __LABEL__;
  const KEY = __KEY__;
  const IPC = "ipc://localhost/";
  const fetch_ = window.fetch.bind(window);
  const doc = document;
  let transport = "ipc";

  // The fallback transport's message handler lives in an isolated script
  // world of this frame only; a bridge script there relays calls passed as
  // DOM events. Frames never see the handler.
  const replies = new Map();
  let nextReply = 1;
  doc.addEventListener("wendral-ipc-reply", (e) => {
    const d = e.detail;
    if (typeof d !== "string") return;
    const nl = d.indexOf("\n");
    const done = replies.get(d.slice(0, nl));
    if (!done) return;
    replies.delete(d.slice(0, nl));
    done(d.slice(nl + 1));
  });
  function postFallback(text) {
    return new Promise((resolve, reject) => {
      const id = String(nextReply++);
      replies.set(id, resolve);
      const taken = !doc.dispatchEvent(new CustomEvent("wendral-ipc-call", { detail: id + "\n" + text, cancelable: true }));
      if (!taken) {
        replies.delete(id);
        reject("ipc: no transport");
      }
    });
  }

  const report = (e) => setTimeout(() => { throw e; });

  const isBytes = (v) => v instanceof ArrayBuffer || ArrayBuffer.isView(v);
  const toU8 = (v) => v instanceof ArrayBuffer
    ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);

  function headerPairs(h) {
    if (!h) return [];
    if (typeof Headers !== "undefined" && h instanceof Headers) return Array.from(h.entries());
    if (Array.isArray(h)) return h.map(([k, v]) => [String(k), String(v)]);
    return Object.keys(h).map((k) => [k, String(h[k])]);
  }

  function encodeArgs(args) {
    if (args === undefined) return { json: "{}" };
    if ((typeof Blob !== "undefined" && args instanceof Blob) ||
        (typeof FormData !== "undefined" && args instanceof FormData)) {
      throw new TypeError("invoke: pass an ArrayBuffer or Uint8Array, not a Blob, File or FormData");
    }
    if (isBytes(args)) return { bytes: toU8(args) };
    const text = JSON.stringify(args);
    return { json: text === undefined ? "null" : text };
  }

  async function viaIpc(cmd, body, pairs) {
    const headers = {};
    for (const [k, v] of pairs) headers[k.toLowerCase()] = v;
    headers["content-type"] = body.bytes ? "application/octet-stream" : "application/json";
    headers["x-wendral-invoke-key"] = KEY;
    const r = await fetch_(IPC + encodeURIComponent(cmd), {
      method: "POST", body: body.bytes ? body.bytes : body.json, headers, cache: "no-store",
    });
    const type = r.headers.get("content-type") || "";
    if (r.ok && type.startsWith("application/octet-stream")) return r.arrayBuffer();
    const text = await r.text();
    let value;
    try { value = text === "" ? null : JSON.parse(text); } catch (_) { value = text; }
    if (r.ok) return value;
    throw value;
  }

  async function viaMessage(cmd, body, pairs) {
    const payload = body.bytes ? JSON.stringify(Array.from(body.bytes)) : body.json;
    const reply = await postFallback(JSON.stringify({ cmd, key: KEY, headers: pairs, payload }));
    const answer = JSON.parse(reply);
    if (answer.ok) return answer.value;
    throw answer.value;
  }

  async function invoke(cmd, args, options) {
    const body = encodeArgs(args);
    const pairs = headerPairs(options && options.headers);
    cmd = String(cmd);
    if (transport === "ipc") {
      try {
        return await viaIpc(cmd, body, pairs);
      } catch (e) {
        // A network-level failure of the custom scheme, not an answer.
        if (!(e instanceof TypeError)) throw e;
        transport = "message";
      }
    }
    return viaMessage(cmd, body, pairs);
  }

  const channels = new Map();
  let nextChannel = 1;

  class Channel {
    constructor(onmessage) {
      const id = nextChannel;
      nextChannel = nextChannel >= 0xffffffff ? 1 : nextChannel + 1;
      Object.defineProperty(this, "id", { value: id, enumerable: true });
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      this.onclose = null;
      channels.set(id, { ch: this, next: 0, held: new Map() });
    }
    toJSON() { return "__CHANNEL__:" + this.id; }
  }

  function handOver(st, entry) {
    if (entry.length < 3) {
      channels.delete(entry[0]);
      const done = st.ch.onclose;
      if (typeof done === "function") {
        try { done.call(st.ch); } catch (e) { report(e); }
      }
      return false;
    }
    let frame;
    try { frame = JSON.parse(entry[2]); } catch (e) { report(e); return true; }
    try { st.ch.onmessage(frame); } catch (e) { report(e); }
    return true;
  }

  const listeners = new Map();
  let nextListener = 1;

  function fire(name, payloadText) {
    const m = listeners.get(name);
    if (!m) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (e) { report(e); return; }
    for (const [id, handler] of Array.from(m)) {
      try { handler({ event: name, payload, id }); } catch (e) { report(e); }
    }
  }

  // Batches from the native side: [channel, seq, frameText], [channel, seq]
  // (end marker) or [eventName, payloadText].
  function take(entry) {
    if (typeof entry[0] === "string") { fire(entry[0], entry[1]); return; }
    const st = channels.get(entry[0]);
    if (!st) return;
    if (entry[1] !== st.next) { st.held.set(entry[1], entry); return; }
    st.next++;
    if (!handOver(st, entry)) return;
    while (st.held.size && st.held.has(st.next)) {
      const e = st.held.get(st.next);
      st.held.delete(st.next);
      st.next++;
      if (!handOver(st, e)) break;
    }
  }

  // A stream that arrives faster than the page draws it comes as batches of
  // thousands of frames, faster than display frames: handed over as they
  // come they keep the page from drawing. Between two display frames the page
  // spends a few milliseconds on them; the rest waits for the next display
  // frame (or a short timer where none are drawn, as in a hidden window).
  // Every entry keeps its place in line, events included.
  const SLICE_MS = 3;
  const RESUME_MS = 50;
  const waiting = [];
  let at = 0;
  let left = SLICE_MS;
  let frame = 0;
  let timer = 0;
  function nextWindow() {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
    frame = 0;
    left = SLICE_MS;
    drain();
  }
  function drain() {
    const start = performance.now();
    let n = 0;
    while (waiting.length && left > 0) {
      const batch = waiting[0];
      while (at < batch.length) {
        take(batch[at++]);
        if ((++n & 7) === 0 && performance.now() - start >= left) break;
      }
      if (at < batch.length) break;
      waiting.shift();
      at = 0;
      if (performance.now() - start >= left) break;
    }
    left -= performance.now() - start;
    if (!frame && (waiting.length || left < SLICE_MS)) {
      frame = requestAnimationFrame(nextWindow);
      timer = setTimeout(nextWindow, RESUME_MS);
    }
  }
  function deliver(batch) {
    waiting.push(batch);
    if (waiting.length === 1) drain();
  }

  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject(new TypeError("listen: handler must be a function"));
    const name = String(event);
    const id = nextListener++;
    let m = listeners.get(name);
    if (!m) listeners.set(name, (m = new Map()));
    m.set(id, handler);
    return Promise.resolve(() => {
      const mm = listeners.get(name);
      if (mm && mm.delete(id) && mm.size === 0) listeners.delete(name);
    });
  }

  const payloadOf = (p) => (p === undefined ? null : p);
  const api = Object.freeze({
    invoke,
    Channel,
    listen,
    emit: (event, payload) =>
      invoke("plugin:event|emit", { event: String(event), payload: payloadOf(payload) }).then(() => undefined),
    emitTo: (label, event, payload) =>
      invoke("plugin:event|emit_to", { target: String(label), event: String(event), payload: payloadOf(payload) })
        .then(() => undefined),
    window: Object.freeze({ label: LABEL }),
    get transport() { return transport; },
  });
  Object.defineProperty(window, "__WENDRAL__", { value: api, enumerable: false });
  // A delivery comes as the JSON text of its batch.
  const deliverText = (text) => deliver(JSON.parse(text));
  Object.defineProperty(window, "__WENDRAL_IPC__", { value: Object.freeze({ j: deliverText }), enumerable: false });
})();
