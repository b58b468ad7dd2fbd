// A scripted HTTP/1.1 server on 127.0.0.1 for stream tests: each connection's
// answer is a list of steps (head, body bytes, pauses, clean close or reset),
// chosen per request, so resets, stalls and byte splits are exact.
#pragma once
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/tests/loopback_listener.hpp"

namespace wendral::testing {

struct SeenRequest {
  std::string method, path;
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  // Gives "" both for a missing header and for an empty one; has() tells them apart.
  std::string header(const std::string& n) const {
    auto it = headers.find(n);
    return it == headers.end() ? std::string() : it->second;
  }
  bool has(const std::string& n) const { return headers.count(n) != 0; }
};

// One action on the connection. Only head and bytes use the text, and only pause_ms uses the
// number.
struct Step {
  enum Kind { head, bytes, pause_ms, close, reset, hang } kind;
  std::string text;
  int ms = 0;
  // No content-length is sent, so the body lasts until the connection closes. The extra headers
  // replace the default content type, and each must end in CR LF, since the next header follows
  // directly.
  static Step Head(int status, std::string extra_headers = "content-type: text/event-stream\r\n") {
    return {head, "HTTP/1.1 " + std::to_string(status) + " X\r\n" + extra_headers + "connection: close\r\n\r\n", 0};
  }
  static Step Bytes(std::string b) { return {bytes, std::move(b), 0}; }
  static Step Pause(int ms) { return {pause_ms, {}, ms}; }
  static Step Close() { return {close, {}, 0}; }
  static Step Reset() { return {reset, {}, 0}; }
  // Keeps the connection open until the client goes away.
  static Step Hang() { return {hang, {}, 0}; }
};

class ScriptServer {
 public:
  using Handler = std::function<std::vector<Step>(const SeenRequest&, int index)>;

  explicit ScriptServer(Handler h) : handler_(std::move(h)), listener_([this](int c, int) { serve(c); }) {}
  ~ScriptServer() {
    // The flag goes up before the join so that the hang and drain loops, which look at it between
    // polls, can end.
    stop_ = true;
    listener_.stop();
    listener_.join();
  }
  int port() const { return listener_.port(); }
  std::string origin() const { return listener_.origin(); }
  std::vector<SeenRequest> requests() const {
    // Returns a copy made under the lock, because connections may still be adding requests.
    std::lock_guard l(mu_);
    return seen_;
  }
  // Waits until n requests have arrived (bounded).
  bool wait_requests(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock l(mu_);
    // Answers false if the time runs out first. The predicate is checked before waiting, so
    // requests that came earlier count.
    return cv_.wait_for(l, limit, [&] { return seen_.size() >= n; });
  }

 private:
  // Reads one request and answers false if the client closes or fails before the head or the
  // announced body is complete.
  static bool read_request(int c, SeenRequest& r) {
    std::string buf;
    char tmp[4096];
    std::size_t head_end;
    while ((head_end = buf.find("\r\n\r\n")) == std::string::npos) {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      buf.append(tmp, std::size_t(n));
    }
    std::string head = buf.substr(0, head_end);
    // A recv may already have brought part of the body along with the head; those bytes must not
    // be lost.
    std::string rest = buf.substr(head_end + 4);
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // The path lies between the first and the last space: "POST /deep HTTP/1.1" gives POST and
    // /deep.
    auto sp1 = line.find(' '), sp2 = line.rfind(' ');
    r.method = line.substr(0, sp1);
    r.path = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      auto e = head.find("\r\n", pos);
      // The head was cut before its blank line, so the last header has no CR LF of its own.
      if (e == std::string::npos) e = head.size();
      std::string h = head.substr(pos, e - pos);
      auto colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        // The cast matters: tolower is undefined for negative values, which a plain char above 127
        // can have.
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        std::string value = h.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // When a name is repeated, the last value wins.
        r.headers[name] = value;
      }
      pos = e + 2;
    }
    // A body is read only when its length is announced; otherwise it stays empty.
    std::size_t want = r.has("content-length") ? std::stoul(r.header("content-length")) : 0;
    while (rest.size() < want) {
      ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      rest.append(tmp, std::size_t(n));
    }
    r.body = rest.substr(0, want);
    return true;
  }
  // Serves a single request and owns the socket: every way out closes it once.
  void serve(int c) {
    SeenRequest r;
    if (!read_request(c, r)) {
      ::close(c);
      return;
    }
    int index;
    {
      std::lock_guard l(mu_);
      // Taken under the same lock as the insertion, so the index is the request's place in seen_,
      // starting at 0.
      index = static_cast<int>(seen_.size());
      seen_.push_back(r);
    }
    // Waiters wake before the answer is written, so wait_requests tells that a request arrived,
    // not that it was answered.
    cv_.notify_all();
    // Runs without the lock held, so a handler may itself call requests().
    auto steps = handler_(r, index);
    for (const auto& s : steps) {
      // Checked between steps only; a pause already begun runs to its end.
      if (stop_) break;
      switch (s.kind) {
        case Step::head:
        case Step::bytes:
          (void)!::send(c, s.text.data(), s.text.size(), MSG_NOSIGNAL);
          break;
        case Step::pause_ms:
          std::this_thread::sleep_for(std::chrono::milliseconds(s.ms));
          break;
        case Step::close:
          ::shutdown(c, SHUT_WR);
          break;
        case Step::reset: {
          // Lingering with a time of zero makes close send a reset in place of an orderly end. The
          // socket is gone after that, so the remaining steps and the drain are skipped.
          linger lg{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
          ::close(c);
          return;
        }
        case Step::hang: {
          pollfd p{c, POLLIN, 0};
          char tmp[256];
          // Polls in slices of 50 ms so that a stop is noticed. Bytes from the client are thrown
          // away, and a recv of 0 or less means it has gone.
          while (!stop_) {
            if (::poll(&p, 1, 50) > 0 && ::recv(c, tmp, sizeof tmp, 0) <= 0) break;
          }
          break;
        }
      }
    }
    // Drain until the client closes so a clean close is not seen as a reset.
    ::shutdown(c, SHUT_WR);
    char tmp[256];
    pollfd p{c, POLLIN, 0};
    // Closing with unread input can make the kernel send a reset. The wait is bounded to 100
    // rounds of at most 20 ms, about two seconds.
    for (int i = 0; i < 100 && !stop_; i++) {
      if (::poll(&p, 1, 20) > 0 && ::recv(c, tmp, sizeof tmp, 0) <= 0) break;
    }
    ::close(c);
  }

  Handler handler_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SeenRequest> seen_;
  // Declared last, so it is built after the lock, the list and the handler that serve() uses, and
  // destroyed before them.
  net::testing::LoopbackListener listener_;
};

// Builds one event: data "x", event "done" and id "7" give "id: 7", "event: done" and "data: x",
// closed by a blank line. The data must fit on one line, since just one data field is written.
inline std::string sse_event(const std::string& data, const std::string& event = "", const std::string& id = "") {
  std::string s;
  if (!id.empty()) s += "id: " + id + "\n";
  if (!event.empty()) s += "event: " + event + "\n";
  s += "data: " + data + "\n\n";
  return s;
}

}  // namespace wendral::testing
