/*
 * Runs HTTP requests over curl's multi interface and hands the answers to Asio coroutines, with
 * helpers for media types and multipart bodies. Client::exchange builds one Transfer per hop and
 * submits it to the engine, whose strand makes the curl_multi calls. Curl's callbacks fill the
 * Transfer under its mutex and raise its version; the reader polls that state and, when nothing is
 * ready, suspends in wait_change with the version it just saw. Back pressure, cancellation and
 * aborts travel the other way, as flags that the engine's service pass picks up after a wake.
 * Redirects are followed in exchange rather than by curl, so the policy and the URL checks run
 * before each new hop.
 */
#include "net/http.hpp"

#include "core/runtime.hpp"

#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace wendral::net {

using boost::asio::awaitable;
using boost::asio::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// Body bytes buffered for a slow reader before the transfer is paused.
constexpr std::size_t kPauseAt = 4u << 20;
// A redirect answer's body is drained (to keep the connection) up to this.
constexpr std::size_t kDrainCap = 64u << 10;

// Clients may be built on several threads at once; call_once makes later callers wait until curl's
// process-wide setup has finished.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// ASCII only and independent of the locale, so bytes above 0x7F compare as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// strchr also finds the terminating zero of its string, so without the last test a NUL byte would
// count as a token character.
bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

std::string trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // CR and LF are cut only at the end, which lets on_header pass raw header lines with their line
  // break still attached.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

// ---- small helpers ----------------------------------------------------------

std::string_view error_kind_name(ErrorKind kind) {
  // The switch has no default, so a compiler can warn when a new ErrorKind lacks a name; the
  // return below it covers values outside the enum.
  switch (kind) {
    case ErrorKind::connect: return "connect";
    case ErrorKind::connect_timeout: return "connect_timeout";
    case ErrorKind::read_timeout: return "read_timeout";
    case ErrorKind::overall_timeout: return "overall_timeout";
    case ErrorKind::reset: return "reset";
    case ErrorKind::tls: return "tls";
    case ErrorKind::too_large: return "too_large";
    case ErrorKind::invalid_url: return "invalid_url";
    case ErrorKind::invalid_header: return "invalid_header";
    case ErrorKind::invalid_method: return "invalid_method";
    case ErrorKind::invalid_body: return "invalid_body";
    case ErrorKind::redirect: return "redirect";
    case ErrorKind::decoding: return "decoding";
    case ErrorKind::cancelled: return "cancelled";
    case ErrorKind::other: return "other";
  }
  return "other";
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// An empty string is not a token, so empty methods and header names are refused by the callers
// that test with this.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!is_tchar(c)) return false;
  return true;
}

// Looks at unsigned bytes: bytes from 0x80 up pass, where a signed char would make them negative
// and fail the 0x20 test. Tab is the one control character let through; CR and LF are refused, so
// a value cannot end its header line early.
bool is_valid_header_value(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

// Returns a copy of the first match; later headers with the same name are reachable only through
// items.
std::optional<std::string> HeaderList::get(std::string_view name) const {
  for (const auto& [k, v] : items)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

// Removes every header of that name, whatever its case, and appends the new one at the end, so set
// can change the order of the list.
void HeaderList::set(std::string name, std::string value) {
  remove(name);
  items.emplace_back(std::move(name), std::move(value));
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(items, [&](const auto& kv) { return iequals(kv.first, name); });
}

// ---- redirect policies ------------------------------------------------------

RedirectPolicy redirect_limit(std::size_t max_hops) {
  // exchange asks the policy before it adds the next URL to the chain. With max_hops 10 the tenth
  // redirect sees a chain of 10 and is followed, the eleventh sees 11 and fails; with max_hops 0
  // the first redirect already fails, as 1 > 0.
  return [max_hops](const std::vector<Url>& chain, const Url&, int) {
    // chain holds the first request plus every followed hop.
    if (chain.size() > max_hops) return RedirectDecision::fail("too many redirects");
    return RedirectDecision::follow();
  };
}

// Stop is not an error: exchange returns the redirect answer itself, with its status and Location
// for the caller to read.
RedirectPolicy redirect_none() {
  return [](const std::vector<Url>&, const Url&, int) { return RedirectDecision::stop(); };
}

// Looks only at the target of each redirect; the first request may still be plain http.
RedirectPolicy redirect_https_only(std::size_t max_hops) {
  return [max_hops](const std::vector<Url>& chain, const Url& next, int) {
    if (chain.size() > max_hops) return RedirectDecision::fail("too many redirects");
    if (next.scheme != "https")
      return RedirectDecision::fail("redirect to non-https url refused: " + next.href());
    return RedirectDecision::follow();
  };
}

// ---- cancellation -----------------------------------------------------------

struct CancelToken::State {
  std::atomic<bool> flag{false};
  std::mutex m;
  std::vector<std::function<void()>> hooks;
};

CancelToken::CancelToken() : state_(std::make_shared<State>()) {}

void CancelToken::cancel() const {
  // The flag must be set before the hooks are copied. A submit that adds its hook too late for
  // this copy then still finds the flag set when its transfer is first serviced.
  state_->flag.store(true);
  std::vector<std::function<void()>> hooks;
  {
    std::lock_guard lk(state_->m);
    // Hooks run from a copy with m released, so a hook can take time or touch the token without
    // deadlocking on m.
    hooks = state_->hooks;
  }
  for (auto& h : hooks) h();
}

bool CancelToken::cancelled() const { return state_->flag.load(); }

// ---- transfers and the engine -----------------------------------------------

namespace {

// One request on the wire and the meeting point of two sides: the engine strand feeds it, the
// reader takes from it. Curl holds raw pointers to this object and to its errbuf, body and
// header_list, so it must stay alive and in place while easy exists; the engine's active map sees
// to that while the transfer runs.
struct Transfer {
  // Shared between the engine thread and the reader; guarded by m.
  std::mutex m;
  // Raised by bump on a change the reader should see. A reader remembers the value it polled and
  // waits for a different one, so a change between poll and wait is not lost.
  std::uint64_t version = 0;
  // There is one slot, so a transfer can have only one suspended reader at a time.
  std::function<void()> waiter;
  bool headers_done = false;
  int status = 0;
  HeaderList headers;
  std::string pending;
  bool finished = false;
  std::optional<Error> error;
  // The reader's view of the pause. engine_paused is the engine's own copy, used without the lock;
  // want_unpause carries the reader's request from one side to the other.
  bool paused = false;
  bool want_unpause = false;
  bool discard = false;
  // Whole-answer mode: the reader is woken once, when the transfer ends.
  bool whole = false;

  // Set by ResponseStream::Impl::abort and read by service. Unlike cancel, it ends this one
  // transfer and leaves others that share the token running.
  std::atomic<bool> abort{false};
  CancelToken cancel;

  // Engine side only (set up before submission).
  CURL* easy = nullptr;
  CURLU* cu = nullptr;
  curl_slist* header_list = nullptr;
  std::shared_ptr<const std::string> body;  // shared with later hops, never copied
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string url_text;
  // The head being parsed. It is copied into status and headers only when a final head is
  // complete, so the reader does not see half a head.
  int parse_status = 0;
  HeaderList parse_headers;
  // Start of the idle limit's clock: moved on by header lines, body data, upload progress and the
  // end of a pause.
  Clock::time_point last_activity;
  std::optional<Clock::time_point> deadline;
  std::optional<Millis> idle;
  std::optional<std::size_t> cap;
  std::size_t received = 0;
  std::size_t drained = 0;
  curl_off_t uploaded = 0;
  bool too_large = false;
  bool engine_paused = false;

  // The easy handle goes first because it still refers to the URL handle and the header list. When
  // the engine has already cleaned it up, easy is null and is skipped here.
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

void notify(std::function<void()> w) {
  if (w) w();
}

// Suspends until the transfer's version differs from `seen`. A plain
// function (no coroutine frame of its own).
awaitable<void> wait_change(std::shared_ptr<Transfer> t, std::uint64_t seen) {
  return boost::asio::async_initiate<decltype(use_awaitable), void()>(
      [t, seen](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        // The handler can only be moved, while std::function needs something copyable; sharing it
        // lets fire be stored as the waiter.
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // defer: queued behind the current handler on this thread when the
        // engine runs on the same runtime, so no other thread is woken.
        auto fire = [h, ex]() { boost::asio::defer(ex, [h]() mutable { std::move (*h)(); }); };
        std::unique_lock lk(t->m);
        // Checked under the same mutex that bump runs under. Either the change is already visible
        // here and the handler is queued at once, or the waiter is in place before the next bump.
        if (t->version != seen) {
          lk.unlock();
          fire();
          return;
        }
        t->waiter = fire;
      },
      use_awaitable);
}

// The default covers kinds such as reset's neighbours other and redirect, which get the general
// wording.
std::string describe(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::connect: return "error connecting";
    case ErrorKind::connect_timeout: return "connect timed out";
    case ErrorKind::read_timeout: return "read timed out";
    case ErrorKind::overall_timeout: return "request timed out";
    case ErrorKind::reset: return "connection reset";
    case ErrorKind::tls: return "tls failure";
    case ErrorKind::too_large: return "response body too large";
    case ErrorKind::decoding: return "error decoding response body";
    case ErrorKind::cancelled: return "request cancelled";
    default: return "error sending request";
  }
}

// Joins the wording, the URL and the detail, as in "read timed out for URL: no data for 5000 ms".
// An empty detail leaves out the last colon.
Error make_error(ErrorKind kind, const std::string& url, std::string_view detail) {
  std::string msg = describe(kind) + " for " + url;
  if (!detail.empty()) msg += ": " + std::string(detail);
  return Error{kind, std::move(msg)};
}

// CURLE_WRITE_ERROR lands in the default. It is what curl reports when on_body refuses data, and
// after_curl turns it into too_large if the transfer's flag says that the cap was the reason.
ErrorKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorKind::connect;
    case CURLE_OPERATION_TIMEDOUT:  // only the connect limit is curl's own
      return ErrorKind::connect_timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_USE_SSL_FAILED:
      return ErrorKind::tls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return ErrorKind::reset;
    case CURLE_BAD_CONTENT_ENCODING:
      return ErrorKind::decoding;
    case CURLE_FILESIZE_EXCEEDED:
      return ErrorKind::too_large;
    default:
      return ErrorKind::other;
  }
}

}  // namespace

// The transfer engine: one curl multi handle (one connection pool) driven by
// socket and timer callbacks on an Asio strand of the shared runtime. All
// curl_multi calls happen on the strand; readers are resumed with `defer`, so
// a completion seen on a runtime thread resumes its reader on that same
// thread without waking another.
struct Client::Engine {
  struct Core;
  // Must stay the first member: opts and resolve are initialised from core, and members are
  // initialised in the order of their declaration. opts refers into the Core, which this pointer
  // keeps alive.
  std::shared_ptr<Core> core;
  ClientOptions& opts;
  curl_slist* resolve = nullptr;

  explicit Engine(ClientOptions o);
  ~Engine();
  void submit(const std::shared_ptr<Transfer>& t);
  void wake();

  static void finish(const std::shared_ptr<Transfer>& t, std::optional<Error> err);
  static size_t on_header(char* data, size_t size, size_t n, void* user);
  static size_t on_body(char* data, size_t size, size_t n, void* user);
};

// The part of the engine that outlives it. Pending timers, socket waits and posted calls hold a
// shared_ptr to the Core, so they can still run after the Engine is gone; a null multi tells them
// that it has shut down.
struct Client::Engine::Core : std::enable_shared_from_this<Client::Engine::Core> {
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

  // Shared with the wait handlers, which may run after curl has dropped the descriptor. They test
  // removed, since by then the same number may belong to a new connection with its own Socket.
  struct Socket {
    curl_socket_t fd;
    boost::asio::posix::stream_descriptor d;
    int want = 0;  // CURL_POLL_IN / OUT bits
    bool reading = false, writing = false, removed = false;
    Socket(Strand& s, curl_socket_t f) : fd(f), d(s, f) {}
  };

  ClientOptions opts;
  Strand strand;
  CURLM* multi = nullptr;
  curl_slist* resolve = nullptr;
  boost::asio::steady_timer curl_timer;
  boost::asio::steady_timer limits_timer;
  // When limits_timer is due, or empty while it is not armed.
  std::optional<Clock::time_point> limits_at;
  bool kick = false;  // curl asked for an immediate timeout action
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  // Owns each running transfer, which keeps the raw pointers held by curl valid even if the reader
  // has gone.
  std::map<CURL*, std::shared_ptr<Transfer>> active;

  explicit Core(ClientOptions o)
      : opts(std::move(o)),
        strand(boost::asio::make_strand(rt::executor())),
        curl_timer(strand),
        limits_timer(strand) {
    global_init();
    multi = curl_multi_init();
    if (!multi) throw HttpError(ErrorKind::other, "failed to create the transfer engine");
    // An option of zero or less is raised to 1 so that curl gets a positive pool size.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, std::max(1L, opts.max_idle_per_host));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Core::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Core::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    for (const auto& r : opts.resolve) resolve = curl_slist_append(resolve, r.c_str());
  }

  ~Core() {
    // The engine posts shutdown() to the runtime; when the runtime is torn down
    // first (at process exit) that handler is dropped unrun, and the curl
    // handles are freed here instead. Nobody waits on a transfer any more.
    if (multi) {
      for (auto& [easy, t] : active) {
        curl_multi_remove_handle(multi, easy);
        curl_easy_cleanup(easy);
        // Cleared so that ~Transfer does not clean up the same handle again when a reader still
        // holds the transfer.
        t->easy = nullptr;
      }
      active.clear();
      for (auto& [fd, s] : sockets) {
        s->removed = true;
        s->d.release();  // curl owns and closes the descriptor
      }
      sockets.clear();
      curl_multi_cleanup(multi);
    }
    if (resolve) curl_slist_free_all(resolve);
  }

  // On the strand: ends every transfer and frees the pool.
  void shutdown() {
    if (!multi) return;
    // drop erases from active, so the loop runs over a copy. The copy also keeps each transfer
    // alive while its URL is read for the error.
    auto doomed = active;
    for (auto& [easy, t] : doomed)
      drop(easy, make_error(ErrorKind::cancelled, t->url_text, "client closed"));
    for (auto& [fd, s] : sockets) {
      s->removed = true;
      boost::system::error_code ec;
      s->d.cancel(ec);
      // Gives the descriptor back without closing it. Curl closes it in curl_multi_cleanup below;
      // a close by Asio as well could hit a reused number.
      s->d.release();
    }
    sockets.clear();
    curl_timer.cancel();
    limits_timer.cancel();
    curl_multi_cleanup(multi);
    // Marks the Core as closed. Handlers that are already queued test it before they touch curl,
    // and add refuses new transfers.
    multi = nullptr;
  }

  void add(const std::shared_ptr<Transfer>& t) {
    if (!multi) {
      Engine::finish(t, make_error(ErrorKind::cancelled, t->url_text, "client closed"));
      return;
    }
    // Time spent waiting to reach the strand does not count against the idle limit.
    t->last_activity = Clock::now();
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      // The transfer never entered active, so its easy handle stays with it and is freed by
      // ~Transfer.
      Engine::finish(t, make_error(ErrorKind::other, t->url_text, "could not start the transfer"));
      return;
    }
    active.emplace(t->easy, t);
    // Adding a handle makes curl ask for an immediate timeout, which on_timer records as kick.
    // This call acts on it and so starts the transfer; its service pass also catches a token that
    // was cancelled before the submit.
    after_curl();
  }

  // The one way out of active for a single transfer. Order matters: the handle leaves the multi
  // before it is cleaned up, and finish comes last so that the reader wakes to a transfer curl no
  // longer touches. An unknown handle is ignored.
  void drop(CURL* easy, std::optional<Error> err) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    // Takes its own reference, because erasing the map entry may release the last other one.
    auto t = it->second;
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    t->easy = nullptr;
    Engine::finish(t, std::move(err));
  }

  // Runs whatever curl asked for while we were inside it, collects finished
  // transfers and re-arms our own limits.
  void after_curl() {
    // A loop and not a single test, because curl may ask for another immediate action through
    // on_timer while this one runs.
    while (multi && kick) {
      kick = false;
      int running = 0;
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
    }
    if (!multi) return;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      // Handle and result are copied out first: the message is no longer valid once drop removes
      // the handle from the multi.
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      auto it = active.find(easy);
      if (it == active.end()) continue;
      auto& t = it->second;
      std::optional<Error> err;
      if (rc != CURLE_OK) {
        ErrorKind k = kind_of(rc);
        if (rc == CURLE_WRITE_ERROR && t->too_large) k = ErrorKind::too_large;
        // errbuf holds curl's specific text when it wrote one; otherwise the general text for the
        // code is used.
        std::string detail = t->errbuf[0] ? t->errbuf : curl_easy_strerror(rc);
        // Curl would only speak of a failed write, so the cap is named instead, for example "body
        // exceeds 1000 bytes".
        if (k == ErrorKind::too_large && t->cap)
          detail = fmt::format("body exceeds {} bytes", *t->cap);
        err = make_error(k, t->url_text, detail);
      }
      drop(easy, std::move(err));
    }
    service();
  }

  // Cancellation, flow control and the time limits curl does not keep.
  void service() {
    if (!multi) return;
    const auto now = Clock::now();
    std::optional<Clock::time_point> next_due;
    // Collected here and dropped after the loop, since drop erases from the map being walked.
    std::vector<std::pair<CURL*, Error>> doomed;
    bool resumed = false;
    for (auto& [easy, t] : active) {
      if (t->abort.load() || t->cancel.cancelled()) {
        doomed.emplace_back(easy, make_error(ErrorKind::cancelled, t->url_text, ""));
        continue;
      }
      if (t->deadline && now >= *t->deadline) {
        doomed.emplace_back(easy, make_error(ErrorKind::overall_timeout, t->url_text, ""));
        continue;
      }
      bool unpause = false;
      {
        // The lock ends before curl_easy_pause, which may deliver held data at once through
        // on_body, and on_body takes the same mutex.
        std::lock_guard lk(t->m);
        unpause = std::exchange(t->want_unpause, false);
      }
      if (unpause && t->engine_paused) {
        // Cleared before curl resumes. If the delivered data fills the buffer again, on_body sets
        // it back to true inside that call, and clearing it afterwards would lose that.
        t->engine_paused = false;
        t->last_activity = now;  // a paused transfer waited on us, not the peer
        curl_easy_pause(easy, CURLPAUSE_CONT);
        resumed = true;
      }
      // A paused transfer has no idle limit, so a slow reader does not cause a read timeout. The
      // overall deadline still runs.
      if (t->idle && !t->engine_paused) {
        auto limit = t->last_activity + *t->idle;
        if (now >= limit) {
          doomed.emplace_back(easy, make_error(ErrorKind::read_timeout, t->url_text,
                                               fmt::format("no data for {} ms", t->idle->count())));
          continue;
        }
        if (!next_due || limit < *next_due) next_due = limit;
      }
      // next_due ends as the earliest limit of the transfers left. With last activity at second
      // 10, an idle limit of 30 s and a deadline at second 35, it is 35 and not 40.
      if (t->deadline && (!next_due || *t->deadline < *next_due)) next_due = t->deadline;
    }
    for (auto& [easy, err] : doomed) drop(easy, std::move(err));
    // Resuming may have finished transfers or set kick, so curl's results are collected first.
    // after_curl calls service again, and that pass arms the timer; want_unpause is already
    // cleared, so the same request does not resume twice.
    if (resumed) {
      after_curl();
      return;
    }
    // Re-armed only for an earlier time. When activity has pushed a limit back, the timer fires
    // early, finds nothing expired and is armed anew, which saves a timer change for each piece of
    // data.
    if (next_due && (!limits_at || *next_due < *limits_at)) {
      limits_at = next_due;
      // Setting a new expiry cancels the pending wait. Its handler then gets an error code and
      // returns without clearing limits_at, which by now belongs to the new wait.
      limits_timer.expires_at(*next_due);
      limits_timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
        if (ec) return;
        self->limits_at.reset();
        self->service();
      });
    }
  }

  void on_ready(const std::shared_ptr<Socket>& s, int direction) {
    if (!multi || s->removed) return;
    int running = 0;
    curl_multi_socket_action(multi, s->fd, direction, &running);
    after_curl();
    // Asio waits fire once, so the next one must be queued here. If curl removed the socket during
    // the call, arm returns at once.
    arm(s);
  }

  // Queues the waits that curl wants and that are not pending yet. The reading and writing flags
  // keep each direction to one wait, however often curl repeats its wish.
  void arm(const std::shared_ptr<Socket>& s) {
    if (s->removed) return;
    auto self = shared_from_this();
    short check = 0;
    if ((s->want & CURL_POLL_IN) && !s->reading) {
      check |= POLLIN;
      s->reading = true;
      s->d.async_wait(boost::asio::posix::descriptor_base::wait_read,
                      [self, s](boost::system::error_code ec) {
                        // Cleared before the error check, so that a failed or cancelled wait does
                        // not block a later one.
                        s->reading = false;
                        if (ec || s->removed) return;
                        self->on_ready(s, CURL_CSELECT_IN);
                      });
    }
    if ((s->want & CURL_POLL_OUT) && !s->writing) {
      check |= POLLOUT;
      s->writing = true;
      s->d.async_wait(boost::asio::posix::descriptor_base::wait_write,
                      [self, s](boost::system::error_code ec) {
                        s->writing = false;
                        if (ec || s->removed) return;
                        self->on_ready(s, CURL_CSELECT_OUT);
                      });
    }
    // The reactor is edge-triggered and waits are not speculative: readiness
    // that arrived before a wait was queued raises no new edge. Look once.
    if (check) {
      pollfd p{s->fd, check, 0};
      if (::poll(&p, 1, 0) > 0) {
        int dir = 0;
        // Hang-up and error are reported as readable, so that curl reads and finds the cause
        // itself.
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) dir |= CURL_CSELECT_IN;
        if (p.revents & POLLOUT) dir |= CURL_CSELECT_OUT;
        // Posted, not called: arm also runs inside on_socket, that is from within curl, and
        // curl_multi_socket_action must not be entered again from its own callback.
        if (dir) boost::asio::post(strand, [self, s, dir] { self->on_ready(s, dir); });
      }
    }
  }

  // Called by curl whenever its interest in a descriptor changes. It only records the wish and
  // queues waits; a first sighting makes the Socket, and CURL_POLL_REMOVE retires it so that a
  // reused descriptor number starts with a fresh one.
  static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* c = static_cast<Core*>(user);
    auto it = c->sockets.find(fd);
    if (what == CURL_POLL_REMOVE) {
      if (it != c->sockets.end()) {
        auto s = it->second;
        s->removed = true;
        boost::system::error_code ec;
        s->d.cancel(ec);
        s->d.release();  // curl owns and closes the descriptor
        c->sockets.erase(it);
      }
      return 0;
    }
    std::shared_ptr<Socket> s;
    if (it == c->sockets.end()) {
      s = std::make_shared<Socket>(c->strand, fd);
      c->sockets.emplace(fd, s);
    } else {
      s = it->second;
    }
    s->want = what;
    c->arm(s);
    return 0;
  }

  // Curl keeps a single timeout, so each call replaces the one before: a negative value only
  // cancels, zero sets kick for after_curl, and a positive value arms the timer.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* c = static_cast<Core*>(user);
    c->curl_timer.cancel();
    if (timeout_ms < 0) return 0;
    if (timeout_ms == 0) {
      c->kick = true;  // run once we are out of curl
      return 0;
    }
    c->curl_timer.expires_after(Millis(timeout_ms));
    c->curl_timer.async_wait([self = c->shared_from_this()](boost::system::error_code ec) {
      if (ec || !self->multi) return;
      int running = 0;
      curl_multi_socket_action(self->multi, CURL_SOCKET_TIMEOUT, 0, &running);
      self->after_curl();
    });
    return 0;
  }
};

Client::Engine::Engine(ClientOptions o)
    : core(std::make_shared<Core>(std::move(o))), opts(core->opts), resolve(core->resolve) {}

Client::Engine::~Engine() {
  // The lambda keeps the Core alive until shutdown has run on the strand, the one place where curl
  // may be touched. The destructor itself does not wait for it.
  boost::asio::post(core->strand, [c = core] { c->shutdown(); });
}

void Client::Engine::submit(const std::shared_ptr<Transfer>& t) {
  {
    // The hook is registered before the transfer is added. It holds only a weak pointer, so a
    // token that outlives the client does not keep the engine alive.
    std::lock_guard lk(t->cancel.state()->m);
    t->cancel.state()->hooks.push_back([w = std::weak_ptr<Core>(core)] {
      if (auto c = w.lock()) boost::asio::post(c->strand, [c] { c->service(); });
    });
  }
  // dispatch runs add at once when the caller is already on the strand and queues it otherwise.
  boost::asio::dispatch(core->strand, [c = core, t] { c->add(t); });
}

void Client::Engine::wake() {
  boost::asio::post(core->strand, [c = core] { c->service(); });
}

// Marks a transfer done and wakes its reader.
void Client::Engine::finish(const std::shared_ptr<Transfer>& t, std::optional<Error> err) {
  std::function<void()> w;
  {
    std::lock_guard lk(t->m);
    // Only the first call counts; a later one changes neither the error nor the version.
    if (t->finished) return;
    t->finished = true;
    if (err && !t->error) t->error = std::move(err);
    w = t->bump();
  }
  notify(std::move(w));
}


// Curl passes one header line per call. Lines gather in parse_headers, and the blank line
// publishes them once if the status is 200 or above. Interim answers such as 100 are skipped, and
// their headers go when the next status line clears the list. Each path returns len, because
// another value would make curl abort the transfer.
size_t Client::Engine::on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    t->last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
      t->parse_headers.items.clear();
      auto sp = line.find(' ');
      // Takes the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404. A
      // line without a space gives 0, and such a head is not published.
      t->parse_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      if (t->parse_status >= 200) {
        std::function<void()> w;
        {
          std::lock_guard lk(t->m);
          // Lines that arrive after the published head, such as trailers, do not change what the
          // reader sees.
          if (!t->headers_done) {
            t->headers_done = true;
            t->status = t->parse_status;
            t->headers = t->parse_headers;
            if (!t->whole) w = t->bump();
          }
        }
        notify(std::move(w));
      }
      return len;
    }
    // A line that starts with blank space continues the header before it and is joined to its
    // value with one space.
    if ((line.front() == ' ' || line.front() == '\t') && !t->parse_headers.items.empty()) {
      t->parse_headers.items.back().second += " " + trim_ows(line);
      return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      t->parse_headers.add(std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
    return len;
  }

// Order matters: a discarded body is counted only against the drain limit, then the cap is tested,
// then the buffer. Returning 0 for data makes curl fail the transfer with CURLE_WRITE_ERROR.
size_t Client::Engine::on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->last_activity = Clock::now();
    std::function<void()> w;
    {
      std::lock_guard lk(t->m);
      if (t->discard) {
        t->drained += len;
        return t->drained > kDrainCap ? 0 : len;
      }
      // Tested before the data is stored. With a cap of 1000 and 900 bytes received, 100 more are
      // accepted and 101 end the transfer. Curl decodes first, so with decoding on these are
      // decoded bytes.
      if (t->cap && t->received + len > *t->cap) {
        t->too_large = true;
        return 0;
      }
      // Whole-answer mode must not pause: its reader takes nothing until the transfer has
      // finished, so both sides would wait for each other. Curl delivers the refused data again
      // after the pause, which is why it is neither counted nor stored here. The buffer can pass
      // kPauseAt by at most one delivery.
      if (!t->whole && t->pending.size() >= kPauseAt) {
        t->paused = true;
        t->engine_paused = true;
        return CURL_WRITEFUNC_PAUSE;
      }
      t->received += len;
      t->pending.append(data, len);
      if (!t->whole) w = t->bump();
    }
    notify(std::move(w));
    return len;
}

// ---- building one hop ---------------------------------------------------------

namespace {

// The checks every URL we send passes, first request and redirects alike.
void check_sendable(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https")
    throw HttpError(ErrorKind::invalid_url, "unsupported url scheme: " + url.scheme);
  if (url.host_kind != HostKind::domain && url.host_kind != HostKind::ipv4 &&
      url.host_kind != HostKind::ipv6)
    throw HttpError(ErrorKind::invalid_url, "url has no host: " + url.href());
  // The message names only the host, since the full URL would carry the user information into the
  // error text.
  if (url.has_credentials())
    throw HttpError(ErrorKind::invalid_url, "url carries user information (host " + url.host + ")");
}

std::string curl_part(CURLU* cu, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  // A part that the URL lacks comes back as an empty string, which the comparison in
  // build_transfer relies on for the user and the port.
  if (curl_url_get(cu, part, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

struct HopPlan {
  std::string method;
  Url url;
  HeaderList headers;  // request headers after redirect rewrites
  std::shared_ptr<const std::string> body;
  bool cross_origin = false;  // Authorization and cookies left behind
};

// Enabled only for a request with a body and an idle limit. Curl also calls it when nothing has
// moved, so only a changed upload count moves the clock; returning 0 lets the transfer go on.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

// Sets up a transfer without starting it. Each curl object is stored in the Transfer as soon as it
// exists, so a throw at a later check frees the earlier ones through ~Transfer.
std::shared_ptr<Transfer> build_transfer(const ClientOptions& o, curl_slist* resolve,
                                         const HopPlan& hop,
                                         const Request& req,
                                         std::optional<Clock::time_point> deadline) {
  check_sendable(hop.url);
  auto t = std::make_shared<Transfer>();
  t->url_text = hop.url.href_without_fragment();
  t->cancel = req.cancel;
  t->deadline = deadline;
  t->idle = o.read_idle_timeout;
  t->cap = req.max_body ? req.max_body : o.max_body;

  // Hand curl our serialisation and make sure it reads the same authority.
  t->cu = curl_url();
  // CURLU_PATH_AS_IS keeps curl from folding "." and ".." segments, so the path goes out as it was
  // serialised.
  if (!t->cu || curl_url_set(t->cu, CURLUPART_URL, t->url_text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    throw HttpError(ErrorKind::invalid_url, "url refused by the transport: " + t->url_text);
  const std::string chost = curl_part(t->cu, CURLUPART_HOST);
  // With CURLU_DEFAULT_PORT an https URL without a port yields "443", which can be compared with
  // effective_port.
  const std::string cport = curl_part(t->cu, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const std::string cuser = curl_part(t->cu, CURLUPART_USER);
  const auto eport = hop.url.effective_port();
  if (!iequals(chost, hop.url.host) || !cuser.empty() ||
      cport != (eport ? std::to_string(*eport) : std::string()))
    throw HttpError(ErrorKind::invalid_url,
                    "url is read differently by the transport: " + t->url_text);

  CURL* e = t->easy = curl_easy_init();
  if (!e) throw HttpError(ErrorKind::other, "failed to create a transfer");
  curl_easy_setopt(e, CURLOPT_CURLU, t->cu);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Curl must not follow redirects itself: exchange does so, with the policy, the URL checks and
  // the header rewrites applied to each hop.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   o.http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                           : static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (o.decode) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, br");
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (o.connect_timeout)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout->count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.pool_idle.count()));
  if (!o.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
  if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Client::Engine::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, t.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Client::Engine::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
  if (o.read_idle_timeout && hop.body && !hop.body->empty()) {
    // A body still going out is progress too: the idle limit waits for the
    // peer, not for our own upload.
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, t.get());
  }

  const std::string& m = hop.method;
  if (m == "GET" && !hop.body) {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD" && !hop.body) {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (m == "POST" || hop.body) {
      static const auto kEmpty = std::make_shared<const std::string>();
      // Curl does not copy POSTFIELDS, so the transfer holds a share of the body. A POST without
      // one points at a static empty string, because a null pointer would make curl ask a read
      // callback for data.
      t->body = hop.body ? hop.body : kEmpty;
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body->data());
    }
    // POSTFIELDS makes curl send a POST; this replaces only the method word. A PUT with a body
    // uses both settings, a DELETE without one only this.
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Defaults first; a request header replaces a default of the same name.
  HeaderList merged = o.default_headers;
  // Two loops, so that a name repeated in the request keeps each of its values. Using set for each
  // header would leave only the last.
  for (const auto& [k, v] : hop.headers.items) merged.remove(k);
  for (const auto& kv : hop.headers.items) merged.items.push_back(kv);
  // Applied after the merge, so these headers are also left out when they come from the client's
  // defaults.
  if (hop.cross_origin) {
    merged.remove("authorization");
    merged.remove("proxy-authorization");
    merged.remove("cookie");
  }
  for (const auto& [k, v] : merged.items) {
    if (!is_token(k)) throw HttpError(ErrorKind::invalid_header, "invalid header name '" + k + "'");
    if (!is_valid_header_value(v))
      throw HttpError(ErrorKind::invalid_header, "invalid value for header '" + k + "'");
    // curl's spelling of an empty value is "Name;".
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // A bare name removes a header that curl would add by itself. Here that is "Expect:
  // 100-continue", and below it is the form content type curl assumes for a body.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  if (hop.body && !merged.contains("content-type"))
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

std::optional<std::uint64_t> declared_length(const HeaderList& h) {
  auto ce = h.get("content-encoding");
  if (ce && !iequals(trim_ows(*ce), "identity")) return std::nullopt;
  auto te = h.get("transfer-encoding");
  if (te && !iequals(trim_ows(*te), "identity")) return std::nullopt;
  auto cl = h.get("content-length");
  if (!cl || cl->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *cl) {
    if (c < '0' || c > '9') return std::nullopt;
    // Leaves room for any last digit: if v is at most (UINT64_MAX - 9) / 10, then v * 10 + 9
    // cannot wrap. A longer number counts as not declared.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

// ---- streams ----------------------------------------------------------------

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
      // Set before the wake, so that the service pass it triggers finds the flag. The engine then
      // drops the transfer on its strand; nothing is freed here.
      t->abort.store(true);
      engine->wake();
    }
  }
  ~Impl() { abort(); }
};

ResponseStream::ResponseStream() = default;
ResponseStream::ResponseStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

// A default-constructed or moved-from stream has no impl_ and answers with status 0, empty headers
// and an empty URL.
int ResponseStream::status() const { return impl_ ? impl_->status : 0; }
const HeaderList& ResponseStream::headers() const {
  static const HeaderList empty;
  return impl_ ? impl_->headers : empty;
}
const Url& ResponseStream::url() const {
  static const Url empty;
  return impl_ ? impl_->url : empty;
}
std::optional<std::uint64_t> ResponseStream::content_length() const {
  return impl_ ? impl_->content_length : std::nullopt;
}

void ResponseStream::cancel() {
  if (impl_) impl_->abort();
}

namespace {
// One look at a transfer's body, outside any coroutine so no lock is ever
// alive across a suspension.
struct BodyPoll {
  enum { chunk, end, wait } what = wait;
  std::string data;
  std::uint64_t seen = 0;
};

BodyPoll poll_body(Transfer& t, Client::Engine& engine);
}  // namespace

// Returns whatever has been buffered since the last call, so chunk sizes follow the timing and not
// the server's framing. The end gives nullopt; a failed transfer throws, but only after the data
// received before the failure has been handed out.
awaitable<std::optional<std::string>> ResponseStream::next_chunk() {
  if (!impl_) co_return std::nullopt;
  std::shared_ptr<Transfer> t = impl_->t;
  for (;;) {
    BodyPoll p = poll_body(*t, *impl_->engine);
    if (p.what == BodyPoll::chunk) co_return std::move(p.data);
    if (p.what == BodyPoll::end) co_return std::nullopt;
    co_await wait_change(t, p.seen);
  }
}

awaitable<std::string> ResponseStream::read_all(std::optional<std::size_t> cap) {
  std::string body;
  while (auto chunk = co_await next_chunk()) {
    // Checked before appending, so body does not grow beyond the cap. cancel stops the rest of the
    // download before the throw.
    if (cap && body.size() + chunk->size() > *cap) {
      cancel();
      throw HttpError(make_error(ErrorKind::too_large, impl_->t->url_text,
                                 fmt::format("body exceeds {} bytes", *cap)));
    }
    body += *chunk;
  }
  co_return body;
}

namespace {
BodyPoll poll_body(Transfer& t, Client::Engine& engine) {
  BodyPoll p;
  bool wake = false;
  {
    std::lock_guard lk(t.m);
    // Buffered data comes before the error and the end, so neither hides bytes that have already
    // arrived.
    if (!t.pending.empty()) {
      p.what = BodyPoll::chunk;
      p.data.swap(t.pending);
      if (t.paused) {
        t.paused = false;
        t.want_unpause = true;
        wake = true;
      }
    } else if (t.error) {
      throw HttpError(*t.error);
    } else if (t.finished) {
      p.what = BodyPoll::end;
    } else {
      // Read under the same lock as the state, so wait_change notices a change that comes right
      // after this poll.
      p.seen = t.version;
    }
  }
  if (wake) engine.wake();
  return p;
}

// Waits for the head of an answer; throws its failure.
std::optional<std::uint64_t> poll_head(Transfer& t) {
  std::lock_guard lk(t.m);
  // Tested before the error: once the head is there it is returned, and a failure in the body
  // comes up later through poll_body.
  if (t.headers_done) return std::nullopt;
  if (t.error) throw HttpError(*t.error);
  if (t.finished) throw HttpError(make_error(ErrorKind::reset, t.url_text, "no response"));
  return t.version;
}

// Whole-answer mode: waits for the end of the transfer; throws its failure.
std::optional<std::uint64_t> poll_whole(Transfer& t) {
  std::lock_guard lk(t.m);
  if (!t.finished) return t.version;
  if (t.error) throw HttpError(*t.error);
  if (!t.headers_done) throw HttpError(make_error(ErrorKind::reset, t.url_text, "no response"));
  return std::nullopt;
}

// Ignores the error on purpose. It is used after start_discard, where passing kDrainCap ends the
// transfer with an error that does not matter to the next hop.
std::optional<std::uint64_t> poll_finished(Transfer& t) {
  std::lock_guard lk(t.m);
  if (t.finished) return std::nullopt;
  return t.version;
}

std::pair<int, HeaderList> head_of(Transfer& t) {
  std::lock_guard lk(t.m);
  return {t.status, t.headers};
}

// Only leaves the request in the flags; the caller must wake the engine afterwards, or a paused
// transfer would stay paused.
void start_discard(Transfer& t) {
  std::lock_guard lk(t.m);
  t.discard = true;
  t.pending.clear();
  if (t.paused) {
    t.paused = false;
    t.want_unpause = true;
  }
}
}  // namespace

// ---- the client -------------------------------------------------------------

namespace {
// Built outside the coroutine: g++ 12 mishandles a temporary constructed in a
// co_return expression and destroys the shared state twice.
ResponseStream make_stream(std::shared_ptr<ResponseStream::Impl> impl) {
  return ResponseStream(std::move(impl));
}
}  // namespace

Client Client::build(ClientOptions options) {
  for (const auto& [k, v] : options.default_headers.items) {
    if (!is_token(k)) throw HttpError(ErrorKind::invalid_header, "invalid header name '" + k + "'");
    if (!is_valid_header_value(v))
      throw HttpError(ErrorKind::invalid_header, "invalid value for header '" + k + "'");
  }
  if (!is_valid_header_value(options.user_agent))
    throw HttpError(ErrorKind::invalid_header, "invalid user agent");
  // A client without a policy follows up to ten redirects, and exchange can rely on the policy
  // being set.
  if (!options.redirect) options.redirect = redirect_limit(10);
  return Client(std::make_shared<Engine>(std::move(options)));
}

const ClientOptions& Client::options() const { return engine_->opts; }

awaitable<ResponseStream> Client::open(Request req) const {
  auto impl = co_await exchange(std::move(req), false);
  co_return make_stream(std::move(impl));
}

// Runs a request through its redirects and returns the final answer. With whole set it returns
// when that answer has completely arrived, otherwise as soon as its head is there. Method and
// headers are checked before anything is sent.
awaitable<std::shared_ptr<ResponseStream::Impl>> Client::exchange(Request req, bool whole) const {
  if (!is_token(req.method))
    throw HttpError(ErrorKind::invalid_method, "invalid http method '" + req.method + "'");
  for (const auto& [k, v] : req.headers.items) {
    if (!is_token(k)) throw HttpError(ErrorKind::invalid_header, "invalid header name '" + k + "'");
    if (!is_valid_header_value(v))
      throw HttpError(ErrorKind::invalid_header, "invalid value for header '" + k + "'");
  }
  // A share in the coroutine frame keeps the engine, and with it the options behind o and policy,
  // alive while this is suspended, even if the Client is destroyed.
  auto engine = engine_;
  const ClientOptions& o = engine->opts;
  const auto timeout = req.timeout ? req.timeout : o.overall_timeout;
  std::optional<Clock::time_point> deadline;
  // Fixed once for the whole chain: with a 10 s timeout, a first hop that takes 7 s leaves 3 s for
  // the rest.
  if (timeout) deadline = Clock::now() + *timeout;
  const RedirectPolicy& policy = req.redirect ? *req.redirect : o.redirect;

  std::shared_ptr<const std::string> body;
  if (req.body) body = std::make_shared<const std::string>(std::move(*req.body));
  HopPlan hop{req.method, req.url, req.headers, std::move(body), false};
  std::vector<Url> chain{req.url};
  for (;;) {
    auto t = build_transfer(o, engine->resolve, hop, req, deadline);
    // Must come before submit, since from then on the engine's callbacks read it.
    t->whole = whole;
    engine->submit(t);
    // Owns the transfer from here: if this coroutine is dropped, it aborts.
    auto impl = std::make_shared<ResponseStream::Impl>();
    impl->engine = engine;
    impl->t = t;
    // Wait for the head of the answer (or the failure).
    if (whole) {
      while (auto seen = poll_whole(*t)) co_await wait_change(t, *seen);
    } else {
      while (auto seen = poll_head(*t)) co_await wait_change(t, *seen);
    }
    auto [status, headers] = head_of(*t);
    impl->status = status;
    impl->headers = headers;
    impl->url = hop.url;
    impl->content_length = declared_length(headers);

    auto location = headers.get("location");
    if (!is_redirect(status) || !location)
      co_return impl;

    auto next = parse_url(*location, &hop.url);
    if (!next) {
      throw HttpError(ErrorKind::redirect, "invalid redirect location from " + t->url_text + ": " +
                                               next.error);
    }
    next.url->fragment.reset();
    auto decision = policy(chain, *next.url, status);
    // Stop returns the redirect answer as it is; its body has not been discarded and can still be
    // read.
    if (decision.action == RedirectAction::stop) co_return impl;
    if (decision.action == RedirectAction::fail)
      throw HttpError(ErrorKind::redirect, decision.message);
    try {
      // Reported as a redirect failure, not as invalid_url, because the URL came from the server
      // and not from the caller.
      check_sendable(*next.url);
    } catch (const HttpError& e) {
      throw HttpError(ErrorKind::redirect, "redirect refused: " + e.error().message);
    }

    // Drain the redirect's body so its connection can serve the next hop.
    if (!whole) {
      start_discard(*t);
      engine->wake();
      while (auto seen = poll_finished(*t)) co_await wait_change(t, *seen);
    }
    impl->t.reset();

    // After a 303 everything but HEAD becomes GET; after 301 or 302 only POST does. So a POST
    // answered with 302 goes on as a GET without its body, while a PUT answered with 302, or a
    // POST answered with 307, is sent again unchanged.
    if (status == 303 ? hop.method != "HEAD"
                      : ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.reset();
      hop.headers.remove("content-type");
      hop.headers.remove("content-length");
    }
    // Never set back to false: a chain that leaves the origin and later returns to it still goes
    // on without the credentials.
    if (!next.url->same_origin(hop.url)) hop.cross_origin = true;
    hop.url = *next.url;
    chain.push_back(hop.url);
  }
}

awaitable<Response> Client::send(Request req) const {
  // Worked out before req is moved into exchange. The transfer has already ended when read_all
  // runs, so that only collects the buffered body.
  auto cap = req.max_body ? req.max_body : engine_->opts.max_body;
  auto stream = make_stream(co_await exchange(std::move(req), true));
  Response r;
  r.status = stream.status();
  r.headers = stream.headers();
  r.url = stream.url();
  r.body = co_await stream.read_all(cap);
  co_return r;
}

// ---- media types and multipart ------------------------------------------------

MediaType parse_media_type(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return HttpError(ErrorKind::invalid_body, std::string(why));
  };
  std::string_view s = text;
  auto slash = s.find('/');
  if (slash == std::string_view::npos) throw bad("missing '/' in media type");
  MediaType mt;
  std::string type = trim_ows(s.substr(0, slash));
  s.remove_prefix(slash + 1);
  auto semi = s.find(';');
  std::string sub = trim_ows(s.substr(0, semi));
  if (!is_token(type)) throw bad("invalid media type");
  if (!is_token(sub)) throw bad("invalid media subtype");
  for (auto& c : type) c = lower(c);
  for (auto& c : sub) c = lower(c);
  mt.type = type;
  mt.subtype = sub;
  while (semi != std::string_view::npos) {
    s.remove_prefix(semi + 1);
    semi = s.find(';');
    std::string_view param = s.substr(0, semi);
    if (trim_ows(param).empty()) continue;
    auto eq = param.find('=');
    if (eq == std::string_view::npos) throw bad("invalid media type parameter");
    std::string name = trim_ows(param.substr(0, eq));
    std::string value = trim_ows(param.substr(eq + 1));
    if (!is_token(name)) throw bad("invalid media type parameter");
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      // Only the outer quotes are removed; backslash escapes inside stay as written.
      value = value.substr(1, value.size() - 2);
    } else if (!is_token(value)) {
      throw bad("invalid media type parameter");
    }
    for (auto& c : name) c = lower(c);
    mt.params.emplace_back(std::move(name), std::move(value));
  }
  // Checks the raw text, because trimming may have removed a line break at the end and quoted
  // values are not tested as tokens. Multipart::body writes this text into a header line as it
  // stands.
  if (!is_valid_header_value(text)) throw bad("invalid character in media type");
  return mt;
}

// Keeps a name inside its quotes and on its line: a"b becomes a\"b, and a line feed becomes %0A.
std::string escape_part_header_value(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\r': out += "%0D"; break;
      case '\n': out += "%0A"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {
std::string random_boundary() {
  static constexpr char kAlnum[] =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::random_device rd;
  std::string b = "----wendral";
  // 62 is the number of characters without the string's closing zero. With the 11 characters of
  // the prefix the boundary is 35 long.
  for (int i = 0; i < 24; ++i) b += kAlnum[rd() % 62];
  return b;
}
}  // namespace

Multipart::Multipart() : boundary_(random_boundary()) {}
Multipart::Multipart(std::string boundary) : boundary_(std::move(boundary)) {}

void Multipart::add(MultipartPart part) {
  // Called only for its checks: a bad type throws before the part is stored. An empty type is
  // allowed, and body then leaves out the Content-Type line.
  if (!part.content_type.empty()) parse_media_type(part.content_type);
  parts_.push_back(std::move(part));
}

std::string Multipart::content_type() const { return "multipart/form-data; boundary=" + boundary_; }

// Builds the body anew on each call. Each part ends with a line break that belongs to the next
// delimiter and not to the data; without parts, only the closing delimiter is written.
std::string Multipart::body() const {
  std::string out;
  for (const auto& p : parts_) {
    out += "--" + boundary_ + "\r\n";
    out += "Content-Disposition: form-data; name=\"" + escape_part_header_value(p.name) + "\"";
    if (p.filename) out += "; filename=\"" + escape_part_header_value(*p.filename) + "\"";
    out += "\r\n";
    if (!p.content_type.empty()) out += "Content-Type: " + p.content_type + "\r\n";
    out += "\r\n";
    out += p.data;
    out += "\r\n";
  }
  out += "--" + boundary_ + "--\r\n";
  return out;
}

// Builds the whole body just to measure it, so a caller that needs both does better to keep the
// string.
std::size_t Multipart::size() const { return body().size(); }

}  // namespace wendral::net
