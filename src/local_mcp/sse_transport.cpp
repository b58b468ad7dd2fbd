// The legacy HTTP+SSE client transport: connect, endpoint rule, POST writer
// and event reader.
#include "local_mcp/sse_transport.hpp"

#include <atomic>

#include <boost/asio/steady_timer.hpp>
#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/json_writer.hpp"
#include "core/log.hpp"
#include "gateway/encoding.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/json_read.hpp"
#include "local_mcp/streamable_http.hpp"
#include "streams/sse.hpp"

namespace wendral::local_mcp {

using mcp::TransportError;

namespace {
// Connects to a server over one long GET event stream and carries messages both ways.
// legacy_sse_connect opens the stream, waits for the endpoint event and only then starts two
// tasks: post_writer takes messages from the outgoing queue and POSTs them, event_reader turns
// stream events into entries of the incoming queue. send and receive touch just those queues, so
// failures of the network surface in receive. Both tasks and the transport share one Shared
// object. A reason for ending must be pushed to the incoming queue before that queue is closed,
// otherwise the session sees a plain end of stream.
constexpr std::string_view kSseLog = "wendral::local_mcp::sse_transport";
using Incoming = Result<Json, TransportError>;
}  // namespace

std::string ProbeFailure::display() const {
  switch (kind) {
    case Kind::sign_in_required: return "sign-in required";
    case Kind::unreachable: return "server unreachable: " + text;
    case Kind::failed: return text;
  }
  return text;
}

// The text is tried as an absolute address first and then relative to the server's: with the
// server at /mcp/sse, "messages?s=7" becomes /mcp/messages?s=7 on the same host. Surrounding white
// space is dropped, and blank data is an error.
Result<net::Url, std::string> resolve_endpoint(std::string_view data, const net::Url& server) {
  std::string text(gateway::trim_unicode(data));
  if (text.empty()) return err(std::string("empty endpoint event"));
  auto abs = net::parse_url(text);
  if (!abs) abs = net::parse_url(text, &server);
  if (!abs) return err(fmt::format("bad endpoint `{}`: {}", text, abs.error()));
  // Messages are POSTed with the server's own headers and bearer token, so an endpoint on another
  // origin is refused. A server origin of "null" is refused in its own right, whatever same_origin
  // answers.
  if (!abs->same_origin(server) || server.origin() == "null")
    return err(fmt::format("endpoint `{}` is not on the server origin {}", text, server.origin()));
  return *abs;
}

// Held by shared_ptr from the transport and from each task, so it outlives whichever of them ends
// first.
struct LegacySseTransport::Shared {
  explicit Shared(boost::asio::any_io_executor ex)
      : outgoing(ex), incoming(ex), writer_ended(ex), reader_ended(ex) {}
  AsyncQueue<Json> outgoing;
  AsyncQueue<Incoming> incoming;
  // Two tokens, because close() ends the event stream at once while letting queued POSTs finish;
  // stop() and the destructor cancel both.
  net::CancelToken get_cancel;   // the event stream
  net::CancelToken post_cancel;  // the writer's requests
  net::Url endpoint;
  AbortSignal::Registration abort_hook;
  // Closed as the writer or the reader task ends, whichever way it ends: a
  // closed transport waits on these, so none of its requests outlives it.
  AsyncQueue<Unit> writer_ended;
  AsyncQueue<Unit> reader_ended;

  // Ends everything at once (abort, drop): no more sends, the session sees
  // `why` as its transport's end.
  void stop(TransportError why) {
    // `why` goes in before the cancels: a cancelled event reader closes the
    // queue from another thread, and a reason pushed after that is lost.
    incoming.push(Incoming(std::move(why)));
    incoming.close();
    outgoing.close_and_clear();
    get_cancel.cancel();
    post_cancel.cancel();
  }
};

namespace {
// The configured headers go in one by one with their repeats; the bearer comes last, and only when
// there is one.
void add_server_headers(net::Request& r, const HeaderPairs& headers, const std::optional<std::string>& bearer) {
  for (const auto& [n, v] : headers) r.headers.add(n, v);
  if (bearer) r.headers.set("Authorization", "Bearer " + *bearer);
}

std::string innermost(const net::Error& e) { return e.message; }

// Closes its queue when the task holding it ends (returns, throws or is
// destroyed unfinished).
struct EndsWith {
  // A reference into Shared: the task's own `s` parameter must keep that object alive, and as a
  // parameter it is destroyed after this local.
  AsyncQueue<Unit>& q;
  ~EndsWith() { q.close(); }
};

// Sends one message at a time: the next is taken only when the previous POST has been answered, so
// messages leave in the order they were queued.
rt::awaitable<void> post_writer(std::shared_ptr<LegacySseTransport::Shared> s, net::Client client,
                                HeaderPairs headers, std::optional<std::string> bearer, net::Millis timeout) {
  EndsWith ended{s->writer_ended};
  for (;;) {
    auto next = co_await s->outgoing.pop();
    if (!next) co_return;
    net::Request req;
    req.method = "POST";
    // Set once before the tasks start and not changed afterwards, which is why it is read without
    // a lock.
    req.url = s->endpoint;
    req.timeout = timeout;
    req.cancel = s->post_cancel;
    req.headers.set("Content-Type", "application/json");
    add_server_headers(req, headers, bearer);
    req.body = json::dump(*next);
    auto r = co_await http_open(client, std::move(req));
    // Any 2xx means accepted, and the server's reply comes over the event stream. Anything else,
    // such as 404, ends the session.
    if (r && r.value().status() >= 200 && r.value().status() <= 299) continue;  // the body is never read
    TransportError why;
    if (!r) {
      // No reason is pushed: this token is cancelled by stop(), which has already queued one, or
      // by the destructor, after which nobody receives.
      if (r.error().kind == net::ErrorKind::cancelled) co_return;
      log::warn(kSseLog, "local-mcp sse: POST failed: {}", innermost(r.error()));
      why = transport_error_of(r.error());
      why.message = "POST failed: " + why.message;
    } else {
      log::warn(kSseLog, "local-mcp sse: POST answered http {}", status_line(r.value().status()));
      why = {TransportError::Kind::http_status, "POST answered http " + status_line(r.value().status()), std::nullopt,
             r.value().status()};
    }
    // The request just sent will never be answered: end the session now.
    s->outgoing.close_and_clear();
    s->incoming.push(Incoming(std::move(why)));
    s->incoming.close();
    co_return;
  }
}

rt::awaitable<void> event_reader(std::shared_ptr<LegacySseTransport::Shared> s, net::ResponseStream stream,
                                 std::shared_ptr<sse::SseBuffer> buf) {
  EndsWith ended{s->reader_ended};
  for (;;) {
    // The buffer is emptied before the stream is read. The chunk that brought the endpoint may
    // already hold further events, and reading first would leave them waiting for more bytes.
    auto next = buf->next_event();
    if (auto* ev = std::get_if<sse::SseEvent>(&next)) {
      // An event without a name counts as "message", the default for server-sent events. Other
      // names, and events without data, are skipped.
      if (!ev->data || (ev->event && *ev->event != "message")) continue;
      std::string why;
      auto v = read_json(*ev->data, {}, &why);
      std::optional<std::vector<Json>> list;
      if (v) list = mcp::split_messages(std::move(*v));
      else
        why = why.empty() ? "not JSON" : why;
      // Reached both for text that is not JSON and for JSON that split_messages refuses. `v` still
      // tests true after its value was moved out, which is how the log line tells the two apart.
      // One bad message does not end the stream.
      if (!list) {
        log::warn(kSseLog, "local-mcp sse: unreadable message ({})", v ? "not a JSON-RPC message" : why);
        continue;
      }
      // A batch of two messages becomes two entries, in order. A refused push means the queue was
      // closed elsewhere, so there is nothing left to read for.
      for (auto& m : *list)
        if (!s->incoming.push(Incoming(std::move(m)))) co_return;
      continue;
    }
    if (auto* o = std::get_if<sse::SseOverflow>(&next)) {
      log::warn(kSseLog, "local-mcp sse: {}", o->message());
      break;
    }
    auto chunk = co_await http_next_chunk(stream);
    if (!chunk) {
      if (chunk.error().kind != net::ErrorKind::cancelled)
        log::info(kSseLog, "local-mcp sse: stream ended: {}", innermost(chunk.error()));
      break;
    }
    // A chunk result without a value is the regular end of the stream.
    if (!chunk.value()) break;
    buf->push(*chunk.value());
  }
  s->incoming.close();
}
}  // namespace

LegacySseTransport::LegacySseTransport(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}

// Dropped without close (its owner cannot wait): whatever is still queued or
// in flight is abandoned and cancelled, so the tasks end promptly instead of
// holding their client and socket until a POST times out.
LegacySseTransport::~LegacySseTransport() {
  s_->outgoing.close_and_clear();
  s_->get_cancel.cancel();
  s_->post_cancel.cancel();
}

const net::Url& LegacySseTransport::endpoint() const { return s_->endpoint; }

// Success means queued, not delivered. If the POST fails later, receive reports it, and further
// sends answer that the transport is closed.
rt::awaitable<Result<Unit, TransportError>> LegacySseTransport::send(Json message) {
  if (!s_->outgoing.push(std::move(message)))
    co_return TransportError{TransportError::Kind::closed, std::string(kSseSinkClosed), std::nullopt, 0};
  co_return Unit{};
}

// An entry is either a message or the reason the session ended. Once the queue is closed and
// drained, each further call gives the same closed error.
rt::awaitable<Result<Json, TransportError>> LegacySseTransport::receive() {
  auto next = co_await s_->incoming.pop();
  if (!next) co_return TransportError{TransportError::Kind::closed, "the event stream ended", std::nullopt, 0};
  co_return std::move(*next);
}

rt::awaitable<void> LegacySseTransport::close() {
  s_->outgoing.close();  // the writer sends what is queued, then ends
  s_->get_cancel.cancel();
  // Each POST is bounded by its own time limit (and an abort cancels it).
  co_await s_->writer_ended.pop();
  // Nothing is pushed to these two queues; pop returns when EndsWith closes them, or at once if
  // the task has already ended.
  co_await s_->reader_ended.pop();
}

rt::awaitable<Result<std::unique_ptr<LegacySseTransport>, ProbeFailure>> legacy_sse_connect(LegacyConfig cfg) {
  auto parsed = net::parse_url(cfg.url);
  if (!parsed) co_return ProbeFailure::failed("bad url: " + parsed.error());
  net::Url server = *parsed;
  auto ex = co_await boost::asio::this_coro::executor;
  auto s = std::make_shared<LegacySseTransport::Shared>(ex);
  // Hooked up before the GET, so an abort also cuts a connect that is still under way. The hook
  // holds a weak pointer because Shared owns the registration; a strong one would let the two keep
  // each other alive.
  if (cfg.abort) {
    std::weak_ptr<LegacySseTransport::Shared> weak = s;
    s->abort_hook = cfg.abort->on_abort([weak] {
      if (auto sh = weak.lock()) sh->stop({TransportError::Kind::cancelled, "Cancelled", std::nullopt, 0});
    });
  }

  net::Request get;
  get.url = server;
  get.headers.set("Accept", "text/event-stream");
  add_server_headers(get, cfg.headers, cfg.bearer);
  get.cancel = s->get_cancel;
  auto opened = co_await http_open(cfg.client, std::move(get));
  if (!opened) {
    const auto& e = opened.error();
    if (e.is_connect() || e.is_timeout()) co_return ProbeFailure::unreachable(innermost(e));
    co_return ProbeFailure::failed(innermost(e));
  }
  net::ResponseStream stream = std::move(opened.value());
  int status = stream.status();
  if (status == 401) {
    auto w = stream.headers().get("www-authenticate");
    // An unprintable challenge is dropped, but the answer still says that sign-in is required.
    if (w && !gateway::is_visible_ascii(*w)) w.reset();
    co_return ProbeFailure::sign_in(std::move(w));
  }
  if (status < 200 || status > 299) co_return ProbeFailure::failed("GET answered http " + status_line(status));
  std::string ct = stream.headers().get("content-type").value_or("");
  if (!gateway::is_visible_ascii(ct)) ct.clear();
  ascii::lower_in_place(ct);
  // Only the start is compared, after lowering the case, so "Text/Event-Stream; charset=utf-8"
  // passes. A missing header is an empty string here and fails.
  if (!ct.starts_with("text/event-stream"))
    co_return ProbeFailure::failed(fmt::format("GET answered content-type `{}`, not text/event-stream", ct));

  auto buf = std::make_shared<sse::SseBuffer>(4096);
  // Shared with the timer's handler, which may still run after this function has returned.
  auto timed_out = std::make_shared<std::atomic<bool>>(false);
  boost::asio::steady_timer timer(ex);
  timer.expires_after(cfg.endpoint_wait);
  timer.async_wait([timed_out, c = s->get_cancel](boost::system::error_code ec) {
    if (ec) return;
    // The flag goes up before the cancel: the cancel wakes the read below, which checks the flag
    // to report a timeout instead of a stream error.
    timed_out->store(true);
    c.cancel();
  });
  std::optional<std::string> endpoint_data;
  std::optional<ProbeFailure> failure;
  while (!endpoint_data && !failure) {
    auto next = buf->next_event();
    if (auto* ev = std::get_if<sse::SseEvent>(&next)) {
      // Other events that come before the endpoint are discarded. An endpoint event without data
      // yields empty text, which resolve_endpoint rejects.
      if (ev->event && *ev->event == "endpoint") endpoint_data = ev->data.value_or("");
      continue;
    }
    if (auto* o = std::get_if<sse::SseOverflow>(&next)) {
      failure = ProbeFailure::failed(o->message());
      break;
    }
    auto chunk = co_await http_next_chunk(stream);
    // Tested before the chunk, because after a timeout the chunk is merely the cancelled read.
    if (timed_out->load()) {
      failure = ProbeFailure::failed(fmt::format("no endpoint event within {}",
                                                 seconds_text(cfg.endpoint_wait)));
    } else if (!chunk) {
      failure = ProbeFailure::failed("stream error before endpoint: " + innermost(chunk.error()));
    } else if (!chunk.value()) {
      failure = ProbeFailure::failed("stream ended before the endpoint event");
    } else {
      buf->push(*chunk.value());
    }
  }
  timer.cancel();
  if (!failure && timed_out->load())  // fired after the endpoint came: the stream is already cancelled
    failure = ProbeFailure::failed(fmt::format("no endpoint event within {}",
                                               seconds_text(cfg.endpoint_wait)));
  if (failure) co_return std::move(*failure);
  auto endpoint = resolve_endpoint(*endpoint_data, server);
  if (!endpoint) co_return ProbeFailure::failed(endpoint.error());
  // Must be in place before the writer is spawned. The reader takes over the stream together with
  // `buf`, so bytes already received are not lost.
  s->endpoint = endpoint.value();

  rt::spawn(event_reader(s, std::move(stream), buf));
  rt::spawn(post_writer(s, cfg.client, cfg.headers, cfg.bearer, cfg.post_timeout));
  co_return std::make_unique<LegacySseTransport>(s);
}

}  // namespace wendral::local_mcp
