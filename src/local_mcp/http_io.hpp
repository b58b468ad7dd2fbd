// The local MCP code's one door to the HTTP layer: every call answers a value
// or the layer's typed error, never an exception.
#pragma once
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "net/http.hpp"

namespace wendral::local_mcp {

template <class T>
using HttpResult = Result<T, net::Error>;

rt::awaitable<HttpResult<net::ResponseStream>> http_open(const net::Client& client, net::Request request);
rt::awaitable<HttpResult<std::optional<std::string>>> http_next_chunk(net::ResponseStream& stream);
rt::awaitable<HttpResult<std::string>> http_read_all(net::ResponseStream& stream, std::size_t cap);

// The local MCP HTTP client: its user agent ends in " local-mcp", it follows
// no redirects (a 3xx is an answer) and decodes no content coding, so what a
// server sends is what its caller sees.
struct LocalHttpTuning {
  net::Millis connect_timeout{10'000};
  net::Millis read_idle_timeout{120'000};
  std::vector<std::string> resolve;  // test seam
};
// Throws std::runtime_error when the client cannot be built (no transfer engine).
net::Client build_local_mcp_client(const LocalHttpTuning& tuning = {});

// "404 Not Found": the status and its standard reason phrase
// ("<unknown status code>" for a code without one).
std::string status_line(int status);

// "15s" for whole seconds, else "250ms" (time limits in messages).
std::string seconds_text(net::Millis d);

}  // namespace wendral::local_mcp
