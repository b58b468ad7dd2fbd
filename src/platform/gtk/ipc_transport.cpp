// The IPC transport: calls posted to the IPC scheme, and the JSON-only
// fallback through the reply-capable script message handler. Both check the
// caller before any command runs and settle every call exactly once.
#include <algorithm>
#include <atomic>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "platform/gtk/handlers.hpp"
#include "platform/gtk/log_channel.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/scheme_io.hpp"
#include "platform/gtk/window.hpp"
#include "platform/ipc_wire.hpp"

namespace wendral::platform {

namespace {
// Keeps a scheme request until its answer; a responder dropped unanswered
// still settles the page's call.
struct PendingRequest {
  // The extra reference keeps the request alive after the scheme handler returns, so a command may
  // answer later.
  explicit PendingRequest(WebKitURISchemeRequest* r) : req(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() {
    // The flag goes up before anything is sent, so whichever of answer() and the destructor flips
    // it first settles the call and the other stands back.
    if (!answered.exchange(true)) {
      Answer a{Answer::Kind::error, Responder::dump("ipc: the command ended without an answer"), {}};
      deliver(req, std::move(a));
    } else if (req) {
      auto* r = req;
      run_main([r] { g_object_unref(r); });
    }
  }
  // Takes over the caller's reference on r and drops it once the response is finished, so callers
  // must not touch r afterwards. A failed command becomes status 400 with a JSON body; both kinds
  // of success are 200 and differ in content type.
  static void deliver(WebKitURISchemeRequest* r, Answer a) {
    run_main([r, a = std::move(a)]() mutable {
      HeaderList h{{"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"Cache-Control", "no-store"}};
      switch (a.kind) {
        case Answer::Kind::ok_json:
          finish(r, 200, "application/json", h, Bytes(a.json_text.begin(), a.json_text.end()));
          break;
        case Answer::Kind::ok_bytes:
          finish(r, 200, "application/octet-stream", h, std::move(a.bytes));
          break;
        case Answer::Kind::error:
          finish(r, 400, "application/json", h, Bytes(a.json_text.begin(), a.json_text.end()));
          break;
      }
      g_object_unref(r);
    });
  }
  void answer(Answer a) {
    if (answered.exchange(true)) return;
    auto* r = req;
    // The reference now belongs to deliver(); clearing the member keeps the destructor from
    // releasing it a second time.
    req = nullptr;
    deliver(r, std::move(a));
  }
  WebKitURISchemeRequest* req;
  std::atomic<bool> answered{false};
};

// Finishes req at once with a JSON error body. Without cors the response carries no allow-origin
// header, so script on another origin cannot read why it was refused.
void ipc_refuse(WebKitURISchemeRequest* req, int status, const std::string& why, bool cors) {
  HeaderList h{{"Cache-Control", "no-store"}};
  if (cors) h.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
  std::string body = Responder::dump("ipc: " + why);
  finish(req, status, "application/json", h, Bytes(body.begin(), body.end()));
}

}  // namespace

// Settles preflights first, then checks window, method and caller, and only then decodes the
// command and body. Each refusal finishes req directly and returns; past the last one, the
// PendingRequest owns the answer.
void on_ipc_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* ns = static_cast<NativeState*>(data);
  auto app = ns->app.lock();
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  auto win = view ? ns->find(view) : nullptr;
  Headers headers = request_headers(webkit_uri_scheme_request_get_http_headers(req));
  auto origin = headers.get("origin");
  const bool app_origin = origin && *origin == kAppOrigin;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // A missing method counts as GET and so ends in the 405 below.
  std::string_view m = method ? method : "GET";

  if (m == "OPTIONS") {
    // CORS preflight: only the application origin is told it may post.
    HeaderList h{{"Cache-Control", "no-store"}};
    if (app_origin) {
      h.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
      h.emplace_back("Access-Control-Allow-Methods", "POST");
      // Echoes the header names the page asked for, so a POST carrying extra headers passes the
      // preflight; content-type stands in when none were named.
      h.emplace_back("Access-Control-Allow-Headers",
                     headers.get("access-control-request-headers").value_or("content-type"));
      h.emplace_back("Access-Control-Max-Age", "600");
    }
    finish(req, app_origin ? 204 : 403, "text/plain", h, {});
    return;
  }
  if (win && app) {
    // Windows with these labels get a load error instead of an HTTP status, so the page's request
    // itself fails. Preflights were already answered above and do not reach this.
    const auto& only = app->reg.tuning.fallback_only_labels;
    if (std::find(only.begin(), only.end(), win->label()) != only.end()) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "ipc scheme disabled");
      webkit_uri_scheme_request_finish_error(req, err);
      g_error_free(err);
      return;
    }
  }
  if (!app || !win || m != "POST") {
    // A POST without a known window or a living application gets 403; any other method, say GET,
    // gets 405 even from a valid window.
    ipc_refuse(req, m == "POST" ? 403 : 405, "calls are POST requests from an application window", false);
    return;
  }
  const char* page = webkit_web_view_get_uri(view);
  auto referer = headers.get("referer");
  auto key = headers.get(kInvokeKeyHeader);
  wire::Caller caller{page ? page : "", origin, referer, key};
  if (auto why = wire::refuse_caller(caller, kAppOrigin, app->reg.invoke_key)) {
    log::warn(kLog, "ipc: refused a call in window `{}`: {}", win->label(), *why);
    // The precise reason goes to the log only; the page gets a fixed text, readable only if it
    // sent the application's origin.
    ipc_refuse(req, 403, "caller refused", app_origin);
    return;
  }
  std::string path = uri_path(req);
  // Drops the leading slash before decoding, so "/greet" is decoded from "greet".
  auto command = decode_command(std::string_view(path).substr(1));
  if (!command || command->empty()) {
    ipc_refuse(req, 400, "bad command name in the request path", true);
    return;
  }
  Bytes body = read_body(req);
  Invocation inv;
  inv.command = std::move(*command);
  auto type = headers.get("content-type").value_or("");
  // A prefix test, so parameters after the type, as in "application/octet-stream; x=1", still
  // select the raw body. Any other type, or none, is read as call arguments.
  if (type.rfind("application/octet-stream", 0) == 0) {
    inv.payload.value = std::move(body);
  } else {
    auto args = wire::read_call_arguments(
        std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (!args) {
      ipc_refuse(req, 400, args.error(), true);
      return;
    }
    inv.payload.value = std::move(args.value().value);
    inv.payload.repeated = std::move(args.value().repeated);
  }
  // Moved only after the content type has been read; headers must not be used below this line.
  inv.headers = std::move(headers);
  inv.webview = std::make_shared<WebviewRefImpl>(win, win->sink());
  // Created after the last refusal, because its destructor would otherwise answer a request that
  // ipc_refuse has already finished. The responder's lambda shares ownership, so dropping the last
  // copy unanswered triggers the destructor's error.
  auto pending = std::make_shared<PendingRequest>(req);
  inv.responder = Responder([pending](Answer a) { pending->answer(std::move(a)); });
  route_call(*app, win->label(), std::move(inv));
}

namespace {

// The JSON-only fallback through the reply-capable message handler. WebKit
// tells nothing about the sending frame here, so besides the key the call
// must come from a web view that shows the application.
struct PendingReply {
  // Holds both the reply and its script context, since building the answer's string value later
  // needs the context.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    if (!answered.exchange(true)) send(false, Responder::dump("ipc: the command ended without an answer"));
    // Copied to locals because the object is gone by the time the lambda may run.
    auto* r = reply;
    auto* c = ctx;
    run_main([r, c] {
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  void answer(Answer a) {
    if (answered.exchange(true)) return;
    // This channel carries text, so bytes travel as a JSON array of decimal numbers: the bytes 1
    // and 255 become "[1,255]", and no bytes become "[]".
    if (a.kind == Answer::Kind::ok_bytes) {
      std::string arr = "[";
      for (std::size_t i = 0; i < a.bytes.size(); i++) {
        if (i) arr += ',';
        arr += std::to_string(a.bytes[i]);
      }
      arr += ']';
      send(true, arr);
    } else {
      send(a.kind == Answer::Kind::ok_json, a.json_text);
    }
  }
  // Wraps value, which must already be JSON text because it is spliced in unescaped: true and "42"
  // give {"ok":true,"value":42}. Failures are returned the same way, so the page has to look at
  // ok.
  void send(bool ok, const std::string& value) {
    std::string text = std::string(ok ? "{\"ok\":true,\"value\":" : "{\"ok\":false,\"value\":") + value + "}";
    // References of its own for the queued lambda, independent of those the destructor releases.
    auto* r = webkit_script_message_reply_ref(reply);
    auto* c = JSC_CONTEXT(g_object_ref(ctx));
    run_main([r, c, text] {
      JSCValue* v = jsc_value_new_string(c, text.c_str());
      webkit_script_message_reply_return_value(r, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(r);
      g_object_unref(c);
    });
  }
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  std::atomic<bool> answered{false};
};

}  // namespace

// Checks the window, the page shown and the key before looking at the call itself. Every path
// returns TRUE, which tells WebKit the reply is taken care of, now or later.
gboolean on_fallback_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
  auto* w = static_cast<GtkAppWindow*>(data);
  auto ns = w->ns_.lock();
  auto app = ns ? ns->app.lock() : nullptr;
  auto self = ns ? ns->find(w->label_) : nullptr;
  // Replies on the spot in the same envelope send() uses; usable only until the PendingReply below
  // takes over the reply.
  auto refuse = [&](const char* why) {
    std::string text = "{\"ok\":false,\"value\":" + Responder::dump(std::string("ipc: ") + why) + "}";
    JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    return TRUE;
  };
  // The lookup by label yields shared ownership of the window; comparing pointers rejects a
  // different window now registered under that label.
  if (!app || !self || self.get() != w || !w->view_) return refuse("no application window");
  const char* page = webkit_web_view_get_uri(w->view_);
  if (!page || !wire::on_origin(page, kAppOrigin)) return refuse("caller refused");
  if (!jsc_value_is_string(value)) return refuse("caller refused");
  char* raw = jsc_value_to_string(value);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto parsed = wire::read_call_arguments(text, "message");
  if (!parsed || !parsed.value().value.is_object()) return refuse("caller refused");
  Json msg = std::move(parsed.value().value);
  // Gives nothing for a missing key and for a non-string value alike, so a numeric cmd is refused
  // just like an absent one.
  auto str = [&](const char* k) -> std::optional<std::string> {
    auto it = msg.is_object() ? msg.find(k) : msg.end();
    if (!msg.is_object() || it == msg.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto key = str("key");
  if (!key || !wire::same_key(*key, app->reg.invoke_key)) {
    log::warn(kLog, "ipc: refused a fallback call in window `{}`: wrong invoke key", w->label_);
    return refuse("caller refused");
  }
  auto cmd = str("cmd");
  // The payload is JSON text inside a JSON string and is parsed a second time below: "{\"a\":1}"
  // yields an object with a = 1. An empty string is refused before that parse.
  auto payload = str("payload");
  if (!cmd || cmd->empty() || !payload) return refuse("malformed call");
  Invocation inv;
  inv.command = *cmd;
  if (payload->empty()) return refuse("the payload is not valid JSON");
  auto args = wire::read_call_arguments(*payload, "payload");
  if (!args) return refuse(args.error().c_str());
  inv.payload.value = std::move(args.value().value);
  inv.payload.repeated = std::move(args.value().repeated);
  // Headers are optional pairs of strings; ["X-Id","7"] is stored as x-id with 7. Entries of
  // another shape are skipped without failing the call.
  if (auto it = msg.find("headers"); it != msg.end() && it->is_array())
    for (const auto& pair : *it)
      if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()) {
        inv.headers.items.emplace_back(ascii::to_lower(pair[0].get_ref<const std::string&>()),
                                       pair[1].get<std::string>());
      }
  inv.webview = std::make_shared<WebviewRefImpl>(self, self->sink());
  // From here the reply is settled through the responder, or by the destructor if it is dropped,
  // so refuse() must not be called any more.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  inv.responder = Responder([pending](Answer a) { pending->answer(std::move(a)); });
  route_call(*app, self->label(), std::move(inv));
  return TRUE;
}

}  // namespace wendral::platform
