// Crash reporting: the Sentry client, fatal signals and uncaught exceptions.
#include "shell/crash/crash.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "shell/crash/scrub.hpp"

namespace wendral::shell::crash {
namespace {
// Turns failures into Sentry envelopes and posts them from one background thread. Each report
// starts as a `panic_event`; `Client::capture` stamps, scrubs and serialises it on the calling
// thread, and `run` takes it off the queue and hands it to `send`. The mutex guards the queue, the
// in-flight flag and the rate-limit deadline, which callers and the sender share. A fatal signal
// takes another path: its handler only writes a small file, which `queue_pending` turns into a
// report at a later start. `init_crash_reporting` must run first, since the recording functions do
// nothing while `g_client` is null.
constexpr std::string_view kTarget = "wendral::shell::crash";

std::string random_hex32() {
  // Each thread seeds its own generator, so callers need no lock.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Zero padding keeps the length at 32: a half of 0xab still gives sixteen digits,
  // 00000000000000ab.
  return fmt::format("{:016x}{:016x}", rng(), rng());
}

std::string utc_now_rfc3339() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  // `gmtime_r` fills the local `tm`; plain `gmtime` would share one static buffer between
  // reporting threads.
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

Json contexts() {
  Json c = Json::object();
  utsname u{};
  // When `uname` fails, the os and device entries are left out and the report still goes ahead.
  if (uname(&u) == 0) {
    c["os"] = {{"name", "Linux"}, {"version", u.release}, {"kernel_version", u.version}};
    c["device"] = {{"arch", u.machine}};
  }
  c["runtime"] = {{"name", "libstdc++"}, {"version", fmt::format("{}", __GLIBCXX__)}};
  return c;
}

Json current_stacktrace() {
  // Holds at most 64 frames, innermost first, so a deeper stack loses its outermost callers. The
  // trace is of the thread calling this at the moment of the call, not of the place where an
  // exception was thrown.
  void* frames[64];
  int n = backtrace(frames, 64);
  Json list = Json::array();
  // The protocol lists frames oldest first.
  for (int i = n - 1; i >= 0; --i)
    list.push_back({{"instruction_addr", fmt::format("{:#x}", reinterpret_cast<std::uintptr_t>(frames[i]))}});
  return {{"frames", list}};
}

std::optional<std::string> getenv_fn(const char* name) {
  // A variable that is set but empty yields an empty string, not `nullopt`; `read_proxies` depends
  // on that difference.
  if (const char* v = std::getenv(name)) return std::string(v);
  return std::nullopt;
}
}  // namespace

std::string_view builtin_dsn() {
  return "https://3f9a1c2e7b4d4e0f8a6c5b2d1e9f7a3c@o45081277.ingest.us.crash.wendral.app/4508127740567552";
}

std::optional<Dsn> Dsn::parse(std::string_view text) {
  Dsn d;
  d.text = std::string(text);
  // Parsing goes left to right and gives up at the first part that doesn't fit, so a caller gets
  // either a complete Dsn or nothing.
  auto sep = text.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  d.scheme = std::string(text.substr(0, sep));
  if (d.scheme != "https" && d.scheme != "http") return std::nullopt;
  std::string_view rest = text.substr(sep + 3);
  auto at = rest.find('@');
  auto slash = rest.find('/');
  // The "@" has to come before the first "/"; a later one would belong to the path and leave no
  // key.
  if (at == std::string_view::npos || slash == std::string_view::npos || at > slash) return std::nullopt;
  std::string_view key = rest.substr(0, at);
  // Anything after a colon in the key part is dropped, so "ab:cd" gives the key "ab".
  if (auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
  if (key.empty()) return std::nullopt;
  for (char c : key)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  d.public_key = std::string(key);
  std::string_view hostport = rest.substr(at + 1, slash - at - 1);
  // The last colon separates the port. A colon with nothing after it is refused, and so are
  // bracketed IPv6 hosts, as brackets fail the character check below.
  if (auto colon = hostport.rfind(':'); colon != std::string_view::npos) {
    d.port = std::string(hostport.substr(colon + 1));
    hostport = hostport.substr(0, colon);
    if (d.port.empty()) return std::nullopt;
    for (char c : d.port)
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  if (hostport.empty()) return std::nullopt;
  for (char c : hostport)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.')) return std::nullopt;
  d.host = std::string(hostport);
  std::string_view path = rest.substr(slash + 1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // The last segment is the project and the rest is the path: "x/42/" loses its trailing slash,
  // then gives path "x" and project "42". A lone "42" leaves the path empty.
  auto last = path.rfind('/');
  std::string_view project = last == std::string_view::npos ? path : path.substr(last + 1);
  if (last != std::string_view::npos) d.path = std::string(path.substr(0, last));
  if (project.empty()) return std::nullopt;
  for (char c : project)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  d.project_id = std::string(project);
  // Plain http only towards this machine (test ingestion endpoints).
  if (d.scheme == "http" && !d.loopback()) return std::nullopt;
  return d;
}

std::string Dsn::envelope_url() const {
  std::string url = scheme + "://" + host;
  if (!port.empty()) url += ":" + port;
  url += "/";
  // With path "x" and project "42" the part after the host is /x/api/42/envelope/; without a path
  // it is /api/42/envelope/.
  if (!path.empty()) url += path + "/";
  return url + "api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
  return fmt::format("X-Sentry-Auth: Sentry sentry_version=7, sentry_client={}, sentry_key={}", kClientName,
                     public_key);
}

void read_proxies(Options& o, const EnvFn& env) {
  auto first = [&](const char* a, const char* b) -> std::string {
    // The first variable that is set wins even when it is empty, so an empty HTTP_PROXY hides
    // http_proxy.
    if (auto v = env(a)) return *v;
    if (auto v = env(b)) return *v;
    return {};
  };
  o.http_proxy = first("HTTP_PROXY", "http_proxy");
  o.https_proxy = first("HTTPS_PROXY", "https_proxy");
  // Also applies when HTTPS_PROXY is set but empty, so an empty value doesn't turn the HTTP proxy
  // off for https.
  if (o.https_proxy.empty()) o.https_proxy = o.http_proxy;
}

Json panic_event(std::string_view message, std::string_view culprit) {
  Json ex = {{"type", "panic"},
             {"value", scrub_urls(message)},
             {"stacktrace", current_stacktrace()},
             {"mechanism", {{"type", "panic"}, {"handled", false}}}};
  return {{"level", "fatal"}, {"culprit", std::string(culprit)}, {"exception", {{"values", Json::array({ex})}}}};
}

std::string envelope(const Json& event, const Dsn& dsn) {
  // Exception text can hold arbitrary bytes; `replace` substitutes invalid UTF-8 where the default
  // handler would throw in the middle of reporting. With no indent the body stays on one line.
  std::string body = event.dump(-1, ' ', false, Json::error_handler_t::replace);
  Json header = {{"event_id", event.value("event_id", random_hex32())}, {"dsn", dsn.text}, {"sent_at", utc_now_rfc3339()}};
  // The length counts the bytes of the dumped body without the newline that follows it, so it must
  // come from the very string that is sent.
  Json item = {{"type", "event"}, {"length", body.size()}};
  return header.dump() + "\n" + item.dump() + "\n" + body + "\n";
}

Client::Client(Options o) : opts_(std::move(o)) {
  // Started in the constructor body, once the mutex, condition variable and queue that `run` uses
  // have been constructed.
  sender_ = std::thread([this] { run(); });
}

Client::~Client() {
  {
    // Set under the lock so that the sender can't check the flag, miss the notification and then
    // sleep for good.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Waits for a send in progress. Envelopes still queued are dropped, because `run` tests `stop_`
  // first; call `flush` beforehand to let them leave.
  if (sender_.joinable()) sender_.join();
}

bool Client::capture(Json event) {
  if (!event.is_object()) return false;
  // An id or contexts supplied by the caller are kept; the other fields set here are overwritten.
  if (!event.contains("event_id")) event["event_id"] = random_hex32();
  event["timestamp"] = utc_now_rfc3339();
  event["platform"] = "native";
  event["release"] = opts_.release;
  event["environment"] = opts_.environment;
  event["server_name"] = opts_.server_name;
  if (!event.contains("contexts")) event["contexts"] = contexts();
  // Has to come after the fields are filled in and before `envelope` turns the event into text,
  // since the queue holds finished strings that aren't looked at again.
  scrub_event(event);
  std::string env = envelope(event, opts_.dsn);
  {
    std::lock_guard lock(mu_);
    // A full queue refuses the new report and keeps the older ones. The envelope being sent has
    // already left the queue and doesn't count towards the limit.
    if (queue_.size() >= opts_.queue_limit) return false;
    queue_.push_back(std::move(env));
  }
  // The sender and any `flush` callers wait on the same condition variable, so waking just one
  // could wake the wrong one.
  cv_.notify_all();
  return true;
}

bool Client::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // True means nothing is waiting or being sent, not that reports arrived: failed and rate-limited
  // envelopes count as gone too.
  return cv_.wait_for(lock, timeout, [&] { return queue_.empty() && !in_flight_; });
}

void Client::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string env = std::move(queue_.front());
    queue_.pop_front();
    // Set in the same locked stretch as the pop; otherwise `flush` could see an empty queue while
    // this envelope is still on its way.
    in_flight_ = true;
    bool limited = std::chrono::steady_clock::now() < limited_until_;
    // `send` locks `mu_` itself to store a rate limit, so keeping it here would deadlock, and
    // `capture` would block for the length of a transfer.
    lock.unlock();
    if (!limited) send(env);  // reports within a rate limit are dropped
    lock.lock();
    in_flight_ = false;
    cv_.notify_all();
  }
}

namespace {
// Without a write callback libcurl would print the response body to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }
size_t header_line(char* data, size_t size, size_t n, void* user) {
  auto* retry = static_cast<long*>(user);
  std::string_view line(data, size * n);
  auto starts = [&](std::string_view name) { return ascii::istarts_with(line, name); };
  std::string_view value;
  // 12 and 21 are the lengths of the two header names with their colons.
  if (starts("retry-after:")) value = line.substr(12);
  else if (starts("x-sentry-rate-limits:")) value = line.substr(21);
  if (!value.empty()) {
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    // Only the leading number counts: "60:error" gives 60, while a date gives 0 and changes
    // nothing. The copy supplies the terminating zero `strtol` needs.
    long secs = std::strtol(std::string(value).c_str(), nullptr, 10);
    if (secs > *retry) *retry = secs;
  }
  // Any other count would make libcurl abort the transfer.
  return size * n;
}
}  // namespace

bool Client::send(const std::string& env) {
  CURL* h = curl_easy_init();
  if (!h) return false;
  std::string url = opts_.dsn.envelope_url();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/x-sentry-envelope");
  headers = curl_slist_append(headers, opts_.dsn.auth_header().c_str());
  std::string ua = fmt::format("User-Agent: {}", kClientName);
  headers = curl_slist_append(headers, ua.c_str());
  long retry_after = 0;
  const std::string& proxy = opts_.dsn.scheme == "https" ? opts_.https_proxy : opts_.http_proxy;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // libcurl keeps this pointer without copying, so `env` must stay alive and unchanged until the
  // transfer ends.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, env.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(env.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // Only the proxies named above; an empty text also keeps libcurl from
  // reading proxy variables of its own.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!opts_.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opts_.ca_file.c_str());
  // Keeps libcurl from using signals for its timeouts, which doesn't suit a process with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(opts_.send_timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &retry_after);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  if (status == 429 || retry_after > 0) {
    std::lock_guard lock(mu_);
    // A 429 without a usable delay pauses sending for 60 seconds; a delay named in a header
    // applies whatever the status.
    limited_until_ = std::chrono::steady_clock::now() + std::chrono::seconds(retry_after > 0 ? retry_after : 60);
  }
  return rc == CURLE_OK && status >= 200 && status < 300;
}

// ---- process-wide state and hooks ----

namespace {
std::atomic<Client*> g_client{nullptr};
std::terminate_handler g_previous_terminate = nullptr;
// A fixed array, because the signal handler must not allocate. An empty string means there is
// nowhere to write, and then the signal handlers aren't installed either.
char g_pending_path[4096] = {0};  // prefix of signal report files, set at init

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void append_num(char*& p, char* end, unsigned long v) {
  char digits[24];
  // Digits come out lowest first and are written back in reverse: 42 is stored as "2", "4" and
  // written as "42". The do-while makes zero give one digit.
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v && n < 24);
  while (n && p < end) *p++ = digits[--n];
}

// Async-signal-safe: builds a file name and a tiny record with no allocation.
void on_fatal_signal(int sig) {
  if (g_pending_path[0]) {
    char path[4200];
    char* p = path;
    // Leaves a byte for the terminating zero. The longest prefix, 4095 characters, plus at most 20
    // digits and the 7 of the suffix makes 4122, within the 4199 available.
    char* end = path + sizeof(path) - 1;
    for (const char* s = g_pending_path; *s && p < end; ++s) *p++ = *s;
    append_num(p, end, static_cast<unsigned long>(getpid()));
    const char suffix[] = ".signal";
    for (const char* s = suffix; *s && p < end; ++s) *p++ = *s;
    *p = 0;
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      char rec[64];
      char* r = rec;
      const char head[] = "{\"signal\":";
      for (const char* s = head; *s; ++s) *r++ = *s;
      append_num(r, rec + sizeof(rec) - 2, static_cast<unsigned long>(sig));
      *r++ = '}';
      ssize_t ignored = ::write(fd, rec, static_cast<size_t>(r - rec));
      (void)ignored;
      ::close(fd);
    }
  }
  // With the default action restored, the raised signal stays blocked until this handler returns
  // and then ends the process with the original signal as its cause.
  signal(sig, SIG_DFL);
  raise(sig);
}

std::string exception_text(std::exception_ptr e) {
  // `std::terminate` can be reached with no exception in flight, and rethrowing a null pointer is
  // undefined.
  if (!e) return "explicit panic";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Box<dyn Any>";  // a payload that is not text
  }
}

[[noreturn]] void on_terminate() {
  std::string msg = exception_text(std::current_exception());
  if (Client* c = g_client.load()) {
    c->capture(panic_event(msg, "std::terminate"));
    c->flush(c->options().shutdown_timeout);
  }
  std::string line = "terminate called: " + msg + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Skips destructors and exit handlers, and raises no SIGABRT, so `on_fatal_signal` doesn't write
  // a second report for the same failure.
  std::_Exit(101);
}

void on_uncaught_task(std::exception_ptr e) {
  std::string msg = exception_text(e);
  log::error(kTarget, "runtime: task failed: {}", msg);
  if (Client* c = g_client.load()) {
    c->capture(panic_event(msg, "runtime task"));
    c->flush(c->options().shutdown_timeout);
  }
}

std::string signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return fmt::format("signal {}", sig);
  }
}
}  // namespace

void Client::queue_pending() {
  std::error_code ec;
  if (opts_.pending_dir.empty() || !std::filesystem::is_directory(opts_.pending_dir, ec)) return;
  for (const auto& entry : std::filesystem::directory_iterator(opts_.pending_dir, ec)) {
    if (entry.path().extension() != ".signal") continue;
    std::ifstream in(entry.path());
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    // Removed before the report is queued, so an unreadable file or a failed send isn't repeated
    // at every start.
    std::filesystem::remove(entry.path(), ec);
    Json rec = Json::parse(text, nullptr, false);
    // Parsing without exceptions yields a discarded value for broken text; that or a missing
    // number becomes 0 and is reported as "signal 0".
    int sig = rec.is_object() && rec.contains("signal") && rec["signal"].is_number_integer() ? rec["signal"].get<int>() : 0;
    capture(panic_event(fmt::format("fatal signal {} in an earlier run", signal_name(sig)), "signal handler"));
  }
}

void init_crash_reporting(InitConfig cfg) {
  if (g_client.load()) return;
  EnvFn env = cfg.env ? cfg.env : EnvFn(getenv_fn);
  std::string dsn_text = cfg.dsn;
#if defined(WENDRAL_LOOPBACK_CLOUD)
  // Test builds may point reports at an ingestion endpoint on this machine.
  if (auto over = env("WENDRAL_CRASH_DSN")) {
    if (auto d = Dsn::parse(*over); d && d->loopback()) dsn_text = *over;
  }
#endif
  auto dsn = Dsn::parse(dsn_text);
  if (!dsn) return;  // crash reporting stays off, silently
  // Comes before the client starts its thread, as global set-up should be finished before other
  // threads use libcurl.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Options o;
  o.dsn = *dsn;
  read_proxies(o, env);
  if (!cfg.cache_dir.empty()) {
    o.pending_dir = cfg.cache_dir / "crash-reports";
    std::error_code ec;
    std::filesystem::create_directories(o.pending_dir, ec);
    std::string prefix = (o.pending_dir / "pending-").string();
    // Copies the terminating zero too. A folder that can't be created or a prefix that is too long
    // leaves the path empty.
    if (!ec && prefix.size() < sizeof(g_pending_path)) std::memcpy(g_pending_path, prefix.c_str(), prefix.size() + 1);
  }
  auto* c = new Client(std::move(o));  // lives for the rest of the process
  // Published before the hooks go in, since the terminate and task handlers look the client up
  // here.
  g_client.store(c);
  c->queue_pending();
  g_previous_terminate = std::set_terminate(on_terminate);
  rt::set_uncaught_handler(on_uncaught_task);
  if (g_pending_path[0]) {
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    // The action falls back to the default on entry, so the same signal can't run the handler
    // twice.
    sa.sa_flags = SA_RESETHAND;
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
  }
}

bool active() { return g_client.load() != nullptr; }
Client* client() { return g_client.load(); }

void record_fatal(std::string_view message, std::source_location where) {
  Client* c = g_client.load();
  if (!c) return;
  std::string culprit = fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column());
  c->capture(panic_event(message, culprit));
  // Gives the sender time to deliver before the caller goes on, at most `shutdown_timeout`, 2000
  // ms by default.
  c->flush(c->options().shutdown_timeout);
}

void record_thread_failure(std::exception_ptr e) {
  Client* c = g_client.load();
  if (!c) return;
  // Linux limits thread names to 15 characters and a terminating zero.
  char name[16] = "";
  pthread_getname_np(pthread_self(), name, sizeof name);
  c->capture(panic_event(exception_text(e), fmt::format("thread '{}'", name)));
  c->flush(c->options().shutdown_timeout);
}

void record_exception(std::string_view where, std::exception_ptr e) {
  Client* c = g_client.load();
  if (!c) return;
  // No `flush` here, so the caller isn't held up; the sending thread delivers the report while the
  // process goes on.
  c->capture(panic_event(exception_text(e), where));
}

}  // namespace wendral::shell::crash
