// The HTTP layer's calls as the local MCP code uses them, and its client.
#include "local_mcp/http_io.hpp"

#include <fmt/format.h>

#include "gateway/state.hpp"
#include "net/reason_phrase.hpp"

namespace wendral::local_mcp {

// Passes opening and reading of responses to the net layer, builds the client used for them, and
// formats statuses and durations as text. A caller opens a stream with the client, then reads it
// chunk by chunk or whole up to a cap. The wrappers return the layer's awaitable directly, so the
// client or stream passed by reference must outlive the await.
rt::awaitable<HttpResult<net::ResponseStream>> http_open(const net::Client& client, net::Request request) {
  return client.open(std::move(request));
}

rt::awaitable<HttpResult<std::optional<std::string>>> http_next_chunk(net::ResponseStream& stream) {
  return stream.next_chunk();
}

rt::awaitable<HttpResult<std::string>> http_read_all(net::ResponseStream& stream, std::size_t cap) {
  return stream.read_all(cap);
}

net::Client build_local_mcp_client(const LocalHttpTuning& tuning) {
  net::ClientOptions o;
  o.user_agent = gateway::user_agent() + " local-mcp";
  o.connect_timeout = tuning.connect_timeout;
  o.read_idle_timeout = tuning.read_idle_timeout;
  o.decode = false;
  o.redirect = net::redirect_none();
  o.resolve = tuning.resolve;
  auto client = net::Client::build(std::move(o));
  if (!client) throw std::runtime_error(client.error().message);
  return std::move(*client);
}

}  // namespace wendral::local_mcp

namespace wendral::local_mcp {

// 2000 ms gives "2s", 1500 ms gives "1500ms", and zero gives "0s".
std::string seconds_text(net::Millis d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + "s";
  return std::to_string(d.count()) + "ms";
}

std::string status_line(int status) { return fmt::format("{} {}", status, net::reason_phrase(status)); }

}  // namespace wendral::local_mcp
