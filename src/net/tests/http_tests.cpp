// The HTTP client against scripted loopback servers: connection reuse, byte
// splits, resets, stalls, size caps, content decoding, redirects, streaming
// with cancellation, and the refusals that keep requests what we checked.
#include <zlib.h>

#include <brotli/encode.h>

#include <atomic>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "net/http.hpp"
#include "net/tests/raw_server.hpp"
#include "core/runtime.hpp"

using namespace wendral::net;
using wendral::net::testing::Conn;
using wendral::net::testing::RawRequest;
using wendral::net::testing::RawServer;
using namespace std::chrono_literals;

namespace {

// Blocks the calling thread until the coroutine ends on the runtime's executor, and rethrows what
// it threw. Call it from the test's thread: on the executor it would wait on a thread the
// coroutine may need.
template <class T>
T run(boost::asio::awaitable<T> a) {
  return boost::asio::co_spawn(wendral::rt::executor(), std::move(a), boost::asio::use_future)
      .get();
}

// The value of a call the test expects to succeed; its error ends the test.
template <class T, class E>
T must(wendral::Result<T, E> r) {
  if (!r) {
    // The branch is chosen at compile time because an Error carries its text in message, while the
    // other error types are handed to runtime_error directly. An ordinary if would have to compile
    // both.
    if constexpr (std::is_same_v<E, Error>)
      throw std::runtime_error(r.error().message);
    else
      throw std::runtime_error(r.error());
  }
  return std::move(r).value();
}

Request get(const std::string& url) {
  Request r;
  r.url = must(parse_url(url));
  return r;
}

Client build(ClientOptions o) { return must(Client::build(std::move(o))); }
Response send(const Client& c, Request r) { return must(run(c.send(std::move(r)))); }
// Leaves the Result unopened, for tests that expect an error; send() above would turn that error
// into an exception.
Result<Response> attempt(const Client& c, Request r) { return run(c.send(std::move(r))); }

// The Error of the Result that `f` answers; fails the test when it succeeded.
template <class F>
Error failure(F&& f) {
  auto r = f();
  if (r) {
    // The check is recorded without leaving the test, since FAIL() cannot return from a function
    // with a value. The caller goes on with a default Error, so its own expectations still run.
    ADD_FAILURE() << "no error";
    return {};
  }
  return std::move(r).error();
}

// Serves every request with `reply(request)`, keeping connections alive, and
// keeps the requests it saw.
struct Recorder {
  // Guards seen and also covers the call of reply, so replies run one at a time even with several
  // connections. A reply must therefore not call last() or count(), which lock the same mutex.
  std::mutex m;
  std::vector<RawRequest> seen;
  std::function<std::string(const RawRequest&)> reply;

  RawServer::Handler handler() {
    // The handler holds a pointer to this Recorder, so the Recorder has to outlive the server. The
    // tests declare it first, which makes it the last of the two to be destroyed.
    return [this](Conn& c) {
      while (auto r = c.read_request()) {
        std::string out;
        {
          std::lock_guard lk(m);
          seen.push_back(*r);
          out = reply(*r);
        }
        // Written after the lock is released, so a slow peer does not hold up other connections or
        // the test's own reads. The request is already in seen by then, so a test that has its
        // answer finds it there.
        if (!c.write(out)) return;
      }
    };
  }
  // Needs at least one request seen, as back() on an empty vector is undefined. It answers a copy,
  // which later requests cannot change.
  RawRequest last() {
    std::lock_guard lk(m);
    return seen.back();
  }
  std::size_t count() {
    std::lock_guard lk(m);
    return seen.size();
  }
};

std::string gzip(const std::string& in) {
  z_stream z{};
  // Window bits of 15 ask for the largest window, and adding 16 makes zlib write a gzip header and
  // trailer instead of its own wrapper.
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  // The 128 spare bytes leave room for the header, trailer and block overhead, so a single deflate
  // call with Z_FINISH can write everything.
  std::string out(in.size() + 128, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  // total_out is read while the stream is still alive; deflateEnd then frees its state.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::string brotli(const std::string& in) {
  // n goes into the encoder as the room in out and comes back as the number of bytes written,
  // hence the second resize.
  std::size_t n = BrotliEncoderMaxCompressedSize(in.size());
  std::string out(n, '\0');
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        in.size(), reinterpret_cast<const uint8_t*>(in.data()), &n,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

}  // namespace

TEST(HttpClient, SendsDefaultAndRequestHeadersAndReusesOneConnection) {
  Recorder rec;
  rec.reply = [](const RawRequest& r) {
    return Conn::response(200, r.method + " " + r.target, "Content-Type: text/plain\r\n");
  };
  // Each answer repeats the method and target, so a body that belonged to another request on the
  // shared connection would be noticed.
  RawServer server(rec.handler());
  ClientOptions o;
  o.user_agent = "wendral-desktop/0.1.375 (linux; x86_64)";
  o.default_headers.add("x-wendral-client-caps", "a,b");
  o.default_headers.add("x-wendral-device", "");
  o.default_headers.add("x-override", "default");
  auto client = build(o);

  for (int i = 0; i < 100; ++i) {
    auto r = get(server.base() + "/item/" + std::to_string(i) + "?q=" + std::to_string(i));
    // Differs from the default "x-override" in letter case only. The request's header has to
    // replace the default, which the later count of one confirms, instead of travelling next to
    // it.
    r.headers.add("X-Override", "mine");
    auto resp = send(client, std::move(r));
    ASSERT_EQ(resp.status, 200);
    EXPECT_EQ(resp.body, "GET /item/" + std::to_string(i) + "?q=" + std::to_string(i));
    EXPECT_EQ(resp.headers.get("content-type"), "text/plain");
  }
  // A hundred requests one after the other need a single connection, because each answer is read
  // to its end before the next request starts.
  EXPECT_EQ(server.accepted(), 1);
  auto last = rec.last();
  EXPECT_EQ(last.header("user-agent"), o.user_agent);
  EXPECT_EQ(last.header("x-wendral-client-caps"), "a,b");
  ASSERT_TRUE(last.header("x-wendral-device").has_value());  // empty value still sent
  EXPECT_EQ(*last.header("x-wendral-device"), "");
  EXPECT_EQ(last.count("x-override"), 1u);
  EXPECT_EQ(last.header("x-override"), "mine");
  EXPECT_EQ(last.header("accept"), "*/*");

  // A raw body goes with its length and no Content-Type nor Expect of curl's.
  Request post = get(server.base() + "/upload");
  // Lower case shows that the method goes out as given; the answer below reads "put /upload".
  post.method = "put";
  // 3 MiB is 3145728 bytes, above the 1 MiB from which curl would by default ask for permission
  // with an Expect header.
  post.body = std::string(3u << 20, 'x');
  auto resp = send(client, std::move(post));
  EXPECT_EQ(resp.body, "put /upload");
  auto up = rec.last();
  EXPECT_EQ(up.body.size(), 3u << 20);
  EXPECT_EQ(up.header("content-length"), std::to_string(3u << 20));
  EXPECT_FALSE(up.header("content-type"));
  EXPECT_FALSE(up.header("expect"));
}

TEST(HttpClient, ByteByByteAnswersAssembleWhole) {
  const std::string body = "hello, split world";
  RawServer server([&](Conn& c) {
    while (auto r = c.read_request()) {
      if (r->target == "/chunked") {
        // The body arrives as chunks of 5 and 13 bytes, "hello" and ", split world", each written
        // a byte at a time. Status line, headers, chunk sizes and data can thus break at any
        // point, and the parser has to join them.
        c.write_bytewise("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX-A: 1\r\n\r\n" +
                         Conn::chunk(body.substr(0, 5)) + Conn::chunk(body.substr(5)) +
                         "0\r\n\r\n");
      } else {
        // The same split for a body framed by length. The different status and X-A value show that
        // nothing is left over from the first answer.
        c.write_bytewise(Conn::response(201, body, "X-A: 2\r\n"));
      }
    }
  });
  auto client = build({});
  auto a = send(client, get(server.base() + "/chunked"));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, body);
  EXPECT_EQ(a.headers.get("x-a"), "1");
  auto b = send(client, get(server.base() + "/length"));
  EXPECT_EQ(b.status, 201);
  EXPECT_EQ(b.body, body);
  EXPECT_EQ(b.headers.get("x-a"), "2");
}

TEST(HttpClient, ResetsAndRefusedConnectionsAreReported) {
  RawServer server([](Conn& c) {
    auto r = c.read_request();
    if (!r) return;
    if (r->target == "/mid-body") {
      // Only 7 of the 100 declared bytes are sent, so the body is plainly incomplete when the
      // reset comes.
      c.write("HTTP/1.1 500 Oops\r\nContent-Length: 100\r\n\r\npartial");
      c.reset();
    } else {
      c.reset();
    }
  });
  auto client = build({});
  // The server has read the request but sent nothing, so there is no answer head and the send
  // itself fails.
  auto before = failure([&] { return attempt(client, get(server.base() + "/before")); });
  EXPECT_EQ(before.kind, ErrorKind::reset) << before.message;

  // Headers arrived: the stream opens, then the body read fails.
  auto stream = must(run(client.open(get(server.base() + "/mid-body"))));
  // A 500 is an ordinary answer here: open() succeeds and leaves the status for the caller to
  // judge.
  EXPECT_EQ(stream.status(), 500);
  EXPECT_EQ(stream.content_length(), 100u);
  auto mid = failure([&] { return run(stream.read_all()); });
  EXPECT_EQ(mid.kind, ErrorKind::reset) << mid.message;

  // A port nobody listens on.
  int closed_port;
  {
    RawServer gone([](Conn&) {});
    // The port number is kept and the server destroyed at the end of this block, which leaves a
    // port that was just free for listening and now refuses.
    closed_port = gone.port();
  }
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto refused = failure([&] { return attempt(client, get(url)); });
  // Reported apart from reset, since no connection came about. The message must also name the URL,
  // so that a user can see which address failed.
  EXPECT_EQ(refused.kind, ErrorKind::connect);
  EXPECT_TRUE(refused.is_connect());
  EXPECT_NE(refused.message.find(url), std::string::npos) << refused.message;
}

TEST(HttpClient, ReadIdleLimitRestartsOnEveryByteAndOverallLimitHolds) {
  RawServer server([](Conn& c) {
    auto r = c.read_request();
    if (!r) return;
    if (r->target == "/stall") {
      // Three of ten bytes, then silence: the first chunk can be read and the second read has to
      // wait until the idle limit.
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
      c.hang();
    } else if (r->target == "/silent") {
      // No byte of an answer at all, to show that the idle limit also covers the wait for the
      // head.
      c.hang();
    } else {  // a trickle: one byte every 60 ms, 20 bytes
      c.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n");
      for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(60ms);
        if (!c.write("z")) return;
      }
    }
  });
  ClientOptions o;
  // Well above the 60 ms between trickled bytes and well below the 1.2 s the whole trickle takes,
  // so only a limit that restarts with each byte lets that answer through.
  o.read_idle_timeout = 400ms;
  auto client = build(o);

  // 20 bytes over ~1.2 s: longer than the idle limit in total, never idle.
  auto trickle = send(client, get(server.base() + "/trickle"));
  EXPECT_EQ(trickle.body, std::string(20, 'z'));

  auto stall = must(run(client.open(get(server.base() + "/stall"))));
  EXPECT_EQ(must(run(stall.next_chunk())), "abc");
  auto idle = failure([&] { return run(stall.next_chunk()); });
  EXPECT_EQ(idle.kind, ErrorKind::read_timeout) << idle.message;
  EXPECT_TRUE(idle.is_timeout());

  auto silent = failure([&] { return attempt(client, get(server.base() + "/silent")); });
  EXPECT_EQ(silent.kind, ErrorKind::read_timeout);

  // The whole-request limit cuts the trickle although bytes keep coming.
  Request slow = get(server.base() + "/trickle");
  // Falls after about five of the twenty bytes. The gaps stay at 60 ms, far from the idle limit,
  // so overall_timeout is the only limit that can end this request.
  slow.timeout = 300ms;
  auto overall = failure([&] { return attempt(client, std::move(slow)); });
  EXPECT_EQ(overall.kind, ErrorKind::overall_timeout) << overall.message;
  server.stop();
}

TEST(HttpClient, BodyCapCountsDeclaredAndStreamedBytes) {
  RawServer server([](Conn& c) {
    while (auto r = c.read_request()) {
      // The number after the last slash sets the body size: "/chunked/1001" gives 1001 bytes, sent
      // without a declared length.
      std::size_t n = std::stoul(r->target.substr(r->target.rfind('/') + 1));
      std::string body(n, 'b');
      if (r->target.starts_with("/chunked/")) {
        c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Conn::chunk(body) +
                "0\r\n\r\n");
      } else {
        c.write(Conn::response(200, body));
      }
    }
  });
  ClientOptions o;
  // The cap is inclusive: 1000 bytes pass and 1001 fail. With "/length/" the excess can be read
  // from Content-Length, with "/chunked/" it shows only as the bytes are counted.
  o.max_body = 1000;
  auto client = build(o);
  for (std::string path : {"/length/", "/chunked/"}) {
    EXPECT_EQ(send(client, get(server.base() + path + "1000")).body.size(), 1000u) << path;
    auto big = failure([&] { return attempt(client, get(server.base() + path + "1001")); });
    EXPECT_EQ(big.kind, ErrorKind::too_large) << path << big.message;
    // The message has to name the limit, not only say that the body was too large.
    EXPECT_NE(big.message.find("1000"), std::string::npos) << big.message;
  }
  // A per-request cap overrides the client's.
  Request r = get(server.base() + "/length/5000");
  // Five times the client's cap, and exactly the size of the body, so the test also touches the
  // edge of the per-request limit.
  r.max_body = 5000;
  EXPECT_EQ(send(client, std::move(r)).body.size(), 5000u);
}

TEST(HttpClient, DecodesGzipAndBrotli) {
  const std::string text(10000, 'w');
  RawServer server([&](Conn& c) {
    while (auto r = c.read_request()) {
      if (r->target == "/gzip")
        c.write(Conn::response(200, gzip(text), "Content-Encoding: gzip\r\n"));
      else if (r->target == "/br")
        c.write(Conn::response(200, brotli(text), "Content-Encoding: br\r\n"));
      else
        c.write(Conn::response(200, "not gzip at all", "Content-Encoding: gzip\r\n"));
    }
  });
  auto client = build({});
  for (const char* path : {"/gzip", "/br"}) {
    auto stream = must(run(client.open(get(server.base() + path))));
    // The declared length counts the compressed bytes. A caller who took it for the size of the
    // text would be wrong, so the stream reports none.
    EXPECT_FALSE(stream.content_length()) << "a coded body has no known length";
    EXPECT_EQ(must(run(stream.read_all())), text) << path;
  }
  auto bad = failure([&] { return attempt(client, get(server.base() + "/bad")); });
  EXPECT_EQ(bad.kind, ErrorKind::decoding) << bad.message;
}

TEST(HttpClient, RedirectsAreDecidedPerHop) {
  Recorder rec;
  // The replies need the port, but it is known only once the server runs. They capture it by
  // reference, and it is filled in before the first request is sent.
  int port = 0;
  rec.reply = [&](const RawRequest& r) -> std::string {
    const std::string& t = r.target;
    auto to = [](int status, const std::string& where) {
      return Conn::response(status, "moved", "Location: " + where + "\r\n");
    };
    if (t == "/a") return to(302, "/b");
    if (t == "/b") return to(301, "http://127.0.0.1:" + std::to_string(port) + "/c?x=1");
    if (t == "/see-other") return to(303, "/landing");
    if (t == "/temporary") return to(307, "/landing");
    if (t == "/cross") return to(302, "http://other.test:" + std::to_string(port) + "/landing");
    if (t == "/loop") return to(302, "/loop");
    if (t == "/to-ftp") return to(302, "ftp://127.0.0.1/x");
    if (t == "/to-creds") return to(302, "http://u:p@127.0.0.1:" + std::to_string(port) + "/");
    if (t == "/bad-location") return to(302, "http://[::1");
    return Conn::response(200, r.method + " " + t + " " + r.body);
  };
  RawServer server(rec.handler());
  port = server.port();
  ClientOptions o;
  // Maps a second host name to the loopback address, in curl's host:port:address form. That gives
  // another origin on the same server without any DNS lookup.
  o.resolve.push_back("other.test:" + std::to_string(port) + ":127.0.0.1");
  std::vector<std::vector<std::string>> chains;
  // chain holds the URLs requested so far, starting with the original one, and next is the target
  // under decision. For "/a" the second call gets /a and /b as chain and /c as next.
  o.redirect = [&](const std::vector<Url>& chain, const Url& next, int) {
    std::vector<std::string> c;
    for (auto& u : chain) c.push_back(u.pathname());
    c.push_back(next.pathname());
    chains.push_back(c);
    // The first redirect comes with a chain of one, so three redirects are followed and the
    // fourth, with a chain of four, is refused. "/loop" runs into this.
    return chain.size() > 3 ? RedirectDecision::fail("too many redirects")
                            : RedirectDecision::follow();
  };
  auto client = build(o);
  const std::string base = server.base();

  auto ab = send(client, get(base + "/a"));
  // The space at the end is the reply's separator before an empty request body.
  EXPECT_EQ(ab.body, "GET /c?x=1 ");
  // The answer carries the URL that was finally reached, not the one asked for.
  EXPECT_EQ(ab.url.href(), base + "/c?x=1");
  ASSERT_EQ(chains.size(), 2u);
  EXPECT_EQ(chains[1], (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(server.accepted(), 1) << "drained redirects keep the connection";

  // The two statuses differ in what they keep: 303 changes the POST into a GET, while 307 repeats
  // the method and the body. Both land on the same target, so the echoed text tells them apart.
  for (auto [path, expect] : {std::pair{"/see-other", "GET /landing "},
                              std::pair{"/temporary", "POST /landing payload"}}) {
    Request post = get(base + path);
    post.method = "POST";
    post.body = "payload";
    post.headers.add("Content-Type", "text/plain");
    EXPECT_EQ(send(client, std::move(post)).body, expect) << path;
    // 303 turns into a GET without body, so its Content-Type goes too.
    if (std::string(path) == "/see-other")
      EXPECT_FALSE(rec.last().header("content-type").has_value());
    else
      EXPECT_EQ(rec.last().header("content-type"), "text/plain");
  }

  // Authorization stays with its origin.
  Request cross = get(base + "/cross");
  cross.headers.add("Authorization", "Bearer secret");
  cross.headers.add("x-kept", "1");
  EXPECT_EQ(send(client, std::move(cross)).body, "GET /landing ");
  auto landed = rec.last();
  EXPECT_EQ(landed.header("host"), "other.test:" + std::to_string(port));
  EXPECT_FALSE(landed.header("authorization").has_value());
  EXPECT_EQ(landed.header("x-kept"), "1");

  auto loop = failure([&] { return attempt(client, get(base + "/loop")); });
  EXPECT_EQ(loop.kind, ErrorKind::redirect);
  EXPECT_EQ(loop.message, "too many redirects");
  // An unsupported scheme, user information in the URL, and a Location that does not parse. The
  // test's callback would follow them, so the refusal has to come from the client's own checks,
  // reported as a redirect error.
  for (const char* path : {"/to-ftp", "/to-creds", "/bad-location"}) {
    auto refused = failure([&] { return attempt(client, get(base + path)); });
    EXPECT_EQ(refused.kind, ErrorKind::redirect) << path << ": " << refused.message;
  }

  // "stop" hands the redirect itself over, body included; https-only fails.
  Request stop = get(base + "/a");
  // Set on the request, it takes the place of the client's callback for this send only.
  stop.redirect = redirect_none();
  auto stopped = send(client, std::move(stop));
  EXPECT_EQ(stopped.status, 302);
  EXPECT_EQ(stopped.body, "moved");
  Request https = get(base + "/a");
  // The target of "/a" is plain http, so the first redirect is already refused.
  https.redirect = redirect_https_only(10);
  auto insecure = failure([&] { return attempt(client, std::move(https)); });
  EXPECT_EQ(insecure.kind, ErrorKind::redirect);
  EXPECT_NE(insecure.message.find("non-https"), std::string::npos);
}

TEST(HttpClient, StreamsChunksAndCancelsMidStream) {
  // Carries the server thread's finding back to the test. The handler sets it once, which suits a
  // test with a single connection, as a promise accepts only one value.
  std::promise<bool> closed_seen;
  RawServer server([&](Conn& c) {
    auto r = c.read_request();
    if (!r) return;
    c.write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
    c.write(Conn::chunk("data: one\n\n"));
    c.write(Conn::chunk("data: two\n\n"));
    // Keep the stream open: only the client's cancel ends it.
    closed_seen.set_value(c.peer_closed(10s));
  });
  auto client = build({});
  Request r = get(server.base() + "/events");
  // Taken before the request is moved into open(). The copy shares its state with the token
  // inside, so it still reaches the transfer.
  CancelToken cancel = r.cancel;
  auto stream = must(run(client.open(std::move(r))));
  EXPECT_EQ(stream.status(), 200);
  EXPECT_EQ(stream.headers().get("content-type"), "text/event-stream");
  std::string got;
  // Chunks from the server need not match the pieces next_chunk() hands out, so the loop collects
  // until all 22 characters of both events are there.
  while (got.size() < std::string("data: one\n\ndata: two\n\n").size())
    got += *must(run(stream.next_chunk()));
  EXPECT_EQ(got, "data: one\n\ndata: two\n\n");

  // Cancel from another thread while a read waits.
  std::thread canceller([&] {
    // The pause gives the main thread time to enter next_chunk(), so that the cancel meets a
    // waiting read.
    std::this_thread::sleep_for(50ms);
    cancel.cancel();
  });
  auto err = failure([&] { return run(stream.next_chunk()); });
  // Joined before the checks, because destroying a thread that is still joinable ends the program.
  canceller.join();
  EXPECT_EQ(err.kind, ErrorKind::cancelled);
  // Waits for the handler's verdict, so a cancel that only woke the reader and left the connection
  // open would fail here.
  EXPECT_TRUE(closed_seen.get_future().get()) << "the server saw the connection close";
}

TEST(HttpClient, DroppingAStreamAbortsItsTransfer) {
  std::promise<bool> closed_seen;
  RawServer server([&](Conn& c) {
    if (!c.read_request()) return;
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Conn::chunk("x"));
    // The body never gets its final chunk, so the answer cannot end by itself and a close has to
    // come from the client's side.
    closed_seen.set_value(c.peer_closed(10s));
  });
  auto client = build({});
  {
    auto stream = must(run(client.open(get(server.base() + "/"))));
    // One chunk is read first, so the transfer is surely running when the stream leaves the block.
    // The client lives on outside it, which pins the close on the stream's destruction.
    EXPECT_EQ(must(run(stream.next_chunk())), "x");
  }
  EXPECT_TRUE(closed_seen.get_future().get());
}

TEST(HttpClient, RefusesWhatCannotBeSentSafely) {
  Recorder rec;
  rec.reply = [](const RawRequest& r) { return Conn::response(200, r.header("host").value_or("")); };
  RawServer server(rec.handler());
  const std::string port = std::to_string(server.port());
  ClientOptions o;
  o.resolve.push_back("good.test:" + port + ":127.0.0.1");
  auto client = build(o);

  struct Case {
    const char* what;
    // Each case starts from a valid request and spoils one thing in it, so the expected error can
    // have no other cause.
    std::function<void(Request&)> spoil;
    ErrorKind kind;
  } cases[] = {
      {"CR LF in a value", [](Request& r) { r.headers.add("x-id", "a\r\nX-Injected: yes"); },
       ErrorKind::invalid_header},
      {"LF in a value", [](Request& r) { r.headers.add("x-id", "a\nb"); }, ErrorKind::invalid_header},
      {"NUL in a value", [](Request& r) { r.headers.add("x-id", std::string("a\0b", 3)); },
       ErrorKind::invalid_header},
      {"DEL in a value", [](Request& r) { r.headers.add("x-id", "a\x7f"); }, ErrorKind::invalid_header},
      {"space in a name", [](Request& r) { r.headers.add("x id", "1"); }, ErrorKind::invalid_header},
      {"colon in a name", [](Request& r) { r.headers.add("x:id", "1"); }, ErrorKind::invalid_header},
      {"space in the method", [](Request& r) { r.method = "GE T"; }, ErrorKind::invalid_method},
      {"CRLF in the method", [](Request& r) { r.method = "GET\r\n"; }, ErrorKind::invalid_method},
      {"empty method", [](Request& r) { r.method = ""; }, ErrorKind::invalid_method},
      {"user information", [&](Request& r) { r.url = must(parse_url("http://u:p@127.0.0.1:" + port + "/")); },
       ErrorKind::invalid_url},
      {"non-http scheme", [](Request& r) { r.url = must(parse_url("ftp://127.0.0.1/")); },
       ErrorKind::invalid_url},
  };
  // All cases go to the live server, so the zero counts after the loop show that the checks run
  // before a connection is even opened.
  for (auto& c : cases) {
    Request r = get(server.base() + "/");
    c.spoil(r);
    auto e = failure([&] { return attempt(client, std::move(r)); });
    EXPECT_EQ(e.kind, c.kind) << c.what << ": " << e.message;
  }
  EXPECT_EQ(rec.count(), 0u) << "nothing refused reached the server";
  EXPECT_EQ(server.accepted(), 0);

  // A tab and bytes from 0x80 are fine in a value.
  Request ok = get(server.base() + "/");
  // The last two bytes are one UTF-8 encoded letter. They have to arrive unchanged, neither
  // refused nor recoded.
  ok.headers.add("x-id", "a\tb\xC3\xA9");
  EXPECT_EQ(send(client, std::move(ok)).status, 200);
  EXPECT_EQ(rec.last().header("x-id"), "a\tb\xC3\xA9");

  // The host a check sees in "good.test\@127.0.0.1" is the host we connect to.
  auto tricky = send(client, get("http://good.test:" + port + "\\@127.0.0.1:" + port + "/v2/x"));
  EXPECT_EQ(tricky.body, "good.test:" + port);
  EXPECT_EQ(rec.last().target, "/@127.0.0.1:" + port + "/v2/x");

  // Odd but valid URLs go out exactly as serialised.
  for (std::string tail : {"/a|b/{c}/%zz?q=\\x^`|{}", "/\xC3\xA9?\xC3\xA9=1", "/a/./b/../c?x y"}) {
    // The expected target comes from the parsed URL, so the test asks that the sender adds no
    // changes of its own. For the last one, the standard's dot-segment rule turns "/a/./b/../c"
    // into "/a/c".
    auto url = must(parse_url(server.base() + tail));
    EXPECT_EQ(send(client, get(url.href())).status, 200) << tail;
    EXPECT_EQ(rec.last().target, url.pathname() + url.search()) << tail;
  }

  ClientOptions bad;
  bad.default_headers.add("x-device", "id\r\nX-Evil: 1");
  // Default headers and the user agent are checked when the client is built, so a bad one fails
  // once, there, and not at each later request.
  EXPECT_EQ(failure([&] { return Client::build(bad); }).kind, ErrorKind::invalid_header);
  ClientOptions bad_ua;
  bad_ua.user_agent = "ua\n";
  EXPECT_EQ(failure([&] { return Client::build(bad_ua); }).kind, ErrorKind::invalid_header);
}

TEST(Multipart, PartHeadersCannotBeForgedAndTheServerGetsTheBody) {
  Recorder rec;
  rec.reply = [](const RawRequest&) { return Conn::response(200, "{}"); };
  RawServer server(rec.handler());
  auto client = build({});

  // A fixed boundary makes the body predictable byte for byte, which the random one would not.
  Multipart form("BOUNDARY");
  // The file name tries to close its quotes and to start a header line of its own. The data is
  // built with an explicit length because its last byte is a NUL, at which a plain C string would
  // end.
  ASSERT_TRUE(form.add({"file", "a\"b\\c\r\nContent-Type: text/html.png", "image/png", std::string("\x89PNG\0", 5)}));
  // The quote and the backslash each gain a backslash and the line break becomes %0D%0A, so the
  // would-be header stays inside the quoted file name and the real Content-Type follows on its own
  // line.
  const std::string expected =
      "--BOUNDARY\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"a\\\"b\\\\c%0D%0AContent-Type: "
      "text/html.png\"\r\n"
      "Content-Type: image/png\r\n\r\n" +
      std::string("\x89PNG\0", 5) + "\r\n--BOUNDARY--\r\n";
  EXPECT_EQ(form.body(), expected);
  EXPECT_EQ(form.size(), expected.size());

  Request r = get(server.base() + "/v2/members/me/avatar");
  r.method = "POST";
  // The caller passes the content type on, as it carries the boundary and the client adds none for
  // a raw body.
  r.headers.add("Content-Type", form.content_type());
  r.body = form.body();
  send(client, std::move(r));
  auto seen = rec.last();
  EXPECT_EQ(seen.header("content-type"), "multipart/form-data; boundary=BOUNDARY");
  EXPECT_EQ(seen.header("content-length"), std::to_string(expected.size()));
  // The length is known up front, so the body goes out under Content-Length and not in chunks.
  EXPECT_FALSE(seen.header("transfer-encoding").has_value());
  EXPECT_EQ(seen.body, expected);

  // Empty file name, and random boundaries differ.
  Multipart empty;
  // The file name is present but empty, so filename="" is still written. The content type is empty
  // too, so its line is left out and the blank line follows at once.
  ASSERT_TRUE(empty.add({"file", "", "", "x"}));
  EXPECT_NE(empty.body().find("filename=\"\"\r\n\r\nx"), std::string::npos);
  EXPECT_NE(Multipart().boundary(), Multipart().boundary());
  // add() refuses the line break in the content type, which body() would otherwise copy as it
  // stands.
  EXPECT_EQ(failure([&] { return Multipart().add({"file", "f", "image/png\r\nX: 1", "x"}); }).kind,
            ErrorKind::invalid_body);
}

TEST(Multipart, MediaTypes) {
  // Type and subtype come out in lower case, the quotes around utf-8 are gone, and the two
  // parameters keep their order.
  auto mt = must(parse_media_type("Image/PNG; charset=\"utf-8\"; q=1"));
  EXPECT_EQ(mt.essence(), "image/png");
  ASSERT_EQ(mt.params.size(), 2u);
  EXPECT_EQ(mt.params[0], (std::pair<std::string, std::string>{"charset", "utf-8"}));
  // In turn: no slash, an empty subtype, an empty type, a space inside the type, a parameter
  // without '=', and a line break at the end.
  for (const char* bad : {"png", "image/", "/png", "im age/png", "image/png; x", "image/png\n"}) {
    auto e = failure([&] { return parse_media_type(bad); });
    EXPECT_EQ(e.kind, ErrorKind::invalid_body) << bad;
    EXPECT_FALSE(e.message.empty());
  }
}

// A listener whose accept queue is full drops new SYNs, so the connect
// cannot complete: the connect limit, not the read limit, ends it.
TEST(HttpClient, ConnectLimitIsItsOwnTimeout) {
  int port = 0;
  int lfd = wendral::net::testing::listen_loopback(0, port);
  ASSERT_GE(lfd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<int> fillers;
  // These sockets are there to use up the accept queue; nobody accepts them. They are
  // non-blocking, so a connect that cannot complete returns at once and does not stall the test.
  for (int i = 0; i < 4; ++i) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  ClientOptions o;
  // Far below the idle limit on the next line, so the kind of the error tells which of the two
  // limits ended the attempt.
  o.connect_timeout = 300ms;
  o.read_idle_timeout = 5s;
  auto client = build(o);
  auto e = failure(
      [&] { return attempt(client, get("http://127.0.0.1:" + std::to_string(port) + "/")); });
  EXPECT_EQ(e.kind, ErrorKind::connect_timeout) << e.message;
  EXPECT_TRUE(e.is_timeout());
  // A connect timeout belongs to both groups, so callers who test for either will catch it.
  EXPECT_TRUE(e.is_connect());
  // Closed only after the attempt, as closing them sooner could free places in the queue.
  for (int f : fillers) ::close(f);
  ::close(lfd);
}

TEST(HttpClient, DroppingTheLastClientHandleClosesItsPool) {
  std::promise<bool> closed_seen;
  RawServer server([&](Conn& c) {
    if (auto r = c.read_request()) c.write(Conn::response(200, "ok"));
    // The server keeps its end open and only watches, so the close it sees comes from the client.
    closed_seen.set_value(c.peer_closed(10s));
  });
  {
    auto client = build({});
    // The request goes through the copy, and both handles end with this block. The pooled
    // connection is idle by then, so nothing but the loss of the last handle would close it.
    auto copy = client;  // copies share the pool
    EXPECT_EQ(send(copy, get(server.base() + "/")).body, "ok");
  }
  EXPECT_TRUE(closed_seen.get_future().get());
}

// More than the reader takes at once: the transfer pauses and resumes, and
// every byte arrives once and in order.
TEST(HttpClient, LargeStreamedBodiesArriveIntact) {
  const std::size_t total = 12u << 20;
  // The pattern repeats only every 251 bytes and shifts by one at each 4096, so a lost, doubled or
  // swapped block shows. Byte 0 is 0, while byte 4096 is (28672 + 1) % 251 = 59.
  auto byte_at = [](std::size_t i) { return static_cast<char>((i * 7 + i / 4096) % 251); };
  RawServer server([&](Conn& c) {
    if (!c.read_request()) return;
    c.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string block;
    // The step reads block.size() after the body has set it, so it matches what was sent. 12 MiB
    // in blocks of 256 KiB makes 48 chunks.
    for (std::size_t off = 0; off < total; off += block.size()) {
      block.resize(std::min<std::size_t>(256u << 10, total - off));
      for (std::size_t i = 0; i < block.size(); ++i) block[i] = byte_at(off + i);
      if (!c.write(Conn::chunk(block))) return;
    }
    c.write("0\r\n\r\n");
  });
  ClientOptions o;
  o.read_idle_timeout = 5s;
  auto client = build(o);
  auto stream = must(run(client.open(get(server.base() + "/big"))));
  std::size_t got = 0, bad = 0, chunks = 0;
  // An empty optional marks the end of the body; an error would throw in must().
  while (auto chunk = must(run(stream.next_chunk()))) {
    ++chunks;
    // Counts the position and the mismatches together: got moves on with each byte, and the
    // comparison adds 1 for a wrong one.
    for (char ch : *chunk) bad += ch != byte_at(got++);
  }
  EXPECT_EQ(got, total);
  EXPECT_EQ(bad, 0u);
  // More than one piece shows that the body was streamed and not gathered first.
  EXPECT_GT(chunks, 1u);
}

TEST(HttpClient, CancelBeforeTheAnswerHeadEndsTheRequest) {
  std::promise<void> request_seen;
  RawServer server([&](Conn& c) {
    if (!c.read_request()) return;
    request_seen.set_value();
    c.hang();
  });
  auto client = build({});
  Request r = get(server.base() + "/slow");
  CancelToken cancel = r.cancel;
  // Started without run(), which would block this thread until the answer, while the test still
  // has to cancel.
  auto pending = boost::asio::co_spawn(wendral::rt::executor(), client.open(std::move(r)),
                                       boost::asio::use_future);
  // Waits until the server has the request, so the cancel falls in the wait for the answer head
  // and not before the connection exists.
  request_seen.get_future().wait();
  cancel.cancel();
  auto e = failure([&] { return pending.get(); });
  EXPECT_EQ(e.kind, ErrorKind::cancelled) << e.message;
  server.stop();
}

// Past four times the per-host bound requests wait in the engine, not in
// curl; a cancellation or the overall time limit ends them there too.
TEST(HttpClient, RequestsWaitingPastTheBoundEndOnCancelAndTimeLimit) {
  std::promise<void> first_seen;
  std::atomic<bool> seen{false};
  RawServer server([&](Conn& c) {
    if (!c.read_request()) return;
    // Several connections may run this handler, and a second set_value would throw. exchange lets
    // only the first one through.
    if (!seen.exchange(true)) first_seen.set_value();
    c.hang();
  });
  ClientOptions o;
  o.max_connections_per_host = 1;  // four admitted, one of them connected
  auto client = build(o);
  auto spawn = [&](Request r) {
    return boost::asio::co_spawn(wendral::rt::executor(), client.send(std::move(r)), boost::asio::use_future);
  };
  std::vector<std::future<Result<Response>>> held;
  // These four take up every admitted place and get no answer, so whatever is sent next has to
  // wait.
  for (int i = 0; i < 4; ++i) {
    Request r = get(server.base() + "/hang");
    r.timeout = 20s;
    held.push_back(spawn(std::move(r)));
  }
  // Once the server has seen a request, the held ones are in progress and the two later requests
  // meet a full client.
  first_seen.get_future().wait();
  Request late = get(server.base() + "/late");
  // Much shorter than the 20 s of the held requests, so it runs out while they still occupy the
  // places.
  late.timeout = 200ms;
  Request dropped = get(server.base() + "/dropped");
  CancelToken cancel = dropped.cancel;
  auto timed_out = spawn(std::move(late));
  auto cancelled = spawn(std::move(dropped));
  cancel.cancel();
  EXPECT_EQ(failure([&] { return cancelled.get(); }).kind, ErrorKind::cancelled);
  EXPECT_EQ(failure([&] { return timed_out.get(); }).kind, ErrorKind::overall_timeout);
  server.stop();
  // Waits for each held request to end, whatever its result, so none is still running when the
  // client and the server go away. Their futures would not wait by themselves.
  for (auto& h : held) (void)h.get();
}

// A peer that takes a large upload slowly (~16 MB/s, about 2 s for the
// body): bytes still leaving count as activity, so the idle limit only
// judges the wait for the answer (what the buffers hold drains in well under
// the limit).
TEST(HttpClient, UploadProgressKeepsTheIdleLimitAway) {
  const std::size_t total = 32u << 20;
  RawServer server(
      [&](Conn& c) {
        // Reads the head without the body, which the handler then takes in its own slow steps.
        auto r = c.read_request(false);
        if (!r) return;
        // 32 MiB in steps of 256 KiB are 128 reads, and with 16 ms each they take about 2 s, twice
        // the idle limit set below. An idle limit blind to outgoing bytes would cut the upload.
        std::size_t got = c.read_slowly(std::stoul(*r->header("content-length")), 256u << 10, 16ms);
        c.write(Conn::response(200, std::to_string(got)));
      },
      256 << 10);
  ClientOptions o;
  o.read_idle_timeout = 1000ms;
  auto client = build(o);
  Request r = get(server.base() + "/upload");
  r.method = "POST";
  r.body = std::string(total, 'u');
  // The server answers with the number of bytes it took, so the test also shows that the whole
  // body arrived.
  EXPECT_EQ(send(client, std::move(r)).body, std::to_string(total));
}

TEST(HttpClient, RequestsQueueForABoundedPoolAndStreamsKeepTheirOwn) {
  // Each answer takes the server a while, so bounded requests really queue.
  RawServer server([](Conn& c) {
    while (auto r = c.read_request()) {
      if (r->target == "/hold") {
        // Three of ten bytes and no end, so the stream keeps its connection busy for the rest of
        // the test.
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
        c.hang();
        return;
      }
      std::this_thread::sleep_for(60ms);
      if (!c.write(Conn::response(200, r->target))) return;
    }
  });
  ClientOptions o;
  o.max_connections_per_host = 2;
  // Shorter than the time the last request waits in the queue (6 × 60 ms):
  // the idle limit starts once a request has its connection.
  o.read_idle_timeout = 300ms;
  auto client = build(o);

  // A long-lived stream holds a connection of the streams' own pool.
  auto held = must(run(client.open(get(server.base() + "/hold"))));
  // Reading the first chunk makes sure the stream has its connection before the other requests
  // start to compete.
  EXPECT_EQ(must(run(held.next_chunk())), "abc");

  // Twelve requests over two connections make six rounds of 60 ms, so the last pair waits about
  // 300 ms before its turn.
  constexpr int kRequests = 12;
  std::vector<std::future<Result<Response>>> answers;
  for (int i = 0; i < kRequests; ++i) {
    Request r = get(server.base() + "/n/" + std::to_string(i));
    r.timeout = 10s;  // a request stuck behind the stream fails instead of hanging the test
    answers.push_back(boost::asio::co_spawn(wendral::rt::executor(), client.send(std::move(r)), boost::asio::use_future));
  }
  for (int i = 0; i < kRequests; ++i) {
    // Collected in the order of sending; each body names its own target, so a mixed-up answer
    // would be noticed.
    auto a = answers[i].get();
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a.value().body, "/n/" + std::to_string(i));
  }
  // The stream's connection and the two of the requests' pool.
  EXPECT_EQ(server.accepted(), 3);
  // The held stream never ends by itself, so it is cancelled before the server stops.
  held.cancel();
  server.stop();
}
