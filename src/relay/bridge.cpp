// The local bridge: Streamable HTTP answers for legacy HTTP+SSE servers.
#include "relay/bridge.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include "core/ascii.hpp"
#include "core/json_writer.hpp"
#include "gateway/sealed_file.hpp"
#include "local_mcp/json_read.hpp"
#include "local_mcp/mcp_session.hpp"
#include "local_mcp/sse_transport.hpp"
#include "relay/outgoing.hpp"

namespace wendral::relay {

namespace asio = boost::asio;
using local_mcp::AbortSignal;
using local_mcp::mcp::ClientSession;
using Sorted = nlohmann::json;  // sorted members: the bridge's bodies list keys in order

namespace {
// Answers Streamable HTTP requests on behalf of servers that speak only the older HTTP+SSE
// transport. An initialize request opens a client to the server and places it in the slot kept for
// that server id; later requests must bring the session id made at that point, and their messages
// then run one after another on that client. A mutex guards the map of slots, a permit per slot
// guards the client pointer, and another per client lets one request run at a time. Clients are
// moved out of the slot under its permit and cancelled after it is released, so a slow shutdown
// does not block the slot.
constexpr std::string_view kSupported[] = {"tools/list", "resources/list", "resources/read", "resources/templates/list",
                                           "prompts/list", "prompts/get", "ping", "tools/call"};

// Builds a random version 4 UUID and throws when the system gives no random bytes.
std::string new_session_id() {
  std::uint8_t b[16];
  std::string why;
  if (!gateway::os_random_bytes(b, sizeof b, &why)) throw std::runtime_error("no random source: " + why);
  // Sets the version and variant bits of the UUID format: a byte 6 of 0xAB becomes 0x4B, and a
  // byte 8 of 0xFF becomes 0xBF.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  std::string hex;
  for (int i = 0; i < 16; i++) {
    if (i == 4 || i == 6 || i == 8 || i == 10) hex += '-';
    hex += fmt::format("{:02x}", b[i]);
  }
  return hex;
}

BridgeReply json_http_reply(std::uint16_t status, const std::optional<std::string>& session, const Json& value) {
  BridgeReply r;
  r.status = status;
  r.headers.emplace_back("content-type", "application/json");
  if (session) r.headers.emplace_back("mcp-session-id", *session);
  r.body = json::dump(Sorted(value));
  return r;
}
// For replies without a body, which therefore carry no content type.
BridgeReply bridge_http_reply(std::uint16_t status, const std::optional<std::string>& session) {
  BridgeReply r;
  r.status = status;
  if (session) r.headers.emplace_back("mcp-session-id", *session);
  return r;
}
Json result_reply(const Json& id, Json result) {
  Json j = Json::object();
  j["id"] = id;
  j["jsonrpc"] = "2.0";
  j["result"] = std::move(result);
  return j;
}
// The id is null because this refuses the HTTP request as a whole and not one message in it. The
// 404 tells the client to start a new session.
BridgeReply session_not_found_reply() {
  return json_http_reply(404, std::nullopt, jsonrpc_error_reply(nullptr, -32001, "Session not found; re-initialize"));
}

// The params a method needs, checked as the typed requests would.
std::optional<std::string> params_problem(std::string_view method, const Json& message) {
  // A null "params" counts as a missing one, which is a problem only for the three methods that
  // need a field from it.
  auto it = message.find("params");
  if (it == message.end() || it->is_null()) {
    if (method == "tools/call" || method == "resources/read" || method == "prompts/get")
      return std::string("missing field `params`");
    return std::nullopt;
  }
  if (!it->is_object()) return fmt::format("invalid type: {}, expected a map", it->type_name());
  // An empty need means that the method has no required field. For tools/call with {"name": 7} the
  // answer is "invalid type: number for `name`, expected a string".
  std::string_view need = method == "resources/read" ? "uri" : (method == "tools/call" || method == "prompts/get") ? "name" : "";
  if (!need.empty()) {
    auto n = it->find(need);
    if (n == it->end()) return fmt::format("missing field `{}`", need);
    if (!n->is_string()) return fmt::format("invalid type: {} for `{}`, expected a string", n->type_name(), need);
  }
  return std::nullopt;
}

}  // namespace

// HTTP header names are case-insensitive. The first match is returned.
std::optional<std::string> find_session_header(const HeaderPairs& headers) {
  for (const auto& [n, v] : headers)
    if (ascii::iequals(n, "mcp-session-id")) return v;
  return std::nullopt;
}

// Empty for whatever expects no answer: notifications have no id, and responses have no method. A
// null id is treated as a missing one.
std::optional<std::pair<Json, std::string>> request_id_and_method(const Json& m) {
  if (!m.is_object()) return std::nullopt;
  auto method = m.find("method");
  auto id = m.find("id");
  if (method == m.end() || !method->is_string() || id == m.end() || id->is_null()) return std::nullopt;
  return std::pair{*id, method->get<std::string>()};
}

Json jsonrpc_error_reply(const Json& id, int code, std::string message) {
  Json e = Json::object();
  e["code"] = code;
  e["message"] = std::move(message);
  Json j = Json::object();
  j["error"] = std::move(e);
  j["id"] = id;
  j["jsonrpc"] = "2.0";
  return j;
}

// One open connection to a legacy server. It is shared, so a dispatch in progress can keep using
// it after it has left the slot; callers of cancel() must hold a reference until that has
// finished.
struct BridgeClient {
  std::unique_ptr<ClientSession> session;
  std::shared_ptr<AbortSignal> abort;  // ends the legacy transport
  Json init_result;
  std::string session_id;
  std::optional<std::string> bearer;  // what it was opened with
  std::atomic<bool> ended{false};
  std::unique_ptr<RequestPermits> one_call;  // the client session runs one request at a time

  asio::awaitable<void> cancel() {
    // Fired before waiting for the permit: it ends the running request, which would otherwise hold
    // the permit until the server answers.
    abort->fire();
    // One call at a time: wait for the running one, then close.
    auto p = co_await one_call->acquire(false, nullptr);
    co_await session->close();
  }
};

// The slot for one server id. The permit protects the client pointer and is not held while
// requests run on the client.
struct Bridge::Session {
  explicit Session(asio::any_io_executor ex) : lock(ex, 1, 1) {}
  RequestPermits lock;  // one holder at a time
  std::shared_ptr<BridgeClient> client;
};

Bridge::Bridge(net::Client http, BridgeTuning tuning) : http_(std::move(http)), tuning_(tuning) {}
Bridge::~Bridge() = default;

// Creates the slot on first use. The shared pointer keeps it alive for a dispatch that is still
// using it when close_session_for erases it from the map.
std::shared_ptr<Bridge::Session> Bridge::session_for(const std::string& server_id) {
  std::lock_guard lock(mu_);
  auto& s = sessions_[server_id];
  if (!s) s = std::make_shared<Session>(rt::executor());
  return s;
}

// Takes the slot out of the map first, so new requests get a fresh one, then empties it and
// cancels its client. An unknown id is no error.
rt::awaitable<void> Bridge::close_session_for(std::string server_id) {
  std::shared_ptr<Session> s;
  {
    std::lock_guard lock(mu_);
    auto it = sessions_.find(server_id);
    if (it == sessions_.end()) co_return;
    s = std::move(it->second);
    sessions_.erase(it);
  }
  std::shared_ptr<BridgeClient> c;
  {
    // The map's mutex has been released by now, as it must not be held across a co_await.
    auto held = co_await s->lock.acquire(false, nullptr);
    c = std::move(s->client);
  }
  if (c) co_await c->cancel();
}

// Bad requests and errors from the server come back as ordinary HTTP replies. A BridgeError is
// returned only when initialize cannot open a working client.
rt::awaitable<Result<BridgeReply, BridgeError>> Bridge::dispatch(BridgeRequest req) {
  auto session = session_for(req.server_id);
  if (req.method == "GET")
    co_return json_http_reply(405, std::nullopt,
                              jsonrpc_error_reply(nullptr, -32601, "the local bridge has no server-push stream"));
  // Closes the client in the slot, if there is one, and answers 200 either way; the session id
  // header is sent only when something was closed.
  if (req.method == "DELETE") {
    std::shared_ptr<BridgeClient> c;
    {
      auto held = co_await session->lock.acquire(false, nullptr);
      c = std::move(session->client);
    }
    std::optional<std::string> id;
    if (c) {
      id = c->session_id;
      co_await c->cancel();
    }
    co_return bridge_http_reply(200, id);
  }
  if (req.method != "POST") co_return bridge_http_reply(405, std::nullopt);

  if (!req.body || req.body->empty())
    co_return json_http_reply(400, std::nullopt, jsonrpc_error_reply(nullptr, -32600, "empty body"));
  std::string why;
  auto value = local_mcp::read_json(*req.body, local_mcp::JsonReadOptions{}, &why);
  if (!value)
    co_return json_http_reply(400, std::nullopt, jsonrpc_error_reply(nullptr, -32700, fmt::format("parse error: {}", why)));
  // A single message is put into a list of one, so both forms take the same path. The flag is
  // needed at the end, where a batch is answered with an array even if it holds one reply.
  const bool batch = value->is_array();
  std::vector<Json> messages;
  if (batch)
    for (auto& m : *value) messages.push_back(std::move(m));
  else
    messages.push_back(std::move(*value));
  // One initialize anywhere in a batch makes the whole request open a new client.
  bool initialize = false;
  for (const auto& m : messages)
    if (auto rm = request_id_and_method(m); rm && rm->second == "initialize") initialize = true;

  std::shared_ptr<BridgeClient> stale;  // cancelled once the lock is let go
  if (initialize) {
    // Connecting happens before the slot's permit is taken, so a slow server does not hold up
    // other requests. The old client stays in the slot until the new one is ready, and a failed
    // attempt leaves it there.
    auto abort = AbortSignal::make();
    local_mcp::LegacyConfig cfg{http_, req.server_url, req.bearer, req.custom_headers, abort,
                                tuning_.endpoint_wait, tuning_.post_timeout};
    auto t = co_await local_mcp::legacy_sse_connect(std::move(cfg));
    if (!t) {
      const auto& f = t.error();
      // A rejected credential is kept apart from an unreachable server, so the caller can tell a
      // needed sign-in from a connection problem. Other failures keep their own text.
      if (f.kind == local_mcp::ProbeFailure::Kind::sign_in_required)
        co_return err(BridgeError{BridgeError::Kind::unauthorized, "the server rejected its credential (401)"});
      co_return err(BridgeError{f.kind == local_mcp::ProbeFailure::Kind::unreachable ? BridgeError::Kind::unreachable
                                                                                      : BridgeError::Kind::failed,
                                f.text});
    }
    std::unique_ptr<local_mcp::mcp::ClientTransport> transport = std::move(t.value());
    auto s = co_await ClientSession::initialize(std::move(transport));
    if (!s) co_return err(BridgeError{BridgeError::Kind::failed, fmt::format("initialize failed: {}", s.error().display())});
    auto c = std::make_shared<BridgeClient>();
    c->session = std::move(s.value());
    c->abort = abort;
    c->init_result = c->session->initialize_result();
    if (!c->init_result.is_object()) {
      // The client has not reached the slot yet, so nothing else would close it.
      co_await c->session->close();
      co_return err(BridgeError{BridgeError::Kind::failed, "server sent no initialize result"});
    }
    c->session_id = new_session_id();
    c->bearer = req.bearer;
    c->one_call = std::make_unique<RequestPermits>(rt::executor(), 1, 1);
    // When two initialize requests overlap, the later one to get here replaces the client of the
    // earlier one, which is then cancelled as stale.
    auto held = co_await session->lock.acquire(false, nullptr);
    stale = std::move(session->client);
    session->client = std::move(c);
  }
  if (stale) co_await stale->cancel();

  std::shared_ptr<BridgeClient> client;
  {
    std::shared_ptr<BridgeClient> drop;
    {
      auto held = co_await session->lock.acquire(false, nullptr);
      auto& c = session->client;
      bool ok = c != nullptr;
      // An initialize request cannot know the new session id yet, so it skips this check. For the
      // others a missing header fails like a wrong one, and the client stays in the slot for
      // whoever has the right id.
      if (ok && !initialize) {
        auto sid = find_session_header(req.headers);
        ok = sid && *sid == c->session_id;
      }
      // An ended client, or one opened with a credential since replaced
      // (refreshed or signed in again), is closed: the cloud initializes anew.
      if (ok && (c->ended.load() || c->abort->fired() || c->bearer != req.bearer)) {
        // c refers to the slot itself, so this move also empties it.
        drop = std::move(c);
        ok = false;
      }
      // Taking a reference here keeps the client alive for the loop below, even if another request
      // empties the slot meanwhile.
      if (ok) client = c;
    }
    if (drop) co_await drop->cancel();
    if (!client) co_return session_not_found_reply();
  }

  std::vector<Json> replies;
  bool lost = false;
  for (const auto& m : messages) {
    auto rm = request_id_and_method(m);
    // Notifications and responses are not passed on to the server and add no reply.
    if (!rm) continue;
    const auto& [id, method] = *rm;
    // Answered from the stored result, as the real handshake took place when the client was
    // opened. Only the listed members are copied, the protocol version is set to the bridge's own,
    // and missing capabilities or server info get empty values.
    if (method == "initialize") {
      Json result = Json::object();
      const Json& ir = client->init_result;
      for (auto key : {"protocolVersion", "capabilities", "serverInfo", "instructions", "_meta"})
        if (auto it = ir.find(key); it != ir.end()) result[key] = *it;
      result["protocolVersion"] = "2025-06-18";
      if (!result.contains("capabilities")) result["capabilities"] = Json::object();
      if (!result.contains("serverInfo")) result["serverInfo"] = Json{{"name", ""}, {"version", ""}};
      replies.push_back(result_reply(id, std::move(result)));
      continue;
    }
    bool supported = false;
    for (auto s : kSupported) supported = supported || method == s;
    if (!supported) {
      // A refused message gets its own error reply and the loop goes on, so the rest of a batch
      // still runs.
      replies.push_back(jsonrpc_error_reply(id, -32601, fmt::format("method not supported by the local bridge: {}", method)));
      continue;
    }
    if (auto p = params_problem(method, m)) {
      replies.push_back(jsonrpc_error_reply(id, -32602, fmt::format("invalid params for {}: {}", method, *p)));
      continue;
    }
    // m is const, and looking up a missing key with [] on a const value is undefined, hence the
    // check.
    Json params = m.contains("params") ? m["params"] : Json(nullptr);
    // The call limit ends the transport, which ends the waiting request.
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<std::atomic<bool>>(false);
    auto limit = tuning_.call_limit;
    auto abort = client->abort;
    // The watcher may outlive this dispatch, so it holds only shared flags and the abort signal.
    // The limit counts from here and so includes the wait for the client's permit.
    rt::spawn([timed_out, done, limit, abort]() -> rt::awaitable<void> {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      auto until = std::chrono::steady_clock::now() + limit;
      while (!done->load() && std::chrono::steady_clock::now() < until) {
        // Sleeps in steps of at most 50 ms, so it notices soon when the request is done. A limit
        // of 120 ms gives waits of about 50, 50 and 20.
        timer.expires_after(std::min<std::chrono::steady_clock::duration>(until - std::chrono::steady_clock::now(),
                                                                          std::chrono::milliseconds(50)));
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      if (!done->load()) {
        // Set before the abort, so that the request ended by it finds the flag already true.
        timed_out->store(true);
        abort->fire();
      }
    });
    Result<Json, local_mcp::mcp::RequestError> r = Json(nullptr);
    {
      // The permit covers just this one request, so calls from other dispatches can run between
      // the messages of a batch.
      auto turn = co_await client->one_call->acquire(false, nullptr);
      std::string call_method = method;
      r = co_await client->session->request(std::move(call_method), std::move(params));
    }
    done->store(true);
    // Checked before the result: once the limit has fired, the transport is gone, and even an
    // answer that came in at the last moment is replaced by the timeout error.
    if (timed_out->load()) {
      lost = true;
      replies.push_back(jsonrpc_error_reply(
          id, -32603,
          fmt::format("the local server did not answer {} within {}s", method,
                      std::chrono::duration_cast<std::chrono::seconds>(limit).count())));
      continue;
    }
    if (r) {
      // A reply must have a result, so a null one is sent as an empty object.
      replies.push_back(result_reply(id, r.value().is_null() ? Json::object() : std::move(r.value())));
      continue;
    }
    const auto& e = r.error();
    using K = local_mcp::mcp::RequestError::Kind;
    // The server's own error is passed on with its code, message and data; a missing code becomes
    // -32603 and a missing message an empty string. The connection still works, so the client
    // stays.
    if (e.kind == K::jsonrpc && e.server_error && e.server_error->is_object()) {
      const Json& se = *e.server_error;
      Json err_obj = Json::object();
      err_obj["code"] = se.contains("code") ? se["code"] : Json(-32603);
      err_obj["message"] = se.contains("message") ? se["message"] : Json("");
      if (se.contains("data")) err_obj["data"] = se["data"];
      Json reply = Json::object();
      reply["error"] = std::move(err_obj);
      reply["id"] = id;
      reply["jsonrpc"] = "2.0";
      replies.push_back(std::move(reply));
    } else if (e.kind == K::send || e.kind == K::closed) {
      lost = true;
      // Marks the client for other requests at once, before the slot is emptied below.
      client->ended.store(true);
      replies.push_back(jsonrpc_error_reply(id, -32603, "connection to the local server was lost; re-initialize"));
    } else {
      replies.push_back(jsonrpc_error_reply(id, -32603, e.display()));
    }
  }
  if (lost) {
    std::shared_ptr<BridgeClient> gone;
    {
      auto held = co_await session->lock.acquire(false, nullptr);
      // Another initialize may have filled the slot with a new client in the meantime, and that
      // one must stay.
      if (session->client == client) gone = std::move(session->client);
    }
    if (gone) co_await gone->cancel();
  }
  std::optional<std::string> sid = client->session_id;
  // Nothing in the request called for an answer, for example a lone notification or an empty
  // batch.
  if (replies.empty()) co_return bridge_http_reply(202, sid);
  if (batch) {
    Json arr = Json::array();
    for (auto& r : replies) arr.push_back(std::move(r));
    co_return json_http_reply(200, sid, arr);
  }
  // Outside a batch there was one message, so there is exactly one reply here.
  co_return json_http_reply(200, sid, replies.front());
}

}  // namespace wendral::relay
