// The cloud API calls made for local servers and the relay: one routine that
// borrows the gateway's signed-in session, unwraps the "data" envelope and
// keeps the cloud's error code apart from its message.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "gateway/error.hpp"
#include "gateway/state.hpp"

namespace wendral::local_mcp {

struct ApiError {
  enum class Kind { not_signed_in, http, gateway };
  Kind kind = Kind::not_signed_in;
  std::string message;              // http: the cloud's message; gateway: the display text
  std::optional<std::string> code;  // http
  std::uint16_t status = 0;         // http

  static ApiError not_signed_in() { return {}; }
  // "not signed in yet", "{} (http {})", "{} ({}, http {})" or the text.
  std::string display() const;
};

// The ApiError of a failed gateway call (the cloud's error body read).
ApiError api_error_of(const gateway::GatewayError& e);

// `method` to `path` on the API origin with the session's bearer token.
rt::awaitable<Result<Json, ApiError>> local_mcp_api_call(const gateway::GatewayState& gateway, std::string method,
                                                        std::string path, std::optional<Json> body);

}  // namespace wendral::local_mcp
