// Connection neuter: the first script of every MCP app document, run before
// any code of the app. It closes the peer-to-peer and WebTransport
// constructors and keeps resource hints (preconnect, dns-prefetch, prefetch,
// preload, prerender, modulepreload) off every link element, whatever way
// the app tries to put one there. Fresh same-origin frames the app creates
// get the same treatment before the app can reach their globals.
(function () {
  "use strict";
  var Obj = Object;
  var defineProperty = Obj.defineProperty;
  var getDescriptor = Obj.getOwnPropertyDescriptor;
  var reflectApply = Reflect.apply;
  var ours = new WeakSet();
  var weakSetHas = WeakSet.prototype.has;
  var weakSetAdd = WeakSet.prototype.add;
  var HINTS = ["preconnect", "dns-prefetch", "prefetch", "preload", "prerender", "modulepreload"];
  var arrayIndexOf = Array.prototype.indexOf;
  var stringTrim = String.prototype.trim;
  var stringLower = String.prototype.toLowerCase;
  var stringSplit = String.prototype.split;
  var SPACES = /\s+/;

  function attempt(fn) {
    try {
      fn();
    } catch (e) {}
  }
  function isHint(token) {
    try {
      var t = reflectApply(stringLower, reflectApply(stringTrim, String(token), []), []);
      return reflectApply(arrayIndexOf, HINTS, [t]) >= 0;
    } catch (e) {
      return false;
    }
  }
  // A rel value without its hint tokens, the rest joined by one space.
  function filterRel(value) {
    var parts = reflectApply(stringSplit, String(value), [SPACES]);
    var kept = "";
    for (var i = 0; i < parts.length; i++) {
      var p = parts[i];
      if (p === "" || isHint(p)) continue;
      kept = kept === "" ? p : kept + " " + p;
    }
    return kept;
  }
  function lowerName(name) {
    var n = reflectApply(stringLower, String(name), []);
    var colon = n.lastIndexOf(":");
    return colon >= 0 ? n.slice(colon + 1) : n;
  }

  function install(w) {
    var doc = w.document;
    var ElementProto = w.Element.prototype;
    var NodeProto = w.Node.prototype;
    var LinkProto = w.HTMLLinkElement && w.HTMLLinkElement.prototype;
    var tokenListProto = w.DOMTokenList && w.DOMTokenList.prototype;
    var attrProto = w.Attr && w.Attr.prototype;
    var mapProto = w.NamedNodeMap && w.NamedNodeMap.prototype;

    function method(proto, name) {
      var d = proto && getDescriptor(proto, name);
      return d && typeof d.value === "function" ? d.value : null;
    }
    function getter(proto, name) {
      var d = proto && getDescriptor(proto, name);
      return d && typeof d.get === "function" ? d.get : null;
    }
    function setter(proto, name) {
      var d = proto && getDescriptor(proto, name);
      return d && typeof d.set === "function" ? d.set : null;
    }
    function call(fn, self, args) {
      return reflectApply(fn, self, args);
    }
    function mark(fn) {
      reflectApply(weakSetAdd, ours, [fn]);
      return fn;
    }
    // Replaces a method; the new one is neither writable nor configurable.
    function hookMethod(proto, name, make) {
      attempt(function () {
        var d = proto && getDescriptor(proto, name);
        if (!d || typeof d.value !== "function") return;
        defineProperty(proto, name, {
          value: mark(make(d.value)), writable: false, configurable: false, enumerable: d.enumerable,
        });
      });
    }
    function hookAccessor(proto, name, makeGet, makeSet) {
      attempt(function () {
        var d = proto && getDescriptor(proto, name);
        if (!d || (typeof d.get !== "function" && typeof d.set !== "function")) return;
        defineProperty(proto, name, {
          get: d.get && makeGet ? mark(makeGet(d.get)) : d.get,
          set: d.set && makeSet ? mark(makeSet(d.set)) : d.set,
          configurable: false,
          enumerable: d.enumerable,
        });
      });
    }

    var tagNameOf = getter(ElementProto, "tagName");
    var nodeTypeOf = getter(NodeProto, "nodeType");
    var relListOf = getter(LinkProto, "relList");
    var getAttribute = method(ElementProto, "getAttribute");
    var setAttribute = method(ElementProto, "setAttribute");
    var removeAttribute = method(ElementProto, "removeAttribute");
    var querySelectorAllOf = function (node) {
      var q = method(w.Document.prototype, "querySelectorAll");
      if (node && call(nodeTypeOf, node, []) === 1) q = method(ElementProto, "querySelectorAll");
      else if (node && call(nodeTypeOf, node, []) === 11) q = method(w.DocumentFragment.prototype, "querySelectorAll");
      return q;
    };
    var childNodesOf = getter(NodeProto, "childNodes");
    var attrValueSet = setter(attrProto, "value");
    var attrValueGet = getter(attrProto, "value");
    var attrNameOf = getter(attrProto, "name");
    var attrOwnerOf = getter(attrProto, "ownerElement");

    function isNode(x) {
      try {
        return x !== null && typeof x === "object" && typeof call(nodeTypeOf, x, []) === "number";
      } catch (e) {
        return false;
      }
    }
    function isLink(el) {
      try {
        return call(nodeTypeOf, el, []) === 1 && call(tagNameOf, el, []) === "LINK";
      } catch (e) {
        return false;
      }
    }
    function hasHintRel(el) {
      var list = null;
      try {
        list = relListOf ? call(relListOf, el, []) : null;
      } catch (e) {
        list = null;
      }
      if (list) {
        for (var i = 0; i < list.length; i++) if (isHint(list[i])) return true;
        return false;
      }
      var rel = call(getAttribute, el, ["rel"]);
      if (rel === null) return false;
      var parts = reflectApply(stringSplit, String(rel), [SPACES]);
      for (var j = 0; j < parts.length; j++) if (parts[j] !== "" && isHint(parts[j])) return true;
      return false;
    }
    // Takes the rel attribute off a link that carries a hint.
    function neutralise(el) {
      if (!isLink(el) || !hasHintRel(el)) return false;
      try {
        call(removeAttribute, el, ["rel"]);
      } catch (e) {
        attempt(function () { call(setAttribute, el, ["rel", ""]); });
      }
      return true;
    }
    function clean(node) {
      if (!isNode(node)) return;
      attempt(function () { neutralise(node); });
      attempt(function () {
        var q = querySelectorAllOf(node);
        var found = q ? call(q, node, ["link"]) : call(childNodesOf, node, []);
        for (var i = 0; i < found.length; i++) neutralise(found[i]);
      });
      armFrames(node);
    }

    // Frames get the neuter too, once their globals can be reached.
    var FRAME_PROTOS = ["HTMLIFrameElement", "HTMLFrameElement", "HTMLObjectElement"];
    function armWindow(win) {
      attempt(function () {
        if (!win || win === w) return;
        var d = getDescriptor(win.Element.prototype, "setAttribute");
        if (d && reflectApply(weakSetHas, ours, [d.value])) return;
        install(win);
      });
    }
    function armFrames(node) {
      attempt(function () {
        if (!isNode(node)) return;
        var t = call(nodeTypeOf, node, []);
        if (t !== 1 && t !== 9 && t !== 11) return;
        var q = querySelectorAllOf(node);
        var frames = q ? call(q, node, ["iframe,frame,object"]) : [];
        var all = [node];
        for (var i = 0; i < frames.length; i++) all.push(frames[i]);
        for (var k = 0; k < all.length; k++) attempt(function () {
          var el = all[k];
          if (call(nodeTypeOf, el, []) !== 1) return;
          var name = call(tagNameOf, el, []);
          if (name !== "IFRAME" && name !== "FRAME" && name !== "OBJECT") return;
          armWindow(el.contentWindow);
        });
      });
    }
    for (var f = 0; f < FRAME_PROTOS.length; f++) {
      var ctor = w[FRAME_PROTOS[f]];
      if (!ctor) continue;
      hookAccessor(ctor.prototype, "contentWindow", function (get) {
        return function () {
          var win = call(get, this, []);
          armWindow(win);
          return win;
        };
      }, null);
      hookAccessor(ctor.prototype, "contentDocument", function (get) {
        return function () {
          var self = this;
          attempt(function () { armWindow(self.contentWindow); });
          return call(get, this, []);
        };
      }, null);
    }

    // Locks: no peer-to-peer and no WebTransport from this realm.
    var LOCKED = ["RTCPeerConnection", "webkitRTCPeerConnection", "mozRTCPeerConnection", "RTCDataChannel",
                  "WebTransport"];
    for (var l = 0; l < LOCKED.length; l++) {
      (function (name) {
        attempt(function () {
          defineProperty(w, name, { value: undefined, writable: false, configurable: false, enumerable: false });
        });
      })(LOCKED[l]);
    }

    // Layer 1: attribute guards, so a link never gains a hint.
    hookMethod(ElementProto, "setAttribute", function (orig) {
      return function (name, value) {
        if (isLink(this) && lowerName(name) === "rel") value = filterRel(value);
        return call(orig, this, [name, value]);
      };
    });
    hookMethod(ElementProto, "setAttributeNS", function (orig) {
      return function (ns, name, value) {
        if (isLink(this) && lowerName(name) === "rel") value = filterRel(value);
        return call(orig, this, [ns, name, value]);
      };
    });
    hookMethod(ElementProto, "toggleAttribute", function (orig) {
      return function () {
        var r = call(orig, this, arguments);
        if (arguments.length && lowerName(arguments[0]) === "rel") neutralise(this);
        return r;
      };
    });
    function filterAttrNode(el, attr) {
      attempt(function () {
        if (isLink(el) && attr && lowerName(call(attrNameOf, attr, [])) === "rel")
          call(attrValueSet, attr, [filterRel(call(attrValueGet, attr, []))]);
      });
    }
    hookMethod(ElementProto, "setAttributeNode", function (orig) {
      return function (attr) {
        filterAttrNode(this, attr);
        return call(orig, this, arguments);
      };
    });
    hookMethod(ElementProto, "setAttributeNodeNS", function (orig) {
      return function (attr) {
        filterAttrNode(this, attr);
        return call(orig, this, arguments);
      };
    });
    hookAccessor(LinkProto, "rel", null, function (set) {
      return function (value) {
        return call(set, this, [filterRel(value)]);
      };
    });
    var linkLists = new WeakSet();
    hookAccessor(LinkProto, "relList", function (get) {
      return function () {
        var list = call(get, this, []);
        attempt(function () { reflectApply(weakSetAdd, linkLists, [list]); });
        return list;
      };
    }, null);
    function isLinkList(list) {
      try {
        return reflectApply(weakSetHas, linkLists, [list]);
      } catch (e) {
        return false;
      }
    }
    hookMethod(tokenListProto, "add", function (orig) {
      return function () {
        if (!isLinkList(this)) return call(orig, this, arguments);
        var kept = [];
        for (var i = 0; i < arguments.length; i++) if (!isHint(arguments[i])) kept.push(arguments[i]);
        return call(orig, this, kept);
      };
    });
    hookMethod(tokenListProto, "toggle", function (orig) {
      return function (token) {
        if (isLinkList(this) && isHint(token)) return false;
        return call(orig, this, arguments);
      };
    });
    var tokenContains = method(tokenListProto, "contains");
    var tokenRemove = method(tokenListProto, "remove");
    hookMethod(tokenListProto, "replace", function (orig) {
      return function (oldToken, newToken) {
        if (!isLinkList(this) || !isHint(newToken)) return call(orig, this, arguments);
        // The hint takes the empty token's place: the old token just goes.
        var had = call(tokenContains, this, [oldToken]);
        if (had) call(tokenRemove, this, [oldToken]);
        return had;
      };
    });
    hookAccessor(tokenListProto, "value", null, function (set) {
      return function (value) {
        return call(set, this, [isLinkList(this) ? filterRel(value) : value]);
      };
    });
    function isLinkRelAttr(node) {
      try {
        if (call(nodeTypeOf, node, []) !== 2) return false;
        return lowerName(call(attrNameOf, node, [])) === "rel" && isLink(call(attrOwnerOf, node, []));
      } catch (e) {
        return false;
      }
    }
    hookAccessor(attrProto, "value", null, function (set) {
      return function (value) {
        return call(set, this, [isLinkRelAttr(this) ? filterRel(value) : value]);
      };
    });
    hookAccessor(NodeProto, "nodeValue", null, function (set) {
      return function (value) {
        return call(set, this, [isLinkRelAttr(this) ? filterRel(value) : value]);
      };
    });
    hookAccessor(NodeProto, "textContent", null, function (set) {
      return function (value) {
        return call(set, this, [isLinkRelAttr(this) ? filterRel(value) : value]);
      };
    });
    var linkMaps = new WeakSet();
    hookAccessor(ElementProto, "attributes", function (get) {
      return function () {
        var map = call(get, this, []);
        if (isLink(this)) attempt(function () { reflectApply(weakSetAdd, linkMaps, [map]); });
        return map;
      };
    }, null);
    function filterMapped(map, attr) {
      attempt(function () {
        if (reflectApply(weakSetHas, linkMaps, [map]) && attr && lowerName(call(attrNameOf, attr, [])) === "rel")
          call(attrValueSet, attr, [filterRel(call(attrValueGet, attr, []))]);
      });
    }
    hookMethod(mapProto, "setNamedItem", function (orig) {
      return function (attr) {
        filterMapped(this, attr);
        return call(orig, this, arguments);
      };
    });
    hookMethod(mapProto, "setNamedItemNS", function (orig) {
      return function (attr) {
        filterMapped(this, attr);
        return call(orig, this, arguments);
      };
    });

    // Layer 2a: what is inserted is cleaned first.
    function cleanArgs(args, which) {
      for (var i = 0; i < args.length; i++) if (which === undefined || which === i) clean(args[i]);
    }
    function hookInsert(proto, name, which) {
      hookMethod(proto, name, function (orig) {
        return function () {
          cleanArgs(arguments, which);
          var r = call(orig, this, arguments);
          cleanArgs(arguments, which);  // frames get their globals once connected
          return r;
        };
      });
    }
    hookInsert(NodeProto, "appendChild", 0);
    hookInsert(NodeProto, "insertBefore", 0);
    hookInsert(NodeProto, "replaceChild", 0);
    hookInsert(ElementProto, "insertAdjacentElement", 1);
    if (w.Range) {
      hookInsert(w.Range.prototype, "insertNode", 0);
      hookInsert(w.Range.prototype, "surroundContents", 0);
    }
    var INSERTERS = ["append", "prepend", "before", "after", "replaceWith", "replaceChildren"];
    var HOLDERS = [ElementProto, w.DocumentFragment && w.DocumentFragment.prototype,
                   w.Document && w.Document.prototype, w.ShadowRoot && w.ShadowRoot.prototype,
                   w.CharacterData && w.CharacterData.prototype, w.DocumentType && w.DocumentType.prototype];
    for (var h = 0; h < HOLDERS.length; h++)
      for (var m = 0; m < INSERTERS.length; m++)
        if (HOLDERS[h] && getDescriptor(HOLDERS[h], INSERTERS[m])) hookInsert(HOLDERS[h], INSERTERS[m]);

    // Layer 2b: HTML text is parsed into an inert template and cleaned there.
    var createElement = method(w.Document.prototype, "createElement");
    var innerHTMLSet = setter(ElementProto, "innerHTML");
    var innerHTMLGet = getter(ElementProto, "innerHTML");
    var contentOf = getter(w.HTMLTemplateElement && w.HTMLTemplateElement.prototype, "content");
    var fragmentQuery = method(w.DocumentFragment.prototype, "querySelectorAll");
    function cleanHTML(text) {
      try {
        var t = call(createElement, doc, ["template"]);
        call(innerHTMLSet, t, [String(text)]);
        var links = call(fragmentQuery, call(contentOf, t, []), ["link"]);
        var changed = false;
        for (var i = 0; i < links.length; i++) if (neutralise(links[i])) changed = true;
        return changed ? call(innerHTMLGet, t, []) : text;
      } catch (e) {
        return text;
      }
    }
    function afterHTML(target) {
      attempt(function () { armFrames(target); });
    }
    hookAccessor(ElementProto, "innerHTML", null, function (set) {
      return function (value) {
        var r = call(set, this, [cleanHTML(value)]);
        afterHTML(this);
        return r;
      };
    });
    hookAccessor(ElementProto, "outerHTML", null, function (set) {
      return function (value) {
        var parent = this.parentNode;
        var r = call(set, this, [cleanHTML(value)]);
        afterHTML(parent);
        return r;
      };
    });
    if (w.ShadowRoot) {
      hookAccessor(w.ShadowRoot.prototype, "innerHTML", null, function (set) {
        return function (value) {
          var r = call(set, this, [cleanHTML(value)]);
          afterHTML(this);
          return r;
        };
      });
      hookMethod(w.ShadowRoot.prototype, "setHTMLUnsafe", function (orig) {
        return function (value) {
          var r = call(orig, this, [cleanHTML(value)]);
          afterHTML(this);
          return r;
        };
      });
    }
    hookMethod(ElementProto, "setHTMLUnsafe", function (orig) {
      return function (value) {
        var r = call(orig, this, [cleanHTML(value)]);
        afterHTML(this);
        return r;
      };
    });
    hookMethod(ElementProto, "insertAdjacentHTML", function (orig) {
      return function (where, value) {
        var r = call(orig, this, [where, cleanHTML(value)]);
        afterHTML(this.parentNode || this);
        return r;
      };
    });
    var writers = ["write", "writeln"];
    for (var wi = 0; wi < writers.length; wi++) {
      hookMethod(w.Document.prototype, writers[wi], function (orig) {
        return function () {
          var parts = [];
          for (var i = 0; i < arguments.length; i++) parts.push(cleanHTML(arguments[i]));
          var r = call(orig, this, parts);
          afterHTML(this);
          return r;
        };
      });
    }

    // Layer 3: a backstop after the fact, best effort.
    attempt(function () {
      var observer = new w.MutationObserver(function (records) {
        for (var i = 0; i < records.length; i++) {
          var rec = records[i];
          if (rec.type === "attributes") attempt(function () { neutralise(rec.target); });
          else for (var j = 0; j < rec.addedNodes.length; j++) clean(rec.addedNodes[j]);
        }
      });
      observer.observe(doc.documentElement || doc, {
        childList: true, subtree: true, attributes: true, attributeFilter: ["rel"],
      });
    });
  }

  attempt(function () { install(window); });
})();
