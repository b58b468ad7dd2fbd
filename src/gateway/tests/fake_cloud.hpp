// A loopback HTTP/1.1 server for the gateway tests: every request is
// recorded as received, and the test's handler writes whatever bytes it
// wants (answers, splits, stalls, resets). One thread per connection;
// connections are kept alive between requests so pooling shows.
#pragma once
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "net/tests/loopback_listener.hpp"

namespace wendral::gateway::testing {

struct Received {
  std::string method, target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  int connection = 0;  // which accepted connection carried it

  // Returns the first match and compares exactly, so callers must ask with a lower-case name.
  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

// The handler's view of one request's connection. It borrows the descriptor and the server's stop
// flag; serve() closes the descriptor once the handler has returned with `closed` set.
class Conn {
 public:
  Conn(int fd, const std::atomic<bool>* stop) : fd_(fd), stop_(stop) {}
  // Sleeps up to `d`; returns early (false) when the server shuts down.
  bool stall(std::chrono::milliseconds d) {
    // Wakes every 5 ms to look at the stop flag, so a long stall does not hold up the server's
    // shutdown. With a zero duration it does not sleep and merely tells whether the server still
    // runs.
    auto until = std::chrono::steady_clock::now() + d;
    while (!*stop_ && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !*stop_;
  }
  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up into an error here instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        closed = true;
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // A status line, the headers, a Content-Length (unless one is given or
  // `chunked`), and the body.
  void respond(int status, std::vector<std::pair<std::string, std::string>> headers = {}, std::string_view body = {},
               bool chunked = false) {
    std::string head = fmt::format("HTTP/1.1 {} X\r\n", status);
    bool has_len = false;
    for (const auto& [k, v] : headers) {
      head += k + ": " + v + "\r\n";
      // The match is case-sensitive: a test that gives its own length must spell it
      // "Content-Length", or a second one is added.
      if (k == "Content-Length") has_len = true;
    }
    if (chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else if (!has_len)
      head += fmt::format("Content-Length: {}\r\n", body.size());
    head += "\r\n";
    if (!chunked) {
      head += body;  // one write: no Nagle pause between head and body
      return write(head);
    }
    write(head);
    // A body of 8388609 bytes goes out as 128 chunks of 65536 and one of a single byte. An empty
    // body skips the loop, since a zero-size chunk is what ends the message.
    for (std::size_t i = 0; i < body.size(); i += 65536) {
      auto piece = body.substr(i, 65536);
      write(fmt::format("{:x}\r\n", piece.size()));
      write(piece);
      write("\r\n");
    }
    write("0\r\n\r\n");
  }
  void json(int status, std::string_view text) { respond(status, {{"Content-Type", "application/json"}}, text); }
  // Closes with RST instead of FIN.
  void reset() {
    // Lingering for zero seconds makes the later ::close drop unsent data and send RST. The reset
    // therefore happens after the handler returns, not at this call.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    closed = true;
  }
  void close() { closed = true; }
  bool closed = false;

 private:
  int fd_;
  const std::atomic<bool>* stop_;
};

class FakeCloud {
 public:
  using Handler = std::function<void(const Received&, Conn&)>;

  explicit FakeCloud(Handler h)
      : handler_(std::move(h)), listener_([this](int fd, int id) {
          // Without TCP_NODELAY the small writes of a chunked answer could wait for the client's
          // acknowledgements.
          int one = 1;
          ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          serve(fd, id);
        }) {}
  ~FakeCloud() {
    // The flag goes up first so that stall(), fill() and serve() leave their loops; otherwise
    // join() could wait on a thread that is still busy.
    stop_ = true;
    listener_.stop();
    listener_.join();
  }

  int port() const { return listener_.port(); }
  std::string origin() const { return listener_.origin(); }
  std::vector<Received> requests() const {
    // Connection threads append to seen_ while the test reads, so callers get a copy taken under
    // the lock.
    std::lock_guard g(mu_);
    return seen_;
  }
  Received last() const {
    std::lock_guard g(mu_);
    return seen_.empty() ? Received{} : seen_.back();
  }
  int connections() const { return listener_.accepted(); }

 private:
  // Reads until `n` bytes are buffered or the peer/server stops.
  bool fill(int fd, std::string& buf, std::size_t n) {
    char tmp[65536];
    while (buf.size() < n) {
      pollfd p{fd, POLLIN, 0};
      // The 50 ms limit lets an idle kept-alive connection notice stop_. Callers that need "some
      // more bytes" pass buf.size() + 1.
      int r = ::poll(&p, 1, 50);
      if (stop_) return false;
      if (r <= 0) continue;
      ssize_t got = ::recv(fd, tmp, sizeof tmp, 0);
      if (got <= 0) return false;
      buf.append(tmp, static_cast<std::size_t>(got));
    }
    return true;
  }

  void serve(int fd, int id) {
    // Lives across requests: bytes read beyond one request stay here as the start of the next.
    std::string buf;
    while (!stop_) {
      std::size_t end;
      while ((end = buf.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd, buf, buf.size() + 1)) return finish(fd);
      Received r;
      r.connection = id;
      std::string head = buf.substr(0, end);
      buf.erase(0, end + 4);
      std::size_t line_end = head.find("\r\n");
      std::string line = head.substr(0, line_end);
      // Splits at the first and last space, so "GET /a HTTP/1.1" gives method "GET" and target
      // "/a".
      auto sp1 = line.find(' '), sp2 = line.rfind(' ');
      r.method = line.substr(0, sp1);
      r.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t content_length = 0;
      bool chunked = false;
      for (std::size_t p = line_end == std::string::npos ? head.size() : line_end + 2; p < head.size();) {
        std::size_t e = head.find("\r\n", p);
        if (e == std::string::npos) e = head.size();
        std::string h = head.substr(p, e - p);
        p = e + 2;
        auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        std::string name = h.substr(0, colon), value = h.substr(colon + 1);
        ascii::lower_in_place(name);
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "content-length") content_length = std::stoul(value);
        if (name == "transfer-encoding" && value.find("chunked") != std::string::npos) chunked = true;
        r.headers.emplace_back(name, value);
      }
      if (chunked) {
        for (;;) {
          std::size_t e;
          while ((e = buf.find("\r\n")) == std::string::npos)
            if (!fill(fd, buf, buf.size() + 1)) return finish(fd);
          std::size_t n = std::stoul(buf.substr(0, e), nullptr, 16);
          // Waits for the size line, the data and both line ends. For "5\r\nhello\r\n", e is 1 and
          // n is 5, so 1 + 2 + 5 + 2 = 10 bytes. The final "0\r\n\r\n" takes 5 and ends the body;
          // trailer fields are not parsed.
          if (!fill(fd, buf, e + 2 + n + 2)) return finish(fd);
          r.body += buf.substr(e + 2, n);
          buf.erase(0, e + 2 + n + 2);
          if (n == 0) break;
        }
      } else {
        if (!fill(fd, buf, content_length)) return finish(fd);
        r.body = buf.substr(0, content_length);
        buf.erase(0, content_length);
      }
      {
        // Recorded before the handler answers, so a test that has its answer finds the request in
        // last() and requests().
        std::lock_guard g(mu_);
        seen_.push_back(r);
      }
      Conn c(fd, &stop_);
      handler_(r, c);
      // Unless the handler closed or a write failed, the loop goes on to the next request on the
      // same connection.
      if (c.closed) return finish(fd);
    }
    finish(fd);
  }
  void finish(int fd) { ::close(fd); }

  // Called from every connection's thread, possibly at once, so a handler that changes shared data
  // must guard it.
  Handler handler_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<Received> seen_;
  // Declared last so that it is built after, and destroyed before, the members its connection
  // threads use.
  net::testing::LoopbackListener listener_;
};

}  // namespace wendral::gateway::testing
