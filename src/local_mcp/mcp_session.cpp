// The JSON-RPC 2.0 client session: handshake, version negotiation, requests.
#include "local_mcp/mcp_session.hpp"

#include <fmt/format.h>

#include "core/json_writer.hpp"

namespace wendral::local_mcp::mcp {

// Speaks JSON-RPC as a client over a ClientTransport. initialize() sends the first request, checks
// the answer, settles the version and announces itself before it hands out a session. After that
// request() and list_tools_page() go through exchange(), which reads messages one at a time until
// one carries its id, answering the server's own requests on the way. Since exchange() drops
// answers with other ids, calls on one session must not overlap, or one would discard what the
// other waits for. A version is accepted here on an exact match with the supported list.
std::optional<std::string> negotiate_protocol_version(std::string_view server_version) {
  for (auto v : kSupportedProtocolVersions)
    if (v == server_version) return std::string(v);
  return std::nullopt;
}

// The id may be null here, unlike in is_request(). A message with both `result` and `error` passes
// too, so callers test for `error` first.
bool is_response(const Json& m) {
  return m.is_object() && m.contains("id") && (m.contains("result") || m.contains("error")) && !m.contains("method");
}
bool is_request(const Json& m) {
  return m.is_object() && m.contains("method") && m["method"].is_string() && m.contains("id") && !m["id"].is_null();
}
// Differs from a request by the id alone: {"method":"x","id":1} is a request, while the same with
// a null id or none is a notification.
bool is_notification(const Json& m) {
  return m.is_object() && m.contains("method") && m["method"].is_string() && (!m.contains("id") || m["id"].is_null());
}

// All or nothing: one bad element rejects the whole batch, and so does an empty array. A single
// object comes back as a list of one.
std::optional<std::vector<Json>> split_messages(Json v) {
  std::vector<Json> out;
  auto ok = [](const Json& m) {
    if (!m.is_object()) return false;
    auto rpc = m.find("jsonrpc");
    if (rpc == m.end() || *rpc != "2.0") return false;
    return is_response(m) || is_request(m) || is_notification(m);
  };
  if (v.is_array()) {
    if (v.empty()) return std::nullopt;
    for (auto& m : v) {
      if (!ok(m)) return std::nullopt;
      out.push_back(std::move(m));
    }
    return out;
  }
  if (!ok(v)) return std::nullopt;
  out.push_back(std::move(v));
  return out;
}

// {"code":-32601,"message":"Method not found"} becomes "-32601: Method not found". A missing code
// shows as "?", a missing or non-string message as nothing, and a value that is no object is
// dumped whole.
std::string jsonrpc_error_text(const Json& error) {
  if (!error.is_object()) return json::dump(error);
  std::string code = error.contains("code") ? json::dump(error["code"]) : "?";
  std::string message = error.contains("message") && error["message"].is_string()
                            ? error["message"].get<std::string>()
                            : std::string();
  std::string text = fmt::format("{}: {}", code, message);
  if (auto d = error.find("data"); d != error.end() && !d->is_null()) text += ", data: " + json::dump(*d);
  return text;
}

namespace {
// Keeps at most 300 bytes of the dump plus "...", so a large message cannot flood an error text.
std::string brief(const Json& m) {
  std::string s = json::dump(m);
  if (s.size() > 300) {
    s.resize(300);
    s += "...";
  }
  return s;
}

// `step` completes the sentence "when ...". Cancellation gets its own kind so that callers can
// tell it from a broken transport.
InitError transport_failure(const TransportError& e, std::string_view step) {
  if (e.kind == TransportError::Kind::cancelled) return {InitError::Kind::cancelled, "Cancelled", e};
  return {InitError::Kind::transport, fmt::format("Send message error {}, when {}", e.display(), step), e};
}

// `sending` matters only if the transport was not already closed. Other receive failures are
// reported as closed as well, with the cause kept in the text and in the attached error.
RequestError request_failure(const TransportError& e, bool sending) {
  if (e.kind == TransportError::Kind::closed) return {RequestError::Kind::closed, "Transport closed", e, std::nullopt};
  if (sending) return {RequestError::Kind::send, fmt::format("Transport send error: {}", e.display()), e, std::nullopt};
  return {RequestError::Kind::closed, fmt::format("Transport closed: {}", e.display()), e, std::nullopt};
}
}  // namespace

// The session is handed out after the last step succeeds; on an earlier return it is destroyed
// together with the transport it owns.
rt::awaitable<Result<std::unique_ptr<ClientSession>, InitError>> ClientSession::initialize(
    std::unique_ptr<ClientTransport> transport) {
  const ClientInfo info;
  std::unique_ptr<ClientSession> s(new ClientSession(std::move(transport)));
  Json id = s->next_id_++;
  Json req = {{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "initialize"},
              {"params",
               {{"protocolVersion", std::string(kLatestProtocolVersion)},
                {"capabilities", Json::object()},
                {"clientInfo", {{"name", info.name}, {"version", info.version}}}}}};
  auto sent = co_await s->transport_->send(std::move(req));
  if (!sent) co_return transport_failure(sent.error(), "send initialize request");

  // Reads exactly one message: unlike in exchange(), a notification or a ping arriving before the
  // answer fails the handshake.
  auto got = co_await s->transport_->receive();
  if (!got) {
    const auto& e = got.error();
    if (e.kind == TransportError::Kind::closed)
      co_return InitError{InitError::Kind::closed, fmt::format("connection closed: {}", e.display()), e};
    co_return transport_failure(e, "receive initialize response");
  }
  const Json& m = got.value();
  if (!is_response(m))
    co_return InitError{InitError::Kind::unexpected_message,
                        fmt::format("expect initialized response, but received: {}", brief(m)), std::nullopt};
  if (m.contains("error")) {
    // An error may carry another id, such as null when the server could not read the request's,
    // and is then reported apart from a refusal of this request.
    if (m["id"] != id)
      co_return InitError{InitError::Kind::uncorrelated_error,
                          fmt::format("uncorrelated error response: expected id {}, error response carried {}",
                                      json::dump(id), json::dump(m["id"])),
                          std::nullopt};
    co_return InitError{InitError::Kind::jsonrpc_error, fmt::format("JSON-RPC error: {}", jsonrpc_error_text(m["error"])),
                        std::nullopt};
  }
  if (m["id"] != id)
    co_return InitError{InitError::Kind::id_conflict,
                        fmt::format("conflict initialized response id: expected {}, got {}", json::dump(id),
                                    json::dump(m["id"])),
                        std::nullopt};
  // Present at this point: is_response() demands `result` or `error`, and `error` was ruled out
  // above.
  const Json& result = m["result"];
  if (!result.is_object() || !result.contains("protocolVersion") || !result["protocolVersion"].is_string())
    co_return InitError{InitError::Kind::unexpected_result,
                        fmt::format("expect initialized result, but received: {}", brief(result)), std::nullopt};
  std::string server_version = result["protocolVersion"].get<std::string>();
  // The server may answer with another version than the one offered; any supported one is taken.
  auto version = negotiate_protocol_version(server_version);
  if (!version)
    co_return InitError{InitError::Kind::no_version,
                        fmt::format("no compatible protocol version (client: {}, server: {})", kLatestProtocolVersion,
                                    server_version),
                        std::nullopt};
  s->init_result_ = result;
  s->version_ = *version;
  // Set before the notification below, so the transport knows the agreed version when it sends it.
  s->transport_->set_protocol_version(*version);

  Json note = {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}};
  auto noted = co_await s->transport_->send(std::move(note));
  if (!noted) co_return transport_failure(noted.error(), "send initialized notification");
  co_return std::move(s);
}

// `m` belongs to the caller and must outlive the awaited send. A failed send is ignored, and
// exchange() goes on to its next receive.
rt::awaitable<void> ClientSession::answer_server_request(const Json& m) {
  Json reply = {{"jsonrpc", "2.0"}, {"id", m["id"]}};
  if (m["method"] == "ping")
    reply["result"] = Json::object();
  else
    reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
  (void)co_await transport_->send(std::move(reply));
}

rt::awaitable<Result<Json, RequestError>> ClientSession::request(std::string method, Json params) {
  auto m = co_await exchange(std::move(method), std::move(params));
  if (!m) co_return std::move(m.error());
  // exchange() turns error answers into a RequestError, so a message that gets here has a
  // `result`.
  co_return std::move(m.value()["result"]);
}

rt::awaitable<Result<ToolsPage, RequestError>> ClientSession::list_tools_page(std::optional<std::string> cursor) {
  Json params = Json::object();
  if (cursor) params["cursor"] = std::move(*cursor);
  // Lets the transport read tool pages straight into `pages_`. It is switched off again right
  // after the exchange, before the error check, so a failed listing does not leave it on for later
  // requests.
  transport_->read_results_into(&pages_);
  std::string method = "tools/list";  // named: no temporary in a co_await (g++ 12 destroys those twice)
  auto m = co_await exchange(std::move(method), std::move(params));
  transport_->read_results_into(nullptr);
  if (!m) co_return std::move(m.error());
  Json& result = m.value()["result"];
  // An index means that the page already lies in `pages_`. It is moved out and an empty page left
  // in its place; an index past the end gives an empty page. Otherwise the result is plain JSON
  // and is converted below.
  if (auto k = page_index(result)) {
    if (*k >= pages_.size()) co_return ToolsPage{};
    co_return std::exchange(pages_[*k], ToolsPage{});
  }
  co_return tools_page_of(std::move(result));
}

rt::awaitable<Result<Json, RequestError>> ClientSession::exchange(std::string method, Json params) {
  if (closed_) co_return RequestError{RequestError::Kind::closed, "Transport closed", std::nullopt, std::nullopt};
  // Ids come from the counter that initialize() started, so no two requests of a session share
  // one.
  Json id = next_id_++;
  Json req = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null params leave the member out, whereas an empty object is sent as {}.
  if (!params.is_null()) req["params"] = std::move(params);
  auto sent = co_await transport_->send(std::move(req));
  if (!sent) co_return request_failure(sent.error(), true);
  for (;;) {
    auto got = co_await transport_->receive();
    if (!got) co_return request_failure(got.error(), false);
    Json& m = got.value();
    if (is_response(m)) {
      // If the request with id 3 was given up and id 4 is now waiting, the answer to 3 is skipped
      // here.
      if (m["id"] != id) continue;  // a late answer to an earlier request
      if (m.contains("error"))
        co_return RequestError{RequestError::Kind::jsonrpc, fmt::format("Mcp error: {}", jsonrpc_error_text(m["error"])),
                               std::nullopt, m["error"]};
      co_return std::move(m);
    }
    // Answered while waiting, because a server may hold back its result until its own request has
    // a reply.
    if (is_request(m)) co_await answer_server_request(m);
    // Notifications carry nothing a request waits for.
  }
}

// Carries no id and waits for no answer; success means just that the transport's send succeeded.
rt::awaitable<Result<Unit, RequestError>> ClientSession::notify(std::string method, Json params) {
  Json note = {{"jsonrpc", "2.0"}, {"method", std::move(method)}};
  if (!params.is_null()) note["params"] = std::move(params);
  auto sent = co_await transport_->send(std::move(note));
  if (!sent) co_return request_failure(sent.error(), true);
  co_return Unit{};
}

rt::awaitable<void> ClientSession::close() {
  if (closed_) co_return;
  // Set before the wait, so a second close() returns at once and a new exchange() is refused while
  // the transport is still closing.
  closed_ = true;
  co_await transport_->close();
}

}  // namespace wendral::local_mcp::mcp
