// The client: building it, the redirect loop every request runs through,
// and the redirect policies.
#include "net/hop.hpp"

namespace wendral::net {

using boost::asio::awaitable;

// Runs each request as a chain of single hops until an answer is not a redirect, the policy stops,
// or something fails. Client::build sets up one engine, or a second one for streams when
// connections per host are bounded. The open functions and send all go through exchange, which
// builds a transfer for the current hop, submits it to the engine and sleeps until the transfer's
// version changes. The redirect policies are plain callables that exchange consults before each
// further hop; they see the chain so far and the resolved target.
RedirectPolicy redirect_limit(std::size_t max_hops) {
  return [max_hops](const std::vector<Url>& chain, const Url&, int) {
    // chain holds the first request plus every followed hop.
    if (chain.size() > max_hops) return RedirectDecision::fail("too many redirects");
    return RedirectDecision::follow();
  };
}

RedirectPolicy redirect_none() {
  return [](const std::vector<Url>&, const Url&, int) { return RedirectDecision::stop(); };
}

RedirectPolicy redirect_https_only(std::size_t max_hops) {
  return [max_hops](const std::vector<Url>& chain, const Url& next, int) {
    // With max_hops 2, the first two redirects see chains of 1 and 2 and pass, while the third
    // sees 3 and fails. With 0 the first redirect already fails.
    if (chain.size() > max_hops) return RedirectDecision::fail("too many redirects");
    // Tests the target alone, so the first request may still be plain http.
    if (next.scheme != "https")
      return RedirectDecision::fail("redirect to non-https url refused: " + next.href());
    return RedirectDecision::follow();
  };
}

namespace {
// Built outside the coroutine: g++ 12 mishandles a temporary constructed in a
// co_return expression and destroys the shared state twice.
ResponseStream make_stream(std::shared_ptr<ResponseStream::Impl> impl) {
  return ResponseStream(std::move(impl));
}
Result<ResponseStream> stream_result(std::shared_ptr<ResponseStream::Impl> impl) { return make_stream(std::move(impl)); }

std::optional<Error> refuse_headers(const HeaderList& headers) {
  for (const auto& [k, v] : headers.items) {
    if (!is_token(k)) return Error{ErrorKind::invalid_header, "invalid header name '" + k + "'"};
    if (!is_valid_header_value(v)) return Error{ErrorKind::invalid_header, "invalid value for header '" + k + "'"};
  }
  return std::nullopt;
}
}  // namespace

Result<Client> Client::build(ClientOptions options) {
  if (auto bad = refuse_headers(options.default_headers)) return std::move(*bad);
  if (!is_valid_header_value(options.user_agent)) return Error{ErrorKind::invalid_header, "invalid user agent"};
  // Set before the options are copied below, so both engines carry a callable policy and exchange
  // can call it untested.
  if (!options.redirect) options.redirect = redirect_limit(10);
  const bool bounded = options.max_connections_per_host > 0;
  std::shared_ptr<Engine> streams;
  // Streams get an engine without the bound, because a stream holds its connection for as long as
  // its reader takes and would otherwise use up the slots that send needs.
  if (bounded) {
    ClientOptions unbounded = options;
    unbounded.max_connections_per_host = 0;
    streams = std::make_shared<Engine>(std::move(unbounded));
    if (!streams->running()) return Error{ErrorKind::other, "failed to create the transfer engine"};
  }
  auto engine = std::make_shared<Engine>(std::move(options));
  if (!engine->running()) return Error{ErrorKind::other, "failed to create the transfer engine"};
  if (!streams) streams = engine;
  return Client(std::move(engine), std::move(streams));
}

const ClientOptions& Client::options() const { return engine_->opts; }

awaitable<Result<ResponseStream>> Client::open(Request req) const {
  auto impl = co_await exchange(std::move(req), false, false);
  if (!impl) co_return std::move(impl).error();
  co_return stream_result(std::move(*impl));
}

awaitable<Result<ResponseStream>> Client::open_pooled(Request req) const {
  auto impl = co_await exchange(std::move(req), false, true);
  if (!impl) co_return std::move(impl).error();
  co_return stream_result(std::move(*impl));
}

// Returns the last hop's answer: the complete one if whole is set, otherwise as soon as its head
// is in.
awaitable<Result<std::shared_ptr<ResponseStream::Impl>>> Client::exchange(Request req, bool whole,
                                                                           bool pooled) const {
  if (!is_token(req.method)) co_return Error{ErrorKind::invalid_method, "invalid http method '" + req.method + "'"};
  if (auto bad = refuse_headers(req.headers)) co_return std::move(*bad);
  auto engine = whole || pooled ? engine_ : stream_engine_;
  const ClientOptions& o = engine->opts;
  const auto timeout = req.timeout ? req.timeout : o.overall_timeout;
  std::optional<Clock::time_point> deadline;
  // Fixed once before the loop, so all hops share one budget: with a 30 s timeout, a first hop of
  // 20 s leaves 10 s for the rest.
  if (timeout) deadline = Clock::now() + *timeout;
  const RedirectPolicy& policy = req.redirect ? *req.redirect : o.redirect;

  std::shared_ptr<const std::string> body;
  // Shared and constant, so a hop that repeats the body, as after a 307, needs no copy of it.
  if (req.body) body = std::make_shared<const std::string>(std::move(*req.body));
  HopPlan hop{req.method, req.url, req.headers, std::move(body), false};
  std::vector<Url> chain{req.url};
  for (;;) {
    auto built = build_transfer(o, engine->resolve, hop, req, deadline);
    if (!built) co_return std::move(built).error();
    std::shared_ptr<Transfer> t = std::move(*built);
    // Must be set before submit, since the engine's callbacks read it to decide whether to wake
    // the reader and whether to pause.
    t->whole = whole;
    engine->submit(t);
    // Owns the transfer from here: if this coroutine is dropped, it aborts.
    auto impl = std::make_shared<ResponseStream::Impl>();
    impl->engine = engine;
    impl->t = t;
    // Wait for the head of the answer (or the failure).
    for (;;) {
      // An error ends the request, an empty optional means ready, and a number is the version to
      // wait on. wait_change compares that number again under the lock, so a change between the
      // two calls is not lost.
      auto seen = whole ? poll_whole(*t) : poll_head(*t);
      if (!seen) co_return std::move(seen).error();
      if (!*seen) break;
      co_await wait_change(t, **seen);
    }
    auto [status, headers] = head_of(*t);
    impl->status = status;
    impl->headers = headers;
    impl->url = hop.url;
    impl->content_length = declared_length(headers);

    auto location = headers.get("location");
    if (!is_redirect(status) || !location)
      co_return impl;

    // A relative location such as "/b" resolves against the hop that sent it, not against the
    // first request.
    auto next = parse_url(*location, &hop.url);
    if (!next)
      co_return Error{ErrorKind::redirect, "invalid redirect location from " + t->url_text + ": " + next.error()};
    next->fragment.reset();
    auto decision = policy(chain, *next, status);
    // The transfer stays attached, so the caller gets the redirect itself as the answer and can
    // read its body.
    if (decision.action == RedirectAction::stop) co_return impl;
    if (decision.action == RedirectAction::fail) co_return Error{ErrorKind::redirect, decision.message};
    // build_transfer makes the same check, but would report invalid_url; here the failure counts
    // as a redirect error.
    if (auto sendable = check_sendable(*next); !sendable)
      co_return Error{ErrorKind::redirect, "redirect refused: " + sendable.error().message};

    // Drain the redirect's body so its connection can serve the next hop.
    if (!whole) {
      // A paused transfer resumes only when the engine services it, hence the wake. A drain that
      // fails or passes the drain cap also counts as finished, and the next hop still goes ahead.
      start_discard(*t);
      engine->wake();
      while (auto seen = poll_finished(*t)) co_await wait_change(t, *seen);
    }
    impl->t.reset();

    // A 303 turns everything but HEAD into GET, while 301 and 302 change only POST. A PUT answered
    // with 302 therefore stays a PUT with its body, as does any method after 307 or 308.
    if (status == 303 ? hop.method != "HEAD"
                      : ((status == 301 || status == 302) && hop.method == "POST")) {
      hop.method = "GET";
      hop.body.reset();
      hop.headers.remove("content-type");
      hop.headers.remove("content-length");
    }
    // Compared before hop.url is replaced, and never reset: going from one origin to another and
    // back still leaves the credentials out.
    if (!next->same_origin(hop.url)) hop.cross_origin = true;
    hop.url = *next;
    chain.push_back(hop.url);
  }
}

awaitable<Result<Response>> Client::send(Request req) const {
  // Read before req is moved into exchange.
  auto cap = req.max_body ? req.max_body : engine_->opts.max_body;
  auto impl = co_await exchange(std::move(req), true, true);
  if (!impl) co_return std::move(impl).error();
  auto stream = make_stream(std::move(*impl));
  Response r;
  r.status = stream.status();
  r.headers = stream.headers();
  r.url = stream.url();
  // The transfer has finished by now, so this collects what is buffered without waiting for the
  // network.
  auto body = co_await stream.read_all(cap);
  if (!body) co_return std::move(body).error();
  r.body = std::move(*body);
  co_return r;
}

}  // namespace wendral::net
