// gateway_request and the request helpers every cloud caller shares.
#include "gateway/request.hpp"

#include <fmt/format.h>

#include "core/json_read.hpp"
#include "gateway/encoding.hpp"

namespace wendral::gateway {

// Carries one call to the cloud from method, path and optional JSON body to a JSON value or a
// GatewayError. gateway_request takes the host's origin, client and token from the state and
// passes them to gateway_call, which checks its input, sends, and sorts the answer by status and
// then content type. The small helpers keep header, body and error handling the same for other
// callers.
GatewayError gateway_error_from_http(const net::Error& e) { return GatewayError::network(e.message); }

// The check comes before the header is set, so a refused token leaves the request unchanged. The
// message does not quote the token.
Result<Unit> add_bearer_header(net::Request& request, const std::string& token) {
  if (!is_valid_token(token))
    return GatewayError::invalid_argument("bearer token holds a line break or another control character");
  request.headers.set("Authorization", "Bearer " + token);
  return Unit{};
}

// A failed read gives empty text, so a caller reporting an http status can still report it.
rt::awaitable<std::string> read_text_or_empty(net::ResponseStream& stream) {
  auto body = co_await stream.read_all();
  co_return body ? utf8_lossy(*body) : std::string();
}

std::optional<Json> parse_answer_json(std::string_view text, std::string* error) {
  auto v = json::read_sorted(text);
  if (v) return std::move(v.value());
  if (error) *error = std::move(v.error().message);
  return std::nullopt;
}

std::string content_type_text(const net::HeaderList& headers) {
  auto v = headers.get("content-type");
  // A missing or unreadable type becomes empty text, which gateway_call treats as not JSON.
  if (!v || !is_visible_ascii(*v)) return {};
  return *v;
}

std::string join_origin_path(std::string_view origin, std::string_view path) {
  std::string url(origin);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

// Parameters are taken by value because a coroutine can outlive its caller's temporaries across a
// suspension.
rt::awaitable<Result<Json>> gateway_call(std::string origin, net::Client client, std::optional<std::string> token,
                                         std::string method, std::string path, std::optional<Json> body,
                                         Millis timeout, std::size_t max_answer_bytes) {
  if (!net::is_token(method))
    co_return GatewayError::invalid_argument(fmt::format("invalid http method '{}': {}", method, "invalid HTTP method"));
  std::string joined = join_origin_path(origin, path);
  auto parsed = net::parse_url(joined);
  if (!parsed) co_return GatewayError::network(fmt::format("builder error for url ({}): {}", joined, parsed.error()));
  net::Request req;
  req.method = method;
  req.url = *parsed;
  req.timeout = timeout;
  req.max_body = max_answer_bytes;
  if (token) {
    auto r = add_bearer_header(req, *token);
    if (!r) co_return r.error();
  }
  // A JSON null counts as no body, so neither Content-Type nor content is set for it.
  if (body && !body->is_null()) {
    req.headers.set("Content-Type", "application/json");
    // dump can throw; the failure becomes an error value here instead of leaving the coroutine.
    try {
      req.body = body->dump();
    } catch (const std::exception& e) {
      co_return GatewayError::invalid_argument(fmt::format("request body cannot be written: {}", e.what()));
    }
  }
  // An empty body keeps the HTTP layer from adding a form Content-Type to a
  // bodiless POST; the wire carries no body either way.
  if (!req.body && method == "POST") req.body.emplace();
  // Read to its end at once: one of the pooled, bounded connections, so a
  // burst of calls queues for them instead of opening a connection each.
  auto opened = co_await client.open_pooled(std::move(req));
  if (!opened) co_return gateway_error_from_http(opened.error());
  net::ResponseStream& stream = *opened;
  int status = stream.status();
  // 204 means no content, so it answers null before any content type or body is looked at.
  if (status == 204) co_return Json(nullptr);
  std::string ct = content_type_text(stream.headers());
  if (status < 200 || status > 299) {
    std::string text = co_await read_text_or_empty(stream);
    co_return GatewayError::http(static_cast<std::uint16_t>(status), std::move(text));
  }
  // The 16 characters are compared as a prefix, which lets "application/json; charset=utf-8"
  // through.
  if (ct.size() >= 16 && ct.compare(0, 16, "application/json") == 0) {
    auto text = co_await stream.read_all();
    if (!text) co_return gateway_error_from_http(text.error());
    std::string why;
    auto v = parse_answer_json(*text, &why);
    if (!v) co_return GatewayError::network(fmt::format("error decoding response body: {}", why));
    co_return std::move(*v);
  }
  // Every other 2xx answer is handed on as a JSON string, its malformed UTF-8 repaired.
  std::string text = co_await read_text_or_empty(stream);
  co_return Json(std::move(text));
}

rt::awaitable<Result<Json>> gateway_request(const GatewayState& state, GatewayHost host, std::string method,
                                            std::string path, std::optional<Json> body) {
  // Working from a copy means no state lock is held while the network call waits.
  auto copy = state.copy_for(host);  // locks released on return
  if (!copy) co_return copy.error();
  co_return co_await gateway_call(std::move(copy->upstream.origin), std::move(copy->upstream.client),
                                  std::move(copy->token), std::move(method), std::move(path), std::move(body),
                                  state.config().tuning.request_timeout, state.config().tuning.max_answer_bytes);
}

}  // namespace wendral::gateway
