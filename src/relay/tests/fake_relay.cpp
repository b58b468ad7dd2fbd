// The test relay: Boost.Beast's WebSocket server on its own I/O thread (the
// only other translation unit that compiles Beast).
#include "relay/tests/fake_relay.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#ifndef WENDRAL_RELAY_FIXTURES
#error "WENDRAL_RELAY_FIXTURES must name the folder of the test certificates"
#endif

namespace wendral::relay::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bws = beast::websocket;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
// Errors come back as the first element of a tuple instead of being thrown, so each coroutine can
// test `ec` and still do its closing work, as `read_loop` does when it marks the peer ended.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

namespace {

// OpenSSL set up as the client sets it up at start, before any other use:
// without its exit-time clean-up. That clean-up runs before the shared
// runtime's threads end and drops the key their per-thread OpenSSL state
// (error queues, random generators) hangs from, so a thread that made a TLS
// connection would leave that state behind when it ends.
const bool g_openssl_ready = [] {
  OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  OPENSSL_init_ssl(0, nullptr);
  return true;
}();

// One thing for `write_loop` to put on the wire. `text` is the message for `text` and the reason
// for `close`; `code` matters to `close` alone.
struct Op {
  enum class Kind { text, close, ping, drop };
  Kind kind = Kind::text;
  std::string text;
  std::optional<std::uint16_t> code;
};

// The server's end of one upgraded connection, over plain TCP or TLS depending on `Ws`. Test
// threads call the overrides, while the two loops run on the relay's I/O thread. What crosses
// between them goes through `mu_`, an atomic, or `post`.
template <class Ws>
class Peer final : public FakePeer, public std::enable_shared_from_this<Peer<Ws>> {
 public:
  Peer(asio::io_context& io, std::unique_ptr<Ws> ws, std::string target)
      : io_(io), ws_(std::move(ws)), target_(std::move(target)), wake_(io) {
    // This timer is a wake-up signal, not a clock: set to the far end of time it doesn't fire by
    // itself, and cancelling it is what resumes `write_loop`.
    wake_.expires_at(asio::steady_timer::time_point::max());
  }

  // Separate from the constructor because `shared_from_this` needs a `shared_ptr` to exist
  // already. Each loop then holds its own reference, so the peer lives while either runs, even if
  // the test lets go of it.
  void start() {
    auto self = this->shared_from_this();
    // The stream is ours: a callback it holds must not own us back.
    ws_->control_callback([this](bws::frame_type kind, beast::string_view) {
      // These are WebSocket pong frames, the answers to `send_ws_ping`, not JSON messages. Beast
      // handles control frames while reading, so none are counted while reading is paused.
      if (kind == bws::frame_type::pong) ws_pongs_++;
    });
    asio::co_spawn(io_, self->read_loop(), asio::detached);
    asio::co_spawn(io_, self->write_loop(), asio::detached);
  }

  std::string target() const override { return target_; }

  // Hands out every text in order of arrival, JSON pings included. Texts queued before the
  // connection ended can still be taken afterwards; with none queued it waits the full time, ended
  // or not.
  std::optional<std::string> next_text(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, wait, [&] { return !texts_.empty(); })) return std::nullopt;
    auto t = std::move(texts_.front());
    texts_.pop_front();
    return t;
  }

  // Texts of another type, or that are not JSON objects, are taken off the queue and lost: with
  // hello then pong queued, asking for pong discards hello. The deadline is fixed at the start, so
  // skipped texts don't extend the wait. A zero wait gives nothing even if a match is queued,
  // unlike `next_text`.
  std::optional<Json> next_of(std::string_view type, std::chrono::milliseconds wait) override {
    auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto t = next_text(left);
      if (!t) return std::nullopt;
      auto j = Json::parse(*t, nullptr, false);
      if (j.is_object() && j.value("type", "") == type) return j;
    }
  }

  void send_text(std::string text) override { post({Op::Kind::text, std::move(text), std::nullopt}); }
  void send_close(std::optional<std::uint16_t> code, std::string reason) override {
    post({Op::Kind::close, std::move(reason), code});
  }
  void send_ws_ping() override { post({Op::Kind::ping, {}, std::nullopt}); }
  void drop() override { post({Op::Kind::drop, {}, std::nullopt}); }

  bool ended(std::chrono::milliseconds wait) override {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return ended_; });
  }
  void set_auto_pong(bool on) override { auto_pong_ = on; }
  void pause_reading(bool on) override { paused_ = on; }
  int pings_seen() const override { return pings_; }
  int ws_pongs_seen() const override { return ws_pongs_; }
  std::size_t bytes_read() const override { return bytes_; }

 private:
  // `ops_` has no lock, so callers on other threads hand the change to the I/O thread. The push
  // comes before the cancel, so `write_loop` finds the operation when it wakes; `self` keeps the
  // peer alive until the handler has run.
  void post(Op op) {
    auto self = this->shared_from_this();
    asio::post(io_, [self, op = std::move(op)]() mutable {
      self->ops_.push_back(std::move(op));
      self->wake_.cancel();
    });
  }

  asio::awaitable<void> read_loop() {
    auto self = this->shared_from_this();
    asio::steady_timer pause(io_);
    // One buffer for every message: grown once, not again for each frame.
    beast::flat_buffer buf;
    for (;;) {
      // Checked between messages only: a read already waiting when the pause is set still delivers
      // one more message. After that unread bytes pile up in the socket buffers, which lets a test
      // hold the sender back.
      while (paused_) {
        pause.expires_after(std::chrono::milliseconds(5));
        co_await pause.async_wait(kTuple);
      }
      buf.clear();
      auto [ec, n] = co_await ws_->async_read(buf, kTuple);
      if (ec) break;
      // Counted once a message is complete, so one that has arrived in part doesn't show in
      // `bytes_read`.
      bytes_ += n;
      std::string text = beast::buffers_to_string(buf.data());
      // An exact match on the whole text: the same ping with other spacing or key order is queued
      // like any message but neither counted nor answered.
      if (text == R"({"type":"ping","v":1})") {
        pings_++;
        // Already on the I/O thread, so no `post` is needed. The pong still goes through the
        // queue, because Beast allows only one write on a stream at a time.
        if (auto_pong_) ops_.push_back({Op::Kind::text, R"({"type":"pong"})", std::nullopt}), wake_.cancel();
      }
      {
        std::lock_guard lock(mu_);
        texts_.push_back(std::move(text));
      }
      cv_.notify_all();
    }
    {
      std::lock_guard lock(mu_);
      // Reached on any read error, whether the client closed, the connection broke or `drop`
      // closed the socket. It is set under the lock so that a thread in `ended` can't miss it
      // between its check and its wait.
      ended_ = true;
    }
    cv_.notify_all();
  }

  // The only writer on the stream: it finishes each operation before taking the next, so messages,
  // pings and closes go out in the order they were queued.
  asio::awaitable<void> write_loop() {
    auto self = this->shared_from_this();
    for (;;) {
      // A loop, because a wake-up may find nothing to do. No signal is lost between the check and
      // the wait, since pushes happen on this same thread.
      while (ops_.empty()) {
        wake_.expires_at(asio::steady_timer::time_point::max());
        co_await wake_.async_wait(kTuple);
      }
      Op op = std::move(ops_.front());
      ops_.pop_front();
      boost::system::error_code ec;
      switch (op.kind) {
        case Op::Kind::text:
          ws_->text(true);
          std::tie(ec, std::ignore) = co_await ws_->async_write(asio::buffer(op.text), kTuple);
          break;
        case Op::Kind::close: {
          bws::close_reason r;
          // Without a code the close frame goes out empty, and the reason is not sent.
          if (op.code) r = bws::close_reason(static_cast<bws::close_code>(*op.code), op.text);
          std::tie(ec) = co_await ws_->async_close(r, kTuple);
          break;
        }
        case Op::Kind::ping: std::tie(ec) = co_await ws_->async_ping({}, kTuple); break;
        case Op::Kind::drop: {
          // Closes the TCP socket beneath any TLS and WebSocket layers, so the client gets no
          // close frame. The pending read then fails, which ends `read_loop` too.
          beast::get_lowest_layer(*ws_).socket().close(ec);
          co_return;
        }
      }
      if (ec) co_return;
    }
  }

  // Borrowed from the relay, and the stream and timer here depend on it, so a test must let go of
  // its peers before the `FakeRelay` is destroyed.
  asio::io_context& io_;
  std::unique_ptr<Ws> ws_;
  std::string target_;
  asio::steady_timer wake_;
  std::deque<Op> ops_;  // on the I/O thread only
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> texts_;
  bool ended_ = false;
  std::atomic<bool> auto_pong_{false};
  std::atomic<bool> paused_{false};
  std::atomic<int> pings_{0};
  std::atomic<int> ws_pongs_{0};
  std::atomic<std::size_t> bytes_{0};
};

}  // namespace

struct FakeRelay::Impl {
  explicit Impl(Options o) : options(o), acceptor(io), tls(ssl::context::tls_server) {
    // Port 0 lets the system pick a free port. Binding and listening finish before the thread
    // starts, so `port` is valid and clients can connect as soon as the constructor returns.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
    if (o.tls) {
      tls.use_certificate_chain_file(std::string(WENDRAL_RELAY_FIXTURES) + "/server.pem");
      tls.use_private_key_file(std::string(WENDRAL_RELAY_FIXTURES) + "/server.key", ssl::context::pem);
    }
    asio::co_spawn(io, accept_loop(), asio::detached);
    thread = std::thread([this] { io.run(); });
  }
  ~Impl() {
    // The thread is joined before any member is destroyed, so no coroutine runs while they go.
    // `io` is declared ahead of the acceptor and the held sockets, and so outlives them.
    io.stop();
    thread.join();
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(kTuple);
      if (ec) co_return;
      // Counts TCP connections, including those that never upgrade or fail the TLS handshake.
      accepts++;
      boost::system::error_code ignored;
      sock.set_option(tcp::no_delay(true), ignored);  // as a relay would: frames go out at once
      asio::co_spawn(io, serve(std::move(sock)), asio::detached);
    }
  }

  template <class Ws>
  asio::awaitable<void> upgrade(std::unique_ptr<Ws> ws) {
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    // The request is read by hand because its target is wanted for the peer; `async_accept` then
    // answers the request already parsed.
    auto [ec, n] = co_await http::async_read(ws->next_layer(), buf, req, kTuple);
    (void)n;
    if (ec) co_return;
    std::string target(req.target());
    auto [aec] = co_await ws->async_accept(req, kTuple);
    if (aec) co_return;
    auto peer = std::make_shared<Peer<Ws>>(io, std::move(ws), std::move(target));
    peer->start();
    {
      // Published only after a successful upgrade. Messages that arrive before the test calls
      // `accept` wait in the peer's own queue.
      std::lock_guard lock(mu);
      peers.push_back(peer);
    }
    cv.notify_all();
  }

  asio::awaitable<void> serve(tcp::socket sock) {
    // Read once per connection, so `set_mode` affects later connections and leaves existing ones
    // as they are.
    Mode m = mode.load();
    if (m == Mode::never_upgrade) {
      // Keeping the socket open makes the client face silence; letting it go out of scope would
      // close the connection instead.
      held.push_back(std::move(sock));
      co_return;
    }
    if (m == Mode::masked_frame) {
      beast::flat_buffer buf;
      http::request<http::string_body> req;
      auto [ec, n] = co_await http::async_read(sock, buf, req, kTuple);
      (void)n;
      if (ec) co_return;
      bws::detail::sec_ws_accept_type accept;
      bws::detail::make_sec_ws_accept(accept, req[http::field::sec_websocket_key]);
      std::string answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Accept: " + std::string(accept.data(), accept.size()) + "\r\n\r\n";
      std::string payload = R"({"type":"ping"})";
      const unsigned char key[4] = {1, 2, 3, 4};
      std::string frame;
      // A final text frame with the mask bit set, which the protocol forbids from a server. The
      // payload is 15 bytes, so the second byte is 0x80 | 15 = 0x8F; this short form holds lengths
      // up to 125. The first payload byte, 0x7B, goes out as 0x7B ^ 1 = 0x7A.
      frame += static_cast<char>(0x81);
      frame += static_cast<char>(0x80 | payload.size());
      for (unsigned char k : key) frame += static_cast<char>(k);
      for (std::size_t i = 0; i < payload.size(); i++) frame += static_cast<char>(payload[i] ^ key[i % 4]);
      // Sent in one write with the 101 answer, so the client may receive the frame in the same
      // read as the handshake.
      answer += frame;
      co_await asio::async_write(sock, asio::buffer(answer), kTuple);
      // Held open so that if the connection ends, it is the client that ended it.
      held.push_back(std::move(sock));
      co_return;
    }
    if (options.tls) {
      auto ws = std::make_unique<bws::stream<beast::ssl_stream<beast::tcp_stream>>>(beast::tcp_stream(std::move(sock)), tls);
      auto [hec] = co_await ws->next_layer().async_handshake(ssl::stream_base::server, kTuple);
      if (hec) co_return;
      co_await upgrade(std::move(ws));
    } else {
      auto ws = std::make_unique<bws::stream<beast::tcp_stream>>(beast::tcp_stream(std::move(sock)));
      co_await upgrade(std::move(ws));
    }
  }

  Options options;
  std::atomic<Mode> mode{Mode::websocket};
  asio::io_context io;
  tcp::acceptor acceptor;
  ssl::context tls;
  std::vector<tcp::socket> held;  // I/O thread only
  std::thread thread;
  std::atomic<int> accepts{0};
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::shared_ptr<FakePeer>> peers;
};

// The I/O thread is already running here, but no client can know the port until the constructor
// returns, so none is served under the default mode.
FakeRelay::FakeRelay(Options options) : impl_(std::make_unique<Impl>(options)) { impl_->mode = options.mode; }
FakeRelay::~FakeRelay() = default;

std::uint16_t FakeRelay::port() const { return impl_->acceptor.local_endpoint().port(); }
std::string FakeRelay::url() const {
  return (impl_->options.tls ? "wss://localhost:" : "ws://127.0.0.1:") + std::to_string(port());
}
void FakeRelay::set_mode(Mode mode) { impl_->mode = mode; }
int FakeRelay::tcp_accepts() const { return impl_->accepts; }
std::string FakeRelay::ca_file() { return std::string(WENDRAL_RELAY_FIXTURES) + "/ca.pem"; }

// Hands out each upgraded connection once, oldest first, or null when the wait runs out.
// Connections in the `never_upgrade` and `masked_frame` modes never appear here; `tcp_accepts`
// still counts them.
std::shared_ptr<FakePeer> FakeRelay::accept(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mu);
  if (!impl_->cv.wait_for(lock, wait, [&] { return !impl_->peers.empty(); })) return nullptr;
  auto p = impl_->peers.front();
  impl_->peers.pop_front();
  return p;
}

}  // namespace wendral::relay::testing
