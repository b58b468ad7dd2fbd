// A scripted HTTP/1.1 server on 127.0.0.1 (port chosen by the kernel) for
// exact fault injection: each accepted connection runs the test's handler on
// its own thread, which reads requests and writes whatever bytes it wants,
// split, stalled or followed by a reset.
#pragma once
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/ascii.hpp"
#include "net/tests/loopback_listener.hpp"

namespace wendral::net::testing {

struct RawRequest {
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  std::string body;
  std::string head;  // the request line and headers, byte for byte

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (ascii::iequals(k, name)) return v;
    return std::nullopt;
  }
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& kv : headers) n += ascii::iequals(kv.first, name);
    return n;
  }
};

class RawServer;

class Conn {
 public:
  Conn(int fd, RawServer& s) : fd_(fd), server_(s) {}
  ~Conn() { close(); }

  // The next request on this connection; nullopt when the client closed it.
  // `with_body` false leaves the body on the wire for the handler.
  std::optional<RawRequest> read_request(bool with_body = true) {
    std::size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) return std::nullopt;
    RawRequest r;
    r.head = buf_.substr(0, end + 4);
    buf_.erase(0, end + 4);
    std::size_t line_end = r.head.find("\r\n");
    std::string line = r.head.substr(0, line_end);
    auto s1 = line.find(' '), s2 = line.rfind(' ');
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    r.version = line.substr(s2 + 1);
    std::size_t pos = line_end + 2;
    while (pos < r.head.size() - 2) {
      auto e = r.head.find("\r\n", pos);
      std::string h = r.head.substr(pos, e - pos);
      auto colon = h.find(':');
      std::string v = h.substr(colon + 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      r.headers.emplace_back(h.substr(0, colon), v);
      pos = e + 2;
    }
    if (!with_body) return r;
    if (auto cl = r.header("content-length")) {
      std::size_t n = std::stoul(*cl);
      while (buf_.size() < n)
        if (!fill()) return std::nullopt;
      r.body = buf_.substr(0, n);
      buf_.erase(0, n);
    } else if (auto te = r.header("transfer-encoding"); te && *te == "chunked") {
      for (;;) {
        std::size_t le;
        while ((le = buf_.find("\r\n")) == std::string::npos)
          if (!fill()) return std::nullopt;
        std::size_t n = std::stoul(buf_.substr(0, le), nullptr, 16);
        while (buf_.size() < le + 2 + n + 2)
          if (!fill()) return std::nullopt;
        r.body += buf_.substr(le + 2, n);
        buf_.erase(0, le + 2 + n + 2);
        if (n == 0) break;
      }
    }
    return r;
  }

  // Reads `n` body bytes in small steps with a pause between them.
  std::size_t read_slowly(std::size_t n, std::size_t step, std::chrono::milliseconds pause) {
    std::size_t got = std::min(n, buf_.size());
    buf_.clear();
    std::string tmp(step, '\0');
    while (got < n) {
      std::this_thread::sleep_for(pause);
      ssize_t k = ::recv(fd_, tmp.data(), std::min(step, n - got), 0);
      if (k <= 0) break;
      got += static_cast<std::size_t>(k);
    }
    return got;
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      ssize_t k = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (k <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(k));
    }
    return true;
  }
  // One byte per send, so the client sees every possible split.
  bool write_bytewise(std::string_view data) {
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (char c : data) {
      if (!write(std::string_view(&c, 1))) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
  }
  // Closes with an RST instead of a FIN.
  void reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
  }
  void close();
  // True once the client closed its side (waits up to `limit`).
  bool peer_closed(std::chrono::milliseconds limit) {
    pollfd p{fd_, POLLIN, 0};
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (::poll(&p, 1, 50) > 0) {
        char c[4096];
        ssize_t k = ::recv(fd_, c, sizeof c, 0);
        if (k <= 0) return true;
      }
    }
    return false;
  }
  // Blocks until the server is stopped (a peer that never answers).
  void hang();

  static std::string response(int status, std::string_view body,
                              std::string_view extra_headers = "") {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + std::string(extra_headers) + "\r\n" +
           std::string(body);
  }
  static std::string chunk(std::string_view data) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "%zx\r\n", data.size());
    return hex + std::string(data) + "\r\n";
  }

 private:
  bool fill() {
    char tmp[16384];
    ssize_t k = ::recv(fd_, tmp, sizeof tmp, 0);
    if (k <= 0) return false;
    buf_.append(tmp, static_cast<std::size_t>(k));
    return true;
  }
  int fd_;
  RawServer& server_;
  std::string buf_;
};

class RawServer {
 public:
  using Handler = std::function<void(Conn&)>;

  explicit RawServer(Handler h, int rcvbuf = 0)
      : handler_(std::move(h)), listener_([this](int c, int) { serve(c); }, rcvbuf) {}
  ~RawServer() { stop(); }

  void stop() {
    {
      std::lock_guard lk(m_);
      if (stopped_) return;
      stopped_ = true;
    }
    cv_.notify_all();
    listener_.stop();
    {
      // Handlers blocked on a connection the client still keeps get EOF.
      std::lock_guard lk(m_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    listener_.join();
  }

  int port() const { return listener_.port(); }
  std::string base() const { return listener_.origin(); }
  int accepted() const { return listener_.accepted(); }

  void wait_stopped() {
    std::unique_lock lk(m_);
    cv_.wait_for(lk, std::chrono::seconds(60), [&] { return stopped_; });
  }

 private:
  void serve(int c) {
    {
      std::lock_guard lk(m_);
      if (stopped_) {
        ::close(c);
        return;
      }
      open_.push_back(c);
    }
    Conn conn(c, *this);
    handler_(conn);
  }

  Handler handler_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::vector<int> open_;  // connection descriptors not yet closed
  LoopbackListener listener_;
  friend class Conn;
};

inline void Conn::hang() { server_.wait_stopped(); }

inline void Conn::close() {
  if (fd_ < 0) return;
  {
    std::lock_guard lk(server_.m_);
    std::erase(server_.open_, fd_);
    ::close(fd_);
  }
  fd_ = -1;
}

}  // namespace wendral::net::testing
