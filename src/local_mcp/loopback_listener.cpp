// The sign-in's loopback callback listener: accepting, reading heads side by
// side under a time limit, deciding and answering each request.
#include "local_mcp/loopback_listener.hpp"

#include <set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "gateway/encoding.hpp"
#include "local_mcp/oauth_records.hpp"

namespace wendral::local_mcp {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {
// Waits for one browser redirect on a local port. open() binds and listens, accept_callback()
// starts the accept loop and then waits on a channel, and each accepted connection gets its own
// coroutine that reads a request head, has decide_callback() judge it and writes the answer. The
// first decision that ends the sign-in goes through finish() into the channel and wakes the
// waiter. The loop, the connections, their timers and shut() run on one strand, so the flags and
// the socket set need no lock.
constexpr std::string_view kListenerLog = "wendral::local_mcp::oauth";
constexpr std::size_t kReadChunk = 1024;
constexpr std::size_t kHeadLimit = 16384;
// After answering, what may still be read so that an unread request body
// does not turn the close into a reset that loses the answer.
constexpr std::size_t kDrainLimit = 64u << 10;
constexpr std::chrono::milliseconds kDrainTime{1000};

using Outcome = Result<CallbackParams, std::string>;
using OutcomeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, Outcome)>;

CallbackDecision keep_waiting(std::string status, std::string body) {
  return {std::move(status), std::move(body), false, std::nullopt};
}

// Sets `ends` and `outcome` together; serve() relies on that when it dereferences the outcome of
// an ending decision.
CallbackDecision ending(std::string status, std::string body, Outcome outcome) {
  return {std::move(status), std::move(body), true, std::move(outcome)};
}

}  // namespace

// Uses just the first two words of the request line; the headers are not looked at. "GET
// /callback?code=a&state=s HTTP/1.1" gives the path "/callback" and the query "code=a&state=s".
// The state is checked before `error` and `code`, so neither has an effect without it.
CallbackDecision decide_callback(std::string_view head, std::string_view expected_state) {
  // `line`, `target`, `path` and `query` are views into this string, so it must stay alive and
  // unchanged until the function returns.
  std::string text = gateway::utf8_lossy(head);
  std::string_view line = text;
  line = line.substr(0, line.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  // Each call also cuts the word off `line`, so the order of the calls matters; once the line is
  // used up it returns an empty view.
  auto next_word = [&line]() {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    std::size_t end = 0;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    std::string_view w = line.substr(0, end);
    line.remove_prefix(end);
    return w;
  };
  std::string_view method = next_word();
  std::string_view target = next_word();
  // The empty checks come first because front() on an empty view is undefined.
  if (method.empty() || target.empty() || !ascii::iequals(method, "GET") || target.front() != '/')
    return keep_waiting("400 Bad Request", kSignInFailurePage);
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
  }
  if (path != "/callback") return keep_waiting("404 Not Found", "");
  // Only the redirect of this sign-in may end it: any local process can
  // reach this port, and a forged "error" would otherwise cancel the sign-in.
  auto state = callback_param(query, "state");
  if (!state || !same_secret(*state, expected_state)) {
    log::warn(kListenerLog, "local-mcp oauth: a callback without this sign-in's state was refused");
    return keep_waiting("400 Bad Request", kSignInFailurePage);
  }
  // An `error` wins over a `code` sent along with it. The page is still answered with 200; the
  // failure travels in the outcome.
  if (auto error = callback_param(query, "error")) {
    auto description = callback_param(query, "error_description");
    std::string why = description && !description->empty()
                          ? fmt::format("authorization server returned {}: {}", *error, *description)
                          : fmt::format("authorization server returned {}", *error);
    return ending("200 OK", kSignInFailurePage, err(std::move(why)));
  }
  auto code = callback_param(query, "code");
  // With the state already matched, a missing or empty code ends the sign-in instead of leaving it
  // waiting.
  if (!code || code->empty())
    return ending("400 Bad Request", kSignInFailurePage,
                  err(std::string("malformed callback: Authorization callback missing code")));
  CallbackParams p{*code, *state, callback_param(query, "iss")};
  return ending("200 OK", kSignInSuccessPage, std::move(p));
}

struct LoopbackListener::Impl : std::enable_shared_from_this<Impl> {
  // The strand must be declared before the acceptor, which is built from it. The channel holds one
  // outcome, so finish() can deliver even when nobody is receiving yet.
  Impl(asio::any_io_executor ex, ListenerTuning t)
      : strand(asio::make_strand(ex)), acceptor(strand), tuning(t), outcome(ex, 1) {}

  asio::strand<asio::any_io_executor> strand;
  tcp::acceptor acceptor;
  ListenerTuning tuning;
  OutcomeChannel outcome;
  // On the strand:
  std::string expected_state;
  bool accepting = false;
  bool closed = false;
  bool ended = false;
  // Connections from accept until serve() ends; the size is checked against max_connections, and
  // shut() closes what is in here.
  std::set<std::shared_ptr<tcp::socket>> sockets;

  // The first outcome wins; later ones are dropped, so the one-place channel is never asked to
  // hold a second.
  void finish(Outcome o) {
    if (ended) return;
    ended = true;
    outcome.try_send(boost::system::error_code{}, std::move(o));
  }

  // Closing makes pending accepts and reads complete with an error. The set is not emptied here:
  // each serve() still runs to its end and erases its own socket.
  void shut() {
    closed = true;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    for (auto& s : sockets) s->close(ignored);
  }

  // Takes the shared_ptr by value, so the coroutine keeps Impl alive after the listener object is
  // gone.
  static asio::awaitable<void> accept_loop(std::shared_ptr<Impl> self) {
    for (;;) {
      auto [ec, socket] = co_await self->acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      // Comes before the look at `ec`: shut() makes the pending accept fail, and that must not be
      // reported as a listener failure.
      if (self->closed || self->ended) co_return;
      if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
      if (ec) {
        self->finish(err(fmt::format("callback listener failed: {}", ec.message())));
        co_return;
      }
      // With the default of 32, the 33rd connection is closed unanswered and the loop goes on. A
      // connection counts until its drain is over.
      if (self->sockets.size() >= self->tuning.max_connections) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      auto s = std::make_shared<tcp::socket>(std::move(socket));
      self->sockets.insert(s);
      asio::co_spawn(self->strand, serve(self, s), asio::detached);
    }
  }

  static asio::awaitable<void> serve(std::shared_ptr<Impl> self, std::shared_ptr<tcp::socket> s) {
    asio::steady_timer timer(self->strand);
    timer.expires_after(self->tuning.head_limit);
    // On expiry the close makes the pending read fail, which ends the loop below with `complete`
    // still false. The timer is not cancelled until after the write, so the limit covers the
    // answer too.
    timer.async_wait([s](boost::system::error_code ec) {
      boost::system::error_code ignored;
      if (!ec) s->close(ignored);
    });
    std::string head;
    char buf[kReadChunk];
    bool complete = false;
    for (;;) {
      auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec || n == 0) break;
      head.append(buf, n);
      // Searches all that was read so far, since the blank line may be split over two reads.
      if (head.size() >= 4 && head.find("\r\n\r\n") != std::string::npos) {
        complete = true;
        break;
      }
      // Tested after the search, so a head that completes in the last chunk still counts: up to
      // 16384 + 1024 = 17408 bytes.
      if (head.size() > kHeadLimit) break;
    }
    CallbackDecision d = complete ? decide_callback(head, self->expected_state)
                                  : keep_waiting("400 Bad Request", kSignInFailurePage);
    std::string text = callback_response_text(d.status, d.body);
    co_await asio::async_write(*s, asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    boost::system::error_code ignored;
    // Tells the peer that the answer is finished while leaving the receiving side open for the
    // drain.
    s->shutdown(tcp::socket::shutdown_send, ignored);
    timer.cancel();
    timer.expires_after(kDrainTime);
    timer.async_wait([s](boost::system::error_code ec) {
      boost::system::error_code ig;
      if (!ec) s->close(ig);
    });
    for (std::size_t drained = 0; drained < kDrainLimit;) {
      auto [ec, n] = co_await s->async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
      if (ec || n == 0) break;
      drained += n;
    }
    timer.cancel();
    s->close(ignored);
    self->sockets.erase(s);
    // Reported after the answer and the drain, so a caller that closes the listener on the outcome
    // does not cut off the page.
    if (d.ends && !self->closed) self->finish(std::move(*d.outcome));
  }
};

// Works on the acceptor directly, off the strand, because no other code holds `impl` yet. Port 0
// lets the system choose, so the real port has to be read back after the bind.
Result<std::shared_ptr<LoopbackListener>, std::string> LoopbackListener::open(ListenerTuning tuning) {
  auto impl = std::make_shared<Impl>(rt::executor(), tuning);
  boost::system::error_code ec;
  tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), 0);
  impl->acceptor.open(at.protocol(), ec);
  if (!ec) impl->acceptor.bind(at, ec);
  if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return err(ec.message());
  auto local = impl->acceptor.local_endpoint(ec);
  if (ec) return err(ec.message());
  return std::shared_ptr<LoopbackListener>(new LoopbackListener(std::move(impl), local.port()));
}

LoopbackListener::~LoopbackListener() { close(); }

void LoopbackListener::close() {
  // The handler holds its own reference to Impl, as the destructor calls this too. It returns
  // before the sockets are closed.
  asio::post(impl_->strand, [self = impl_] { self->shut(); });
}

rt::awaitable<Result<CallbackParams, std::string>> LoopbackListener::accept_callback(std::string expected_state) {
  auto self = impl_;
  // The state is stored before the loop can accept anything. A second call replaces the state but
  // starts no second loop.
  asio::post(self->strand, [self, state = std::move(expected_state)]() mutable {
    self->expected_state = std::move(state);
    if (self->accepting || self->closed) return;
    self->accepting = true;
    asio::co_spawn(self->strand, Impl::accept_loop(self), asio::detached);
  });
  auto [ec, outcome] = co_await self->outcome.async_receive(asio::as_tuple(asio::use_awaitable));
  if (ec) throw boost::system::system_error(ec);  // cancelled by a race
  co_return std::move(outcome);
}

}  // namespace wendral::local_mcp
