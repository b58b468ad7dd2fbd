// The stored record of one local MCP server with the types nested in it, the
// view the page gets (no secret, no header value), and their JSON forms:
// records are written with their keys in a fixed order and read strictly
// (a missing required key or an unknown kind, status or transport makes the
// whole list unreadable, so nothing half-read is ever saved back).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"

namespace wendral::local_mcp {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

enum class Transport : std::uint8_t { streamable_http = 0, sse = 1 };
enum class ServerStatus : std::uint8_t { needs_auth = 0, ready = 1, online = 2, offline = 3, error = 4 };

std::string_view transport_text(Transport t);
std::optional<Transport> transport_from_text(std::string_view s);
std::string_view status_text(ServerStatus s);
std::optional<ServerStatus> status_from_text(std::string_view s);
// "NeedsAuth", "Ready", "Online", "Offline", "Error" (log lines).
std::string_view status_log_name(ServerStatus s);

struct AuthServerMetadata {
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::optional<std::string> registration_endpoint;
  std::optional<std::string> issuer;
  std::optional<std::string> jwks_uri;
  std::optional<std::vector<std::string>> scopes_supported;
  std::optional<std::vector<std::string>> response_types_supported;
  std::optional<std::vector<std::string>> code_challenge_methods_supported;
  Json extra = Json::object();  // every other member, carried over
  bool operator==(const AuthServerMetadata&) const = default;
};

struct StoredTokens {
  std::string access_token;
  std::string token_type;
  std::optional<std::int64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::string> scope;
  Json extra = Json::object();
  bool operator==(const StoredTokens&) const = default;
};

struct OAuthCredentials {
  std::string client_id;
  std::optional<StoredTokens> token_response;
  std::vector<std::string> granted_scopes;
  std::optional<std::int64_t> token_received_at;  // seconds since 1970
  std::optional<std::string> issuer;
  bool operator==(const OAuthCredentials&) const = default;
};

struct AuthState {
  enum class Kind { none, static_token, oauth };
  Kind kind = Kind::none;
  std::string token;  // static_token
  // oauth
  std::optional<std::string> www_authenticate;
  std::optional<AuthServerMetadata> metadata;
  std::optional<OAuthCredentials> credentials;

  static AuthState none() { return {}; }
  static AuthState static_token(std::string t) {
    AuthState a;
    a.kind = Kind::static_token;
    a.token = std::move(t);
    return a;
  }
  static AuthState oauth(std::optional<std::string> www_authenticate) {
    AuthState a;
    a.kind = Kind::oauth;
    a.www_authenticate = std::move(www_authenticate);
    return a;
  }
  bool operator==(const AuthState&) const = default;
};

// Empties `v`'s containers from the innermost out (to a depth of 64; deeper
// ones are left to the value's destructor). The library's destructor moves
// every member of a non-empty container into a vector it allocates for the
// purpose; a container emptied first costs it nothing of that.
void release_json(Json& v);

struct ToolSummary {
  std::string name;
  std::optional<std::string> description;
  std::optional<Json> input_schema;  // "inputSchema"
  std::optional<Json> annotations;

  ToolSummary() = default;
  ToolSummary(std::string n, std::optional<std::string> d, std::optional<Json> s, std::optional<Json> a)
      : name(std::move(n)), description(std::move(d)), input_schema(std::move(s)), annotations(std::move(a)) {}
  ToolSummary(const ToolSummary&) = default;
  ToolSummary(ToolSummary&&) noexcept = default;
  ToolSummary& operator=(const ToolSummary&) = default;
  ToolSummary& operator=(ToolSummary&&) noexcept = default;
  // A large listing's schemas are most of what freeing its servers' records costs.
  ~ToolSummary() {
    if (input_schema) release_json(*input_schema);
    if (annotations) release_json(*annotations);
  }
  bool operator==(const ToolSummary&) const = default;
};

struct ServerRecord {
  std::string id;
  std::string name;
  std::string url;
  AuthState auth;
  Transport transport = Transport::streamable_http;
  HeaderPairs headers;
  std::optional<std::string> relay_token;
  std::optional<std::string> connection_id;
  std::optional<std::string> org_id;
  std::optional<std::string> account_label;
  std::optional<std::string> external_account_id;
  std::optional<std::string> server_name;
  std::optional<std::string> server_version;
  std::vector<ToolSummary> tools;
  ServerStatus status = ServerStatus::error;
  std::optional<std::string> last_error;
  std::string added_at;
  bool operator==(const ServerRecord&) const = default;
};

// ---- JSON forms -------------------------------------------------------------

Json tool_to_json(const ToolSummary& t);
Json record_to_json(const ServerRecord& r);
Json records_to_json(const std::vector<ServerRecord>& list);

// Writes the member "headers" of `object` as [[name, value], ...].
void write_header_pairs(Json& object, const HeaderPairs& pairs);

// Strict readers; on failure nothing, with the reason in `error`.
std::optional<AuthServerMetadata> metadata_from_json(const Json& j, std::string* error);
std::optional<ServerRecord> record_from_json(const Json& j, std::string* error);
std::optional<std::vector<ServerRecord>> records_from_json(const Json& j, std::string* error);

// ---- the page's view --------------------------------------------------------

Json server_view_of(const ServerRecord& r);
Json server_views_of(const std::vector<ServerRecord>& list);

// ---- timestamps -------------------------------------------------------------

// YYYY-MM-DDTHH:MM:SSZ of `seconds` since 1970 (negative counts as 0).
std::string rfc3339_of(std::int64_t seconds);
std::string now_rfc3339();

}  // namespace wendral::local_mcp
