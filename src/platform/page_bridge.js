// Runs in the isolated script world of the top frame, the only place the
// fallback message handler exists. Relays calls from the page API (DOM event
// "wendral-ipc-call", detail "<id>\n<call>") and hands the replies back.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const h = handlers && handlers.wendral;
  if (!h) return;
  const reply = (id, text) =>
    document.dispatchEvent(new CustomEvent("wendral-ipc-reply", { detail: id + "\n" + text }));
  document.addEventListener("wendral-ipc-call", (e) => {
    const d = e.detail;
    if (typeof d !== "string") return;
    e.preventDefault();
    const nl = d.indexOf("\n");
    const id = d.slice(0, nl);
    h.postMessage(d.slice(nl + 1)).then(
      (text) => reply(id, text),
      (err) => reply(id, JSON.stringify({ ok: false, value: "ipc: " + String((err && err.message) || err) })));
  });
})();
