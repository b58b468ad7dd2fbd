// The IPC guard, injected at document start into every frame of every web
// view after the platform layer's own scripts. A frame that is not the
// application's own page loses the native message transports and every
// global through which the page API reaches the native commands. This is a
// convenience, not the boundary: the native side refuses every call that
// does not come from the top frame of the application origin with the
// invoke key, whatever a frame's script manages to reach.
(function () {
  "use strict";
  var origins = __WENDRAL_APP_ORIGINS__;
  var trusted = false;
  try {
    // Protocol and host, not location.origin: a custom scheme reports its
    // origin as "null", and a srcdoc frame reads "about://" here.
    if (typeof location !== "undefined" && location !== null &&
        typeof location.protocol === "string" && typeof location.host === "string" &&
        Array.isArray(origins)) {
      var here = location.protocol + "//" + location.host;
      for (var i = 0; i < origins.length; i++) {
        if (origins[i] === here) {
          trusted = true;
          break;
        }
      }
    }
  } catch (e) {
    trusted = false;
  }
  if (trusted) return;

  function strip(holder, name) {
    if (typeof holder !== "object" || holder === null) return;
    try {
      delete holder[name];
    } catch (e) {}
    var left;
    try {
      left = holder[name];
    } catch (e) {
      left = undefined;
    }
    if (left === null || left === undefined) return;
    try {
      Object.defineProperty(holder, name, {
        value: undefined, writable: false, configurable: false, enumerable: false,
      });
    } catch (e) {}
  }

  var w;
  try {
    w = window;
  } catch (e) {
    return;
  }
  try {
    strip(w.webkit, "messageHandlers");
  } catch (e) {}
  try {
    strip(w.chrome, "webview");
  } catch (e) {}
  strip(w, "ipc");
  // The page API and its internal delivery object (see docs/ipc.md); the
  // invoke key lives only inside the API's closure.
  strip(w, "__WENDRAL__");
  strip(w, "__WENDRAL_IPC__");
})();
