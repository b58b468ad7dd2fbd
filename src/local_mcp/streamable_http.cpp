// The streamable-HTTP client transport.
#include "local_mcp/streamable_http.hpp"

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/json_writer.hpp"
#include "gateway/encoding.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/json_read.hpp"
#include "streams/sse.hpp"

namespace wendral::local_mcp {

using mcp::TransportError;

Result<HeaderPairs, std::string> streamable_header_map(const HeaderPairs& pairs) {
  HeaderPairs out;
  for (const auto& [name, value] : pairs) {
    if (!net::is_token(name)) return err(fmt::format("bad header name `{}`: invalid HTTP header name", name));
    if (!gateway::is_valid_header_value(value))
      return err(fmt::format("bad header value for `{}`: failed to parse header value", name));
    std::string lower = ascii::to_lower(name);
    bool replaced = false;
    // A repeated name keeps its first position and takes the later value: X-A: 1, B: 2, x-a: 3
    // becomes x-a: 3, b: 2.
    for (auto& [n, v] : out)
      if (n == lower) {
        v = value;
        replaced = true;
      }
    if (!replaced) out.emplace_back(std::move(lower), value);
  }
  return out;
}

TransportError transport_error_of(const net::Error& e) {
  TransportError t;
  t.message = e.message;
  switch (e.kind) {
    case net::ErrorKind::connect: t.kind = TransportError::Kind::connect; break;
    // The three timeouts become one kind; only the message still tells them apart.
    case net::ErrorKind::connect_timeout:
    case net::ErrorKind::read_timeout:
    case net::ErrorKind::overall_timeout: t.kind = TransportError::Kind::timeout; break;
    case net::ErrorKind::cancelled: t.kind = TransportError::Kind::cancelled; break;
    default: t.kind = TransportError::Kind::io; break;
  }
  return t;
}

namespace {
TransportError protocol_error(std::string m) { return {TransportError::Kind::protocol, std::move(m), std::nullopt, 0}; }

// A value that fails the character check reads the same as a missing header, so callers have one
// case to handle.
std::optional<std::string> visible_header(const net::HeaderList& h, std::string_view name) {
  auto v = h.get(name);
  if (!v || !gateway::is_visible_ascii(*v)) return std::nullopt;
  return v;
}

// Parses one answer text into messages, appended to `inbox`; results go into
// `pages` when it is given.
bool take_messages(std::string_view text, std::deque<Json>& inbox, std::vector<ToolsPage>* pages, std::string* why) {
  auto v = pages ? read_answer_with_pages(text, *pages, why) : read_json(text, {}, why);
  if (!v) return false;
  auto list = mcp::split_messages(std::move(*v));
  if (!list) {
    *why = "not a JSON-RPC message";
    return false;
  }
  // Reached only when the whole text was split, so an unreadable answer adds nothing to the inbox.
  // `why` must not be null, as the failure above writes through it.
  for (auto& m : *list) inbox.push_back(std::move(m));
  return true;
}
}  // namespace

StreamableHttpTransport::StreamableHttpTransport(StreamableConfig config) : cfg_(std::move(config)) {
  // The hook captures a copy of the cancel token and not `this`, so an abort never reaches into
  // the transport object itself.
  if (cfg_.abort) abort_hook_ = cfg_.abort->on_abort([c = cancel_] { c.cancel(); });
}

// Ends requests that still carry the token. No DELETE is sent from here; a caller who wants the
// session ended must await close() first.
StreamableHttpTransport::~StreamableHttpTransport() { cancel_.cancel(); }

net::Request StreamableHttpTransport::base_request(std::string method) const {
  net::Request r;
  r.method = std::move(method);
  r.url = cfg_.url;
  // The custom headers go in first and the transport's own are set after them. Without a bearer,
  // an Authorization among the custom headers goes out as configured.
  for (const auto& [n, v] : cfg_.headers) r.headers.add(n, v);
  if (cfg_.bearer) r.headers.set("Authorization", "Bearer " + *cfg_.bearer);
  if (session_id_) r.headers.set("Mcp-Session-Id", *session_id_);
  if (protocol_version_) r.headers.set("MCP-Protocol-Version", *protocol_version_);
  r.cancel = cancel_;
  return r;
}

// The answer is read here, not in receive(): its messages go into the inbox before this returns.
// So a caller sends first and then takes messages out.
rt::awaitable<Result<Unit, TransportError>> StreamableHttpTransport::send(Json message) {
  if (closed_) co_return TransportError{TransportError::Kind::closed, "transport closed", std::nullopt, 0};
  std::optional<Json> wanted_id;
  // Stays empty for notifications and responses, which expect no answer; the checks below are more
  // lenient for them.
  if (mcp::is_request(message)) wanted_id = message["id"];
  net::Request req = base_request("POST");
  req.headers.set("Accept", "application/json, text/event-stream");
  req.headers.set("Content-Type", "application/json");
  req.body = json::dump(message);
  auto opened = co_await http_open(cfg_.client, std::move(req));
  if (!opened) co_return transport_error_of(opened.error());
  net::ResponseStream& stream = opened.value();
  int status = stream.status();
  // Taken before the status is judged, so an error answer can also set or replace the session id.
  if (auto sid = visible_header(stream.headers(), "mcp-session-id"); sid && !sid->empty()) session_id_ = *sid;

  // A 401 without this header gives no hint for signing in and falls through to the plain HTTP
  // status error.
  if (status == 401 && stream.headers().contains("www-authenticate"))
    co_return TransportError{TransportError::Kind::auth_required, "Auth required",
                             visible_header(stream.headers(), "www-authenticate"), 401};
  if (status == 403) {
    auto w = visible_header(stream.headers(), "www-authenticate");
    // The search ignores case but the error carries the header as received. Any other 403 falls
    // through to the status error below.
    if (w && ascii::to_lower(*w).find("insufficient_scope") != std::string::npos)
      co_return TransportError{TransportError::Kind::insufficient_scope,
                               fmt::format("Insufficient scope: {}", *w), w, 403};
  }
  if (status < 200 || status > 299) {
    // A 404 means a lost session only when there is a session id; otherwise the endpoint itself
    // answered 404.
    std::string what = status == 404 && session_id_ ? "session not found" : "unexpected server response";
    co_return TransportError{TransportError::Kind::http_status, fmt::format("{}: HTTP {}", what, status_line(status)),
                             std::nullopt, status};
  }
  // No body is read. If the message was a request, the gap shows up in receive(), which finds the
  // inbox empty.
  if (status == 202 || status == 204) co_return Unit{};
  // Lower case and a prefix test let "Application/JSON; charset=utf-8" count as JSON.
  std::string ct = ascii::to_lower(visible_header(stream.headers(), "content-type").value_or(""));
  if (ct.starts_with("text/event-stream")) {
    auto r = co_await read_event_stream(stream, wanted_id);
    co_return r;
  }
  if (ct.starts_with("application/json")) {
    auto body = co_await http_read_all(stream, kMaxAnswerBytes);
    if (!body) co_return transport_error_of(body.error());
    // An empty body is fine for a notification; for a request it goes on to the parser.
    if (body.value().empty() && !wanted_id) co_return Unit{};
    std::string why;
    if (!take_messages(body.value(), inbox_, pages_, &why))
      co_return protocol_error(fmt::format("unreadable answer: {}", why));
    co_return Unit{};
  }
  if (!wanted_id) co_return Unit{};
  co_return protocol_error(fmt::format("unexpected content type `{}`", ct));
}

rt::awaitable<Result<Unit, TransportError>> StreamableHttpTransport::read_event_stream(
    net::ResponseStream& stream, const std::optional<Json>& wanted_id) {
  sse::SseBuffer buf(4096);
  for (;;) {
    // Events already buffered are used up before waiting for more bytes, since one chunk may hold
    // several events or only part of one.
    auto next = buf.next_event();
    if (auto* ev = std::get_if<sse::SseEvent>(&next)) {
      // Priming events and other event names carry no message.
      if (!ev->data || ev->data->empty() || (ev->event && *ev->event != "message")) continue;
      std::string why;
      // Only messages added by this event are searched for the answer, not those left in the inbox
      // from before.
      std::size_t before = inbox_.size();
      if (!take_messages(*ev->data, inbox_, pages_, &why)) co_return protocol_error(fmt::format("unreadable event: {}", why));
      // Messages that arrive ahead of the answer, such as notifications, stay in the inbox in
      // order. Without a wanted id the stream is read to its end.
      if (wanted_id)
        for (std::size_t i = before; i < inbox_.size(); ++i)
          if (mcp::is_response(inbox_[i]) && inbox_[i]["id"] == *wanted_id) {
            stream.cancel();  // the answer is in; the rest of the stream is not ours to wait for
            co_return Unit{};
          }
      continue;
    }
    if (auto* o = std::get_if<sse::SseOverflow>(&next)) co_return protocol_error(o->message());
    auto chunk = co_await http_next_chunk(stream);
    if (!chunk) co_return transport_error_of(chunk.error());
    // The stream ending before the answer is not an error here; receive() reports it once the
    // inbox is empty.
    if (!chunk.value()) co_return Unit{};
    buf.push(*chunk.value());
  }
}

rt::awaitable<Result<Json, TransportError>> StreamableHttpTransport::receive() {
  // Never waits: an empty inbox means that the sends so far brought nothing more.
  if (inbox_.empty())
    co_return TransportError{TransportError::Kind::closed, "the server sent no answer", std::nullopt, 0};
  Json m = std::move(inbox_.front());
  inbox_.pop_front();
  co_return m;
}

rt::awaitable<void> StreamableHttpTransport::close() {
  if (closed_) co_return;
  // Set before the wait below, so a second close() returns at once and a new send() is refused
  // while the DELETE is under way.
  closed_ = true;
  // The DELETE carries the same cancel token, so it is skipped once that is cancelled, and the
  // token is cancelled only after it.
  if (session_id_ && !cancel_.cancelled()) {
    net::Request req = base_request("DELETE");
    // Keeps an unresponsive server from holding up the close for more than five seconds. The
    // outcome is ignored, as the transport is finished either way.
    req.timeout = net::Millis(5'000);
    auto r = co_await http_open(cfg_.client, std::move(req));
    (void)r;
  }
  cancel_.cancel();
}

}  // namespace wendral::local_mcp
