// Fallback authorization-server discovery ("LAN discovery").
#include "local_mcp/oauth_fallback.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "gateway/encoding.hpp"
#include "gateway/state.hpp"
#include "local_mcp/oauth_client.hpp"
#include "local_mcp/oauth_records.hpp"
#include "local_mcp/oauth_rules.hpp"
#include "local_mcp/www_authenticate.hpp"

namespace wendral::local_mcp {

namespace {
constexpr std::string_view kFallbackLog = "wendral::local_mcp::oauth";
// Upper bound of 1,048,576 bytes on one reply body, shared by the protected-resource and the
// metadata fetches through get_document.
constexpr std::size_t kMaxDocumentBytes = 1u << 20;

std::string host_or_mark(const net::Url& u) { return u.has_host() && !u.host.empty() ? u.host : "?"; }

// Folds every failure into nullopt: a transport error, a status outside 200 to 299, or whatever
// else makes the send fail. The callers therefore need one test before moving on to the next
// candidate.
rt::awaitable<std::optional<std::string>> get_document(const net::Client& client, net::Url url,
                                                       net::Millis timeout) {
  net::Request req;
  req.url = std::move(url);
  req.headers.set("Accept", "application/json");
  req.timeout = timeout;
  req.max_body = kMaxDocumentBytes;
  auto r = co_await client.send(std::move(req));
  if (!r || r.value().status < 200 || r.value().status > 299) co_return std::nullopt;
  co_return std::move(r.value().body);
}
}  // namespace

rt::awaitable<std::optional<AuthServerMetadata>> discover_fallback_metadata(net::Url server,
                                                                            std::optional<std::string> www_authenticate,
                                                                            FallbackTuning tuning) {
  net::ClientOptions o;
  o.user_agent = gateway::user_agent() + " local-mcp";
  o.connect_timeout = tuning.connect_timeout;
  // Redirects are not followed, because only the address handed to get_document has passed
  // authorization_server_allowed. A 302 comes back as an ordinary reply and is dropped by the
  // status test there.
  o.redirect = net::redirect_none();
  o.decode = false;
  o.resolve = tuning.resolve;
  auto built = net::Client::build(std::move(o));
  if (!built) co_return std::nullopt;
  net::Client client = std::move(built.value());

  // The order of this list is the order of the requests, so the challenge's own URL goes in first.
  std::vector<net::Url> resources;
  if (www_authenticate) {
    auto challenge = read_bearer_challenge(*www_authenticate, server);
    if (challenge.resource_metadata) {
      net::Url u = *challenge.resource_metadata;
      resources.push_back(std::move(u));
    }
  }
  // Trailing slashes are cut so that "/mcp/" and "/mcp" both ask for
  // "/.well-known/oauth-protected-resource/mcp". A path of "/" becomes empty and leaves just the
  // root document to try.
  std::string p = server.pathname();
  while (!p.empty() && p.back() == '/') p.pop_back();
  if (!p.empty()) push_candidate_url(resources, server, "/.well-known/oauth-protected-resource" + p);
  push_candidate_url(resources, server, "/.well-known/oauth-protected-resource");

  for (const net::Url& prm_url : resources) {
    // The challenge URL is text the server chose, so it has to pass the address rule before
    // anything is fetched.
    if (!authorization_server_allowed(server, prm_url)) continue;
    net::Url fetch_url = prm_url;
    auto body = co_await get_document(client, std::move(fetch_url), tuning.request_timeout);
    if (!body) continue;
    auto prm = read_protected_resource(*body);
    if (!prm) continue;
    for (const std::string& advertised : prm->advertised()) {
      std::string_view text = gateway::trim_unicode(advertised);
      auto as = net::parse_url(text);
      // An advertised value that does not parse by itself is resolved as a reference against the
      // document that named it.
      if (!as) as = net::parse_url(text, &prm_url);
      if (!as) continue;
      if (!authorization_server_allowed(server, as.value())) {
        log::warn(kFallbackLog,
                  "local-mcp oauth: rejecting authorization server `{}` advertised by {} (not the server host / "
                  "same-LAN)",
                  host_or_mark(as.value()), host_or_mark(server));
        continue;
      }
      for (net::Url candidate : metadata_candidates(as.value())) {
        // Checked again because this derived URL, not the advertised one, is what gets requested.
        if (!authorization_server_allowed(server, candidate)) continue;
        // Taken before the move below, since the log line still needs the address.
        std::string where = candidate.href();
        auto doc = co_await get_document(client, std::move(candidate), tuning.request_timeout);
        if (!doc) continue;
        auto m = read_authorization_server_metadata(*doc);
        // Metadata lacking either endpoint cannot carry a sign-in, so the search goes on instead
        // of stopping at it.
        if (!m || m->authorization_endpoint.empty() || m->token_endpoint.empty()) continue;
        log::info(kFallbackLog, "local-mcp oauth: LAN discovery resolved AS metadata via {}", where);
        co_return std::move(m.value());
      }
    }
  }
  co_return std::nullopt;
}

}  // namespace wendral::local_mcp
