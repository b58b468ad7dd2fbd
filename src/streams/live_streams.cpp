// Thread, space and inbox streams: resumable event streams forwarded to the
// page, with failure and oversize budgets.
#include <set>

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "core/json_writer.hpp"
#include "gateway/encoding.hpp"
#include "core/log.hpp"
#include "streams/commands.hpp"
#include "streams/sse.hpp"

namespace wendral::streams {
namespace {
// Keeps thread, space and inbox event streams open for the page, connecting again with the last
// seen event id until a stop, a refusal, a lost page or a spent budget ends them. twin_stream
// serves threads and spaces and sends {"type", "data"} texts; inbox_subscribe runs its own loop
// and sends {"kind", "data"} texts. Both keep last_event_id outside the loop, where it outlives
// each connection. Stream failures go to the page and the command answers null; these loops return
// a GatewayError only when copy_api gives nothing. gate_decision is a single POST outside all
// this.
bool send_stream_event(const Channel& ch, const std::string& type, const Json& data) {
  std::string out;
  out.reserve(128);
  out += "{\"type\":";
  json::append_string(out, type);
  out += ",\"data\":";
  json::append(out, data);
  out.push_back('}');
  return ch.send_text(std::move(out));
}

// Holds what differs between the thread and space streams, so that both share one loop.
struct Twin {
  const char* command;  // log prefix
  const char* target;
  // Path before the id: "/v2/threads" and the id "t1" give "/v2/threads/t1/stream".
  const char* base;
};

rt::awaitable<Result<Json>> twin_stream(const Twin& twin, const GatewayState& gateway, StreamRegistry& registry,
                                        std::string id, std::string sub_id, Channel ch) {
  // A copy, so the limits and pauses stay the same for the life of this stream.
  const StreamTuning tuning = registry.tuning;
  auto reg = registry.insert(sub_id, co_await boost::asio::this_coro::executor);
  RegistrationGuard guard(registry, sub_id, reg.generation);
  StopReceiver& rx = reg.receiver;
  const std::string path = std::string(twin.base) + "/" + gateway::encode_path_segment(id) + "/stream";
  std::optional<std::string> last_event_id;
  // An overflow adds to both counters and other failures to the first alone. A connection that
  // brought an event and did not overflow clears both.
  unsigned failures = 0, oversize = 0;

  for (;;) {
    if (rx.value()) co_return Json();
    // Resuming after the same id can run into the same oversized frame again, hence a budget of
    // its own. It is tested before the general one, so the page gets frame_too_large when both are
    // spent.
    if (oversize >= tuning.oversize_limit) {
      log::warn(twin.target,
                "{}: {} connections in a row ended on a frame over {} bytes after Last-Event-ID {}; stopping (the hook "
                "refetches REST and re-subscribes without it)",
                twin.command, tuning.oversize_limit, sse::kOverflowLimit, debug_optional(last_event_id));
      send_stream_event(ch, "stream_error", Json{{"code", "frame_too_large"}});
      co_return Json();
    }
    // With a limit of 3, three failed rounds each end in a pause, and the fourth stops here before
    // connecting.
    if (failures >= tuning.failure_limit) {
      send_stream_event(ch, "stream_error", Json{{"code", "reconnect_budget_exhausted"}});
      co_return Json();
    }
    // Copied anew each round, so that a reconnect uses the current token and not the one the
    // stream began with.
    auto api = copy_api(gateway);
    if (!api) co_return GatewayError::not_initialized();
    auto conn = co_await connect_event_stream(rx, *api, path, last_event_id);
    if (conn.waited == Waited::stopped) co_return Json();
    auto& stream = conn.stream;
    if (conn.error) {
      log::warn(twin.target, "{}: connect failed: {}", twin.command, conn.error->message);
      failures++;
    } else if (int status = stream->status(); status < 200 || status > 299) {
      // Only 429 and 5xx are worth another try. Any other status outside 2xx ends the stream at
      // once: a 404 sends the code "http_404".
      if (status == 429 || status >= 500) {
        log::warn(twin.target, "{}: http {} (retryable)", twin.command, status);
        failures++;
      } else {
        log::warn(twin.target, "{}: http {}", twin.command, status);
        send_stream_event(ch, "stream_error", Json{{"code", fmt::format("http_{}", status)}});
        co_return Json();
      }
    } else {
      // New for each connection: half an event left by a cut connection must not be joined to the
      // next one's bytes.
      sse::SseBuffer buf(8192);
      bool events_seen = false, overflow = false;
      while (!overflow) {
        auto chunk = co_await next_chunk_racing_stop(rx, *stream, conn.cancel);
        if (chunk.waited == Waited::stopped) co_return Json();
        // A transport error and a plain end are treated alike; what counts afterwards is whether
        // events arrived.
        if (chunk.error || !chunk.bytes) break;
        buf.push(*chunk.bytes);
        for (;;) {
          auto next = buf.next_event();
          if (std::holds_alternative<sse::NeedMore>(next)) break;
          if (auto* ov = std::get_if<sse::SseOverflow>(&next)) {
            log::warn(twin.target, "{}: {} — reconnecting", twin.command, ov->message());
            // The break below leaves only the inner loop; this flag ends the outer one, and the
            // rest of the connection is given up.
            overflow = true;
            if (!send_stream_event(ch, "reconnect", Json{{"reason", "frame_too_large"}})) co_return Json();
            break;
          }
          auto& ev = std::get<sse::SseEvent>(next);
          // Set before the block is judged, so even one that is dropped below shows a working
          // connection and resets the budgets.
          events_seen = true;
          // Taken before the checks below, so a dropped block also moves the resume point and is
          // not asked for again.
          if (ev.id) last_event_id = ev.id;
          // The server's own notice is passed on with its data, or with null if that is missing or
          // not JSON. Reading then goes on over the same connection.
          if (ev.event && *ev.event == "reconnect") {
            Json data;
            if (ev.data)
              if (auto v = json::read_sorted(*ev.data)) data = std::move(v.value());
            if (!send_stream_event(ch, "reconnect", data)) co_return Json();
            continue;
          }
          if (!ev.data) continue;
          auto read = json::read_sorted(*ev.data);
          if (!read) {
            log::debug(twin.target, "{}: dropping unforwardable block ({}); event={}", twin.command,
                       "non-json data payload", debug_optional(ev.event));
            continue;
          }
          Json& value = read.value();
          std::optional<std::string> type;
          if (value.is_object())
            if (auto t = value.find("type"); t != value.end() && t->is_string()) type = t->get<std::string>();
          // A string "type" in the payload wins over the event line. With the event "message" and
          // {"type": "added", "data": {"n": 1}}, the page gets the type "added" and {"n": 1}.
          if (!type) type = ev.event;
          if (!type) {
            log::debug(twin.target, "{}: dropping unforwardable block ({}); event={}", twin.command,
                       "no data.type and no event: line", debug_optional(ev.event));
            continue;
          }
          // Stays null unless the payload is an object with a "data" member: the event "tick" with
          // the payload 5 is sent as {"type":"tick","data":null}.
          Json data;
          if (value.is_object())
            if (auto d = value.find("data"); d != value.end()) data = std::move(*d);
          if (!send_stream_event(ch, *type, data)) {
            log::debug(twin.target, "{}: channel send failed (webview gone)", twin.command);
            co_return Json();
          }
        }
      }
      // Lets go of the response before the pause instead of holding it through the wait.
      stream.reset();
      // Overflow is tested first, because good events earlier on the same connection must not
      // clear the budgets.
      if (overflow) {
        failures++;
        oversize++;
      } else if (events_seen) {
        failures = 0;
        oversize = 0;
      } else {
        failures++;
      }
    }
    // Reached after good connections too, so a server that closes after one event is not called
    // again without a pause.
    if (co_await backoff_wait(rx, tuning.pause()) == BackoffResult::stopped) co_return Json();
  }
}
}  // namespace

rt::awaitable<Result<Json>> thread_stream_subscribe(const GatewayState& gateway, ThreadStreamRegistry& registry,
                                                    std::string thread_id, std::string sub_id, Channel ch) {
  static const Twin twin{"thread_stream_subscribe", "wendral::threads::commands", "/v2/threads"};
  co_return co_await twin_stream(twin, gateway, registry, std::move(thread_id), std::move(sub_id), std::move(ch));
}

rt::awaitable<Result<Json>> space_stream_subscribe(const GatewayState& gateway, SpaceStreamRegistry& registry,
                                                   std::string space_id, std::string sub_id, Channel ch) {
  static const Twin twin{"space_stream_subscribe", "wendral::spaces::commands", "/v2/spaces"};
  co_return co_await twin_stream(twin, gateway, registry, std::move(space_id), std::move(sub_id), std::move(ch));
}

namespace {
constexpr const char* kInboxTarget = "wendral::inbox::commands";

// Writes only the three names listed below, in that order, and drops other members. {"message":
// "m", "code": "c"} comes out with code first, and an empty object gives "data":{}.
bool send_inbox_frame(const Channel& ch, const char* kind, const Json& data) {
  std::string out = "{\"kind\":";
  json::append_string(out, kind);
  out += ",\"data\":";
  // "item" first, or "code" then "message": data is built in that order.
  out.push_back('{');
  bool first = true;
  for (const char* k : {"item", "code", "message"}) {
    auto it = data.find(k);
    if (it == data.end()) continue;
    if (!first) out.push_back(',');
    first = false;
    json::append_string(out, k);
    out.push_back(':');
    json::append(out, *it);
  }
  out += "}}";
  return ch.send_text(std::move(out));
}

// The results of both sends are ignored because the callers return right afterwards anyway.
void send_inbox_error(const Channel& ch, const std::string& code, const std::string& message) {
  send_inbox_frame(ch, "error", Json{{"code", code}, {"message", message}});
  send_inbox_frame(ch, "done", Json::object());
}

// {"type": text, "item": any}; anything else after the value is unreadable,
// and so is a member given twice.
std::optional<std::pair<std::string, Json>> read_inbox_event(const std::string& text) {
  bool duplicate = false;
  std::set<std::string, std::less<>> top;
  json::ReadOptions o;
  // Repeated names are caught during reading. Only the top level is checked: {"type": "a", "type":
  // "b"} is refused, while a name repeated inside "item" does not trip this test.
  o.on_name = [&](const json::NameSeen& n) {
    if (n.depth == 1 && !top.emplace(n.name).second) duplicate = true;
  };
  auto v = json::read_sorted(text, o);
  if (!v || duplicate || !v.value().is_object()) return std::nullopt;
  auto t = v.value().find("type");
  if (t == v.value().end() || !t->is_string()) return std::nullopt;
  // A missing "item" leaves this null; the event is still accepted and sent with "item":null.
  Json item;
  if (auto i = v.value().find("item"); i != v.value().end()) item = std::move(*i);
  return std::make_pair(t->get<std::string>(), std::move(item));
}
}  // namespace

rt::awaitable<Result<Json>> inbox_subscribe(const GatewayState& gateway, InboxStreamRegistry& registry,
                                            std::string sub_id, Channel ch) {
  const StreamTuning tuning = registry.tuning;
  auto reg = registry.insert(sub_id, co_await boost::asio::this_coro::executor);
  RegistrationGuard guard(registry, sub_id, reg.generation);
  StopReceiver& rx = reg.receiver;
  std::optional<std::string> last_event_id;
  // Counts rounds in a row that forwarded nothing. There is no separate count for oversized frames
  // as in twin_stream.
  unsigned failures = 0;

  for (;;) {
    if (rx.value()) co_return Json();
    if (failures >= tuning.failure_limit) {
      send_inbox_error(ch, "reconnect_budget_exhausted", "Inbox realtime connection lost; falling back to refresh.");
      co_return Json();
    }
    auto api = copy_api(gateway);
    if (!api) co_return GatewayError::not_initialized();
    auto conn = co_await connect_event_stream(rx, *api, "/v2/members/me/inbox/stream", last_event_id);
    if (conn.waited == Waited::stopped) co_return Json();
    auto& stream = conn.stream;
    // Stricter than events_seen in twin_stream: pings, unreadable events and unknown types do not
    // make a round count as good.
    bool forwarded = false;
    if (conn.error) {
      log::warn(kInboxTarget, "inbox_subscribe: connect failed: {}", conn.error->message);
    } else if (int status = stream->status(); status < 200 || status > 299) {
      // Every status outside 2xx ends the stream, 429 and 5xx included. 401 and 403 get names of
      // their own; a 500 becomes "http_500".
      log::warn(kInboxTarget, "inbox_subscribe: http {}", status);
      std::string code = status == 401 ? "unauthorized" : status == 403 ? "forbidden" : fmt::format("http_{}", status);
      send_inbox_error(ch, code, fmt::format("Inbox stream returned HTTP {}.", status));
      co_return Json();
    } else {
      sse::SseBuffer buf(8192);
      bool over = false;
      while (!over) {
        auto chunk = co_await next_chunk_racing_stop(rx, *stream, conn.cancel);
        if (chunk.waited == Waited::stopped) co_return Json();
        if (chunk.error || !chunk.bytes) break;
        buf.push(*chunk.bytes);
        for (;;) {
          auto next = buf.next_event();
          if (std::holds_alternative<sse::NeedMore>(next)) break;
          if (auto* ov = std::get_if<sse::SseOverflow>(&next)) {
            log::warn(kInboxTarget, "inbox_subscribe: {} — reconnecting", ov->message());
            // The page is not told of the overflow; the loop just connects again from the last id.
            over = true;
            break;
          }
          auto& ev = std::get<sse::SseEvent>(next);
          // Runs before the filters below, so a ping that carries an id moves the resume point as
          // well.
          if (ev.id) last_event_id = ev.id;
          if (ev.event && (*ev.event == "ping" || *ev.event == "reconnect" || *ev.event == "keepalive")) continue;
          if (!ev.data) continue;
          auto dto = read_inbox_event(*ev.data);
          if (!dto) continue;
          // Only these two types reach the page; others give a null kind and are skipped.
          const char* kind = dto->first == "inbox.created" ? "created" : dto->first == "inbox.updated" ? "updated" : nullptr;
          if (!kind) continue;
          if (!send_inbox_frame(ch, kind, Json{{"item", std::move(dto->second)}})) {
            log::debug(kInboxTarget, "inbox_subscribe: channel send failed (webview gone)");
            co_return Json();
          }
          forwarded = true;
        }
      }
      stream.reset();
    }
    // A good round connects again at once, with no pause, after the stop check at the top of the
    // loop.
    if (forwarded) {
      failures = 0;
      continue;
    }
    failures++;
    if (co_await backoff_wait(rx, tuning.pause()) == BackoffResult::stopped) co_return Json();
  }
}

rt::awaitable<Result<Json>> gate_decision(const GatewayState& gateway, std::string gate_id, std::string decision) {
  // The decision goes into the path unencoded, unlike gate_id, so it must be one of these two
  // words. Gate "g1" with "accept" posts to "/v2/gates/g1/accept".
  if (decision != "accept" && decision != "reject")
    co_return GatewayError::invalid_argument(fmt::format("decision must be 'accept' or 'reject', got '{}'", decision));
  auto api = copy_api(gateway);
  if (!api) co_return GatewayError::not_initialized();
  net::Request req;
  req.method = "POST";
  auto parsed = net::parse_url(api->origin + "/v2/gates/" + gateway::encode_path_segment(gate_id) + "/" + decision);
  if (!parsed) co_return GatewayError::network("invalid url: " + parsed.error());
  req.url = *parsed;
  if (!gateway::add_bearer_header(req, api->token).ok())
    co_return GatewayError::network("invalid header value for authorization");
  req.headers.set("content-type", "application/json");
  req.body = "{}";
  req.max_body = gateway.config().tuning.max_answer_bytes;
  auto opened = co_await api->client.open(std::move(req));
  if (!opened) co_return gateway::gateway_error_from_http(opened.error());
  net::ResponseStream& stream = *opened;
  const int status = stream.status();
  // A body that cannot be read after a refusal is the refusal with no text.
  if (status < 200 || status > 299) {
    std::string text = co_await gateway::read_text_or_empty(stream);
    co_return GatewayError::http(static_cast<std::uint16_t>(status), std::move(text));
  }
  auto read = co_await stream.read_all();
  if (!read) co_return gateway::gateway_error_from_http(read.error());
  std::string body = std::move(*read);
  // An empty 2xx body is a success without a value, not a failure.
  if (body.find_first_not_of(" \t\r\n") == std::string::npos) co_return Json();
  std::string err;
  auto v = gateway::parse_answer_json(body, &err);
  if (!v) co_return GatewayError::network("error decoding response body: " + err);
  co_return std::move(*v);
}

// A further registry has to be added here as well, or sign-out would leave its streams running.
void stop_all_streams(ChatStreamRegistry& chat, ThreadStreamRegistry& threads, SpaceStreamRegistry& spaces,
                      InboxStreamRegistry& inbox) {
  chat.stop_all();
  threads.stop_all();
  spaces.stop_all();
  inbox.stop_all();
}

}  // namespace wendral::streams
