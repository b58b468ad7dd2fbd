// Our OAuth client for MCP servers, a public native client: discovery of
// the authorization server (RFC 9728 protected-resource metadata, then RFC
// 8414 or OpenID metadata, path-aware forms first, legacy endpoint guesses
// last), dynamic registration (RFC 7591), the authorization link with PKCE
// S256 (RFC 7636) and the resource indicator (RFC 8707), the code exchange
// with the issuer check of RFC 9207, and the refresh grant. Credentials go
// through a pluggable store; the client keeps none of its own.
//
// Every URL it fetches passes `fetch_refusal` for the MCP server it signs in
// to, so a hostile server or metadata document cannot make it contact
// link-local, metadata or (for a server elsewhere) private addresses.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/runtime.hpp"
#include "local_mcp/oauth_records.hpp"
#include "local_mcp/records.hpp"
#include "net/http.hpp"

namespace wendral::local_mcp {

struct OAuthError {
  enum class Kind {
    authorization_required,    // no usable credentials: sign in again
    refresh_rejected,          // the authorization server refused the refresh token
    network,                   // no answer from a server
    http,                      // an answer the client cannot use
    metadata,                  // discovery documents missing or unreadable
    configuration,             // metadata, client or URL unusable
    registration_unsupported,  // no registration endpoint
    state,                     // an authorization response the client did not ask for
    token_endpoint,            // the token endpoint refused or answered badly
  };
  Kind kind = Kind::http;
  std::string text;

  static OAuthError authorization_required() { return {Kind::authorization_required, "OAuth authorization required"}; }
  bool operator==(const OAuthError&) const = default;
};

// One server's credentials, shared by the OAuth client (through its store)
// and its owner, who reads what the client stored. The lock is held only
// inside one operation, never across a wait.
class CredentialSlot {
 public:
  static std::shared_ptr<CredentialSlot> make(std::optional<OAuthCredentials> initial = std::nullopt) {
    auto s = std::make_shared<CredentialSlot>();
    s->value_ = std::move(initial);
    return s;
  }
  std::optional<OAuthCredentials> read() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void write(std::optional<OAuthCredentials> v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  std::optional<OAuthCredentials> value_;
};

// The store interface the OAuth client reads and writes credentials through.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<OAuthCredentials> load() = 0;
  virtual void save(OAuthCredentials credentials) = 0;
  virtual void clear() = 0;
};

// The program's store: a share of one slot, nothing else (no record, no disk).
class ServerCredentialStore : public CredentialStore {
 public:
  explicit ServerCredentialStore(std::shared_ptr<CredentialSlot> slot) : slot_(std::move(slot)) {}
  std::optional<OAuthCredentials> load() override { return slot_->read(); }
  void save(OAuthCredentials credentials) override { slot_->write(std::move(credentials)); }
  void clear() override { slot_->write(std::nullopt); }

 private:
  std::shared_ptr<CredentialSlot> slot_;
};

// Seconds since 1970 on the system clock (tests inject their own).
using UnixClock = std::function<std::int64_t()>;
std::int64_t system_unix_now();

class OAuthClient {
 public:
  // Fails (configuration) when `server_url` does not parse. No network traffic.
  static Result<OAuthClient, OAuthError> create(std::string_view server_url);

  void set_http_client(net::Client client) { http_ = std::move(client); }
  void set_clock(UnixClock clock) { clock_ = std::move(clock); }
  // Replaces (and releases) the store it had.
  void install_store(std::shared_ptr<CredentialStore> store) { store_ = std::move(store); }
  const net::Url& server() const { return server_; }

  // ---- discovery ----
  // From a protected-resource metadata URL: the authorization server's
  // metadata, or nothing when the document or the metadata is not there.
  rt::awaitable<Result<std::optional<AuthServerMetadata>, OAuthError>> discover_from(net::Url resource_metadata);
  struct Discovered {
    AuthServerMetadata metadata;
    bool guessed = false;  // nothing found: "/authorize", "/token", "/register" on the server's origin
  };
  // From the server URL: protected-resource metadata (path-aware, then the
  // root form), then the authorization server's metadata.
  rt::awaitable<Result<Discovered, OAuthError>> discover();

  // Requested scopes, first seen first, without repeats. Discovery adds the
  // protected resource's "scopes_supported" only while none are requested.
  void add_scopes(const std::vector<std::string>& scopes);
  const std::vector<std::string>& scopes() const { return scopes_; }

  void set_metadata(AuthServerMetadata m) { metadata_ = std::move(m); }
  const std::optional<AuthServerMetadata>& metadata() const { return metadata_; }

  // ---- the client ----
  // RFC 7591 as a public native client; remembers the client id.
  rt::awaitable<Result<Unit, OAuthError>> register_client(std::string client_name, std::string redirect_uri);
  // A client registered earlier (stored credentials).
  void configure(std::string client_id) { client_id_ = std::move(client_id); }
  const std::optional<std::string>& client_id() const { return client_id_; }

  // The resource indicator for this server: its URL without the fragment.
  std::string resource() const;

  // The authorization link with a fresh PKCE pair and state; the verifier
  // is kept under the state for the exchange.
  Result<std::string, OAuthError> authorization_link();

  // Exchanges the code of the redirect for tokens and saves the credentials
  // in the store.
  rt::awaitable<Result<Unit, OAuthError>> exchange_code(std::string code, std::string state,
                                                        std::optional<std::string> iss);

  // The refresh grant with the stored refresh token; saves the new
  // credentials (keeping the old refresh token when no new one came).
  rt::awaitable<Result<Unit, OAuthError>> refresh();

 private:
  explicit OAuthClient(net::Url server) : server_(std::move(server)) {}

  struct Fetched {
    int status = 0;
    std::string body;
  };
  rt::awaitable<Result<Fetched, OAuthError>> fetch(net::Url target, std::string method,
                                                   std::optional<std::string> body, std::string content_type);
  rt::awaitable<Result<std::optional<ProtectedResourceMetadata>, OAuthError>> fetch_resource_metadata(net::Url url);
  rt::awaitable<Result<std::optional<AuthServerMetadata>, OAuthError>> fetch_server_metadata(net::Url issuer);
  rt::awaitable<Result<std::optional<AuthServerMetadata>, OAuthError>> follow_resource(
      const ProtectedResourceMetadata& prm, const net::Url& prm_url);
  rt::awaitable<Result<TokenAnswer, OAuthError>> token_request(std::vector<std::pair<std::string, std::string>> form,
                                                               bool refreshing);
  std::int64_t now() const { return clock_ ? clock_() : system_unix_now(); }

  net::Url server_;
  std::optional<net::Client> http_;
  UnixClock clock_;
  std::shared_ptr<CredentialStore> store_;
  std::vector<std::string> scopes_;
  bool scopes_requested_ = false;
  std::optional<AuthServerMetadata> metadata_;
  std::optional<std::string> client_id_;
  std::string redirect_uri_;
  std::map<std::string, std::string> verifiers_;  // state -> PKCE verifier
};

// The metadata discovery URLs of an authorization server, path-aware forms
// first: RFC 8414 and OpenID, inserted and appended, then the root forms.
std::vector<net::Url> metadata_candidates(const net::Url& authorization_server);
// The protected-resource metadata URLs of a server: the path-aware form
// (when the path is more than "/"), then the root form.
std::vector<net::Url> resource_metadata_candidates(const net::Url& server);

}  // namespace wendral::local_mcp
