// The relay socket's frames: one JSON object per WebSocket text message.
// C2S is what the device writes (compact, "type" then "v" then the members
// in a fixed order), S2C what it reads (members in any order, unknown ones
// skipped, a known one given twice refused), HostedConnection one announced
// server, TicketReply the cloud's answer to the ticket request.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "local_mcp/records.hpp"

namespace wendral::relay {

using local_mcp::HeaderPairs;

inline constexpr std::uint8_t kProtocolVersion = 1;
// The keepalive ping: the C2S form of {"type":"ping"} (21 characters).
inline constexpr std::string_view kKeepalivePing = R"({"type":"ping","v":1})";

struct HostedConnection {
  std::string connection_id;
  std::string token;
  bool operator==(const HostedConnection&) const = default;
};

namespace c2s {
struct Hello {
  std::string device_id;
  std::vector<HostedConnection> connections;
  std::string app_version;
};
struct ConnectionsUpdate {
  std::vector<HostedConnection> connections;
};
struct HttpResponse {
  std::string request_id;
  std::uint16_t status = 0;
  HeaderPairs headers;
};
struct HttpBody {
  std::string request_id;
  std::string data;  // base64
};
struct HttpEnd {
  std::string request_id;
};
struct HttpError {
  std::string request_id;
  std::string code;
  std::string message;
};
struct Pong {};
}  // namespace c2s
using C2S = std::variant<c2s::Hello, c2s::ConnectionsUpdate, c2s::HttpResponse, c2s::HttpBody, c2s::HttpEnd,
                         c2s::HttpError, c2s::Pong>;

namespace s2c {
struct HttpRequest {
  std::string request_id;
  std::string connection_id;
  std::string method;
  std::string path;
  HeaderPairs headers;
  std::optional<std::string> body;  // base64
};
struct Cancel {
  std::string request_id;
};
struct Ping {};
struct HelloAck {
  std::vector<std::string> hosted;
};
struct ConnectionRevoked {
  std::string connection_id;
};
struct Pong {};
}  // namespace s2c
using S2C = std::variant<s2c::HttpRequest, s2c::Cancel, s2c::Ping, s2c::HelloAck, s2c::ConnectionRevoked, s2c::Pong>;

struct TicketReply {
  std::string ticket;
  std::string relay_url;
};

std::string encode_c2s(const C2S& frame);
// The text of C2S::HttpBody for the base64 of `raw`, written in one pass.
std::string encode_http_body(std::string_view request_id, std::string_view raw);
// One received text message; the error is a one-line description.
Result<S2C, std::string> parse_s2c(std::string_view text);

std::optional<HostedConnection> hosted_connection_of(const local_mcp::ServerRecord& r);
Result<TicketReply, std::string> read_ticket_reply(const Json& value);

}  // namespace wendral::relay
