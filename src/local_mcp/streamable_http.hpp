// The MCP streamable-HTTP client transport: every message is a POST to the
// server's endpoint, answered with JSON or with an event stream that carries
// the answer; the session id the server hands out with the initialize
// answer and the negotiated protocol version travel on every later request;
// closing sends DELETE for that session.
#pragma once
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "local_mcp/abort_signal.hpp"
#include "local_mcp/mcp_session.hpp"
#include "local_mcp/records.hpp"
#include "net/http.hpp"

namespace wendral::local_mcp {

inline constexpr std::size_t kMaxAnswerBytes = 64u << 20;

// The custom headers as this transport sends them: names must be RFC 9110
// tokens (folded to lower case), values field values; a later pair of the
// same name replaces an earlier one. On failure the probe's text:
// "bad header name `{}`: invalid HTTP header name" or
// "bad header value for `{}`: failed to parse header value".
Result<HeaderPairs, std::string> streamable_header_map(const HeaderPairs& pairs);

struct StreamableConfig {
  net::Client client;
  net::Url url;
  std::optional<std::string> bearer;
  HeaderPairs headers;  // from streamable_header_map
  std::shared_ptr<AbortSignal> abort;  // null: never aborted from outside
};

class StreamableHttpTransport : public mcp::ClientTransport {
 public:
  explicit StreamableHttpTransport(StreamableConfig config);
  ~StreamableHttpTransport() override;

  rt::awaitable<Result<Unit, mcp::TransportError>> send(Json message) override;
  rt::awaitable<Result<Json, mcp::TransportError>> receive() override;
  rt::awaitable<void> close() override;
  void set_protocol_version(std::string v) override { protocol_version_ = std::move(v); }

  const std::optional<std::string>& session_id() const { return session_id_; }

 private:
  net::Request base_request(std::string method) const;
  rt::awaitable<Result<Unit, mcp::TransportError>> read_event_stream(net::ResponseStream& stream,
                                                                      const std::optional<Json>& wanted_id);

  StreamableConfig cfg_;
  net::CancelToken cancel_;
  AbortSignal::Registration abort_hook_;
  std::optional<std::string> session_id_;
  std::optional<std::string> protocol_version_;
  std::deque<Json> inbox_;
  bool closed_ = false;
};

// The transport's view of an HTTP-layer failure.
mcp::TransportError transport_error_of(const net::Error& e);

}  // namespace wendral::local_mcp
