// local_mcp_api_call and ApiError: the cloud API as local servers and the
// relay use it.
#include "local_mcp/cloud_api.hpp"

#include <fmt/format.h>

#include "gateway/request.hpp"
#include "local_mcp/json_read.hpp"

namespace wendral::local_mcp {

// Sends one request with the signed-in session and returns either the reply's payload or an
// ApiError. local_mcp_api_call copies origin, client and token from the gateway state, awaits the
// call and passes a failure to api_error_of, which sorts it by kind and reads the error body.
// display() later turns the result into text, adding code and status for HTTP failures.
std::string ApiError::display() const {
  switch (kind) {
    case Kind::not_signed_in: return "not signed in yet";
    case Kind::http:
      if (code) return fmt::format("{} ({}, http {})", message, *code, status);
      return fmt::format("{} (http {})", message, status);
    case Kind::gateway: return message;
  }
  return message;
}

ApiError api_error_of(const gateway::GatewayError& e) {
  using K = gateway::GatewayError::Kind;
  if (e.kind == K::not_initialized) return ApiError::not_signed_in();
  if (e.kind != K::http) return ApiError{ApiError::Kind::gateway, e.display(), std::nullopt, 0};
  // This message stands unless the body supplies its own; code and message are taken
  // independently, so a body with just a code keeps the default text.
  ApiError out{ApiError::Kind::http, fmt::format("request failed with http {}", e.status), std::nullopt, e.status};
  std::string why;
  auto body = read_json(e.body, JsonReadOptions{}, &why);
  if (!body || !body->is_object()) return out;
  const Json* obj = &*body;
  // Both {"error":{"code":...}} and a flat {"code":...} are read. An "error" that is not an object
  // ends the search, even if a code sits beside it.
  if (auto it = body->find("error"); it != body->end()) obj = &*it;
  if (!obj->is_object()) return out;
  if (auto c = obj->find("code"); c != obj->end() && c->is_string()) out.code = c->get<std::string>();
  if (auto m = obj->find("message"); m != obj->end() && m->is_string()) out.message = m->get<std::string>();
  return out;
}

rt::awaitable<Result<Json, ApiError>> local_mcp_api_call(const gateway::GatewayState& gateway, std::string method,
                                                        std::string path, std::optional<Json> body) {
  // Both slots are copied under their read locks and let go before the
  // request; an empty token text still counts as a token.
  auto copy = gateway.copy_for(gateway::GatewayHost::api);
  if (!copy || !copy->token) co_return err(ApiError::not_signed_in());
  auto r = co_await gateway::gateway_call(std::move(copy->upstream.origin), std::move(copy->upstream.client),
                                          std::move(copy->token), std::move(method), std::move(path),
                                          std::move(body), gateway.config().tuning.request_timeout);
  if (!r) co_return err(api_error_of(r.error()));
  Json v = std::move(r.value());
  if (v.is_object()) {
    if (auto it = v.find("data"); it != v.end()) {
      // Moved into its own variable because the iterator points into v. A "data" of null counts as
      // present and is returned as null; an object without "data" is returned whole.
      Json d = std::move(*it);
      co_return d;
    }
  }
  co_return v;
}

}  // namespace wendral::local_mcp
