// Which header names may travel from outside (a server's custom headers, a
// relayed request) to a local MCP server: hop-by-hop and framing headers,
// the host, credentials and the cloud's own headers never do.
#pragma once
#include <ranges>
#include <string_view>

#include "local_mcp/records.hpp"

namespace wendral::local_mcp {

// True when `name` may be customised for or forwarded to a local server.
// Only ASCII A-Z are folded before the comparison.
bool forwardable_header(std::string_view name);

// The pairs of `list` whose names pass, in order, lazily; `list` must outlive
// the view.
inline auto forwardable_headers_iter(const HeaderPairs& list) {
  return list | std::views::filter([](const auto& p) { return forwardable_header(p.first); });
}

}  // namespace wendral::local_mcp
