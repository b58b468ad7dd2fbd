// The relay's WebSocket client: Boost.Beast over Asio TCP, with OpenSSL for
// wss. The only translation unit of the client that compiles Beast.
#include "relay/websocket.hpp"

#include <openssl/ssl.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include "net/url.hpp"

namespace wendral::relay {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// The TCP layer under the WebSocket. Beast fails a connection on a protocol
// fault (a masked frame, an oversize message) by sending its close frame and
// then reading until the peer closes, with no time limit; the closing
// handshake of its own close is bounded only up to that same teardown. This
// layer bounds the teardown: the socket goes after `teardown_limit`.
class BoundedTcp : public beast::tcp_stream {
 public:
  using beast::tcp_stream::tcp_stream;
  std::chrono::milliseconds teardown_limit{2'000};
};

// Half-closes, then reads until the peer's end or the limit; then closes.
struct TeardownOp {
  BoundedTcp& stream;
  std::shared_ptr<std::array<char, 1024>> scratch = std::make_shared<std::array<char, 1024>>();
  bool started = false;

  template <class Self>
  void operator()(Self& self, boost::system::error_code ec = {}, std::size_t = 0) {
    if (!started) {
      started = true;
      boost::system::error_code ignored;
      stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      stream.expires_after(stream.teardown_limit);
      stream.async_read_some(asio::buffer(*scratch), std::move(self));
      return;
    }
    if (!ec) {
      stream.async_read_some(asio::buffer(*scratch), std::move(self));
      return;
    }
    boost::system::error_code ignored;
    stream.socket().close(ignored);
    // A peer that ends or never answers leaves the reason that started the
    // teardown (a protocol fault, our close) to be reported.
    if (ec == asio::error::eof || ec == beast::error::timeout) ec = {};
    self.complete(ec);
  }
};

// Found by argument-dependent lookup from Beast's websocket stream, and a
// better match than Beast's own overload for tcp_stream.
template <class Handler>
void async_teardown(beast::role_type, BoundedTcp& stream, Handler&& handler) {
  asio::async_compose<Handler, void(boost::system::error_code)>(TeardownOp{stream}, handler, stream);
}
// Over TLS the close_notify exchange comes first; the limit covers it too.
template <class Handler>
void async_teardown(beast::role_type role, beast::ssl_stream<BoundedTcp>& stream, Handler&& handler) {
  beast::get_lowest_layer(stream).expires_after(beast::get_lowest_layer(stream).teardown_limit);
  beast::async_teardown(role, stream, std::forward<Handler>(handler));
}

using PlainWs = bws::stream<BoundedTcp>;
using TlsWs = bws::stream<beast::ssl_stream<BoundedTcp>>;

bool is_end_of_stream(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated || ec == beast::http::error::end_of_stream;
}

template <class Ws>
class Client final : public WsClient {
 public:
  Client(std::unique_ptr<Ws> ws, std::shared_ptr<ssl::context> tls, WsLimits limits)
      : ws_(std::move(ws)), tls_(std::move(tls)), limits_(std::move(limits)) {}
  ~Client() override { drop(); }

  asio::awaitable<WsMessage> read() override {
    buffer_.clear();
    auto [ec, n] = co_await ws_->async_read(buffer_, kTuple);
    (void)n;
    WsMessage m;
    if (!ec) {
      m.kind = ws_->got_text() ? WsMessage::Kind::text : WsMessage::Kind::binary;
      m.data = beast::buffers_to_string(buffer_.data());
      buffer_.clear();
      if (buffer_.capacity() > limits_.buffer) buffer_.shrink_to_fit();
      co_return m;
    }
    if (ec == bws::error::closed) {
      m.kind = WsMessage::Kind::close;
      const auto& r = ws_->reason();
      if (r.code != bws::close_code::none) m.close_code = static_cast<std::uint16_t>(r.code);
      m.reason = std::string(r.reason.data(), r.reason.size());
      co_return m;
    }
    if (is_end_of_stream(ec)) {
      m.kind = WsMessage::Kind::eof;
      co_return m;
    }
    m.kind = WsMessage::Kind::error;
    m.data = ec.message();
    co_return m;
  }

  asio::awaitable<std::optional<std::string>> write_text(std::string text) override {
    ws_->text(true);
    auto [ec, n] = co_await ws_->async_write(asio::buffer(text), kTuple);
    (void)n;
    if (ec) co_return ec.message();
    co_return std::nullopt;
  }

  asio::awaitable<void> close() override {
    if (!ws_->is_open()) co_return;
    bws::stream_base::timeout t{};
    t.handshake_timeout = limits_.close_timeout;
    t.idle_timeout = bws::stream_base::none();
    t.keep_alive_pings = false;
    ws_->set_option(t);
    auto [ec] = co_await ws_->async_close(bws::close_code::normal, kTuple);
    (void)ec;
    drop();
  }

  void drop() override {
    boost::system::error_code ec;
    beast::get_lowest_layer(*ws_).socket().close(ec);
  }

  void on_control(std::function<void()> seen) override {
    ws_->control_callback([seen = std::move(seen)](bws::frame_type, beast::string_view) { seen(); });
  }

 private:
  std::unique_ptr<Ws> ws_;
  std::shared_ptr<ssl::context> tls_;  // outlives the stream that uses it
  WsLimits limits_;
  beast::flat_buffer buffer_;
};

struct Target {
  bool tls = false;
  std::string host;         // for the resolver and the certificate check
  std::string host_header;  // host[:port] as the URL writes it
  std::string port;
  std::string path;  // path and query
  bool host_is_ip = false;
};

Result<Target, std::string> target_of(std::string_view url) {
  auto parsed = net::parse_url(url);
  if (!parsed) return err(fmt::format("bad url: {}", parsed.error()));
  const net::Url& u = parsed.value();
  if (u.scheme != "ws" && u.scheme != "wss") return err(fmt::format("not a WebSocket url (scheme {})", u.scheme));
  if (!u.has_host() || u.host.empty()) return err(std::string("url has no host"));
  Target t;
  t.tls = u.scheme == "wss";
  t.host = u.host;
  if (u.host_kind == net::HostKind::ipv6) t.host = u.host.substr(1, u.host.size() - 2);
  t.host_is_ip = u.host_kind == net::HostKind::ipv4 || u.host_kind == net::HostKind::ipv6;
  t.host_header = u.host_and_port();
  t.port = std::to_string(u.effective_port().value_or(t.tls ? 443 : 80));
  t.path = u.pathname() + u.search();
  return t;
}

Result<std::shared_ptr<ssl::context>, std::string> tls_context(const WsLimits& limits) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  boost::system::error_code ec;
  ctx->set_default_verify_paths(ec);
  if (ec) return err(fmt::format("trust store: {}", ec.message()));
#ifdef WENDRAL_LOOPBACK_CLOUD
  if (!limits.ca_file.empty()) {
    ctx->load_verify_file(limits.ca_file, ec);
    if (ec) return err(fmt::format("test CA {}: {}", limits.ca_file, ec.message()));
  }
#else
  (void)limits;
#endif
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

// Everything one attempt owns, reachable from its time limit and its abort.
template <class Ws>
struct Attempt {
  explicit Attempt(asio::any_io_executor ex) : resolver(ex), timer(ex) {}
  tcp::resolver resolver;
  asio::steady_timer timer;
  std::unique_ptr<Ws> ws;
  bool timed_out = false;
  bool aborted = false;
  bool done = false;
  void cut() {
    resolver.cancel();
    boost::system::error_code ec;
    beast::get_lowest_layer(*ws).socket().close(ec);
  }
};

template <class Ws>
asio::awaitable<Result<std::unique_ptr<WsClient>, WsConnectFailure>> connect_with(
    asio::any_io_executor ex, Target t, WsLimits limits, std::string user_agent,
    std::shared_ptr<local_mcp::AbortSignal> abort, std::unique_ptr<Ws> ws, std::shared_ptr<ssl::context> tls) {
  auto a = std::make_shared<Attempt<Ws>>(ex);
  a->ws = std::move(ws);
  a->timer.expires_after(limits.connect_timeout);
  asio::co_spawn(
      ex,
      [a]() -> asio::awaitable<void> {
        auto [ec] = co_await a->timer.async_wait(kTuple);
        if (ec || a->done) co_return;
        a->timed_out = true;
        a->cut();
      },
      asio::detached);
  local_mcp::AbortSignal::Registration reg;
  if (abort)
    reg = abort->on_abort([a, ex] {
      asio::post(ex, [a] {
        if (a->done) return;
        a->aborted = true;
        a->timer.cancel();
        a->cut();
      });
    });

  auto fail = [&](std::string stage, const boost::system::error_code& ec) -> WsConnectFailure {
    a->done = true;
    a->timer.cancel();
    if (a->aborted) return {WsConnectFailure::Kind::aborted, "aborted"};
    if (a->timed_out) return {WsConnectFailure::Kind::timed_out, "timed out"};
    return {WsConnectFailure::Kind::failed, fmt::format("{} {}: {}", stage, t.host_header, ec.message())};
  };

  auto [rec, endpoints] = co_await a->resolver.async_resolve(t.host, t.port, kTuple);
  if (rec || a->aborted || a->timed_out) co_return err(fail("resolve", rec ? rec : asio::error::operation_aborted));
  auto [cec, ep] = co_await beast::get_lowest_layer(*a->ws).async_connect(endpoints, kTuple);
  (void)ep;
  if (cec || a->aborted || a->timed_out) co_return err(fail("connect", cec ? cec : asio::error::operation_aborted));
  // Answers go out as several small frames (head, body, end): with Nagle's
  // rule each would wait for the relay's delayed acknowledgement of the one
  // before (about 40 ms on Linux).
  boost::system::error_code nodelay;
  beast::get_lowest_layer(*a->ws).socket().set_option(tcp::no_delay(true), nodelay);

  if constexpr (std::is_same_v<Ws, TlsWs>) {
    auto& stream = a->ws->next_layer();
    if (!t.host_is_ip && !SSL_set_tlsext_host_name(stream.native_handle(), t.host.c_str()))
      co_return err(fail("tls", boost::system::error_code(static_cast<int>(::ERR_get_error()),
                                                          asio::error::get_ssl_category())));
    stream.set_verify_callback(ssl::host_name_verification(t.host));
    auto [hec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
    if (hec || a->aborted || a->timed_out) co_return err(fail("tls", hec ? hec : asio::error::operation_aborted));
  }

  Ws& w = *a->ws;
  w.read_message_max(limits.max_message);
  w.write_buffer_bytes(limits.buffer);
  w.auto_fragment(true);
  bws::stream_base::timeout to{};
  to.handshake_timeout = bws::stream_base::none();  // the attempt's own limit covers it
  to.idle_timeout = bws::stream_base::none();
  to.keep_alive_pings = false;
  w.set_option(to);
  w.set_option(bws::stream_base::decorator(
      [ua = user_agent](bws::request_type& req) { req.set(beast::http::field::user_agent, ua); }));
  bws::response_type answer;
  auto [wec] = co_await w.async_handshake(answer, t.host_header, t.path, kTuple);
  if (wec || a->aborted || a->timed_out) co_return err(fail("upgrade", wec ? wec : asio::error::operation_aborted));
  a->done = true;
  a->timer.cancel();
  beast::get_lowest_layer(w).expires_never();
  // From here the limit covers closing handshakes, ours and the one that
  // fails a connection (a masked frame, an oversize message): a peer that
  // never closes its side cannot hold the socket open.
  to.handshake_timeout = limits.close_timeout;
  w.set_option(to);
  beast::get_lowest_layer(w).teardown_limit = limits.close_timeout;
  std::unique_ptr<WsClient> c = std::make_unique<Client<Ws>>(std::move(a->ws), std::move(tls), limits);
  co_return c;
}

}  // namespace

asio::awaitable<Result<std::unique_ptr<WsClient>, WsConnectFailure>> ws_connect(
    asio::any_io_executor ex, std::string url, WsLimits limits, std::string user_agent,
    std::shared_ptr<local_mcp::AbortSignal> abort) {
  auto t = target_of(url);
  if (!t) co_return err(WsConnectFailure{WsConnectFailure::Kind::failed, t.error()});
  Target target = std::move(t.value());
  if (!target.tls) {
    auto ws = std::make_unique<PlainWs>(ex);
    std::shared_ptr<ssl::context> none;
    co_return co_await connect_with<PlainWs>(ex, std::move(target), std::move(limits), std::move(user_agent),
                                             std::move(abort), std::move(ws), std::move(none));
  }
  auto ctx = tls_context(limits);
  if (!ctx) co_return err(WsConnectFailure{WsConnectFailure::Kind::failed, ctx.error()});
  auto ws = std::make_unique<TlsWs>(ex, *ctx.value());
  co_return co_await connect_with<TlsWs>(ex, std::move(target), std::move(limits), std::move(user_agent),
                                         std::move(abort), std::move(ws), std::move(ctx.value()));
}

}  // namespace wendral::relay
