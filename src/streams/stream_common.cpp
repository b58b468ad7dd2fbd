// What the cloud stream tasks share: tuning, the API copy, stop-aware HTTP waits.
#include "streams/stream_common.hpp"

#include <fmt/format.h>

#include "core/json_writer.hpp"

namespace wendral::streams {

std::optional<ApiCopy> copy_api(const gateway::GatewayState& state) {
  auto copy = state.copy_for(gateway::GatewayHost::api);
  if (!copy.ok() || !copy.value().token) return std::nullopt;
  return ApiCopy{copy.value().upstream.origin, copy.value().upstream.client, *copy.value().token};
}

namespace {
// The stop race of a request or read: a stop already pending skips `op`, a
// stop raised while it is pending runs `cancel`, and a stop seen at the end
// wins over whatever `op` gave.
template <class Out, class Op>
rt::awaitable<Out> race_stop(StopReceiver& rx, const std::function<void()>& cancel, Op& op) {
  Out out;
  if (rx.pending()) {
    out.waited = Waited::stopped;
    co_return out;
  }
  auto guard = rx.on_wake(cancel);
  co_await op(out);
  if (rx.pending()) {
    out = Out{};
    out.waited = Waited::stopped;
  }
  co_return out;
}
}  // namespace

// The callbacks are named locals passed by reference: built as temporaries
// inside the co_await expression they crashed the g++ 12 build.
rt::awaitable<Opened> open_racing_stop(StopReceiver& rx, const net::Client& client, net::Request request) {
  net::CancelToken cancel = request.cancel;
  std::function<void()> on_stop = [cancel] { cancel.cancel(); };
  auto open = [&](Opened& out) -> rt::awaitable<void> {
    auto opened = co_await client.open(std::move(request));
    if (opened)
      out.stream.emplace(std::move(*opened));
    else
      out.error = std::move(opened).error();
  };
  co_return co_await race_stop<Opened>(rx, on_stop, open);
}

rt::awaitable<Chunk> next_chunk_racing_stop(StopReceiver& rx, net::ResponseStream& stream, const net::CancelToken& cancel) {
  std::function<void()> on_stop = [cancel, &stream] {
    cancel.cancel();
    stream.cancel();
  };
  auto read = [&](Chunk& out) -> rt::awaitable<void> {
    auto chunk = co_await stream.next_chunk();
    if (chunk)
      out.bytes = std::move(*chunk);
    else
      out.error = std::move(chunk).error();
  };
  co_return co_await race_stop<Chunk>(rx, on_stop, read);
}

net::Result<net::Request> event_stream_request(const ApiCopy& api, const std::string& path,
                                               const std::optional<std::string>& last_event_id) {
  net::Request req;
  req.method = "GET";
  auto parsed = net::parse_url(api.origin + path);
  if (!parsed) return net::Error{net::ErrorKind::invalid_url, "invalid url: " + parsed.error()};
  req.url = *parsed;
  if (!gateway::add_bearer_header(req, api.token).ok())
    return net::Error{net::ErrorKind::invalid_header, "invalid header value for authorization"};
  req.headers.set("accept", "text/event-stream");
  if (last_event_id) {
    if (!net::is_valid_header_value(*last_event_id))
      return net::Error{net::ErrorKind::invalid_header, "invalid header value for last-event-id"};
    req.headers.set("last-event-id", *last_event_id);
  }
  return req;
}

rt::awaitable<Connected> connect_event_stream(StopReceiver& rx, const ApiCopy& api, std::string path,
                                              std::optional<std::string> last_event_id) {
  Connected out;
  auto built = event_stream_request(api, path, last_event_id);
  if (!built) {
    out.error = std::move(built).error();
    co_return out;
  }
  auto& req = *built;
  out.cancel = req.cancel;
  auto opened = co_await open_racing_stop(rx, api.client, std::move(req));
  out.waited = opened.waited;
  out.stream = std::move(opened.stream);
  out.error = std::move(opened.error);
  co_return out;
}

std::string debug_optional(const std::optional<std::string>& v) {
  if (!v) return "None";
  std::string s;
  json::append_string(s, *v);
  return "Some(" + s + ")";
}

}  // namespace wendral::streams
