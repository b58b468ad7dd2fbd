// One hop of a request: the curl handle built from our own parsed URL and
// checked headers, and the reading of its answer (head, whole body or
// stream).
#include <fmt/format.h>

#include "core/ascii.hpp"
#include "net/hop.hpp"

namespace wendral::net {

using boost::asio::awaitable;

namespace {

// Turns one hop into a configured curl handle and reads the answer back out of the shared
// Transfer. build_transfer checks the URL, confirms that curl parses the same authority, then sets
// options, body and headers; the caller submits the result to the engine. From then on the
// engine's callbacks fill the Transfer on their strand, while the poll functions look at it under
// its mutex and return either a result or the version to wait on. ResponseStream loops over
// poll_body and wait_change to hand the body to its reader chunk by chunk.
std::string curl_part(CURLU* cu, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  // An absent part and a failed lookup both give an empty string, which is how a URL without a
  // user is recognised below.
  if (curl_url_get(cu, part, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  // curl also calls this when nothing has moved, so only a changed upload count may push the idle
  // limit back.
  if (ulnow != t->uploaded) {
    t->uploaded = ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

// The transfer has a connection of its own or from the pool: from here on
// the peer, not the per-host queue, is what it waits on.
void mark_started(Transfer* t) {
  t->started.store(true, std::memory_order_relaxed);
  // Restarts the idle clock, so time spent queued is not charged: after 40 s in the queue, a 30 s
  // limit still runs its full 30 s.
  t->last_activity = Clock::now();
}
int on_socket_made(void* user, curl_socket_t, curlsocktype) {
  mark_started(static_cast<Transfer*>(user));
  return CURL_SOCKOPT_OK;
}
// Also runs for a reused connection, where no socket is made and on_socket_made stays silent.
int on_request_ready(void* user, char*, char*, int, int) {
  mark_started(static_cast<Transfer*>(user));
  return CURL_PREREQFUNC_OK;
}

}  // namespace


// The checks every URL we send passes, first request and redirects alike.
Result<Unit> check_sendable(const Url& url) {
  if (url.scheme != "http" && url.scheme != "https")
    return Error{ErrorKind::invalid_url, "unsupported url scheme: " + url.scheme};
  if (url.host_kind != HostKind::domain && url.host_kind != HostKind::ipv4 &&
      url.host_kind != HostKind::ipv6)
    return Error{ErrorKind::invalid_url, "url has no host: " + url.href()};
  // The message names only the host, which keeps the user information out of the error text.
  if (url.has_credentials())
    return Error{ErrorKind::invalid_url, "url carries user information (host " + url.host + ")"};
  return Unit{};
}

Result<std::shared_ptr<Transfer>> build_transfer(const ClientOptions& o, curl_slist* resolve, const HopPlan& hop,
                                                 const Request& req, std::optional<Clock::time_point> deadline) {
  if (auto sendable = check_sendable(hop.url); !sendable) return std::move(sendable).error();
  auto t = std::make_shared<Transfer>();
  t->url_text = hop.url.href_without_fragment();
  t->cancel = req.cancel;
  t->deadline = deadline;
  t->idle = o.read_idle_timeout;
  // A cap on the request wins over the client's.
  t->cap = req.max_body ? req.max_body : o.max_body;

  // Hand curl our serialisation and make sure it reads the same authority.
  t->cu = curl_url();
  // CURLU_PATH_AS_IS stops curl from collapsing dot segments, so the path goes out as we
  // serialised it.
  if (!t->cu || curl_url_set(t->cu, CURLUPART_URL, t->url_text.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK)
    return Error{ErrorKind::invalid_url, "url refused by the transport: " + t->url_text};
  const std::string chost = curl_part(t->cu, CURLUPART_HOST);
  // The flag makes curl fill in the scheme's default, so an https URL without a port yields "443"
  // and can match effective_port.
  const std::string cport = curl_part(t->cu, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const std::string cuser = curl_part(t->cu, CURLUPART_USER);
  const auto eport = hop.url.effective_port();
  if (!ascii::iequals(chost, hop.url.host) || !cuser.empty() ||
      cport != (eport ? std::to_string(*eport) : std::string()))
    return Error{ErrorKind::invalid_url, "url is read differently by the transport: " + t->url_text};

  // The engine counts and queues bounded transfers under this key, for example "h:443".
  t->host_key = chost + ":" + cport;
  CURL* e = t->easy = curl_easy_init();
  if (!e) return Error{ErrorKind::other, "failed to create a transfer"};
  curl_easy_setopt(e, CURLOPT_CURLU, t->cu);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Redirects are left to Client::exchange, so that the policy and check_sendable see every
  // target.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                   o.http2 ? static_cast<long>(CURL_HTTP_VERSION_2TLS)
                           : static_cast<long>(CURL_HTTP_VERSION_1_1));
  // curl decodes before it calls on_body, so the body cap counts decoded bytes.
  if (o.decode) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip, br");
  if (!o.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  if (o.connect_timeout)
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout->count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.pool_idle.count()));
  if (!o.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, o.ca_file.c_str());
  if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
  if (o.max_connections_per_host > 0) {
    // Holds off the idle limit in the engine's service() until one of the two callbacks below
    // reports a connection.
    t->started.store(false, std::memory_order_relaxed);
    curl_easy_setopt(e, CURLOPT_SOCKOPTFUNCTION, &on_socket_made);
    curl_easy_setopt(e, CURLOPT_SOCKOPTDATA, t.get());
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, &on_request_ready);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, t.get());
    // Over TLS a connection still being made may turn out to speak HTTP/2:
    // wait for it and share it rather than open another.
    if (o.http2 && hop.url.scheme == "https") curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  }
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Client::Engine::on_header);
  // A raw pointer is enough here: the engine's active map holds the Transfer until its handle has
  // been removed from curl.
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
    // Tells curl that no body follows; with a custom verb alone it would wait for the announced
    // length.
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (m == "POST" || hop.body) {
      static const auto kEmpty = std::make_shared<const std::string>();
      // curl does not copy POSTFIELDS, so the Transfer must share ownership of the bytes. A POST
      // without a body sends the empty string, since leaving the fields unset would make it a GET.
      t->body = hop.body ? hop.body : kEmpty;
      // The explicit size lets a body contain zero bytes, where curl would otherwise stop at the
      // first.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body->size()));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->body->data());
    }
    // Replaces only the verb: a PUT with a body uses curl's POST handling under the name PUT, and
    // a DELETE without one is a renamed GET.
    if (m != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // Defaults first; a request header replaces a default of the same name.
  HeaderList merged = o.default_headers;
  // All removals come before the first append. In a single pass, a header that the request gives
  // twice would lose its first value when the second was added.
  for (const auto& [k, v] : hop.headers.items) merged.remove(k);
  for (const auto& kv : hop.headers.items) merged.items.push_back(kv);
  // Done after merging, so credentials from the client's defaults are dropped along with the
  // request's own.
  if (hop.cross_origin) {
    merged.remove("authorization");
    merged.remove("proxy-authorization");
    merged.remove("cookie");
  }
  for (const auto& [k, v] : merged.items) {
    if (!is_token(k)) return Error{ErrorKind::invalid_header, "invalid header name '" + k + "'"};
    if (!is_valid_header_value(v)) return Error{ErrorKind::invalid_header, "invalid value for header '" + k + "'"};
    // curl's spelling of an empty value is "Name;".
    std::string line = v.empty() ? k + ";" : k + ": " + v;
    t->header_list = curl_slist_append(t->header_list, line.c_str());
  }
  // A name with a bare colon removes a header that curl would add itself, here its wait for a 100
  // Continue before larger bodies.
  t->header_list = curl_slist_append(t->header_list, "Expect:");
  // Without this, curl would label the body as a urlencoded form.
  if (hop.body && !merged.contains("content-type"))
    t->header_list = curl_slist_append(t->header_list, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->header_list);
  return t;
}

// Gives the body length only when it equals the bytes the reader will get. The engine sizes its
// buffer from it, and streams report it as content_length.
std::optional<std::uint64_t> declared_length(const HeaderList& h) {
  auto ce = h.get("content-encoding");
  // With a content coding, the declared length counts encoded bytes, not the decoded ones passed
  // on.
  if (ce && !ascii::iequals(trim_ows(*ce), "identity")) return std::nullopt;
  auto te = h.get("transfer-encoding");
  if (te && !ascii::iequals(trim_ows(*te), "identity")) return std::nullopt;
  auto cl = h.get("content-length");
  if (!cl || cl->empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : *cl) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tested before multiplying: the largest v let through is 1844674407370955160, and ten times
    // that plus 9 still fits in 64 bits.
    if (v > (UINT64_MAX - 9) / 10) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

ResponseStream::ResponseStream() = default;
ResponseStream::ResponseStream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
ResponseStream::ResponseStream(ResponseStream&&) noexcept = default;
ResponseStream& ResponseStream::operator=(ResponseStream&&) noexcept = default;
ResponseStream::~ResponseStream() = default;

// A default-constructed or moved-from stream has no impl_ and answers 0 here; the other getters
// return empty values.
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

// An empty optional marks the end of the body. The Transfer keeps a single waiter, so only one
// read may be pending at a time; a second would replace the first one's wakeup.
awaitable<Result<std::optional<std::string>>> ResponseStream::next_chunk() {
  using Chunk = std::optional<std::string>;
  if (!impl_) co_return Chunk();
  // This copy keeps the Transfer alive while the coroutine is suspended.
  std::shared_ptr<Transfer> t = impl_->t;
  for (;;) {
    BodyPoll p = poll_body(*t, *impl_->engine);
    switch (p.what) {
      case BodyPoll::chunk: co_return Chunk(std::move(p.data));
      case BodyPoll::end: co_return Chunk();
      case BodyPoll::failed: co_return std::move(p.error);
      case BodyPoll::wait: break;
    }
    co_await wait_change(t, p.seen);
  }
}

awaitable<Result<std::string>> ResponseStream::read_all(std::optional<std::size_t> cap) {
  std::string body;
  for (;;) {
    auto chunk = co_await next_chunk();
    if (!chunk) co_return std::move(chunk).error();
    if (!*chunk) break;
    // Checked before appending: with a cap of 10 and 8 bytes held, 2 more pass and 3 more fail.
    // The transfer is then cancelled rather than left to run on.
    if (cap && body.size() + (*chunk)->size() > *cap) {
      cancel();
      co_return make_error(ErrorKind::too_large, impl_->t->url_text, fmt::format("body exceeds {} bytes", *cap));
    }
    // Most answers arrive as one chunk: take it rather than copy it.
    if (body.empty()) body = std::move(**chunk);
    else body += **chunk;
  }
  co_return body;
}

BodyPoll poll_body(Transfer& t, Client::Engine& engine) {
  BodyPoll p;
  bool wake = false;
  {
    std::lock_guard lk(t.m);
    // Buffered data comes before the error, so bytes that arrived ahead of a failure still reach
    // the reader and the next poll reports it.
    if (!t.pending.empty()) {
      p.what = BodyPoll::chunk;
      p.data.swap(t.pending);
      if (t.paused) {
        t.paused = false;
        t.want_unpause = true;
        wake = true;
      }
    } else if (t.error) {
      p.what = BodyPoll::failed;
      p.error = *t.error;
    } else if (t.finished) {
      p.what = BodyPoll::end;
    } else {
      p.seen = t.version;
    }
  }
  // Setting want_unpause does nothing alone; the wake queues the service() pass that resumes curl.
  if (wake) engine.wake();
  return p;
}

Result<std::optional<std::uint64_t>> poll_head(Transfer& t) {
  std::lock_guard lk(t.m);
  // A head that has arrived counts even if the transfer has failed since; reading the body then
  // brings up the error.
  if (t.headers_done) return std::optional<std::uint64_t>();
  if (t.error) return *t.error;
  if (t.finished) return make_error(ErrorKind::reset, t.url_text, "no response");
  return std::optional<std::uint64_t>(t.version);
}

Result<std::optional<std::uint64_t>> poll_whole(Transfer& t) {
  std::lock_guard lk(t.m);
  // Unlike poll_head, an error wins over a received head here, so a truncated body is not passed
  // off as a whole answer.
  if (!t.finished) return std::optional<std::uint64_t>(t.version);
  if (t.error) return *t.error;
  if (!t.headers_done) return make_error(ErrorKind::reset, t.url_text, "no response");
  return std::optional<std::uint64_t>();
}

std::optional<std::uint64_t> poll_finished(Transfer& t) {
  std::lock_guard lk(t.m);
  // Success and failure both count as finished.
  if (t.finished) return std::nullopt;
  return t.version;
}

std::pair<int, HeaderList> head_of(Transfer& t) {
  // Copied under the lock because the engine writes these fields on its strand.
  std::lock_guard lk(t.m);
  return {t.status, t.headers};
}

void start_discard(Transfer& t) {
  std::lock_guard lk(t.m);
  // From here on_body only counts bytes, and ends the transfer once they exceed the drain cap.
  t.discard = true;
  t.pending.clear();
  // A paused transfer would never finish, so it is marked for resumption; the caller must wake the
  // engine afterwards.
  if (t.paused) {
    t.paused = false;
    t.want_unpause = true;
  }
}

}  // namespace wendral::net
