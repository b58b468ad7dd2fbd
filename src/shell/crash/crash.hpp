// Crash reporting: a small client of the Sentry ingestion protocol over
// libcurl. Only fatal errors are reported (our own fatal(), an exception that
// escapes to std::terminate on any thread, a fatal signal). From a signal
// handler the report is only written to the cache folder; it is sent at the
// next start.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

#include "core/json.hpp"

namespace wendral::shell::crash {

inline constexpr std::string_view kRelease = "0.1.375";
inline constexpr std::string_view kEnvironment = "production";
inline constexpr std::string_view kServerName = "wendral-desktop";
inline constexpr std::string_view kClientName = "wendral-crash/0.1.375";

// The built-in ingestion project.
std::string_view builtin_dsn();

struct Dsn {
  std::string scheme;  // "https" ("http" only for loopback hosts)
  std::string public_key;
  std::string host;
  std::string port;  // empty for the scheme's default
  std::string path;  // any path before the project id, without slashes around it
  std::string project_id;
  std::string text;  // as given
  static std::optional<Dsn> parse(std::string_view text);
  std::string envelope_url() const;
  std::string auth_header() const;
  bool loopback() const { return host == "127.0.0.1" || host == "localhost"; }
};

struct Options {
  Dsn dsn;
  std::string release{kRelease};
  std::string environment{kEnvironment};
  std::string server_name{kServerName};
  std::string http_proxy;   // HTTP_PROXY, else http_proxy
  std::string https_proxy;  // HTTPS_PROXY, else https_proxy, else the HTTP proxy
  std::chrono::milliseconds shutdown_timeout{2000};
  std::size_t queue_limit = 30;
  std::chrono::milliseconds send_timeout{10000};
  // Where reports written by the signal handler wait for the next start.
  std::filesystem::path pending_dir;
  // Extra trust anchors (a test endpoint's certificate); the system's store
  // otherwise. The peer's certificate and name are always checked.
  std::string ca_file;
};

using EnvFn = std::function<std::optional<std::string>(const char*)>;
// Proxies from the environment. SSL_VERIFY is deliberately not read: crash
// reports always check the peer's certificate.
void read_proxies(Options& o, const EnvFn& env);

// A fatal event for a message and where it was raised: level fatal, culprit
// "file:line:col", one exception "panic" whose value is the scrubbed message,
// the current thread's stack trace, mechanism {panic, handled false}.
Json panic_event(std::string_view message, std::string_view culprit);

// One client: a queue of at most queue_limit envelopes and one sending thread.
class Client {
 public:
  explicit Client(Options o);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Completes the event (id, time, release, environment, server name,
  // contexts), scrubs it and queues it. False when the queue is full.
  bool capture(Json event);
  // Waits until everything queued has been sent or the timeout passes.
  bool flush(std::chrono::milliseconds timeout);
  const Options& options() const { return opts_; }

  // Sends reports left by the signal handler of an earlier run (on the
  // sending thread) and removes their files.
  void queue_pending();

 private:
  void run();
  bool send(const std::string& envelope);
  Options opts_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool in_flight_ = false;
  bool stop_ = false;
  std::chrono::steady_clock::time_point limited_until_{};
  std::thread sender_;
};

std::string envelope(const Json& event, const Dsn& dsn);

// Process-wide set-up. With no DSN that parses crash reporting stays off:
// no thread, no hooks. Installs the terminate handler, the runtime's uncaught
// task handler and the fatal-signal handlers.
struct InitConfig {
  std::string dsn{builtin_dsn()};
  std::filesystem::path cache_dir;  // the pending-report folder lives here
  EnvFn env;                        // defaults to getenv
};
void init_crash_reporting(InitConfig cfg = {});
bool active();
Client* client();

// Records a fatal error and waits up to the shutdown timeout for it to leave.
void record_fatal(std::string_view message, std::source_location where);
// Records the failure that ended a thread's work, as a fatal report whose
// culprit names the calling thread, and waits up to the shutdown timeout for
// it to leave. Called on the failing thread.
void record_thread_failure(std::exception_ptr e);
// Records an exception that escaped a command body (the page was answered).
void record_exception(std::string_view where, std::exception_ptr e);

}  // namespace wendral::shell::crash
