// Probing a local MCP server: which transport works (in the order the user's
// choice and the URL suggest), the handshake, the server's name and version
// and every page of its tools, each attempt bounded by its own deadline.
// A probe stores nothing; its caller turns the result into the record.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_mcp/mcp_session.hpp"
#include "local_mcp/records.hpp"
#include "local_mcp/sse_transport.hpp"
#include "net/http.hpp"

namespace wendral::local_mcp {

enum class TransportChoice { automatic = 0, streamable_http = 1, sse = 2 };

// Time limits; tests shorten them.
struct ProbeTuning {
  net::Millis attempt_deadline{20'000};
  net::Millis endpoint_wait{15'000};
  net::Millis post_timeout{30'000};
};

struct ProbeOutcome {
  std::string server_name;
  std::string server_version;
  std::vector<ToolSummary> tools;
  Transport transport = Transport::streamable_http;
};

struct ProbeRequest {
  net::Client client;
  std::string url;
  std::optional<std::string> token;
  HeaderPairs headers;
  TransportChoice choice = TransportChoice::automatic;
};

// The transports to try, in order: the chosen one alone, or for automatic
// the legacy one first when the URL's path ends in "/sse".
std::vector<Transport> candidate_order(TransportChoice choice, std::string_view url);

// What a failed streamable handshake means for the user.
ProbeFailure classify_handshake_failure(const mcp::InitError& e);

// (No default arguments on coroutines here: g++ 12 destroys a defaulted
// class-type argument of a co_await expression twice.)
rt::awaitable<Result<ProbeOutcome, ProbeFailure>> probe_server(ProbeRequest request, ProbeTuning tuning);

}  // namespace wendral::local_mcp
