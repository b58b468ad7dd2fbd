// The curl-multi engine: one multi handle (one connection pool) per client,
// driven by socket and timer callbacks on an Asio strand of the shared
// runtime, and the curl callbacks that fill a transfer.
#include <poll.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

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

#include "core/runtime.hpp"
#include "net/hop.hpp"
#include "net/transfer.hpp"

namespace wendral::net {

using boost::asio::awaitable;
using boost::asio::use_awaitable;

namespace {

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

void notify(std::function<void()> w) {
  if (w) w();
}

// A plain function (no coroutine frame of its own).
awaitable<void> wait_change(std::shared_ptr<Transfer> t, std::uint64_t seen) {
  return boost::asio::async_initiate<decltype(use_awaitable), void()>(
      [t, seen](auto handler) {
        auto ex = boost::asio::get_associated_executor(handler);
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        // defer: queued behind the current handler on this thread when the
        // engine runs on the same runtime, so no other thread is woken.
        auto fire = [h, ex]() { boost::asio::defer(ex, [h]() mutable { std::move (*h)(); }); };
        std::unique_lock lk(t->m);
        if (t->version != seen) {
          lk.unlock();
          fire();
          return;
        }
        t->waiter = fire;
      },
      use_awaitable);
}

Error make_error(ErrorKind kind, const std::string& url, std::string_view detail) {
  std::string msg = describe(kind) + " for " + url;
  if (!detail.empty()) msg += ": " + std::string(detail);
  return Error{kind, std::move(msg)};
}

struct Client::Engine::Core : std::enable_shared_from_this<Client::Engine::Core> {
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;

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
  std::optional<Clock::time_point> limits_at;
  bool kick = false;  // curl asked for an immediate timeout action
  std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
  std::map<CURL*, std::shared_ptr<Transfer>> active;
  // With a per-host bound, transfers past a few times the bound wait here
  // rather than in curl: curl walks its whole pending list whenever a
  // connection frees up, and service() walks every active transfer on each
  // socket event, so 5,000 queued requests cost quadratic time there. A few
  // times the bound stay admitted so HTTP/2 can still multiplex.
  std::map<std::string, std::deque<std::shared_ptr<Transfer>>> waiting;
  std::map<std::string, long> admitted;
  std::optional<Clock::time_point> waiting_due;  // earliest deadline in `waiting`
  bool sweep_waiting = false;                    // a cancellation may concern a waiting transfer

  explicit Core(ClientOptions o)
      : opts(std::move(o)),
        strand(boost::asio::make_strand(rt::executor())),
        curl_timer(strand),
        limits_timer(strand) {
    global_init();
    multi = curl_multi_init();
    if (!multi) return;  // Client::build answers the failure
    // The cache keeps idle connections for reuse; with a bound it holds at
    // least the bound, so no connection a queued request could use is closed.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                      std::max({1L, opts.max_idle_per_host, opts.max_connections_per_host}));
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
    if (opts.max_connections_per_host > 0)
      curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, opts.max_connections_per_host);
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
    // The waiting ones first, so no ending transfer admits another.
    auto queued = std::move(waiting);
    waiting.clear();
    for (auto& [host, q] : queued)
      for (auto& t : q) Engine::finish(t, make_error(ErrorKind::cancelled, t->url_text, "client closed"));
    auto doomed = active;
    for (auto& [easy, t] : doomed)
      drop(easy, make_error(ErrorKind::cancelled, t->url_text, "client closed"));
    for (auto& [fd, s] : sockets) {
      s->removed = true;
      boost::system::error_code ec;
      s->d.cancel(ec);
      s->d.release();
    }
    sockets.clear();
    curl_timer.cancel();
    limits_timer.cancel();
    curl_multi_cleanup(multi);
    multi = nullptr;
  }

  long admission_limit() const { return opts.max_connections_per_host > 0 ? opts.max_connections_per_host * 4 : 0; }

  void add(const std::shared_ptr<Transfer>& t) {
    if (!multi) {
      Engine::finish(t, make_error(ErrorKind::cancelled, t->url_text, "client closed"));
      return;
    }
    const long limit = admission_limit();
    if (limit > 0 && admitted[t->host_key] >= limit) {
      waiting[t->host_key].push_back(t);
      if (t->deadline && (!waiting_due || *t->deadline < *waiting_due)) waiting_due = t->deadline;
      service();
      return;
    }
    start(t);
    after_curl();
  }

  void start(const std::shared_ptr<Transfer>& t) {
    t->last_activity = Clock::now();
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      Engine::finish(t, make_error(ErrorKind::other, t->url_text, "could not start the transfer"));
      return;
    }
    active.emplace(t->easy, t);
    if (admission_limit() > 0) ++admitted[t->host_key];
  }

  // Why a waiting transfer ends before it is admitted, if it does.
  std::optional<Error> waiting_end(const Transfer& t, Clock::time_point now) const {
    if (t.abort.load() || t.cancel.cancelled()) return make_error(ErrorKind::cancelled, t.url_text, "");
    if (t.deadline && now >= *t.deadline) return make_error(ErrorKind::overall_timeout, t.url_text, "");
    return std::nullopt;
  }

  // A transfer of `host` left curl: the next waiting one takes its place.
  void admit_next(const std::string& host) {
    if (admission_limit() <= 0) return;
    auto a = admitted.find(host);
    if (a != admitted.end() && --a->second <= 0) admitted.erase(a);
    auto w = waiting.find(host);
    if (w == waiting.end()) return;
    const auto now = Clock::now();
    while (!w->second.empty()) {
      auto t = std::move(w->second.front());
      w->second.pop_front();
      if (auto err = waiting_end(*t, now)) {
        Engine::finish(t, std::move(err));
        continue;
      }
      start(t);
      break;
    }
    if (w->second.empty()) waiting.erase(w);
  }

  // Ends the waiting transfers that were cancelled or ran out of time, and
  // finds the next deadline among the rest.
  void sweep_waiting_transfers(Clock::time_point now) {
    sweep_waiting = false;
    waiting_due.reset();
    for (auto w = waiting.begin(); w != waiting.end();) {
      auto& q = w->second;
      for (auto i = q.begin(); i != q.end();) {
        if (auto err = waiting_end(**i, now)) {
          Engine::finish(*i, std::move(err));
          i = q.erase(i);
          continue;
        }
        if ((*i)->deadline && (!waiting_due || *(*i)->deadline < *waiting_due)) waiting_due = (*i)->deadline;
        ++i;
      }
      w = q.empty() ? waiting.erase(w) : std::next(w);
    }
  }

  void drop(CURL* easy, std::optional<Error> err) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    auto t = it->second;
    active.erase(it);
    curl_multi_remove_handle(multi, easy);
    curl_easy_cleanup(easy);
    t->easy = nullptr;
    Engine::finish(t, std::move(err));
    admit_next(t->host_key);
  }

  // Runs whatever curl asked for while we were inside it, collects finished
  // transfers and re-arms our own limits.
  void after_curl() {
    // A finished transfer may admit a waiting one, which asks for a kick.
    do {
      while (multi && kick) {
        kick = false;
        int running = 0;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      if (!multi) return;
      collect_done();
    } while (kick);
    service();
  }

  void collect_done() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      CURLcode rc = msg->data.result;
      auto it = active.find(easy);
      if (it == active.end()) continue;
      auto& t = it->second;
      std::optional<Error> err;
      if (rc != CURLE_OK) {
        ErrorKind k = kind_of(rc);
        if (rc == CURLE_WRITE_ERROR && t->too_large) k = ErrorKind::too_large;
        std::string detail = t->errbuf[0] ? t->errbuf : curl_easy_strerror(rc);
        if (k == ErrorKind::too_large && t->cap)
          detail = fmt::format("body exceeds {} bytes", *t->cap);
        err = make_error(k, t->url_text, detail);
      }
      drop(easy, std::move(err));
    }
  }

  // Cancellation, flow control and the time limits curl does not keep.
  void service() {
    if (!multi) return;
    const auto now = Clock::now();
    std::optional<Clock::time_point> next_due;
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
        std::lock_guard lk(t->m);
        unpause = std::exchange(t->want_unpause, false);
      }
      if (unpause && t->engine_paused) {
        t->engine_paused = false;
        t->last_activity = now;  // a paused transfer waited on us, not the peer
        curl_easy_pause(easy, CURLPAUSE_CONT);
        resumed = true;
      }
      // A request queued for a free connection waits on us, not the peer.
      if (t->idle && !t->engine_paused && t->started.load(std::memory_order_relaxed)) {
        auto limit = t->last_activity + *t->idle;
        if (now >= limit) {
          doomed.emplace_back(easy, make_error(ErrorKind::read_timeout, t->url_text,
                                               fmt::format("no data for {} ms", t->idle->count())));
          continue;
        }
        if (!next_due || limit < *next_due) next_due = limit;
      }
      if (t->deadline && (!next_due || *t->deadline < *next_due)) next_due = t->deadline;
    }
    for (auto& [easy, err] : doomed) drop(easy, std::move(err));
    if (sweep_waiting || (waiting_due && now >= *waiting_due)) sweep_waiting_transfers(now);
    if (waiting_due && (!next_due || *waiting_due < *next_due)) next_due = waiting_due;
    if (resumed || kick) {
      after_curl();
      return;
    }
    if (next_due && (!limits_at || *next_due < *limits_at)) {
      limits_at = next_due;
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
    arm(s);
  }

  void arm(const std::shared_ptr<Socket>& s) {
    if (s->removed) return;
    auto self = shared_from_this();
    short check = 0;
    if ((s->want & CURL_POLL_IN) && !s->reading) {
      check |= POLLIN;
      s->reading = true;
      s->d.async_wait(boost::asio::posix::descriptor_base::wait_read,
                      [self, s](boost::system::error_code ec) {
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
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) dir |= CURL_CSELECT_IN;
        if (p.revents & POLLOUT) dir |= CURL_CSELECT_OUT;
        if (dir) boost::asio::post(strand, [self, s, dir] { self->on_ready(s, dir); });
      }
    }
  }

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

bool Client::Engine::running() const { return core->multi != nullptr; }

Client::Engine::~Engine() {
  boost::asio::post(core->strand, [c = core] { c->shutdown(); });
}

void Client::Engine::submit(const std::shared_ptr<Transfer>& t) {
  {
    std::lock_guard lk(t->cancel.state()->m);
    t->cancel.state()->hooks.push_back([w = std::weak_ptr<Core>(core)] {
      if (auto c = w.lock())
        boost::asio::post(c->strand, [c] {
          c->sweep_waiting = true;
          c->service();
        });
    });
  }
  // defer: from a runtime thread the strand runs the addition on this same
  // thread once the caller suspends (it waits for the answer next), instead
  // of waking another thread for it.
  boost::asio::defer(core->strand, [c = core, t] { c->add(t); });
}

void Client::Engine::wake() {
  boost::asio::post(core->strand, [c = core] { c->service(); });
}

// Marks a transfer done and wakes its reader.
void Client::Engine::finish(const std::shared_ptr<Transfer>& t, std::optional<Error> err) {
  std::function<void()> w;
  {
    std::lock_guard lk(t->m);
    if (t->finished) return;
    t->finished = true;
    if (err && !t->error) t->error = std::move(err);
    w = t->bump();
  }
  notify(std::move(w));
}


size_t Client::Engine::on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    t->last_activity = Clock::now();
    if (line.starts_with("HTTP/")) {
      t->parse_headers.items.clear();
      auto sp = line.find(' ');
      t->parse_status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
      return len;
    }
    if (line == "\r\n" || line == "\n") {
      if (t->parse_status >= 200) {
        std::function<void()> w;
        {
          std::lock_guard lk(t->m);
          if (!t->headers_done) {
            t->headers_done = true;
            t->status = t->parse_status;
            t->headers = t->parse_headers;
            // A declared length sizes the buffer once, instead of growing it
            // by doubling (and copying) while the body streams in.
            if (auto n = declared_length(t->headers)) {
              std::size_t want = std::min<std::uint64_t>(*n, kPauseAt);
              if (t->cap) want = std::min(want, *t->cap);
              if (t->pending.empty()) t->pending.reserve(want);
            }
            if (!t->whole) w = t->bump();
          }
        }
        notify(std::move(w));
      }
      return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !t->parse_headers.items.empty()) {
      t->parse_headers.items.back().second += " " + trim_ows(line);
      return len;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos)
      t->parse_headers.add(std::string(line.substr(0, colon)), trim_ows(line.substr(colon + 1)));
    return len;
  }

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
      if (t->cap && t->received + len > *t->cap) {
        t->too_large = true;
        return 0;
      }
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

}  // namespace wendral::net
