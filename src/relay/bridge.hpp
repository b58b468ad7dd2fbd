// The local bridge for legacy servers: the cloud speaks Streamable HTTP to
// every server; for a server that only speaks HTTP with server-sent events
// the device plays the Streamable HTTP server itself and passes each
// JSON-RPC request on over one MCP client session per server, opened over
// the legacy transport.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/records.hpp"
#include "net/http.hpp"

namespace wendral::relay {

using local_mcp::HeaderPairs;

struct BridgeRequest {
  std::string server_id;
  std::string server_url;
  HeaderPairs custom_headers;
  std::optional<std::string> bearer;
  std::string method;  // upper case
  HeaderPairs headers;  // as relayed
  std::optional<std::string> body;
};

struct BridgeReply {
  std::uint16_t status = 200;
  HeaderPairs headers;
  std::string body;
};

struct BridgeError {
  enum class Kind { unreachable, unauthorized, failed };
  Kind kind = Kind::failed;
  std::string message;
};

struct BridgeTuning {
  std::chrono::milliseconds call_limit{120'000};
  std::chrono::milliseconds endpoint_wait{15'000};
  std::chrono::milliseconds post_timeout{30'000};
};

class Bridge {
 public:
  Bridge(net::Client http, BridgeTuning tuning = {});
  ~Bridge();

  rt::awaitable<Result<BridgeReply, BridgeError>> dispatch(BridgeRequest request);
  // Removes the server's session and closes its client, waiting for it.
  rt::awaitable<void> close_session_for(std::string server_id);

  struct Session;

 private:
  std::shared_ptr<Session> session_for(const std::string& server_id);
  net::Client http_;
  BridgeTuning tuning_;
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> sessions_;
};

// ---- pieces with no I/O ---------------------------------------------------------

// The first "mcp-session-id" of the relayed headers (name in any case).
std::optional<std::string> find_session_header(const HeaderPairs& headers);
// The id and method of a request (an object with a text method and an id
// that is not null).
std::optional<std::pair<Json, std::string>> request_id_and_method(const Json& message);
// {"jsonrpc":"2.0","id":..,"error":{"code":..,"message":..}} (sorted keys).
Json jsonrpc_error_reply(const Json& id, int code, std::string message);

}  // namespace wendral::relay
