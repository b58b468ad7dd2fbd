// The sign-in's loopback callback listener: what each request head means
// (a table), then over real sockets on 127.0.0.1: stray and hostile
// connections answered while the redirect still gets through, split heads,
// oversized heads, the per-connection head limit, and closing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "gateway/tests/run.hpp"
#include "local_mcp/loopback_listener.hpp"
#include "local_mcp/oauth_records.hpp"

using namespace wendral;
using namespace wendral::local_mcp;
using wendral::gateway::testing::run;

namespace {
constexpr const char* kState = "c3RhdGUtb2YtdGhpcy1zaWdu";

std::string get(const std::string& target, const char* method = "GET") {
  return std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

// A raw client connection to the listener; reads time out after 10 s so a
// fault shows as a failed test, not a hang.
class Raw {
 public:
  explicit Raw(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Raw() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(std::string_view s) { ASSERT_EQ(::send(fd_, s.data(), s.size(), MSG_NOSIGNAL), static_cast<ssize_t>(s.size())); }
  void shut_write() { ::shutdown(fd_, SHUT_WR); }
  // Everything until the listener closes (or the read times out).
  std::string answer() {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    timed_out_ = n < 0;
    return out;
  }
  bool timed_out() const { return timed_out_; }
  std::string status() {
    std::string a = answer();
    auto end = a.find("\r\n");
    return a.rfind("HTTP/1.1 ", 0) == 0 && end != std::string::npos ? a.substr(9, end - 9) : "(" + a + ")";
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool timed_out_ = false;
};

using Outcome = Result<CallbackParams, std::string>;

// A wait for the callback, raced (as the sign-in races it with its cancel
// signal and deadline) with a timer the test stops at its end.
struct Waiting {
  std::shared_ptr<LoopbackListener> listener;
  std::shared_ptr<boost::asio::steady_timer> stop;
  std::future<std::optional<Outcome>> outcome;
  ~Waiting() { end_race(); }
  // Moving the expiry (rather than cancelling) also ends a wait that has not
  // started yet: the racing task may not have run when the test finishes.
  void end_race() {
    if (stop) boost::asio::post(stop->get_executor(), [t = stop] { t->expires_at(boost::asio::steady_timer::time_point::min()); });
  }
};

std::unique_ptr<Waiting> wait_on(ListenerTuning tuning = {}) {
  auto l = LoopbackListener::open(tuning);
  if (!l) throw std::runtime_error(l.error());
  auto w = std::make_unique<Waiting>();
  w->listener = std::move(l.value());
  w->stop = std::make_shared<boost::asio::steady_timer>(rt::executor());
  w->stop->expires_at(boost::asio::steady_timer::time_point::max());
  w->outcome = std::async(std::launch::async, [l = w->listener, t = w->stop] {
    return run([](std::shared_ptr<LoopbackListener> l,
                  std::shared_ptr<boost::asio::steady_timer> t) -> rt::awaitable<std::optional<Outcome>> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto r = co_await (l->accept_callback(kState) || t->async_wait(boost::asio::as_tuple(rt::use_awaitable)));
      if (r.index() == 0) co_return std::move(std::get<0>(r));
      co_return std::nullopt;
    }(l, t));
  });
  return w;
}

bool still_waiting(std::unique_ptr<Waiting>& w) { return w->outcome.wait_for(std::chrono::milliseconds(0)) == std::future_status::timeout; }
}  // namespace

TEST(CallbackDecision, Table) {
  const std::string s = std::string("state=") + kState;
  const std::string fail = kSignInFailurePage, ok = kSignInSuccessPage;
  using R = Result<CallbackParams, std::string>;
  struct Case {
    std::string head;
    std::string status;
    std::string body;
    std::optional<R> outcome;  // nothing: keeps waiting
  } cases[] = {
      {get("/callback?code=abc&" + s), "200 OK", ok, R(CallbackParams{"abc", kState, std::nullopt})},
      {get("/callback?" + s + "&code=a%2Bb+c&iss=http%3A%2F%2F127.0.0.1%3A9%2F"), "200 OK", ok,
       R(CallbackParams{"a+b c", kState, "http://127.0.0.1:9/"})},
      // The method is compared without regard to letter case.
      {get("/callback?code=abc&" + s, "get"), "200 OK", ok, R(CallbackParams{"abc", kState, std::nullopt})},
      {get("/callback?code=abc&" + s, "POST"), "400 Bad Request", fail, std::nullopt},
      // Only the callback path itself; a longer name is another path.
      {get("/favicon.ico"), "404 Not Found", "", std::nullopt},
      {get("/callbacks?code=abc&" + s), "404 Not Found", "", std::nullopt},
      {get("/callback/x?code=abc&" + s), "404 Not Found", "", std::nullopt},
      {get("/callback#code=abc&" + s), "400 Bad Request", fail, std::nullopt},
      // Another sign-in's state, or none: answered, and the wait goes on.
      {get("/callback?code=abc&state=other"), "400 Bad Request", fail, std::nullopt},
      {get("/callback?code=abc"), "400 Bad Request", fail, std::nullopt},
      {get("/callback?error=access_denied"), "400 Bad Request", fail, std::nullopt},
      {get("/callback?error=access_denied&state=other"), "400 Bad Request", fail, std::nullopt},
      // A refusal carrying this sign-in's state ends it.
      {get("/callback?error=access_denied&error_description=the%20user+said%2C%20no&" + s), "200 OK", fail,
       R(err(std::string("authorization server returned access_denied: the user said, no")))},
      {get("/callback?error=access_denied&error_description=&" + s), "200 OK", fail,
       R(err(std::string("authorization server returned access_denied")))},
      {get("/callback?error=a&error=b&" + s), "200 OK", fail, R(err(std::string("authorization server returned a")))},
      {get("/callback?" + s), "400 Bad Request", fail,
       R(err(std::string("malformed callback: Authorization callback missing code")))},
      // Broken request lines.
      {"GET\r\n\r\n", "400 Bad Request", fail, std::nullopt},
      {"\r\n\r\n", "400 Bad Request", fail, std::nullopt},
      {"GET callback HTTP/1.1\r\n\r\n", "400 Bad Request", fail, std::nullopt},
      {"GET http://127.0.0.1/callback HTTP/1.1\r\n\r\n", "400 Bad Request", fail, std::nullopt},
  };
  for (const auto& c : cases) {
    CallbackDecision d = decide_callback(c.head, kState);
    EXPECT_EQ(d.status, c.status) << c.head;
    EXPECT_EQ(d.body, c.body) << c.head;
    EXPECT_EQ(d.ends, c.outcome.has_value()) << c.head;
    if (c.outcome && d.outcome) {
      EXPECT_EQ(d.outcome->ok(), c.outcome->ok()) << c.head;
      if (c.outcome->ok() && d.outcome->ok()) {
        EXPECT_EQ(d.outcome->value(), c.outcome->value()) << c.head;
      } else if (!c.outcome->ok() && !d.outcome->ok()) {
        EXPECT_EQ(d.outcome->error(), c.outcome->error()) << c.head;
      }
    }
  }
}

TEST(LoopbackListener, BindsLoopbackOnAFreshPort) {
  auto a = LoopbackListener::open();
  auto b = LoopbackListener::open();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.value()->port(), 0);
  EXPECT_NE(a.value()->port(), b.value()->port());
  Raw probe(a.value()->port());
  EXPECT_TRUE(probe.connected());
}

TEST(LoopbackListener, HostileConnectionsDoNotHoldUpTheRedirect) {
  auto w = wait_on();
  const std::uint16_t port = w->listener->port();
  // A speculative connection that never sends a byte stays open throughout.
  Raw silent(port);
  ASSERT_TRUE(silent.connected());
  struct Stray {
    std::string request;
    std::string status;
  } strays[] = {
      {get("/favicon.ico"), "404 Not Found"},
      {get("/callbacks?code=forged&state=" + std::string(kState)), "404 Not Found"},
      {get("/callback?code=forged&state=wrong"), "400 Bad Request"},
      {get("/callback?error=access_denied"), "400 Bad Request"},
      {get("/callback?code=x&state=" + std::string(kState), "POST"), "400 Bad Request"},
      {"BREW /pot HTTP/1.1\r\n\r\n", "400 Bad Request"},
  };
  for (const auto& s : strays) {
    Raw c(port);
    c.send(s.request);
    EXPECT_EQ(c.status(), s.status) << s.request;
    EXPECT_TRUE(still_waiting(w)) << s.request;
  }
  {
    // A peer that closes before its head is complete.
    Raw c(port);
    c.send("GET /callback?code=x");
    c.shut_write();
    EXPECT_EQ(c.status(), "400 Bad Request");
  }
  {
    // More than 16384 bytes without the end of a head.
    Raw c(port);
    c.send("GET /callback?code=" + std::string(20000, 'a'));
    EXPECT_EQ(c.status(), "400 Bad Request");
  }
  EXPECT_TRUE(still_waiting(w));
  // The real redirect, its head split over many small writes.
  Raw browser(port);
  std::string head = get("/callback?code=the-code&state=" + std::string(kState) + "&iss=http%3A%2F%2F127.0.0.1%2F");
  for (std::size_t i = 0; i < head.size(); i += 3) browser.send(head.substr(i, 3));
  std::string answer = browser.answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
  EXPECT_TRUE(answer.ends_with(kSignInSuccessPage));
  auto r = w->outcome.get();
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(r->value(), (CallbackParams{"the-code", kState, "http://127.0.0.1/"}));
}

TEST(LoopbackListener, ARefusalWithThisStateEndsTheWait) {
  auto w = wait_on();
  Raw c(w->listener->port());
  c.send(get("/callback?error=access_denied&error_description=no+thanks&state=" + std::string(kState)));
  std::string answer = c.answer();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.ends_with(kSignInFailurePage));
  auto r = w->outcome.get();
  ASSERT_TRUE(r && !*r);
  EXPECT_EQ(r->error(), "authorization server returned access_denied: no thanks");
}

TEST(LoopbackListener, SilentConnectionsAreClosedAtTheHeadLimit) {
  ListenerTuning t;
  t.head_limit = net::Millis(200);
  auto w = wait_on(t);
  Raw silent(w->listener->port());
  ASSERT_TRUE(silent.connected());
  // Closed by the listener (end of stream), well before the 10 s read limit.
  silent.answer();
  EXPECT_FALSE(silent.timed_out());
  EXPECT_TRUE(still_waiting(w));
  w->listener->close();
}

TEST(LoopbackListener, ClosingDropsConnectionsAndRefusesNewOnes) {
  auto w = wait_on();
  const std::uint16_t port = w->listener->port();
  Raw open_one(port);
  ASSERT_TRUE(open_one.connected());
  // Give the listener a moment to accept it, through a request it answers.
  {
    Raw c(port);
    c.send(get("/favicon.ico"));
    EXPECT_EQ(c.status(), "404 Not Found");
  }
  w->listener->close();
  open_one.answer();
  EXPECT_FALSE(open_one.timed_out());
  // The port no longer accepts (closed by the post on the listener's strand).
  bool refused = false;
  for (int i = 0; i < 200 && !refused; ++i) {
    Raw late(port);
    refused = !late.connected();
    if (!refused) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(still_waiting(w));
  // The wait itself ends through the race, as the sign-in's cancel ends it.
  w->end_race();
  EXPECT_EQ(w->outcome.get(), std::nullopt);
}
