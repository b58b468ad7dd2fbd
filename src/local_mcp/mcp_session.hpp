// The client half of the Model Context Protocol over JSON-RPC 2.0: a
// transport interface both HTTP transports implement, the initialize
// handshake with protocol-version negotiation, and requests correlated by id.
// Requests run one at a time (callers serialise); server requests met while
// waiting are answered (ping) or refused (-32601), notifications dropped.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/tools_page.hpp"

namespace wendral::local_mcp::mcp {

inline constexpr std::string_view kLatestProtocolVersion = "2025-11-25";
// What this client can speak, newest first.
inline constexpr std::string_view kSupportedProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                   "2024-11-05"};

// The version both sides will speak, given what the server answered to our
// request of kLatestProtocolVersion; nothing when we cannot speak it.
std::optional<std::string> negotiate_protocol_version(std::string_view server_version);

struct TransportError {
  enum class Kind {
    auth_required,       // 401 with a WWW-Authenticate value
    insufficient_scope,  // 403 naming insufficient_scope
    http_status,         // any other answer the transport cannot use
    connect,             // no connection could be made
    timeout,             // connect or read time limit
    io,                  // other failures of the HTTP client
    protocol,            // an answer that is not MCP
    closed,              // the transport ended
    cancelled,           // aborted by its owner
  };
  Kind kind = Kind::io;
  std::string message;
  std::optional<std::string> www_authenticate;
  int status = 0;

  std::string display() const { return message; }
};

class ClientTransport {
 public:
  virtual ~ClientTransport() = default;
  // Hands one message to the server. Messages that come back with it are
  // queued for receive().
  virtual rt::awaitable<Result<Unit, TransportError>> send(Json message) = 0;
  // The next message from the server; a `closed` error once none will come.
  virtual rt::awaitable<Result<Json, TransportError>> receive() = 0;
  // Ends the session with the server and releases the transport's I/O.
  virtual rt::awaitable<void> close() = 0;
  // After initialize: the version that later requests declare.
  virtual void set_protocol_version(std::string) {}
  // While set, a transport that can reads the "result" of each message
  // straight into a page appended here, the message holding the page's
  // index instead (read_answer_with_pages); others leave results as values.
  void read_results_into(std::vector<ToolsPage>* pages) { pages_ = pages; }

 protected:
  std::vector<ToolsPage>* pages_ = nullptr;
};

struct ClientInfo {
  std::string name = "wendral-desktop";
  std::string version = "0.1.375";
};

// Why the handshake failed, displayed in the toolkit wording callers show.
struct InitError {
  enum class Kind {
    transport,          // "Send message error {}, when {}"
    unexpected_message, // "expect initialized response, but received: {}"
    unexpected_result,  // "expect initialized result, but received: {}"
    id_conflict,        // "conflict initialized response id: expected {}, got {}"
    uncorrelated_error, // "uncorrelated error response: expected id {}, error response carried {}"
    jsonrpc_error,      // "JSON-RPC error: {}"
    no_version,         // "no compatible protocol version (client: {}, server: {})"
    closed,             // "connection closed: {}"
    cancelled,          // "Cancelled"
  };
  Kind kind = Kind::transport;
  std::string text;  // the display text
  std::optional<TransportError> cause;

  std::string display() const { return text; }
};

struct RequestError {
  enum class Kind { jsonrpc, send, closed, unexpected, timeout };
  Kind kind = Kind::closed;
  std::string text;  // "Mcp error: ...", "Transport send error: ...", "Transport closed", ...
  std::optional<TransportError> cause;
  std::optional<Json> server_error;  // jsonrpc: the server's error object as sent
  std::string display() const { return text; }
};

// The server's error object as text: "{code}: {message}" (and its data).
std::string jsonrpc_error_text(const Json& error);

class ClientSession {
 public:
  // Runs the handshake on `transport`: initialize (no client capabilities),
  // version check, then "notifications/initialized".
  // The initialize request names this client with `ClientInfo{}`.
  static rt::awaitable<Result<std::unique_ptr<ClientSession>, InitError>> initialize(
      std::unique_ptr<ClientTransport> transport);

  const Json& initialize_result() const { return init_result_; }
  const std::string& protocol_version() const { return version_; }

  // One request; the result member of its answer.
  rt::awaitable<Result<Json, RequestError>> request(std::string method, Json params);
  // One "tools/list" request (with `cursor` when given); its result as a page,
  // read without building the tools as values where the transport can.
  rt::awaitable<Result<ToolsPage, RequestError>> list_tools_page(std::optional<std::string> cursor);
  rt::awaitable<Result<Unit, RequestError>> notify(std::string method, Json params);
  // Ends the session (the transport's close) and waits for it.
  rt::awaitable<void> close();

  ClientTransport& transport() { return *transport_; }

 private:
  explicit ClientSession(std::unique_ptr<ClientTransport> t) : transport_(std::move(t)) {}
  rt::awaitable<void> answer_server_request(const Json& message);
  // Sends a request and waits for the answer with its id (the whole message).
  rt::awaitable<Result<Json, RequestError>> exchange(std::string method, Json params);

  std::unique_ptr<ClientTransport> transport_;
  Json init_result_;
  std::string version_;
  std::int64_t next_id_ = 0;
  bool closed_ = false;
  // Pages read for list_tools_page, by the index their messages hold; a
  // taken page is left empty. Kept for the session, so that an answer read
  // early still finds its page.
  std::vector<ToolsPage> pages_;
};

// Helpers for messages (exposed for tests).
bool is_response(const Json& m);      // id with result or error
bool is_request(const Json& m);       // method with id
bool is_notification(const Json& m);  // method without id
// One parsed JSON-RPC message or a batch of them; nothing when `v` is neither.
std::optional<std::vector<Json>> split_messages(Json v);

}  // namespace wendral::local_mcp::mcp
