// The page scheme that serves the asset table, and the application's own
// custom schemes (complete or streamed answers).
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include <gio/gunixinputstream.h>

#include "core/log.hpp"
#include "core/start_trace.hpp"
#include "core/percent.hpp"
#include "core/runtime.hpp"
#include "platform/gtk/handlers.hpp"
#include "platform/gtk/log_channel.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/gtk/scheme_io.hpp"
#include "platform/gtk/window.hpp"
#include "platform/ipc_wire.hpp"

namespace wendral::platform {

// Answers two kinds of scheme request. A page request is looked up in the asset table, with
// unknown paths falling back to the index page, and is finished at once. A custom request is
// copied into plain values for the application's handler, whose answer may come later and from
// another thread; it is brought to the main thread and finished there, either with a complete body
// or with a stream fed through a socket pair.
void on_page_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* ns = static_cast<NativeState*>(data);
  auto app = ns->app.lock();
  if (!app) {
    finish(req, 503, "text/plain", {}, {});
    return;
  }
  const auto& assets = *app->reg.assets;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  std::string_view m = method ? method : "GET";
  // A path that does not decode strictly is looked up as it was sent.
  std::string path = percent_decode_strict(uri_path(req)).value_or(uri_path(req));
  auto policy = [&](const std::string& p) { return assets.csp ? assets.csp(p) : std::string(); };
  if (m != "GET" && m != "HEAD") {
    HeaderList h;
    if (auto p = policy("/index.html"); !p.empty()) h.emplace_back("Content-Security-Policy", p);
    finish(req, 405, "text/plain; charset=utf-8", h, {});
    return;
  }
  start_mark("asset", path);
  auto asset = assets.get(path);
  if (!asset) {
    // Client-side routes: reloading "/settings/profile" must show the app.
    path = "/index.html";
    asset = assets.get(path);
  }
  if (!asset) {
    finish(req, 404, "text/plain; charset=utf-8", {}, {});
    return;
  }
  HeaderList h;
  // After the fallback, path names the index page, so a client-side route gets that page's policy
  // and not one for its own address.
  if (auto p = policy(path); !p.empty()) h.emplace_back("Content-Security-Policy", p);
  finish(req, 200, asset->mime_type, h, m == "HEAD" ? Bytes{} : std::move(asset->bytes));
}

namespace {

// Owns the writing end of the socket pair. fd_ is -1 once closed and changes only under mu_, so
// the descriptor is closed once, whether by close, by a failed write or by the destructor.
class SocketBodyWriter : public BodyWriter {
 public:
  explicit SocketBodyWriter(int fd) : fd_(fd) {}
  ~SocketBodyWriter() override { close(); }
  bool write(const std::uint8_t* data, std::size_t size) override {
    std::lock_guard lock(mu_);
    while (size > 0 && fd_ >= 0) {
      // A send may take only part of the data, so the loop moves on by what was taken.
      // MSG_NOSIGNAL makes a reader that has gone an error here instead of a SIGPIPE, which by
      // default ends the process.
      ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd_);
        fd_ = -1;
        return false;
      }
      data += n;
      size -= static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
  }
  void close() override {
    std::lock_guard lock(mu_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  std::mutex mu_;
  int fd_;
};

void finish_custom(WebKitURISchemeRequest* req, SchemeResponse r) {
  if (!r.stream) {
    finish(req, r.status, r.content_type, r.headers, std::move(r.body));
    return;
  }
  // Checked before the socket pair exists, so a refusal leaves no descriptors to close.
  for (const auto& [k, v] : r.headers)
    if (!valid_header(k, v)) {
      finish(req, 500, "text/plain", {}, {});
      return;
    }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    finish(req, 500, "text/plain", {}, {});
    return;
  }
  GInputStream* s = g_unix_input_stream_new(fds[0], TRUE);
  // The length is unknown, hence -1; the body ends when the writing end is closed. The stream owns
  // fds[0] and closes it.
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(s, -1);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  SoupMessageHeaders* hs = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(hs, "Content-Type", r.content_type.c_str());
  for (const auto& [k, v] : r.headers) soup_message_headers_append(hs, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, hs);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(s);
  auto writer = std::make_shared<SocketBodyWriter>(fds[1]);
  // Runs on the blocking pool because a write waits while the socket's buffer is full. When the
  // last reference to the writer goes, its destructor closes the socket, so the body also ends
  // after an exception.
  boost::asio::post(rt::blocking_pool(), [fn = std::move(r.stream), writer]() {
    try {
      fn(writer);
    } catch (...) {
      rt::report_uncaught(std::current_exception());
    }
  });
}

}  // namespace

void on_custom_request(WebKitURISchemeRequest* req, gpointer data) {
  auto* d = static_cast<CustomSchemeData*>(data);
  SchemeRequest r;
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  r.uri = webkit_uri_scheme_request_get_uri(req);
  const char* p = webkit_uri_scheme_request_get_path(req);
  r.path = p && *p ? p : "/";
  // The query stops before the fragment: "?k=1#top" gives "k=1".
  if (auto q = r.uri.find('?'); q != std::string::npos) {
    r.query = r.uri.substr(q + 1);
    if (auto f = r.query.find('#'); f != std::string::npos) r.query.resize(f);
  }
  r.headers = request_headers(webkit_uri_scheme_request_get_http_headers(req));
  r.body = read_body(req);
  if (WebKitWebView* v = webkit_uri_scheme_request_get_web_view(req))
    if (auto w = d->ns->find(v)) r.window_label = w->label();
  // The handler may answer after this callback has returned, so the request is kept by a reference
  // of its own. The last copy of guard can go on another thread, which is why the release is sent
  // to the main thread.
  auto* held = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req));
  auto guard = std::shared_ptr<WebKitURISchemeRequest>(held, [](WebKitURISchemeRequest* q) {
    run_main([q] { g_object_unref(q); });
  });
  // An answer given on the main thread is finished at once, one from another thread is posted
  // there. The copy of guard in the posted work keeps the request alive until then.
  SchemeResponder responder([guard](SchemeResponse resp) {
    run_main([guard, resp = std::move(resp)]() mutable { finish_custom(guard.get(), std::move(resp)); });
  });
  try {
    d->scheme->handler(std::move(r), responder);
  } catch (const std::exception& e) {
    log::error(kLog, "scheme: handler of `{}` failed: {}", d->scheme->name, e.what());
    responder.respond(SchemeResponse::text(500, ""));
  }
}

}  // namespace wendral::platform
