// The fixed pieces of talking OAuth with a server's authorization server:
// the dynamic-registration request (RFC 7591) and its answer, the token
// answer (RFC 6749, section 5.1), the protected-resource document (RFC
// 9728), the authorization-server metadata document (RFC 8414), the query of
// the loopback redirect, the raw answer the loopback listener writes, and
// the list of discovery URLs without repeats. Readers answer the record or a
// one-line reason.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "local_mcp/records.hpp"
#include "net/url.hpp"

namespace wendral::local_mcp {

struct ClientRegistrationRequest {
  std::string client_name = "Wendral";
  std::vector<std::string> redirect_uris;
  std::vector<std::string> grant_types{"authorization_code", "refresh_token"};
  std::string token_endpoint_auth_method = "none";
  std::vector<std::string> response_types{"code"};
  std::optional<std::string> scope;  // left out when absent
  std::optional<std::string> application_type{"native"};
};
// Compact JSON, members in the order above, absent ones left out.
std::string write_registration_request(const ClientRegistrationRequest& r);

struct ClientRegistrationResponse {
  std::string client_id;
  std::vector<std::string> redirect_uris;
  std::optional<std::string> client_secret;
  std::optional<std::string> client_name;
  Json extra = Json::object();
};
Result<ClientRegistrationResponse, std::string> read_registration_response(std::string_view body);

enum class TokenType { bearer, mac, extension };

struct TokenAnswer {
  std::string access_token;
  TokenType type = TokenType::bearer;
  std::string token_type;  // "bearer", "mac", or an extension type as received
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> refresh_token;
  std::optional<std::vector<std::string>> scopes;  // "scope" split at single spaces

  StoredTokens stored() const;
};
Result<TokenAnswer, std::string> read_token_response(std::string_view body);

struct ProtectedResourceMetadata {
  std::optional<std::vector<std::string>> authorization_servers;
  std::optional<std::string> authorization_server;
  std::optional<std::vector<std::string>> scopes_supported;
  // "authorization_server" first, then "authorization_servers".
  std::vector<std::string> advertised() const;
};
// A document that names any member twice is unreadable.
Result<ProtectedResourceMetadata, std::string> read_protected_resource(std::string_view body);

// Authorization-server metadata (RFC 8414 names; unknown members kept).
Result<AuthServerMetadata, std::string> read_authorization_server_metadata(std::string_view body);

// Byte-for-byte equality in time independent of where the texts differ
// (states and other values an attacker may probe).
bool same_secret(std::string_view a, std::string_view b);

// The decoded value of the first `name` pair of a form-encoded query.
std::optional<std::string> callback_param(std::string_view query, std::string_view name);

// application/x-www-form-urlencoded: name=value pairs joined with "&".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

// The pages the browser sees after the redirect.
extern const std::string kSignInFailurePage;
extern const std::string kSignInSuccessPage;

// "HTTP/1.1 <status>", Content-Type, Content-Length, Connection: close,
// Cache-Control: no-store, a blank line and the body.
std::string callback_response_text(std::string_view status, std::string_view body);

// Appends `base` with its path replaced by `path` (no query, no fragment)
// unless the same URL text is already listed.
void push_candidate_url(std::vector<net::Url>& list, const net::Url& base, std::string_view path);

}  // namespace wendral::local_mcp
