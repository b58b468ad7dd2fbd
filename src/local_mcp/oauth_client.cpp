// The OAuth client: discovery, registration, the PKCE link, the code
// exchange and the refresh grant, every fetch held to the address rules.
#include "local_mcp/oauth_client.hpp"

#include <chrono>

#include <fmt/format.h>

#include "gateway/claude_auth.hpp"
#include "gateway/encoding.hpp"
#include "gateway/sealed_file.hpp"
#include "local_mcp/http_io.hpp"
#include "local_mcp/json_read.hpp"
#include "local_mcp/oauth_rules.hpp"
#include "local_mcp/state.hpp"

namespace wendral::local_mcp {

namespace {

// What a discovery document, registration or token answer may weigh.
constexpr std::size_t kMaxOAuthAnswerBytes = 1u << 20;

OAuthError error(OAuthError::Kind k, std::string text) { return {k, std::move(text)}; }

// Strips all trailing slashes, so "/mcp/" gives "/mcp" and "/" gives an empty string. The
// candidate lists read an empty result as "no path" and then use only the root forms.
std::string trimmed_path(const net::Url& u) {
  std::string p = u.pathname();
  while (!p.empty() && p.back() == '/') p.pop_back();
  return p;
}

// "invalid_grant: the code has expired" from an OAuth error answer, if it is one.
std::optional<std::string> oauth_error_text(std::string_view body) {
  // A body that is not a JSON object, or whose "error" is not a string, yields nothing, and
  // callers then fall back to the status line. The parse failure text in `why` is dropped on
  // purpose, since an HTML error page is an ordinary case here.
  std::string why;
  auto j = read_json(body, {}, &why);
  if (!j || !j->is_object()) return std::nullopt;
  auto e = j->find("error");
  if (e == j->end() || !e->is_string()) return std::nullopt;
  std::string text = e->get<std::string>();
  // The description is optional: a missing, non-string or empty one leaves the bare code, such as
  // "invalid_grant", without a dangling colon.
  if (auto d = j->find("error_description"); d != j->end() && d->is_string() && !d->get<std::string>().empty())
    text += ": " + d->get<std::string>();
  return text;
}

// A short, printable excerpt of an answer body for an error text.
std::string excerpt(std::string_view body) {
  std::string out;
  // Control characters, line breaks included, become spaces so the excerpt stays on one line. The
  // cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise be negative,
  // compare below 0x20 and be blanked.
  for (char c : body.substr(0, 200)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? ' ' : c);
  // The cut at 200 bytes can fall inside a multi-byte character, so the result goes through the
  // lossy UTF-8 conversion last.
  return gateway::utf8_lossy(out);
}

// Returns n random bytes as unpadded base64url, which is longer than n: 32 bytes give 43
// characters and 16 give 22. When the system has no randomness it returns nothing and leaves the
// reason in `why`.
std::optional<std::string> random_b64url(std::size_t n, std::string* why) {
  std::vector<std::uint8_t> b(n);
  if (!gateway::os_random_bytes(b.data(), n, why)) return std::nullopt;
  return gateway::base64url_nopad(b.data(), n);
}

// Only the two endpoints that the authorization link and the token requests need are required. A
// missing registration endpoint is reported later, by register_client.
bool usable(const AuthServerMetadata& m) { return !m.authorization_endpoint.empty() && !m.token_endpoint.empty(); }

}  // namespace

std::int64_t system_unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::vector<net::Url> metadata_candidates(const net::Url& as) {
  std::vector<net::Url> out;
  // For an issuer path of "/t" the order is "/.well-known/oauth-authorization-server/t",
  // "/t/.well-known/oauth-authorization-server", the same two forms for openid-configuration, then
  // both root forms. The order matters because fetch_server_metadata stops at the first one that
  // answers with a 2xx status.
  std::string p = trimmed_path(as);
  if (!p.empty()) {
    push_candidate_url(out, as, "/.well-known/oauth-authorization-server" + p);
    push_candidate_url(out, as, p + "/.well-known/oauth-authorization-server");
    push_candidate_url(out, as, "/.well-known/openid-configuration" + p);
    push_candidate_url(out, as, p + "/.well-known/openid-configuration");
  }
  push_candidate_url(out, as, "/.well-known/oauth-authorization-server");
  push_candidate_url(out, as, "/.well-known/openid-configuration");
  return out;
}

std::vector<net::Url> resource_metadata_candidates(const net::Url& server) {
  std::vector<net::Url> out;
  std::string p = trimmed_path(server);
  if (!p.empty()) push_candidate_url(out, server, "/.well-known/oauth-protected-resource" + p);
  push_candidate_url(out, server, "/.well-known/oauth-protected-resource");
  return out;
}

Result<OAuthClient, OAuthError> OAuthClient::create(std::string_view server_url) {
  auto u = net::parse_url(server_url);
  if (!u) return error(OAuthError::Kind::configuration, "invalid server URL: " + u.error());
  // A URL can parse and still have another scheme, such as "file", so this is checked separately
  // before a client exists.
  if (u->scheme != "http" && u->scheme != "https")
    return error(OAuthError::Kind::configuration, "the server URL is not http or https");
  return OAuthClient(std::move(u.value()));
}

// Appends in order with a linear search, so adding "a b a" to an empty list leaves "a b". Empty
// strings are skipped and do not count as a request.
void OAuthClient::add_scopes(const std::vector<std::string>& scopes) {
  for (const auto& s : scopes) {
    if (s.empty()) continue;
    bool seen = false;
    for (const auto& have : scopes_) seen = seen || have == s;
    if (!seen) scopes_.push_back(s);
  }
  // Once this is set, follow_resource stops adding the scopes a resource document advertises.
  // Scopes taken from such a document set it too, so a second discovery does not add more.
  if (!scopes_.empty()) scopes_requested_ = true;
}

// Path and query stay, only the fragment goes, as RFC 8707 requires. The link, the code exchange
// and the refresh all send this same value, so the tokens are requested for one resource
// throughout.
std::string OAuthClient::resource() const {
  net::Url u = server_;
  u.fragment.reset();
  return u.href();
}

// The single way out to the network for discovery, registration and token requests. An error means
// that no usable exchange took place; an HTTP status such as 404 or 500 is returned as a success,
// and each caller decides what it means.
rt::awaitable<Result<OAuthClient::Fetched, OAuthError>> OAuthClient::fetch(net::Url target, std::string method,
                                                                           std::optional<std::string> body,
                                                                           std::string content_type) {
  // The target may come from a document the server supplied, so it is checked against the server
  // being signed in to before a request is even built.
  if (auto why = fetch_refusal(server_, target))
    co_return error(OAuthError::Kind::configuration, fmt::format("refusing to contact {}: {}", log_safe_url(target.href()), *why));
  if (!http_) co_return error(OAuthError::Kind::configuration, "no HTTP client");
  net::Request req;
  req.method = std::move(method);
  req.url = std::move(target);
  req.headers.set("Accept", "application/json");
  if (body) {
    req.headers.set("Content-Type", content_type);
    req.body = std::move(body);
  }
  // Caps the answer at 1,048,576 bytes, so a remote server cannot make the client buffer an
  // unlimited body.
  req.max_body = kMaxOAuthAnswerBytes;
  auto r = co_await http_->send(std::move(req));
  if (!r) co_return error(OAuthError::Kind::network, r.error().message);
  co_return Fetched{r.value().status, std::move(r.value().body)};
}

// Has three outcomes: an error when the fetch fails or a 2xx body is unreadable, an empty optional
// for any other status, and the document otherwise. Callers rely on the empty case to try the next
// place.
rt::awaitable<Result<std::optional<ProtectedResourceMetadata>, OAuthError>> OAuthClient::fetch_resource_metadata(
    net::Url url) {
  // Taken before the URL is moved into fetch, because the error text below still needs it.
  std::string where = log_safe_url(url.href());
  auto f = co_await fetch(std::move(url), "GET", std::nullopt, "");
  if (!f) co_return f.error();
  if (f->status < 200 || f->status > 299) co_return std::optional<ProtectedResourceMetadata>();
  auto prm = read_protected_resource(f->body);
  if (!prm) co_return error(OAuthError::Kind::metadata,
                            fmt::format("invalid protected resource metadata at {}: {}", where, prm.error()));
  co_return std::optional<ProtectedResourceMetadata>(std::move(prm.value()));
}

rt::awaitable<Result<std::optional<AuthServerMetadata>, OAuthError>> OAuthClient::fetch_server_metadata(net::Url as) {
  for (net::Url candidate : metadata_candidates(as)) {
    std::string where = log_safe_url(candidate.href());
    auto f = co_await fetch(std::move(candidate), "GET", std::nullopt, "");
    if (!f) co_return f.error();
    // Only a non-2xx status moves on to the next candidate. A failed fetch, an unreadable document
    // or one without endpoints ends the search with an error instead of being skipped.
    if (f->status < 200 || f->status > 299) continue;
    auto m = read_authorization_server_metadata(f->body);
    if (!m) co_return error(OAuthError::Kind::metadata,
                            fmt::format("invalid authorization server metadata at {}: {}", where, m.error()));
    if (!usable(m.value()))
      co_return error(OAuthError::Kind::metadata,
                      fmt::format("authorization server metadata at {} lacks its endpoints", where));
    co_return std::optional<AuthServerMetadata>(std::move(m.value()));
  }
  co_return std::optional<AuthServerMetadata>();
}

rt::awaitable<Result<std::optional<AuthServerMetadata>, OAuthError>> OAuthClient::follow_resource(
    const ProtectedResourceMetadata& prm, const net::Url& prm_url) {
  // Scopes the caller asked for take precedence; the advertised ones serve only as a default.
  if (!scopes_requested_ && prm.scopes_supported) add_scopes(*prm.scopes_supported);
  // RFC 9728 lists the servers in "authorization_servers"; the first is used.
  std::optional<std::string> named;
  // An empty "authorization_servers" list counts as absent, so the single `authorization_server`
  // value is still considered.
  if (prm.authorization_servers && !prm.authorization_servers->empty()) named = prm.authorization_servers->front();
  else if (prm.authorization_server) named = prm.authorization_server;
  net::Url as = server_;
  if (named) {
    // The metadata document's own URL is passed as the base, so a relative name is resolved
    // against the place it was read from.
    auto u = net::parse_url(gateway::trim_unicode(*named), &prm_url);
    if (!u) co_return error(OAuthError::Kind::metadata, fmt::format("the authorization server `{}` is not a URL", *named));
    as = std::move(u.value());
  } else {
    // With no server named, the MCP server's own origin is used. Clearing the path leaves
    // metadata_candidates with just the two root forms.
    as.path.clear();
  }
  // fetch would refuse this address as well, but checking here lets the error say that the address
  // came from the server's document.
  if (auto why = fetch_refusal(server_, as))
    co_return error(OAuthError::Kind::configuration,
                    fmt::format("the server names an authorization server this client will not contact: {}", *why));
  auto m = co_await fetch_server_metadata(std::move(as));
  co_return m;
}

rt::awaitable<Result<std::optional<AuthServerMetadata>, OAuthError>> OAuthClient::discover_from(net::Url prm_url) {
  // A copy is kept because the original is moved into the fetch, while follow_resource needs it as
  // the base for relative names.
  net::Url at = prm_url;
  auto prm = co_await fetch_resource_metadata(std::move(prm_url));
  if (!prm) co_return prm.error();
  if (!prm.value()) co_return std::optional<AuthServerMetadata>();
  // follow_resource takes references. The document and `at` live in this coroutine's frame, which
  // stays alive until the awaited call is done.
  auto m = co_await follow_resource(*prm.value(), at);
  co_return m;
}

// Returns what it found without storing it: the caller has to pass the metadata to set_metadata
// before registering, building a link or requesting tokens. Scopes picked up on the way are kept
// in the client.
rt::awaitable<Result<OAuthClient::Discovered, OAuthError>> OAuthClient::discover() {
  for (net::Url candidate : resource_metadata_candidates(server_)) {
    net::Url at = candidate;
    auto prm = co_await fetch_resource_metadata(std::move(candidate));
    if (!prm) co_return prm.error();
    if (!prm.value()) continue;
    auto m = co_await follow_resource(*prm.value(), at);
    if (!m) co_return m.error();
    if (m.value()) co_return Discovered{std::move(*m.value()), false};
    // The first resource document that exists settles the matter. If its authorization server
    // publishes no metadata, the remaining resource candidates are not tried and the search goes
    // on at the server's origin.
    break;
  }
  // No usable protected-resource document: the server's origin is its own
  // authorization server.
  net::Url origin_url = server_;
  origin_url.path.clear();
  auto m = co_await fetch_server_metadata(std::move(origin_url));
  if (!m) co_return m.error();
  if (m.value()) co_return Discovered{std::move(*m.value()), false};
  AuthServerMetadata guess;
  std::string origin = server_.origin();
  guess.authorization_endpoint = origin + "/authorize";
  guess.token_endpoint = origin + "/token";
  guess.registration_endpoint = origin + "/register";
  co_return Discovered{std::move(guess), true};
}

// Needs metadata set beforehand. The client id and redirect URI are stored only after a readable
// 2xx answer, so a failed registration leaves the earlier values as they were.
rt::awaitable<Result<Unit, OAuthError>> OAuthClient::register_client(std::string client_name, std::string redirect_uri) {
  if (!metadata_) co_return error(OAuthError::Kind::configuration, "no authorization server metadata");
  if (!metadata_->registration_endpoint)
    co_return error(OAuthError::Kind::registration_unsupported, "Dynamic client registration not supported");
  auto endpoint = net::parse_url(*metadata_->registration_endpoint);
  if (!endpoint) co_return error(OAuthError::Kind::configuration, "invalid registration endpoint: " + endpoint.error());
  ClientRegistrationRequest req;
  req.client_name = std::move(client_name);
  req.redirect_uris = {redirect_uri};
  if (!scopes_.empty()) {
    std::string joined;
    // The scope member is one space-separated string: "read" and "write" become "read write", with
    // no leading space.
    for (const auto& s : scopes_) joined += (joined.empty() ? "" : " ") + s;
    req.scope = joined;
  }
  std::string body = write_registration_request(req);
  auto f = co_await fetch(std::move(endpoint.value()), "POST", std::move(body), "application/json");
  if (!f) co_return f.error();
  if (f->status < 200 || f->status > 299) {
    auto why = oauth_error_text(f->body);
    co_return error(OAuthError::Kind::http, fmt::format("registration answered HTTP {}: {}", status_line(f->status),
                                                        why ? *why : excerpt(f->body)));
  }
  auto r = read_registration_response(f->body);
  if (!r) co_return error(OAuthError::Kind::http, "unreadable registration answer: " + r.error());
  client_id_ = r->client_id;
  // Kept because the link and the code exchange must both send the same redirect URI, as OAuth
  // requires.
  redirect_uri_ = std::move(redirect_uri);
  co_return Unit{};
}

// Needs a client id and metadata. Each call makes a new state and verifier, and the map holds them
// side by side, so a second link does not invalidate the first.
Result<std::string, OAuthError> OAuthClient::authorization_link() {
  if (!client_id_ || !metadata_) return error(OAuthError::Kind::configuration, "OAuth client not configured");
  auto endpoint = net::parse_url(metadata_->authorization_endpoint);
  if (!endpoint) return error(OAuthError::Kind::configuration, "invalid authorization endpoint: " + endpoint.error());
  std::string why;
  auto verifier = random_b64url(32, &why);
  // The state is drawn only if the verifier succeeded, so the one check below covers both and
  // `why` belongs to the draw that failed.
  auto state = verifier ? random_b64url(16, &why) : std::nullopt;
  if (!state) return error(OAuthError::Kind::configuration, "randomness unavailable: " + why);
  // Only the S256 challenge made from the verifier goes into the link. The verifier itself stays
  // in memory until the exchange proves that the same client asked.
  std::vector<std::pair<std::string, std::string>> q{{"response_type", "code"},
                                                     {"client_id", *client_id_},
                                                     {"state", *state},
                                                     {"code_challenge", gateway::pkce_challenge(*verifier)},
                                                     {"code_challenge_method", "S256"},
                                                     {"redirect_uri", redirect_uri_}};
  if (!scopes_.empty()) {
    std::string joined;
    for (const auto& s : scopes_) joined += (joined.empty() ? "" : " ") + s;
    q.emplace_back("scope", joined);
  }
  q.emplace_back("resource", resource());
  net::Url link = std::move(endpoint.value());
  std::string query = form_encode(q);
  // An authorization endpoint may carry its own query, which has to survive: "a=1" becomes
  // "a=1&response_type=code" and so on.
  link.query = link.query && !link.query->empty() ? *link.query + "&" + query : query;
  verifiers_[*state] = *verifier;
  return link.href();
}

// Shared by the code exchange and the refresh grant, which differ in their form fields.
// `refreshing` affects only how a refusal is classified.
rt::awaitable<Result<TokenAnswer, OAuthError>> OAuthClient::token_request(
    std::vector<std::pair<std::string, std::string>> form, bool refreshing) {
  if (!metadata_) co_return error(OAuthError::Kind::configuration, "no authorization server metadata");
  auto endpoint = net::parse_url(metadata_->token_endpoint);
  if (!endpoint) co_return error(OAuthError::Kind::configuration, "invalid token endpoint: " + endpoint.error());
  std::string body = form_encode(form);
  auto f = co_await fetch(std::move(endpoint.value()), "POST", std::move(body), "application/x-www-form-urlencoded");
  if (!f) co_return f.error();
  if (f->status < 200 || f->status > 299) {
    // Example: a refresh answered 400 with "invalid_grant" is refresh_rejected, while a 503, or a
    // 400 with an HTML page, stays token_endpoint. That way an outage is not taken for a dead
    // refresh token.
    auto why = oauth_error_text(f->body);
    // An OAuth error answer to a refresh is the server refusing that token.
    if (refreshing && why && (f->status == 400 || f->status == 401))
      co_return error(OAuthError::Kind::refresh_rejected, "OAuth refresh token was rejected: " + *why);
    if (why) co_return error(OAuthError::Kind::token_endpoint, "the token endpoint answered " + *why);
    co_return error(OAuthError::Kind::token_endpoint,
                    fmt::format("the token endpoint answered HTTP {}", status_line(f->status)));
  }
  auto t = read_token_response(f->body);
  if (!t) co_return error(OAuthError::Kind::token_endpoint, "unreadable token answer: " + t.error());
  co_return std::move(t.value());
}

rt::awaitable<Result<Unit, OAuthError>> OAuthClient::exchange_code(std::string code, std::string state,
                                                                   std::optional<std::string> iss) {
  // The state ties the redirect to a link this client made. An unknown one ends here, before the
  // code is sent anywhere.
  auto it = verifiers_.find(state);
  if (it == verifiers_.end()) co_return error(OAuthError::Kind::state, "Authorization state not found");
  if (!metadata_ || !client_id_) co_return error(OAuthError::Kind::configuration, "OAuth client not configured");
  // RFC 9207: an advertised issuer parameter must come back and match; one
  // that comes unasked must match too.
  bool advertised = false;
  // The flag is read from the metadata's extra members; if it is absent or not a boolean, it
  // counts as not advertised.
  if (auto a = metadata_->extra.find("authorization_response_iss_parameter_supported");
      a != metadata_->extra.end() && a->is_boolean())
    advertised = a->get<bool>();
  if (advertised && !iss) co_return error(OAuthError::Kind::state, "the authorization response lacks its issuer (iss)");
  if (iss && (!metadata_->issuer || *iss != *metadata_->issuer))
    co_return error(OAuthError::Kind::state, "the authorization response names another issuer (iss)");
  std::vector<std::pair<std::string, std::string>> form{{"grant_type", "authorization_code"},
                                                        {"code", code},
                                                        {"redirect_uri", redirect_uri_},
                                                        {"client_id", *client_id_},
                                                        {"code_verifier", it->second},
                                                        {"resource", resource()}};
  auto t = co_await token_request(std::move(form), false);
  if (!t) co_return t.error();
  // Dropped only after the tokens were read, so a failed exchange leaves the verifier in place.
  // After a success the same state is no longer found.
  verifiers_.erase(state);
  OAuthCredentials c;
  c.client_id = *client_id_;
  c.token_response = t->stored();
  // In OAuth an answer without a scope means that what was requested was granted, so the requested
  // list is recorded.
  c.granted_scopes = t->scopes ? *t->scopes : scopes_;
  c.token_received_at = now();
  c.issuer = metadata_->issuer;
  if (store_) store_->save(std::move(c));
  co_return Unit{};
}

rt::awaitable<Result<Unit, OAuthError>> OAuthClient::refresh() {
  // No store, an empty store and credentials without a refresh token all end the same way: the
  // user has to sign in again, and no request is made.
  std::optional<OAuthCredentials> old = store_ ? store_->load() : std::nullopt;
  if (!old || !old->token_response || !old->token_response->refresh_token) co_return OAuthError::authorization_required();
  // An id configured or registered in this client wins; otherwise the one saved with the tokens is
  // used, so a refresh works without calling configure first.
  std::string client_id = client_id_ ? *client_id_ : old->client_id;
  std::vector<std::pair<std::string, std::string>> form{{"grant_type", "refresh_token"},
                                                        {"refresh_token", *old->token_response->refresh_token},
                                                        {"client_id", client_id},
                                                        {"resource", resource()}};
  auto t = co_await token_request(std::move(form), true);
  if (!t) co_return t.error();
  // Starts from the old record so that whatever the answer does not cover, such as the issuer,
  // carries over.
  OAuthCredentials c = *old;
  StoredTokens fresh = t->stored();
  // A server may rotate the refresh token or leave it out. Without this line an answer that omits
  // it would erase the old token, and the next refresh would demand a new sign-in.
  if (!fresh.refresh_token) fresh.refresh_token = old->token_response->refresh_token;
  c.client_id = client_id;
  c.token_response = std::move(fresh);
  // An answer without scopes leaves the granted list as it was, unlike the code exchange, which
  // falls back to the requested scopes.
  if (t->scopes) c.granted_scopes = *t->scopes;
  c.token_received_at = now();
  store_->save(std::move(c));
  co_return Unit{};
}

}  // namespace wendral::local_mcp
