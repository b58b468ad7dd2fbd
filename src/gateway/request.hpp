// gateway_request and gateway_call: one JSON request through an upstream
// client with the bearer token, one answer as a JSON value. Also the request
// helpers every cloud caller shares.
#pragma once
#include <optional>
#include <string>

#include "gateway/state.hpp"

namespace wendral::gateway {

// Every failure of the HTTP layer is a network error with its description.
GatewayError gateway_error_from_http(const net::Error& e);
// Sets "Authorization: Bearer <token>"; a token that is not a valid header
// value is refused (nothing is sent).
Result<Unit> add_bearer_header(net::Request& request, const std::string& token);
// The rest of a body as text, invalid UTF-8 replaced; "" when it cannot be
// read (used to fill http {body}).
rt::awaitable<std::string> read_text_or_empty(net::ResponseStream& stream);
// A parsed JSON answer, members of every object sorted by name and the last
// of a repeated name kept; nothing when the text is not one JSON value or
// nests deeper than the reader's cap.
std::optional<Json> parse_answer_json(std::string_view text, std::string* error);
// The "Content-Type" value as text; "" when absent or not visible ASCII.
std::string content_type_text(const net::HeaderList& headers);

// Joins origin and path: directly when the path begins with "/", else with
// one "/" between.
std::string join_origin_path(std::string_view origin, std::string_view path);

rt::awaitable<Result<Json>> gateway_call(std::string origin, net::Client client, std::optional<std::string> token,
                                         std::string method, std::string path, std::optional<Json> body,
                                         Millis timeout = Millis(30'000),
                                         std::size_t max_answer_bytes = GatewayTuning{}.max_answer_bytes);

rt::awaitable<Result<Json>> gateway_request(const GatewayState& state, GatewayHost host, std::string method,
                                            std::string path, std::optional<Json> body);

}  // namespace wendral::gateway
