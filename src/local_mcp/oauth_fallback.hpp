// The program's own second look for a server's authorization server, for
// when the OAuth client found nothing and could only guess: the server's
// protected-resource documents (the challenge's, path-aware, root), the
// authorization servers they advertise, and their metadata at the
// well-known locations (path-aware first). Only the server's own host, this
// machine and the server's own private network are asked; the first usable
// metadata wins. It never fails: every problem moves on to the next
// candidate.
#pragma once
#include <optional>
#include <string>

#include "core/runtime.hpp"
#include "local_mcp/records.hpp"
#include "net/http.hpp"
#include "net/url.hpp"

namespace wendral::local_mcp {

struct FallbackTuning {
  net::Millis connect_timeout{5'000};
  net::Millis request_timeout{10'000};
  std::vector<std::string> resolve;  // test seam of the HTTP client
};

rt::awaitable<std::optional<AuthServerMetadata>> discover_fallback_metadata(net::Url server,
                                                                            std::optional<std::string> www_authenticate,
                                                                            FallbackTuning tuning);

}  // namespace wendral::local_mcp
