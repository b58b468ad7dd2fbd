// Answering one relayed HTTP request: find the local server, check path,
// method and body, merge the headers, add the credential, send it to the
// server (or to the local bridge for legacy servers) and stream the answer
// back as http_response, http_body and http_end frames, or one http_error.
#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "core/runtime.hpp"
#include "local_mcp/abort_signal.hpp"
#include "net/http.hpp"
#include "relay/bridge.hpp"
#include "relay/credentials.hpp"
#include "relay/frames.hpp"
#include "relay/outgoing.hpp"

namespace wendral::local_mcp {
class LocalMcpState;
}

namespace wendral::relay {

inline constexpr std::size_t kBodyChunk = 262'144;

// One relay socket's side shared with its request tasks.
struct SocketShared {
  SocketShared(boost::asio::any_io_executor ex, std::string org, std::size_t budget, int permits, int stream_permits)
      : out(ex, budget), permits(ex, permits, stream_permits), org_id(std::move(org)) {}
  OutgoingQueue out;
  RequestPermits permits;
  const std::string org_id;

  // The connection ids announced on this socket (hello, updates).
  void set_announced(std::set<std::string> ids);
  bool announced(std::string_view connection_id) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string, std::less<>> announced_;
};

// One request task as the socket sees it: abort it, see whether it ended.
struct RequestHandle {
  std::shared_ptr<local_mcp::AbortSignal> abort = local_mcp::AbortSignal::make();
  std::mutex gate;  // orders the task's last frame against a cancel's
  std::atomic<bool> answered{false};  // its last frame (http_end, http_error) is queued; set under `gate`
  std::atomic<bool> done{false};      // the task has ended
};

struct RequestContext {
  std::shared_ptr<local_mcp::LocalMcpState> state;
  RelayCredentials credentials;
  std::shared_ptr<Bridge> bridge;
  std::shared_ptr<SocketShared> socket;
  std::shared_ptr<RequestHandle> handle;
};

// The task body of one relayed request: a permit, then the answer.
rt::awaitable<void> relay_request_task(RequestContext ctx, s2c::HttpRequest request);

// ---- the rules, pure -----------------------------------------------------------

// "/" and the non-empty segments, "." and ".." dropped (not resolved).
std::string normalize_path(std::string_view path);
// The relayed headers that may pass (and none named in their own
// Connection header), then the server's custom headers, each replacing
// every relayed one of its name; "authorization" is never taken from either.
HeaderPairs merge_forward_headers(const HeaderPairs& relayed, const HeaderPairs& custom);
// Refused beside the forwardable-header rule for relayed requests: headers
// that would let the relay speak for a proxy or change the exchange.
bool relayed_header_refused(std::string_view name);
// "server_unreachable" for connection failures and time-outs, else
// "upstream_error".
std::string classify_upstream_error(const net::Error& e);
bool returnable_response_header(std::string_view name);
HeaderPairs response_header_pairs(const net::HeaderList& headers);

}  // namespace wendral::relay
