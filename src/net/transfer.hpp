// What the parts of the HTTP client share inside the library: one transfer
// (one hop of a request) and the engine that runs it.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <curl/curl.h>

#include <boost/asio/awaitable.hpp>

#include "net/http.hpp"

namespace wendral::net {

using Clock = std::chrono::steady_clock;

// Body bytes buffered for a slow reader before the transfer is paused.
inline constexpr std::size_t kPauseAt = 4u << 20;
// A redirect answer's body is drained (to keep the connection) up to this.
inline constexpr std::size_t kDrainCap = 64u << 10;

inline std::string trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

struct CancelToken::State {
  std::atomic<bool> flag{false};
  std::mutex m;
  std::vector<std::function<void()>> hooks;
};

struct Transfer {
  // Shared between the engine strand and the reader; guarded by m.
  std::mutex m;
  std::uint64_t version = 0;
  std::function<void()> waiter;
  bool headers_done = false;
  int status = 0;
  HeaderList headers;
  std::string pending;
  bool finished = false;
  std::optional<Error> error;
  bool paused = false;
  bool want_unpause = false;
  bool discard = false;
  // Whole-answer mode: the reader is woken once, when the transfer ends.
  bool whole = false;

  std::atomic<bool> abort{false};
  CancelToken cancel;

  // Engine side only (set up before submission, then used on the strand).
  CURL* easy = nullptr;
  CURLU* cu = nullptr;
  curl_slist* header_list = nullptr;
  std::shared_ptr<const std::string> body;  // shared with later hops, never copied
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string url_text;
  std::string host_key;  // "host:port", for the engine's per-host admission
  int parse_status = 0;
  HeaderList parse_headers;
  Clock::time_point last_activity;
  std::optional<Clock::time_point> deadline;
  std::optional<Millis> idle;
  std::optional<std::size_t> cap;
  std::size_t received = 0;
  std::size_t drained = 0;
  curl_off_t uploaded = 0;
  bool too_large = false;
  bool engine_paused = false;
  // Set when curl opens a connection for the transfer or hands it one from
  // the pool: a transfer queued behind the per-host bound has not started,
  // and its idle limit does not run.
  std::atomic<bool> started{true};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (cu) curl_url_cleanup(cu);
    if (header_list) curl_slist_free_all(header_list);
  }

  // Called with m held: wakes the waiting reader, if any.
  std::function<void()> bump() {
    ++version;
    return std::exchange(waiter, nullptr);
  }
};

// Runs a waiter taken by Transfer::bump (outside the lock).
void notify(std::function<void()> w);

// Suspends until the transfer's version differs from `seen`.
boost::asio::awaitable<void> wait_change(std::shared_ptr<Transfer> t, std::uint64_t seen);

// "<what failed> for <url>[: detail]".
Error make_error(ErrorKind kind, const std::string& url, std::string_view detail);

// The transfer engine: one curl multi handle (one connection pool) driven by
// socket and timer callbacks on an Asio strand of the shared runtime. All
// curl_multi calls happen on the strand; readers are resumed with `defer`, so
// a completion seen on a runtime thread resumes its reader on that same
// thread without waking another.
struct Client::Engine {
  struct Core;
  std::shared_ptr<Core> core;
  ClientOptions& opts;
  curl_slist* resolve = nullptr;

  explicit Engine(ClientOptions o);
  ~Engine();
  // False when curl could not make the multi handle.
  bool running() const;
  void submit(const std::shared_ptr<Transfer>& t);
  void wake();

  static void finish(const std::shared_ptr<Transfer>& t, std::optional<Error> err);
  static size_t on_header(char* data, size_t size, size_t n, void* user);
  static size_t on_body(char* data, size_t size, size_t n, void* user);
};

struct ResponseStream::Impl {
  std::shared_ptr<Client::Engine> engine;
  std::shared_ptr<Transfer> t;
  int status = 0;
  HeaderList headers;
  Url url;
  std::optional<std::uint64_t> content_length;

  void abort() {
    if (!t) return;
    bool done;
    {
      std::lock_guard lk(t->m);
      done = t->finished;
    }
    if (!done) {
      t->abort.store(true);
      engine->wake();
    }
  }
  ~Impl() { abort(); }
};

}  // namespace wendral::net
