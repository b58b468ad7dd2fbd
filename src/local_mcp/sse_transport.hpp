// The legacy MCP transport, HTTP with server-sent events: one long GET event
// stream on which the server first names (event "endpoint") where messages
// are POSTed, then delivers its own messages as "message" events. A POST
// writer and an event reader run as tasks of their own between two queues.
// Unlike a bare pipe, a failed or refused POST ends the session at once: the
// next receive answers that transport error instead of waiting forever.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_mcp/abort_signal.hpp"
#include "local_mcp/async_queue.hpp"
#include "local_mcp/mcp_session.hpp"
#include "local_mcp/records.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace wendral::local_mcp {

// Why connecting to or probing a server failed.
struct ProbeFailure {
  enum class Kind { sign_in_required, unreachable, failed };
  Kind kind = Kind::failed;
  std::optional<std::string> www_authenticate;  // sign_in_required
  std::string text;                             // unreachable, failed

  static ProbeFailure sign_in(std::optional<std::string> w) { return {Kind::sign_in_required, std::move(w), {}}; }
  static ProbeFailure unreachable(std::string t) { return {Kind::unreachable, std::nullopt, std::move(t)}; }
  static ProbeFailure failed(std::string t) { return {Kind::failed, std::nullopt, std::move(t)}; }
  // "sign-in required", "server unreachable: {}", or the text itself.
  std::string display() const;
  bool operator==(const ProbeFailure&) const = default;
};

// The endpoint named by an "endpoint" event, resolved against the server URL
// and held to the server's origin; the failure text otherwise.
Result<net::Url, std::string> resolve_endpoint(std::string_view event_data, const net::Url& server);

struct LegacyConfig {
  net::Client client;
  std::string url;
  std::optional<std::string> bearer;
  HeaderPairs headers;                 // sent as given, repeats included
  std::shared_ptr<AbortSignal> abort;  // null: never aborted from outside
  net::Millis endpoint_wait{15'000};
  net::Millis post_timeout{30'000};
};

// "sse transport closed": a hand-over to a sink whose writer has ended.
inline constexpr std::string_view kSseSinkClosed = "sse transport closed";

class LegacySseTransport : public mcp::ClientTransport {
 public:
  struct Shared;
  explicit LegacySseTransport(std::shared_ptr<Shared> shared);
  ~LegacySseTransport() override;

  rt::awaitable<Result<Unit, mcp::TransportError>> send(Json message) override;
  rt::awaitable<Result<Json, mcp::TransportError>> receive() override;
  rt::awaitable<void> close() override;

  const net::Url& endpoint() const;

 private:
  std::shared_ptr<Shared> s_;
};

// Opens the event stream and waits (at most `endpoint_wait`) for the
// endpoint; then starts the reader and the writer.
rt::awaitable<Result<std::unique_ptr<LegacySseTransport>, ProbeFailure>> legacy_sse_connect(LegacyConfig config);

}  // namespace wendral::local_mcp
